/*
 * Tests the lines TLog writes and the files it writes them to. It covers tags per level and kind,
 * prefixes and thread parts, banners, file names per rolling period, framed error reports, folder
 * fallbacks, secure lines, stored settings and writes from two threads. The LogTest fixture holds
 * a sandboxed registry, a temporary folder and a TestClock that stands at 10:00 on 6 May 2014
 * until tests move it with Set; MakeLog builds a TLog pointed at that folder. Files are read back
 * whole and split into lines, and LinesAfterBanner drops the banner a new file starts with, so
 * tests compare only their own lines.
 */
#include "logging/log.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "foundation/clock.h"
#include "foundation/digits.h"
#include "foundation/time_stamp_token.h"
#include "support/read_file.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

namespace fs = std::filesystem;
using test_support::RegistrySandbox;
using test_support::ScopedEnv;
using test_support::TempFolder;

constexpr std::string_view kLogKey = "\\Software\\Tolvane\\Brevora\\Log";
constexpr std::string_view kProgram = "Brevora 1.0.0 (1)";
// A new file opens with six lines: a row of 78 underscores, a row of 78 degree signs, a blank, the
// Logfile line and two blanks, as TwoStartsOnOneDayShareTheFile spells out.
constexpr int kCreatedBannerLines = 6;

TDateTime At(int y, int m, int d, int h, int n, int s) {
  return EncodeDate(y, m, d) + EncodeTime(h, n, s, 0);
}
// The last millisecond of a second, added to At(...).
const TDateTime kLastMs = EncodeTime(0, 0, 0, 999);

// A clock that stands still at a moment the test chooses.
class TestClock {
 public:
  // fMoment is declared before fSource and so is set first. The source reads fMoment on every
  // call, so Set moves the time seen by every log while the TestClock lives.
  explicit TestClock(TDateTime moment)
      : fMoment(moment), fSource([this] { return TimePointFromDateTime(fMoment); }) {}
  void Set(TDateTime moment) { fMoment = moment; }

 private:
  TDateTime fMoment;
  ScopedClockSource fSource;
};

std::vector<std::string> FileLines(const std::string& file) {
  TextList lines;
  SplitLines(test_support::ReadWholeFile(file), lines);
  return lines;
}

// The lines after the created banner of a new file.
std::vector<std::string> LinesAfterBanner(const std::string& file) {
  auto lines = FileLines(file);
  // A file shorter than the banner gives an empty list, so comparisons fail instead of reading
  // past the end.
  if (lines.size() < kCreatedBannerLines)
    return {};
  return {lines.begin() + kCreatedBannerLines, lines.end()};
}

std::vector<std::string> FilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  // A folder that was never made counts as empty, instead of letting directory_iterator throw.
  if (!fs::exists(folder))
    return names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A log in a sandboxed settings store, writing into its own temporary folder.
class LogTest : public ::testing::Test {
 protected:
  // Each call makes a new TLog over the same sandboxed key, so what one log stores, such as a
  // moved folder, is read by the next.
  std::unique_ptr<TLog> MakeLog(bool enabled = true) {
    auto log = std::make_unique<TLog>(RegistryRoot::LocalMachine, kLogKey, kProgram, "");
    log->SetLogPath(logs.str());
    log->SetLoggingEnabled(enabled);
    return log;
  }

  RegistrySandbox sandbox;
  TempFolder logs;
  TestClock clock{At(2014, 5, 6, 10, 0, 0)};
};

