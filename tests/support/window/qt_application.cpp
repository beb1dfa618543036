// One QApplication for every window test of a program, made before the first
// test runs and released after the last. The program's build names the Qt
// platform (BREVORA_TEST_QT_PLATFORM, "offscreen" unless it says otherwise):
// the windows are driven without a display.

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

#ifndef BREVORA_TEST_QT_PLATFORM
#define BREVORA_TEST_QT_PLATFORM "offscreen"
#endif

namespace {

class QtApplicationEnvironment : public ::testing::Environment {
 public:
  explicit QtApplicationEnvironment(const char* platform) : fPlatform(platform) {}

  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", fPlatform);
    static int argc = 1;
    static char name[] = "brevora-window-tests";
    static char* argv[] = {name, nullptr};
    fApplication = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { fApplication.reset(); }

 private:
  QByteArray fPlatform;
  std::unique_ptr<QApplication> fApplication;
};

[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment(BREVORA_TEST_QT_PLATFORM));

}  // namespace
