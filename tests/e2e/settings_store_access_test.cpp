// The settings database as other users and other processes meet it: a user
// who may only read the machine-wide file reads its values, a database that
// another process keeps locked makes a command fail clearly and soon, and a
// damaged one is kept aside and named instead of being replaced silently.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "support/run_program.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

namespace fs = std::filesystem;
using test_support::CliProgram;
using test_support::ProgramResult;
using test_support::RunProgram;

constexpr const char* kLoggingEnabled = "Software\\Tolvane\\Brevora\\Log\\LoggingEnabled";

class SettingsStoreAccessTest : public ::testing::Test, protected test_support::ProgramSandbox {
 protected:
  SettingsStoreAccessTest() { AddEnvironment("TMPDIR", data.str()); }
  std::string MachineDatabase() const { return store / "machine/registry.db"; }
};

TEST_F(SettingsStoreAccessTest, AUserWhoMayOnlyReadTheMachineStoreReadsItsValues) {
  if (::getuid() != 0)
    GTEST_SKIP() << "needs root to hand the store to another user (runuser -u nobody)";
  ASSERT_EQ(Brevora({"settings", "set", "machine", kLoggingEnabled, "boolean", "true"}).exitCode,
            0);
  // Everyone may read the store and pass through its folders; only root
  // may write. The data folder is everybody's scratch space.
  for (const fs::path& folder : {store.path(), store.path() / "machine"})
    fs::permissions(folder, fs::perms(0755));
  fs::permissions(MachineDatabase(), fs::perms(0644));
  fs::permissions(data.path(), fs::perms(01777));
  ASSERT_FALSE(fs::exists(MachineDatabase() + "-wal"));  // no writer holds it open

  // The build folder may be closed to other users: nobody runs a copy.
  const std::string program = data / "brevora";
  fs::copy_file(CliProgram(), program);
  fs::permissions(program, fs::perms(0755));

  std::vector<std::string> args = {"-u", "nobody", "--", "env"};
  for (const auto& [name, value] : Environment())
    args.push_back(name + "=" + value);
  for (const std::string& word : {program, std::string("settings"), std::string("get"),
                                  std::string("machine"), std::string(kLoggingEnabled)})
    args.push_back(word);
  const ProgramResult result = RunProgram("/usr/sbin/runuser", args);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "1\n") << result.err;
  EXPECT_EQ(result.err.find("readonly database"), std::string::npos) << result.err;
}

// A second process that holds the write lock of a database until it is
// stopped (or for at most a minute).
class LockHolder {
 public:
  explicit LockHolder(const std::string& database) {
    const std::string command =
        "/usr/bin/python3 -c 'import os, sqlite3, sys, time; "
        "c = sqlite3.connect(sys.argv[1], isolation_level=None); "
        "c.execute(\"BEGIN EXCLUSIVE\"); print(os.getpid(), flush=True); time.sleep(60)' '" +
        database + "'";
    fPipe = ::popen(command.c_str(), "r");
    char line[32] = {};
    if (fPipe && std::fgets(line, sizeof line, fPipe))
      fPid = std::atoi(line);
  }
  ~LockHolder() {
    if (fPid > 0)
      ::kill(fPid, SIGTERM);
    if (fPipe)
      ::pclose(fPipe);
  }
  bool Locked() const { return fPid > 0; }

 private:
  FILE* fPipe = nullptr;
  pid_t fPid = 0;
};

TEST_F(SettingsStoreAccessTest, ALockedDatabaseEndsACommandClearlyAndSoon) {
  ASSERT_EQ(Brevora({"settings", "list"}).exitCode, 0);
  LockHolder holder(MachineDatabase());
  ASSERT_TRUE(holder.Locked());

  const auto start = std::chrono::steady_clock::now();
  const ProgramResult result = Brevora({"settings", "get", "machine", kLoggingEnabled});
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();
  EXPECT_EQ(result.exitCode, 75) << result.err;
  EXPECT_NE(result.err.find("brevora: the settings database " + MachineDatabase() +
                            " is locked by another process"),
            std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("nothing was done"), std::string::npos) << result.err;
  EXPECT_LT(seconds, 10) << "the command waited too long for the lock";
}

TEST_F(SettingsStoreAccessTest, ATruncatedDatabaseIsKeptAsideAndNamed) {
  ASSERT_EQ(Brevora({"settings", "set", "machine", kLoggingEnabled, "boolean", "true"}).exitCode,
            0);
  const auto size = fs::file_size(MachineDatabase());
  fs::resize_file(MachineDatabase(), size / 2);

  const ProgramResult result = Brevora({"settings", "get", "machine", kLoggingEnabled});
  std::string aside;
  for (const auto& entry : fs::directory_iterator(store.path() / "machine")) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("registry.db.broken-") && !name.ends_with("-wal") &&
        !name.ends_with("-shm"))
      aside = entry.path().string();
  }
  ASSERT_FALSE(aside.empty()) << result.err;
  EXPECT_EQ(fs::file_size(aside), size / 2);
  EXPECT_NE(
      result.err.find("brevora: the settings database " + MachineDatabase() + " is damaged ("),
      std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find(") and was moved aside to " + aside +
                            "; the program starts on default settings"),
            std::string::npos)
      << result.err;
  // Then it runs on the defaults: logging is off again.
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "0\n");
}

}  // namespace
}  // namespace brevora