// With the default LogLevel of 256, level 256 is written with its number, and 257, 999 and 1008
// are dropped, while -5 passes as [-5]:. Timer and dump lines carry neither time nor tag, only the
// prefix. Trace writes with the Debug tag.
TEST_F(LogTest, LinesLookExactlyAsTabled) {
  auto log = MakeLog();
  log->Info("x");
  log->Log(256, "x");
  log->Log(257, "x");  // above LogLevel 256: nothing
  log->SetPrefix("Rule A");
  log->Info("x");
  log->Debug("x");
  log->Log(kLevelTimer, "bare");
  log->Log(kLevelDump, "dump");
  log->SetPrefix("");
  log->Trace("t");
  log->Log(kLevelUserAction, "clicked");
  log->Error("e");
  log->Log(kLevelCallstack, "c");  // LogCallstack is off by default
  log->Log(999, "above LogLevel");
  log->Log(-5, "low");
  log->Log(1008, "odd");

  // The thread id is the kernel's gettid number. The log prints it in the Warn, Error and Debug
  // lines written from this second thread; its Info line carries none.
  long threadId = 0;
  std::thread([&] {
    threadId = static_cast<long>(syscall(SYS_gettid));
    log->Warn("x");
    log->Error("y");
    log->Debug("z");
    log->Info("w");  // information lines carry no thread part
  }).join();

  const std::string tid = std::to_string(threadId);
  const std::vector<std::string> expected = {
      "2014-05-06; 10:00:00 - x",
      "2014-05-06; 10:00:00 [256]: x",
      "2014-05-06; 10:00:00 -{Rule A} x",
      "2014-05-06; 10:00:00 [Debug]{Rule A} x",
      "{Rule A} bare",
      "{Rule A} dump",
      "2014-05-06; 10:00:00 [Debug] t",
      "2014-05-06; 10:00:00 [User] clicked",
      "2014-05-06; 10:00:00 [*****Error] e",
      "2014-05-06; 10:00:00 [-5]: low",
      "2014-05-06; 10:00:00 [>>>WARN Thread " + tid + "] x",
      "2014-05-06; 10:00:00 [*****Error Thread " + tid + "] y",
      "2014-05-06; 10:00:00 [Debug Thread " + tid + "] z",
      "2014-05-06; 10:00:00 - w",
  };
  EXPECT_EQ(LinesAfterBanner(log->CurrentFileName()), expected);
}

// Raising LogLevel to 1009 lets 1008 through, still with its numeric tag. An error given an
// exception appends " Error: " and the exception's message.
TEST_F(LogTest, SwitchesPerKindAndLevel) {
  auto log = MakeLog();
  log->SetLogLevel(1009);
  log->Log(1008, "now numeric and written");
  log->Error("x", std::runtime_error("disk full"));
  EXPECT_EQ(LinesAfterBanner(log->CurrentFileName()),
            (std::vector<std::string>{"2014-05-06; 10:00:00 [1008]: now numeric and written",
                                      "2014-05-06; 10:00:00 [*****Error] x Error: disk full"}));
}

// While logging is off, no call creates a file, not even ErrorOut or LogStrings. The first line
// after enabling makes the file, so it holds the banner plus one line, dated by the clock.
TEST_F(LogTest, NothingAtAllWhileLoggingIsOff) {
  auto log = MakeLog(false);
  log->Info("x");
  log->Error("x");
  log->ErrorOut(true, 4, "report", "#code");
  log->LogStrings(kLevelInfo, "list", {"a"});
  EXPECT_TRUE(FilesIn(logs.path()).empty());

  log->SetLoggingEnabled(true);
  log->Info("now");
  const auto lines = FileLines(log->CurrentFileName());
  ASSERT_EQ(lines.size(), kCreatedBannerLines + 1u);
  EXPECT_EQ(lines[0], std::string(78, '_'));
  EXPECT_EQ(lines[3], "  Logfile   Brevora 1.0.0 (1)   (Created:  2014-05-06; 10:00:00 )");
  EXPECT_EQ(FilesIn(logs.path()), std::vector<std::string>{"2014-05-06.log"});
}

