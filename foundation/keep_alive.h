#pragma once
// A sign of life from long waits: a run's progress, a mail server's answer
// being awaited, a call to the activation service. The relay hands in its
// service manager's watchdog ping; without one nothing happens. The function
// may be called from any thread, often: it must be cheap and thread-safe.

namespace brevora {

using KeepAliveFunction = void (*)();

// Installs the function (nullptr removes it).
void SetKeepAlive(KeepAliveFunction function);

// Calls the installed function, if any.
void KeepAlive();

}  // namespace brevora
