/*
 * Handles pending non-input events once, leaving clicks and keys queued.
 */
#include "configurator/qt_event_pump.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace brevora {

void QtEventPump::ProcessPendingEvents() {
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace brevora