// The second TLog on the same day appends to the existing file under a five-line Log-Start block
// headed by equals signs, instead of a second Created banner.
TEST_F(LogTest, TwoStartsOnOneDayShareTheFile) {
  MakeLog()->Info("first run");
  clock.Set(At(2014, 5, 6, 11, 30, 0));
  MakeLog()->Info("second run");

  ASSERT_EQ(FilesIn(logs.path()), std::vector<std::string>{"2014-05-06.log"});
  const auto lines = FileLines(logs / "2014-05-06.log");
  const std::vector<std::string> expected = {
      std::string(78, '_'),
      [] {
        // Built by appending, because the degree sign is a string literal that may take several
        // bytes, so the char-repeating string constructor cannot make the row.
        std::string degrees;
        for (int i = 0; i < 78; ++i)
          degrees += "°";
        return degrees;
      }(),
      "",
      "  Logfile   Brevora 1.0.0 (1)   (Created:  2014-05-06; 10:00:00 )",
      "",
      "",
      "2014-05-06; 10:00:00 - first run",
      std::string(78, '='),
      "",
      "  Log-Start Brevora 1.0.0 (1)   ( 2014-05-06; 11:30:00 )",
      "",
      "",
      "2014-05-06; 11:30:00 - second run",
  };
  EXPECT_EQ(lines, expected);
}

// rollingMode, as the cases show: 1 hourly, 2 daily, 3 weekly by ISO week, 4 monthly, above 4
// daily, and 0 a name fixed at the first write that never switches.
struct SwitchCase {
  const char* name;
  int rollingMode;
  TDateTime before;
  TDateTime after;
  const char* firstFile;
  const char* secondFile;  // nullptr: no switch
};

class LogSwitchTest : public LogTest, public ::testing::WithParamInterface<SwitchCase> {};

// The mode is set before the first line, so the first file already follows it. A file begun by a
// switch holds only the new line, with no banner.
TEST_P(LogSwitchTest, SwitchesWithoutBannerAtThePeriodsEnd) {
  const SwitchCase& c = GetParam();
  clock.Set(c.before);
  auto log = MakeLog();
  log->SetRollingMode(c.rollingMode);
  log->Info("before");
  EXPECT_EQ(fs::path(log->CurrentFileName()).filename(), c.firstFile);
  clock.Set(c.after);
  log->Info("after");

  if (!c.secondFile) {
    EXPECT_EQ(FilesIn(logs.path()), std::vector<std::string>{c.firstFile});
    return;
  }
  EXPECT_EQ(fs::path(log->CurrentFileName()).filename(), c.secondFile);
  const auto second = FileLines(log->CurrentFileName());
  ASSERT_EQ(second.size(), 1u) << "a switched file starts without a banner";
  EXPECT_NE(second[0].find(" - after"), std::string::npos);
}

// Each pair either crosses a period's end or stays inside one period. kLastMs checks that
// 23:59:59.999 still belongs to the old period and 00:00:00.000 to the new one.
const SwitchCase kSwitchCases[] = {
    {"daily", 2, At(2014, 5, 6, 23, 59, 59), At(2014, 5, 7, 0, 0, 5), "2014-05-06.log",
     "2014-05-07.log"},
    // A line stamped at the very start of a period belongs to the new period.
    {"daily_at_midnight", 2, At(2014, 5, 6, 23, 59, 59), At(2014, 5, 7, 0, 0, 0), "2014-05-06.log",
     "2014-05-07.log"},
    {"daily_same_day", 2, At(2014, 5, 6, 0, 0, 5), At(2014, 5, 6, 23, 59, 59), "2014-05-06.log",
     nullptr},
    {"daily_last_millisecond", 2, At(2014, 5, 6, 0, 0, 0), At(2014, 5, 6, 23, 59, 59) + kLastMs,
     "2014-05-06.log", nullptr},
    {"hourly", 1, At(2014, 5, 6, 9, 59, 59), At(2014, 5, 6, 10, 0, 5), "2014-05-06 09h.log",
     "2014-05-06 10h.log"},
    {"hourly_on_the_hour", 1, At(2014, 5, 6, 9, 59, 59) + kLastMs, At(2014, 5, 6, 10, 0, 0),
     "2014-05-06 09h.log", "2014-05-06 10h.log"},
    // 11 May 2014 is a Sunday; Monday starts ISO week 20.
    {"weekly_on_monday", 3, At(2014, 5, 11, 23, 59, 59), At(2014, 5, 12, 0, 0, 5), "2014 w19.log",
     "2014 w20.log"},
    {"weekly_at_monday_midnight", 3, At(2014, 5, 11, 23, 59, 59) + kLastMs,
     At(2014, 5, 12, 0, 0, 0), "2014 w19.log", "2014 w20.log"},
    {"weekly_midweek", 3, At(2014, 5, 6, 23, 59, 59), At(2014, 5, 7, 0, 0, 5), "2014 w19.log",
     nullptr},
    // 1 January 2010 lies in week 53 of 2009.
    {"weekly_year_end", 3, At(2009, 12, 31, 12, 0, 0), At(2010, 1, 1, 12, 0, 0), "2009 w53.log",
     nullptr},
    {"monthly", 4, At(2014, 5, 31, 23, 59, 59), At(2014, 6, 1, 0, 0, 5), "2014-05.log",
     "2014-06.log"},
    {"monthly_at_midnight", 4, At(2014, 5, 31, 23, 59, 59) + kLastMs, At(2014, 6, 1, 0, 0, 0),
     "2014-05.log", "2014-06.log"},
    {"monthly_december", 4, At(2014, 12, 31, 23, 59, 59), At(2015, 1, 1, 0, 0, 5), "2014-12.log",
     "2015-01.log"},
    {"above_four_is_daily", 7, At(2014, 5, 6, 23, 59, 59), At(2014, 5, 7, 0, 0, 5),
     "2014-05-06.log", "2014-05-07.log"},
    {"none_uses_the_date_format", 0, At(2014, 5, 6, 23, 59, 59), At(2014, 5, 7, 0, 0, 5),
     "2014-05-06-23.log", nullptr},
};

