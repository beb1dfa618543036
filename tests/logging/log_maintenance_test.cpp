/*
 * Tests how TLog::CheckOldLogs prunes old log files and when the next check falls due. The fixture
 * makes a TLog in a sandboxed registry over a temporary folder. Its clock source is fixed at noon
 * of kToday, and tests move time by assigning now. Files are made with chosen names, sizes and
 * last-write times counted back from now. The walk cases pair file sets with a minimum count and a
 * space limit and list exactly the files that must go; the single tests show which files count at
 * all. The interval tests check the due date, that it is stored at once and that a fresh TLog
 * reads it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/registry.h"
#include "logging/log.h"
#include "support/read_file.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

namespace fs = std::filesystem;
using test_support::RegistrySandbox;
using test_support::TempFolder;

constexpr std::string_view kLogKey = "\\Software\\Tolvane\\Brevora\\Log";
constexpr std::string_view kProgram = "Brevora 1.0.0 (1)";
constexpr int kKB = 1024;

// A bare date at midnight; the fixture's clock adds noon, while the interval tests expect due
// dates at kToday plus whole days, so a check is dated from the day and not from the moment.
const TDateTime kToday = EncodeDate(2024, 3, 5);

struct FileSpec {
  std::string name;
  int ageDays;
  int64_t bytes;
};

// `count` files named like the log's own ("2024-01-01.log", "2024-01-02.log",
// ...) of equal size, the first the oldest; the youngest is `youngestAge`
// days old.
std::vector<FileSpec> Files(int count, int youngestAge, int64_t bytes) {
  // Ages fall by one day per index, so the lowest number is the oldest: Files(3, 60, b) gives
  // 2024-01-01.log at 62 days, 2024-01-02.log at 61 and 2024-01-03.log at 60. The zero pad keeps
  // names 1 to 9 sorting before 10 and up, so sorted names follow age.
  std::vector<FileSpec> files;
  for (int i = 1; i <= count; ++i) {
    const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
    files.push_back({"2024-01-" + number + ".log", youngestAge + count - i, bytes});
  }
  return files;
}

// A log at noon of kToday over a folder of log files made by the test.
class LogMaintenanceTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the TLog is made inside the registry sandbox
  // and already reads the fixed clock.
  LogMaintenanceTest() {
    log = std::make_unique<TLog>(RegistryRoot::LocalMachine, kLogKey, kProgram, "");
    log->SetLogPath(logs.str());
    log->SetLoggingEnabled(true);
  }

  // The file with its last write `ageDays` days before now (same time of day).
  void MakeFile(const FileSpec& spec) {
    const fs::path path = logs.path() / spec.name;
    // The stream writes one byte and closes at the end of this statement, before resize_file sets
    // the exact size. The age is set last because writing would move the last-write time.
    std::ofstream(path, std::ios::binary).put('x');
    fs::resize_file(path, static_cast<uintmax_t>(spec.bytes));
    SetAge(path, spec.ageDays);
  }
  void MakeFiles(const std::vector<FileSpec>& specs) {
    for (const FileSpec& spec : specs)
      MakeFile(spec);
  }
  void SetAge(const fs::path& path, int ageDays) {
    // TDateTime counts days, so subtracting whole days keeps the time at noon;
    // file_clock::from_sys turns the system time point into the clock the file system uses.
    fs::last_write_time(path,
                        std::chrono::file_clock::from_sys(TimePointFromDateTime(now - ageDays)));
  }

  // The names in the folder except the log's own file.
  std::vector<std::string> FilesLeft() const {
    std::vector<std::string> names;
    // When nothing has been written the current name is empty, its filename is empty too, and so
    // no entry is left out.
    const std::string own = fs::path(log->CurrentFileName()).filename().string();
    for (const auto& entry : fs::directory_iterator(logs.path())) {
      const std::string name = entry.path().filename().string();
      if (name != own)
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string LogContent() const { return test_support::ReadWholeFile(log->CurrentFileName()); }

  // These are declared before log, so they outlive it: members are destroyed in reverse order, and
  // the TLog goes while the sandbox, the folder and the clock still exist.
  RegistrySandbox sandbox;
  TempFolder logs;
  TDateTime now = kToday + EncodeTime(12, 0, 0, 0);
  // The source reads now on every call, so assigning now moves the time the log sees.
  ScopedClockSource clock{[this] { return TimePointFromDateTime(now); }};
  std::unique_ptr<TLog> log;
};

std::vector<std::string> NamesOf(const std::vector<FileSpec>& specs) {
  std::vector<std::string> names;
  for (const FileSpec& spec : specs)
    names.push_back(spec.name);
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------- the walk

struct WalkCase {
  const char* name;
  std::vector<FileSpec> files;
  int minLogFiles;  // defaults: 10 files, 50 days, 3000 KB
  int maxLogSpaceInKB;
  std::vector<std::string> deleted;
};

class LogPruneWalkTest : public LogMaintenanceTest,
                         public ::testing::WithParamInterface<WalkCase> {};

TEST_P(LogPruneWalkTest, DeletesExactlyTheOldestSurplusFiles) {
  // The expected list is every made name minus the case's deleted ones, built from sorted names
  // just as FilesLeft sorts.
  const WalkCase& c = GetParam();
  MakeFiles(c.files);
  log->SetMinLogFiles(c.minLogFiles);
  log->SetMaxLogSpaceInKB(c.maxLogSpaceInKB);
  log->SetAutoDeleteLogFiles(true);
  log->CheckOldLogs();

  std::vector<std::string> expected;
  for (const std::string& name : NamesOf(c.files))
    if (std::find(c.deleted.begin(), c.deleted.end(), name) == c.deleted.end())
      expected.push_back(name);
  EXPECT_EQ(FilesLeft(), expected);
  // The check writes a line only when it deletes something, and the file exists only after a
  // write, so with no deletions the current name stays empty; otherwise the report gives the count
  // of deleted files.
  if (c.deleted.empty()) {
    EXPECT_EQ(log->CurrentFileName(), "");  // nothing to report, nothing written
  } else {
    EXPECT_NE(LogContent().find(" - Log check: " + std::to_string(c.deleted.size()) +
                                " old log files deleted\r\n"),
              std::string::npos);
  }
}

// Files gives distinct ages. Flattening them to 50 and raising only the first to 51 leaves one
// file past the age limit, although two are surplus by count, so just that one goes.
std::vector<FileSpec> OldestOlderThanTheRest() {
  std::vector<FileSpec> files = Files(12, 50, 500 * kKB);
  for (FileSpec& file : files)
    file.ageDays = 50;
  files[0].ageDays = 51;
  return files;
}

// Exactly 50 days is the age limit itself and is not enough: all twelve files stay although they
// exceed the space.
std::vector<FileSpec> AllExactlyFiftyDaysOld() {
  std::vector<FileSpec> files = Files(12, 50, 500 * kKB);
  for (FileSpec& file : files)
    file.ageDays = 50;
  return files;
}

// Traces: in SpaceDecidesAlone five 500 KB files make 2500 KB against a limit of 1000 with no
// minimum, so the three oldest go and 1000 KB, which is not over, remain. WithinTheSpace holds 12
// × 250 = 3000 KB, equal to the limit, so nothing goes. TenFilesStay is over the space but already
// at the minimum.
const WalkCase kWalkCases[] = {
    // 6000 KB in 12 files: the third file leaves only 10 files.
    {"TwelveOldFilesOverTheSpace",
     Files(12, 60, 500 * kKB),
     10,
     3000,
     {"2024-01-01.log", "2024-01-02.log"}},
    {"ElevenFilesLeaveTen", Files(11, 60, 500 * kKB), 10, 3000, {"2024-01-01.log"}},
    {"TenFilesStay", Files(10, 60, 1000 * kKB), 10, 3000, {}},
    {"FiftyDaysIsNotOldEnough", AllExactlyFiftyDaysOld(), 10, 3000, {}},
    {"OnlyTheOldestIsOldEnough", OldestOlderThanTheRest(), 10, 3000, {"2024-01-01.log"}},
    {"WithinTheSpace", Files(12, 60, 250 * kKB), 10, 3000, {}},
    {"SpaceDecidesAlone",
     Files(5, 60, 500 * kKB),
     0,
     1000,
     {"2024-01-01.log", "2024-01-02.log", "2024-01-03.log"}},
    // 2047 bytes are 1 KB (rounded toward zero), 3071 bytes 2 KB.
    {"SpaceRoundsDownWithin",
     {{"2023-12-01.log", 90, 1000}, {"2023-12-02.log", 80, 1047}},
     0,
     1,
     {}},
    {"SpaceRoundsDownOver",
     {{"2023-12-01.log", 90, 1024}, {"2023-12-02.log", 80, 2047}},
     0,
     1,
     {"2023-12-01.log"}},
    {"NoFiles", {}, 10, 3000, {}},
};

// The case's name becomes the test name's suffix, so names must be unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, LogPruneWalkTest, ::testing::ValuesIn(kWalkCases),
                         [](const auto& row) { return std::string(row.param.name); });

// With auto-delete off, the check removes nothing and writes no report, so no file is created.
TEST_F(LogMaintenanceTest, WithoutAutoDeleteEveryFileStays) {
  const std::vector<FileSpec> files = Files(12, 60, 500 * kKB);
  MakeFiles(files);
  log->SetAutoDeleteLogFiles(false);
  log->CheckOldLogs();
  EXPECT_EQ(FilesLeft(), NamesOf(files));
  EXPECT_EQ(log->CurrentFileName(), "");
}

// The decoys are older and larger than every log file, so any of them that counted would be
// deleted first. The directory has a matching name but is not a file.
TEST_F(LogMaintenanceTest, OnlyFilesWithTheLogNamesCount) {
  log->SetLogFileNameHeader("brevora-");
  log->SetLogFileNameEnding(".log");
  std::vector<FileSpec> files = Files(11, 60, 500 * kKB);
  for (FileSpec& file : files)
    file.name = "brevora-" + file.name;
  MakeFiles(files);
  // Older and larger than all of them, but not log files of this log.
  MakeFiles({{"other.log", 100, 5000 * kKB},
             {"brevora-2024-01-00.log.bak", 100, 5000 * kKB},
             {"brevora-2024-01-00.txt", 100, 5000 * kKB},
             {"brevora-notes.log", 100, 5000 * kKB}});
  fs::create_directory(logs.path() / "brevora-folder.log");
  log->SetAutoDeleteLogFiles(true);
  log->CheckOldLogs();

  // Eleven log files: only the oldest one goes.
  std::vector<std::string> expected = NamesOf(files);
  // NamesOf sorts, so the first name is brevora-2024-01-01.log, the oldest.
  expected.erase(expected.begin());
  for (const char* name : {"brevora-2024-01-00.log.bak", "brevora-2024-01-00.txt",
                           "brevora-folder.log", "brevora-notes.log", "other.log"})
    expected.push_back(name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FilesLeft(), expected);
}

// With no minimum and no space, the check would remove every file it counts. Only the two
// date-named files go, so the other files in a shared folder are not counted.
TEST_F(LogMaintenanceTest, AFolderSharedWithOtherFilesKeepsThem) {
  // A log pointed at the configuration folder with the ending ".xml".
  log->SetLogFileNameEnding(".xml");
  MakeFiles({{"Brevora.xml", 100, 5000 * kKB},
             {"BrevoraManager.xml", 100, 5000 * kKB},
             {"2023-12-01.xml", 90, 5000 * kKB},
             {"2023-12-02-08.0A1Z.xml", 90, 5000 * kKB}});
  log->SetMinLogFiles(0);
  log->SetMaxLogSpaceInKB(0);
  log->SetAutoDeleteLogFiles(true);
  log->CheckOldLogs();
  EXPECT_EQ(FilesLeft(), (std::vector<std::string>{"Brevora.xml", "BrevoraManager.xml"}));
}

// With logging off the check deletes nothing, even with auto-delete on.
TEST_F(LogMaintenanceTest, ALogThatIsOffDeletesNothing) {
  const std::vector<FileSpec> files = Files(12, 60, 500 * kKB);
  MakeFiles(files);
  log->SetAutoDeleteLogFiles(true);
  log->SetLoggingEnabled(false);
  log->CheckOldLogs();
  EXPECT_EQ(FilesLeft(), NamesOf(files));
}

// The log's own file is written first and then backdated to 100 days, which makes it the oldest of
// the twelve.
TEST_F(LogMaintenanceTest, TheOpenFileCountsButIsNeverDeleted) {
  log->Info("first line");
  const std::string own = log->CurrentFileName();
  ASSERT_FALSE(own.empty());
  SetAge(own, 100);  // the oldest of all
  const std::vector<FileSpec> files = Files(11, 60, 500 * kKB);
  MakeFiles(files);
  log->SetAutoDeleteLogFiles(true);
  log->CheckOldLogs();

  // Twelve files: the open one and f01 are surplus; the open one stays.
  EXPECT_TRUE(fs::exists(own));
  std::vector<std::string> expected = NamesOf(files);
  expected.erase(expected.begin());
  EXPECT_EQ(FilesLeft(), expected);
  // Writing after the check continues in the same file, which then holds the earlier line, the
  // report and the new line.
  log->Info("after the check");
  const std::string content = LogContent();
  EXPECT_NE(content.find(" - first line\r\n"), std::string::npos);
  EXPECT_NE(content.find(" - Log check: 1 old log files deleted\r\n"), std::string::npos);
  EXPECT_NE(content.find(" - after the check\r\n"), std::string::npos);
}

// ---------------------------------------------------------------- the next check

struct IntervalCase {
  const char* name;
  int intervalDays;
  bool folderExists;
};

class LogNextCheckTest : public LogMaintenanceTest,
                         public ::testing::WithParamInterface<IntervalCase> {};

// A missing folder must not stop the date from being set, and the check must not create it. The
// due moment is midnight of kToday plus the interval, not noon: one second before it the check is
// not due, and at it the check is.
TEST_P(LogNextCheckTest, FallsDueIntervalDaysAfterToday) {
  const IntervalCase& c = GetParam();
  if (!c.folderExists)
    log->SetLogPath((logs.path() / "missing").string());
  log->SetIntervalDaysCheckLog(c.intervalDays);
  log->CheckOldLogs();

  const TDateTime due = kToday + c.intervalDays;
  EXPECT_EQ(log->GetNextLogCheck(), due);
  EXPECT_FALSE(log->IsLogCheckDue());
  now = due - EncodeTime(0, 0, 1, 0);
  EXPECT_FALSE(log->IsLogCheckDue());
  now = due;
  EXPECT_TRUE(log->IsLogCheckDue());
  EXPECT_FALSE(fs::exists(logs.path() / "missing"));

  // Stored at once: a log made now reads the same moment.
  TLog again(RegistryRoot::LocalMachine, kLogKey, kProgram, "");
  EXPECT_EQ(again.GetNextLogCheck(), due);
}

const IntervalCase kIntervalCases[] = {
    {"Week", 7, true},
    {"NextDay", 1, true},
    {"Month", 30, true},
    {"UnreadableFolder", 3, false},
};

INSTANTIATE_TEST_SUITE_P(Intervals, LogNextCheckTest, ::testing::ValuesIn(kIntervalCases),
                         [](const auto& row) { return std::string(row.param.name); });

// The default interval gives a due date seven days after today's midnight; noon of today is not
// yet due.
TEST_F(LogMaintenanceTest, AFreshLogChecksAWeekFromToday) {
  EXPECT_FALSE(log->IsLogCheckDue());
  now = kToday + 7;
  EXPECT_TRUE(log->IsLogCheckDue());
}

// This test has no fixture, so it makes its own sandbox and a clock at noon (today + 0.5).
TEST(LogFirstStart, ChecksOneStoredIntervalFromToday) {
  RegistrySandbox sandbox;
  const TDateTime today = EncodeDate(2024, 3, 5);
  ScopedClockSource clock{[&] { return TimePointFromDateTime(today + 0.5); }};
  {
    TLog first(RegistryRoot::LocalMachine, kLogKey, kProgram, "");
    first.SetIntervalDaysCheckLog(2);
  }
  // The interval was stored, "NextLogCheck" was not (a fresh store).
  TRegistry reg(true);
  reg.SetRootKey(RegistryRoot::LocalMachine);
  ASSERT_TRUE(reg.OpenKey(kLogKey, false));
  // Removing only the stored date makes the next TLog compute it again from the stored interval:
  // today + 2, not the default week.
  ASSERT_TRUE(reg.DeleteValue("NextLogCheck"));
  TLog second(RegistryRoot::LocalMachine, kLogKey, kProgram, "");
  EXPECT_EQ(second.GetNextLogCheck(), today + 2);
}

}  // namespace
}  // namespace brevora
