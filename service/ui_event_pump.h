#pragma once
// What the core asks of the user interface while it waits for a SOAP worker:
// to handle the events that are pending (repaints, clicks, ...) and return at
// once. The window hands in its event loop; the command line needs none.

namespace brevora {

class UiEventPump {
 public:
  virtual ~UiEventPump() = default;
  virtual void ProcessPendingEvents() = 0;
};

}  // namespace brevora
