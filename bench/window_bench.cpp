// The configurator window on the hosting set, beside the command line:
// - start-up until the window is shown, against the start-up of the headless
//   "brevora rules" on the same files, measured side by side in one run
//   (goal: at most 1.3 times);
// - "Edit" of a rule with all 23 response languages (goal: median under 20 ms).
//   cmake --preset bench && cmake --build --preset bench && ./build/bench/bench/bench_window
// Without a display the window is drawn off screen.

#include <QApplication>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/rules_command.h"
#include "configurator/config_form.h"
#include "hosting_set.h"
#include "process/process_objects.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Start-up of "brevora rules": the process objects, then the listing.
double HeadlessStartup() {
  const auto start = Clock::now();
  ProcessObjects process;
  std::ostringstream out, err;
  RunRulesCommand({}, out, err);
  return Milliseconds(start);
}

// The start-up both programs share: the process objects alone.
double SharedStartup() {
  const auto start = Clock::now();
  ProcessObjects process;
  return Milliseconds(start);
}

// Start-up of the window: the process objects, then the window until shown.
double WindowStartup() {
  const auto start = Clock::now();
  ProcessObjects process;
  TFormBrevoraConfig window(process);
  window.show();
  QApplication::processEvents();
  return Milliseconds(start);
}

// "Edit" pressed on the first rule (23 languages), then "Cancel", many times.
double EditMedian(int presses) {
  ProcessObjects process;
  TFormBrevoraConfig window(process);
  window.show();
  QApplication::processEvents();
  auto* edit = window.findChild<QPushButton*>("ButtonEditInstance");
  auto* cancel = window.findChild<QPushButton*>("ButtonCancelInstance");
  std::vector<double> times;
  for (int i = 0; i < presses; ++i) {
    const auto start = Clock::now();
    edit->click();
    QApplication::processEvents();
    times.push_back(Milliseconds(start));
    cancel->click();
  }
  return Median(times);
}

}  // namespace
}  // namespace brevora

int main(int argc, char** argv) {
  using namespace brevora;
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const auto qtStart = Clock::now();
  QApplication application(argc, argv);
  const double qtMilliseconds = Milliseconds(qtStart);

  test_support::RegistrySandbox registry;
  bench_support::HostingSet set("Tolvane/Brevora");
  test_support::ScopedEnv common("BREVORA_COMMON_DATA_DIR", set.folder.str().c_str());
  std::printf("Hosting set: %d managers, %d rules\n", bench_support::kManagers,
              bench_support::kManagers * bench_support::kRulesPerFile);

  // Alternating runs, so both see the same warm file cache.
  std::vector<double> headless, shared, windowed;
  for (int round = 0; round < 5; ++round) {
    headless.push_back(HeadlessStartup());
    shared.push_back(SharedStartup());
    windowed.push_back(WindowStartup());
  }
  const double headlessMedian = Median(headless);
  const double sharedMedian = Median(shared);
  const double windowMedian = Median(windowed);
  std::printf(
      "Start-up, median of 5: brevora rules %.0f ms, window %.0f ms: %.2f times (goal: at "
      "most 1.3)\n",
      headlessMedian, windowMedian, windowMedian / headlessMedian);
  // "brevora rules" searches and loads the set a second time for its listing.
  std::printf(
      "The process objects alone (what both start with): %.0f ms; the window adds %.0f ms "
      "(%.2f times)\n",
      sharedMedian, windowMedian - sharedMedian, windowMedian / sharedMedian);
  std::printf("Creating the Qt application, once per process: %.0f ms\n", qtMilliseconds);
  std::printf("\"Edit\" with 23 response languages, median of 50: %.2f ms (goal: under 20)\n",
              EditMedian(50));
  return 0;
}
