#pragma once
// The one clock of the program. Everything that asks "what time is it" goes
// through here, so tests can put the program at any moment they like.

#include <chrono>
#include <functional>

namespace brevora {

using SystemTimePoint = std::chrono::system_clock::time_point;
using ClockSource = std::function<SystemTimePoint()>;

// The current moment: the system clock, or the source a test installed.
SystemTimePoint ClockNow();

// Installs a source for ClockNow (an empty function restores the system clock).
void SetClockSource(ClockSource source);

// Restores the system clock when it goes out of scope; for tests.
class ScopedClockSource {
 public:
  explicit ScopedClockSource(ClockSource source) { SetClockSource(std::move(source)); }
  ~ScopedClockSource() { SetClockSource({}); }
  ScopedClockSource(const ScopedClockSource&) = delete;
  ScopedClockSource& operator=(const ScopedClockSource&) = delete;
};

}  // namespace brevora