INSTANTIATE_TEST_SUITE_P(Modes, LogSwitchTest, ::testing::ValuesIn(kSwitchCases),
                         [](const auto& row) { return std::string(row.param.name); });

// ErrorOut opens a closed file, writes a block framed by 58 tildes holding the time, the heading
// and the code, then the text, and closes the file again; class 4 uses the Interner Fehler
// heading.
TEST_F(LogTest, ErrorOutOnAClosedFileOpensWritesAndCloses) {
  auto log = MakeLog();
  log->ErrorOut(true, 4, "Something broke", "#qs001");
  EXPECT_FALSE(log->IsFileOpen());
  const std::string frame(58, '~');
  EXPECT_EQ(LinesAfterBanner(log->CurrentFileName()),
            (std::vector<std::string>{"", frame, "2014-05-06; 10:00:00  Interner Fehler #qs001",
                                      "Something broke", frame, ""}));
}

// The block takes nine lines after the open line. With a failure, three >> lines follow the text:
// the failure's kind, its message and an empty one. Class 3 heads the block with Error, class 7
// writes nothing, and a file that was open stays open.
TEST_F(LogTest, ErrorOutWithAFailureAddsDetailLinesAndKeepsAnOpenFileOpen) {
  auto log = MakeLog();
  log->Info("open");
  const std::invalid_argument failure("no number");
  log->ErrorOut(false, 3, "Bad value", "#x", &failure);
  log->ErrorOut(true, 7, "unknown class", "#y");  // classes above 6 write nothing
  EXPECT_TRUE(log->IsFileOpen());
  const auto lines = LinesAfterBanner(log->CurrentFileName());
  ASSERT_EQ(lines.size(), 1u + 9u);
  EXPECT_EQ(lines[3], "2014-05-06; 10:00:00  Error #x");
  EXPECT_EQ(lines[5], ">> Convert Fehler");
  EXPECT_EQ(lines[6], ">> no number");
  EXPECT_EQ(lines[7], ">> ");
}

// The digit helpers report through this log without being handed it: NrOf through ErrorOut with
// code #qsfile004, and CharOf as a plain Error line.
TEST_F(LogTest, FoundationReportsReachErrorOut) {
  auto log = MakeLog();
  NrOf("ab");
  CharOf(40);
  const auto lines = LinesAfterBanner(log->CurrentFileName());
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[2], "2014-05-06; 10:00:00  Interner Fehler #qsfile004");
  EXPECT_EQ(lines[3], "String too long in NrOf(ab)");
  EXPECT_EQ(lines.back(), "2014-05-06; 10:00:00 [*****Error] Digit out of range in CharOf(40)");
}

