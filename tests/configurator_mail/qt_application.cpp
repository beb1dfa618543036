// One QApplication for every test of the program, without a display, made
// before the first test runs and released after the last.

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace {

class OffscreenApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "tests_configurator_mail";
    static char* argv[] = {name, nullptr};
    fApplication = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { fApplication.reset(); }

 private:
  std::unique_ptr<QApplication> fApplication;
};

[[maybe_unused]] ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new OffscreenApplicationEnvironment);

}  // namespace
