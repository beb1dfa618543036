/*
 * Each action's BusyScope calls Begin when built and End when destroyed, so the busy state lasts
 * as long as the scope. Begin sets the flag, puts an application-wide event filter in place and
 * shows the wait cursor. End undoes these steps. Enter gives no scope while the flag is set.
 */
#include "configurator/busy_state.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QWidget>

namespace brevora {

namespace {

// Only these events count as operator input; paint, timer and other events still pass while busy.
bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::InputMethod:
      return true;
    default:
      return false;
  }
}

}  // namespace

BusyScope::BusyScope(BusyState& state) : fState(state) {
  fState.Begin();
}

BusyScope::~BusyScope() {
  fState.End();
}

BusyState::BusyState(QWidget* window) : fWindow(window) {}

std::optional<BusyScope> BusyState::Enter() {
  if (fBusy)
    return std::nullopt;
  // The scope is built in place because BusyScope cannot be copied; building it calls Begin.
  return std::make_optional<BusyScope>(*this);
}

void BusyState::Begin() {
  fBusy = true;
  qApp->installEventFilter(this);
  QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

void BusyState::End() {
  // Clicks and keys the window system held back while busy arrive now, and
  // the filter drops them.
  QCoreApplication::processEvents();
  QApplication::restoreOverrideCursor();
  qApp->removeEventFilter(this);
  fBusy = false;
}

bool BusyState::eventFilter(QObject* receiver, QEvent* event) {
  if (!fBusy || !IsUserInput(event->type()) || !receiver->isWidgetType())
    return false;
  const auto* widget = static_cast<QWidget*>(receiver);
  // Input to widgets outside the window still arrives.
  return widget == fWindow || fWindow->isAncestorOf(widget);
}

}  // namespace brevora
