#include "configurator/status_lamp.h"

#include <QColor>
#include <QString>
#include <QWidget>

namespace brevora {

namespace {

// A dark lamp is drawn dimmer than a lit one of the same colour, so grey
// "off" and grey "on" can still be told apart.
constexpr int kDarkFactor = 160;

QColor ColourOf(LampColour colour) {
  return QColor(colour.r, colour.g, colour.b);
}

}  // namespace

WidgetStatusLamp::WidgetStatusLamp(QWidget* widget, const QString& caption)
    : fWidget(widget), fCaption(caption) {
  Show();
}

std::string WidgetStatusLamp::SpokenState() const {
  if (fState.lit)
    return "lit " + LampColourName(fState.onColour);
  if (fState.offColour == kLampGrey)
    return "dark";
  return "dark " + LampColourName(fState.offColour);
}

void WidgetStatusLamp::SetOnColour(LampColour colour) {
  fState.SetOnColour(colour);
  Show();
}

void WidgetStatusLamp::SetOffColour(LampColour colour) {
  fState.SetOffColour(colour);
  Show();
}

void WidgetStatusLamp::SetLit(bool lit) {
  fState.SetLit(lit);
  Show();
}

void WidgetStatusLamp::Show() {
  QColor colour = ColourOf(fState.lit ? fState.onColour : fState.offColour);
  if (!fState.lit)
    colour = colour.darker(kDarkFactor);
  fWidget->setStyleSheet(
      QString("background-color: %1; border: 1px solid #333; border-radius: 8px;")
          .arg(colour.name()));
  fWidget->setProperty("lampState", QString::fromStdString(fState.Text()));
  fWidget->setToolTip(QString::fromStdString(fState.Text()));
  // Setting them tells assistive technology that the lamp changed.
  const QString spoken = QString::fromStdString(SpokenState());
  fWidget->setAccessibleName(fCaption + ", " + spoken);
  fWidget->setAccessibleDescription(spoken);
  fWidget->repaint();
}

}  // namespace brevora
