#pragma once
// The window's event pump for the waits on the activation service: pending
// repaints, timers and other non-input events are handled, the operator's
// clicks and keys are held back, so nothing can be started, changed or
// closed in the middle of a run.

#include "service/ui_event_pump.h"

namespace brevora {

class QtEventPump : public UiEventPump {
 public:
  void ProcessPendingEvents() override;
};

}  // namespace brevora