// An empty list still writes its heading and an indented <empty> line; entries are indented four
// spaces.
TEST_F(LogTest, LogStringsWritesEveryEntryOrEmpty) {
  auto log = MakeLog();
  log->LogStrings(kLevelInfo, "Nothing:", {});
  log->LogStrings(kLevelInfo, "Two:", {"a", "b"});
  EXPECT_EQ(LinesAfterBanner(log->CurrentFileName()),
            (std::vector<std::string>{"2014-05-06; 10:00:00 - Nothing:", "    <empty>",
                                      "2014-05-06; 10:00:00 - Two:", "    a", "    b"}));
}

// EndLog stamps its closing line with the clock at the time of the call, 10:05, and then closes
// the file. Later Error and ErrorOut calls write nothing and do not reopen it.
TEST_F(LogTest, NothingAfterEndLog) {
  auto log = MakeLog();
  log->Info("last");
  clock.Set(At(2014, 5, 6, 10, 5, 0));
  log->EndLog();
  log->Error("after the end");
  log->ErrorOut(true, 4, "after the end", "#z");
  const auto lines = LinesAfterBanner(log->CurrentFileName());
  const std::string equals(78, '=');
  EXPECT_EQ(lines,
            (std::vector<std::string>{"2014-05-06; 10:00:00 - last", "", "", "",
                                      "Brevora 1.0.0 (1)   Logging ends 2014-05-06; 10:05:00",
                                      equals, equals, equals}));
  EXPECT_FALSE(log->IsFileOpen());
}

// After CloseLogFile, the next line opens a file in the newly set folder with its own banner; the
// path the log reports gains a trailing slash.
TEST_F(LogTest, ClosedFileReopensInTheNewFolderWithBanner) {
  auto log = MakeLog();
  log->Info("one");
  log->CloseLogFile();
  TempFolder other;
  log->SetLogPath(other.str());
  log->Info("two");
  EXPECT_EQ(FileLines(other / "2014-05-06.log").size(), kCreatedBannerLines + 1u);
  EXPECT_EQ(log->GetLogPath(), other.str() + "/");
}

// A path below a plain file cannot be made, so the log moves to a log folder under TMPDIR, writes
// there and stores the move.
TEST_F(LogTest, UnmakeableFolderFallsBackToTheTemporaryFolder) {
  TempFolder tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.str().c_str());
  std::ofstream(logs / "plain-file") << "x";
  auto log = MakeLog();
  log->SetLogPath(logs / "plain-file/log");  // below a file: cannot be made
  log->Info("x");
  EXPECT_EQ(log->GetLogPath(), tmp.str() + "/log/");
  EXPECT_EQ(FilesIn(tmp.path() / "log"), std::vector<std::string>{"2014-05-06.log"});

  // The moved folder is stored: the next log starts there.
  auto next = std::make_unique<TLog>(RegistryRoot::LocalMachine, kLogKey, kProgram, "");
  EXPECT_EQ(next->GetLogPath(), tmp.str() + "/log/");
}

// A directory holds the plain name, so the file gets four characters from 0-9 and a-z before .log,
// and it still starts with the banner.
TEST_F(LogTest, BlockedFileNameGetsARandomSuffix) {
  fs::create_directory(logs.path() / "2014-05-06.log");  // the plain name cannot be a file
  auto log = MakeLog();
  log->Info("x");
  const std::string name = fs::path(log->CurrentFileName()).filename().string();
  EXPECT_TRUE(std::regex_match(name, std::regex(R"(2014-05-06\.[0-9a-z]{4}\.log)"))) << name;
  EXPECT_EQ(LinesAfterBanner(log->CurrentFileName()).size(), 1u);
}

// TMPDIR points at a plain file, so the fallback fails as well. After that failed open, the log
// stays closed and is not tried again, even when given a usable folder.
TEST_F(LogTest, NoFurtherOpenAfterAFailedOne) {
  TempFolder tmp;
  ScopedEnv tmpdir("TMPDIR", (logs / "plain-file").c_str());  // the fallback is unusable too
  std::ofstream(logs / "plain-file") << "x";
  auto log = MakeLog();
  log->SetLogPath(logs / "plain-file/log");
  log->Info("lost");
  EXPECT_FALSE(log->IsFileOpen());
  log->SetLogPath(tmp.str());  // even a usable folder is not tried again in this run
  log->Info("lost too");
  EXPECT_TRUE(FilesIn(tmp.path()).empty());
}

