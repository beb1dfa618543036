// A new log file is for its owner only: its lines name mailboxes, senders
// and servers.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "logging/log.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

using test_support::RegistrySandbox;
using test_support::TempFolder;

TEST(LogFileMode, ANewLogFileIsForItsOwnerOnly) {
  RegistrySandbox sandbox;
  TempFolder logs;
  const mode_t oldMask = ::umask(0022);  // a usual mask would give 0644
  {
    TLog log(RegistryRoot::LocalMachine, "\\Software\\Tolvane\\Brevora\\Log", "Brevora 1.0.0 (1)",
             "");
    log.SetLogPath(logs.str());
    log.SetLoggingEnabled(true);
    log.Info("first line");
    struct stat info {};
    ASSERT_EQ(::stat(log.CurrentFileName().c_str(), &info), 0) << log.CurrentFileName();
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  ::umask(oldMask);
}

}  // namespace
}  // namespace brevora
