/*
 * An atomic function pointer lets any thread install, remove or call the keep-alive without a
 * lock.
 */
#include "foundation/keep_alive.h"

#include <atomic>

namespace brevora {

namespace {
std::atomic<KeepAliveFunction> gKeepAlive{nullptr};
}

void SetKeepAlive(KeepAliveFunction function) {
  gKeepAlive.store(function);
}

void KeepAlive() {
  if (const KeepAliveFunction function = gKeepAlive.load())
    function();
}

}  // namespace brevora
