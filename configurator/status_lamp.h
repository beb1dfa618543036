#pragma once
// A status lamp of the window: a small round widget that shows its on-colour
// while lit and its off-colour while dark; it starts grey and dark. The
// workflow run drives it through the StatusLamp interface. What it shows is
// also kept as the widget's property "lampState" ("green (lit)",
// "grey (dark)"), for tests and accessibility tools.

#include "workflow/run_output.h"

class QWidget;

namespace brevora {

class WidgetStatusLamp : public StatusLamp {
 public:
  // widget: the lamp's place in the page; it is painted at once.
  explicit WidgetStatusLamp(QWidget* widget);

  void SetOnColour(LampColour colour) override;
  void SetOffColour(LampColour colour) override;
  void SetLit(bool lit) override;

  // What the lamp shows, as PlainStatusLamp::Text words it.
  std::string Text() const { return fState.Text(); }

 private:
  void Show();

  QWidget* fWidget;
  PlainStatusLamp fState;
};

}  // namespace brevora
