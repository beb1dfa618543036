#pragma once
// A status lamp of the window: a small round widget that shows its on-colour
// while lit and its off-colour while dark; it starts grey and dark. The
// workflow run drives it through the StatusLamp interface. What it shows is
// also kept as the widget's property "lampState" ("green (lit)",
// "grey (dark)"), for tests. Assistive technology reads the lamp by its
// caption and its state: the accessible name is "<caption>, lit green" or
// "<caption>, dark", the description the state alone, both kept current.

#include <QString>

#include "workflow/run_output.h"

class QWidget;

namespace brevora {

class WidgetStatusLamp : public StatusLamp {
 public:
  // widget: the lamp's place in the page; it is painted at once.
  // caption: the text beside the lamp that says what it stands for.
  WidgetStatusLamp(QWidget* widget, const QString& caption);

  void SetOnColour(LampColour colour) override;
  void SetOffColour(LampColour colour) override;
  void SetLit(bool lit) override;

  // What the lamp shows, as PlainStatusLamp::Text words it.
  std::string Text() const { return fState.Text(); }
  // The state as assistive technology announces it: "lit green", "dark",
  // "dark red" (an off-colour other than grey is named).
  std::string SpokenState() const;

 private:
  void Show();

  QWidget* fWidget;
  QString fCaption;
  PlainStatusLamp fState;
};

}  // namespace brevora