// A Secure line is written only with a token made from the key set by SetDebugSkey and stamped
// close enough to the clock's 10:00. With SetDebugSdiffMin(5), a token stamped at 9:57 passes and
// one stamped at 9:50 is refused, as are no token and an unreadable one. The written line carries
// the DebugS tag.
TEST_F(LogTest, SecureLinesNeedAFreshUnlockToken) {
  auto log = MakeLog();
  log->Secure("hidden");  // no token
  log->SetDebugSkey("k3yK3Y");
  log->SetDebugSdiffMin(5);
  log->SetDebugS(EncodeTimeStampToken("k3yK3Y", 3, At(2014, 5, 6, 9, 57, 0)));
  log->Secure("shown");
  log->SetDebugS(EncodeTimeStampToken("k3yK3Y", 3, At(2014, 5, 6, 9, 50, 0)));
  log->Secure("too old");
  log->SetDebugS("not a token");
  log->Secure("unreadable");
  EXPECT_EQ(LinesAfterBanner(log->CurrentFileName()),
            std::vector<std::string>{"2014-05-06; 10:00:00 [DebugS] shown"});
}

// A log made with logging off and destroyed at once still stores its settings: 45 values, without
// the two progress values, with RollingMode 2 (daily) and an Indention of two spaces.
TEST_F(LogTest, FirstStartStoresTheSettingsReadAtStart) {
  { auto log = MakeLog(false); }
  TRegistry reg(false);
  reg.SetRootKey(RegistryRoot::LocalMachine);
  ASSERT_TRUE(reg.OpenKeyReadOnly(kLogKey));
  const auto names = reg.GetValueNames();
  EXPECT_EQ(names.size(), 45u);
  for (const char* progress : {"LogPctFirstInfoSecs", "LogPctLoglevel"})
    EXPECT_EQ(std::count(names.begin(), names.end(), progress), 0) << progress;
  EXPECT_EQ(reg.ReadInteger("RollingMode"), 2);
  EXPECT_EQ(reg.ReadString("Indention"), "  ");
}

// With the machine root read-only, the settings cannot be stored, yet the file is written and the
// enabled flag set in memory holds.
TEST_F(LogTest, UnwritableRootKeepsDefaultsAndLogsAnyway) {
  sandbox.MakeMachineRootReadOnly();
  auto log = MakeLog();
  log->Info("x");
  EXPECT_EQ(FilesIn(logs.path()), std::vector<std::string>{"2014-05-06.log"});
  EXPECT_TRUE(log->GetLoggingEnabled());  // kept in memory
}

// Two threads each write 2000 lines at once. Every line must match the whole pattern, which fails
// if two lines are torn apart or merged, and exactly half of them must come from alpha.
TEST_F(LogTest, LinesFromTwoThreadsNeverInterleave) {
  auto log = MakeLog();
  constexpr int kLinesPerThread = 2000;
  auto writer = [&](const std::string& name) {
    for (int i = 0; i < kLinesPerThread; ++i)
      log->Info(name + " line " + std::to_string(i));
  };
  std::thread first(writer, "alpha");
  std::thread second(writer, "omega");
  first.join();
  second.join();

  const auto lines = LinesAfterBanner(log->CurrentFileName());
  ASSERT_EQ(lines.size(), 2u * kLinesPerThread);
  const std::regex whole(R"(2014-05-06; 10:00:00 - (alpha|omega) line \d+)");
  int alpha = 0;
  for (const auto& line : lines) {
    ASSERT_TRUE(std::regex_match(line, whole)) << line;
    alpha += line.find("alpha") != std::string::npos;
  }
  EXPECT_EQ(alpha, kLinesPerThread);
}

}  // namespace
}  // namespace brevora
