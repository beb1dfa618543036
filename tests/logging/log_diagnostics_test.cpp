/*
 * Checks the log's diagnostic output: timer tables, the Push/Pop call stack with its growing and
 * shrinking capacity, hex dumps of strings, buffers and streams, progress lines, the memo viewer
 * and record dumps. Each test runs against a fixture whose clock returns the `now` field and whose
 * memo viewer collects every written line, so expected lines can be compared exactly. Body strips
 * the time stamp, and SetNumber changes a numeric setting through the log's setting list.
 * Parameterized suites name their rows through CaseName.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "logging/log.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

using test_support::RegistrySandbox;
using test_support::TempFolder;

constexpr std::string_view kLogKey = "\\Software\\Tolvane\\Brevora\\Log";
constexpr std::string_view kProgram = "Brevora 1.0.0 (1)";
constexpr size_t kStampLength = 20;  // "yyyy-mm-dd; hh:mm:ss"

// Every moment falls on 5 March 2024, so only the time of day varies between tests.
TDateTime At(int h, int n, int s, int ms) {
  return EncodeDate(2024, 3, 5) + EncodeTime(h, n, s, ms);
}

// A log with a clock that only moves when the test says so; every line the
// log writes is captured in `lines` (the lines of opening the file are not).
class LogDiagnosticsTest : public ::testing::Test {
 protected:
  LogDiagnosticsTest() {
    // The log is created in the body, after the sandbox, folder and clock members exist; because
    // it is declared after them, it is also destroyed before them.
    log = std::make_unique<TLog>(RegistryRoot::LocalMachine, kLogKey, kProgram, "");
    log->SetLogPath(logs.str());
    log->SetLoggingEnabled(true);
    log->Info("open");
    log->StartMemoViewer([this](const std::string& line) { lines.push_back(line); });
    // Starting the viewer sends a blank line, a start banner and another blank line; clearing them
    // leaves `lines` empty when each test begins.
    lines.clear();
  }

  // A TDateTime day has 86,400,000 ms, so 1500 ms adds 1500 / 86400000 of a day.
  void AdvanceMs(int ms) { now += static_cast<double>(ms) / 86400000.0; }

  // The line without its time stamp; bare lines (timer, dump) as they are.
  static std::string Body(const std::string& line) {
    // A stamp is recognised by its shape, "-" at index 4 and ";" at index 10 of "yyyy-mm-dd;
    // hh:mm:ss", so timer rows and dump lines pass through whole.
    const bool stamped = line.size() >= kStampLength && line[4] == '-' && line[10] == ';';
    return stamped ? line.substr(kStampLength) : line;
  }
  std::vector<std::string> Bodies() const {
    std::vector<std::string> result;
    for (const std::string& line : lines)
      result.push_back(Body(line));
    return result;
  }

  // The current call-stack depth, read from the indentation of a probe line.
  int Depth() {
    log->Info("probe");
    const std::string body = Body(lines.back());
    lines.pop_back();
    // Each level adds two blanks before " - probe" (8 characters): at depth 2 the body is 12
    // characters, and (12 - 8) / 2 = 2. The probe line is popped so it does not disturb the test's
    // expectations.
    return static_cast<int>(body.size() - std::string(" - probe").size()) / 2;
  }

  void SetNumber(std::string_view name, int value) {
    // Settings are found by entry name; a missing name fails the test rather than silently leaving
    // the default in force.
    for (TQSReg* setting : log->AllSettings()) {
      if (setting->sEntry == name) {
        setting->SetAsInteger(value);
        return;
      }
    }
    FAIL() << "no setting " << name;
  }

  RegistrySandbox sandbox;
  TempFolder logs;
  TDateTime now = At(10, 11, 12, 345);
  // Every clock read inside the log returns `now`, so time passes only through AdvanceMs or direct
  // assignment.
  ScopedClockSource clock{[this] { return TimePointFromDateTime(now); }};
  std::unique_ptr<TLog> log;
  std::vector<std::string> lines;
};

// The test name of a table row: its `name`.
struct CaseNameOf {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& row) const {
    return row.param.name;
  }
};
constexpr CaseNameOf CaseName;

// ---------------------------------------------------------------- timers

std::string Repeat(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i)
    result += text;
  return result;
}

// The head is 58 characters wide, 29 times "/\", and shows the start time as hh:mm plus
// seconds.milliseconds.
const std::vector<std::string> kStartLines = {
    Repeat("/\\", 29),
    "Startzeit: 10:11 Uhr 12.345 seconds (sec.msec) ",
    "",
    "             Total     ||     Interim    ||    Description",
    "        h | m | s | ms || h | m | s | ms || ",
};

std::vector<std::string> StartLines(const std::string& text) {
  std::vector<std::string> result = kStartLines;
  // The start row shows zero in every column, both total and interim.
  result.push_back("Start : 00| 00| 00| 000|| 00| 00| 00| 000||" + text);
  return result;
}

TEST_F(LogDiagnosticsTest, TimerStartWritesTheTableHead) {
  log->TimerStart("Import");
  EXPECT_EQ(kStartLines[0].size(), 58u);
  EXPECT_EQ(lines, StartLines("Import"));
}

TEST_F(LogDiagnosticsTest, TimerRowsShowTotalAndInterim) {
  struct Step {
    int advanceMs;
    const char* comment;
    const char* line;
  };
  // Columns are hours, minutes, seconds and milliseconds; the first three stay blank when zero,
  // milliseconds always show, and rows count up as Z0001, Z0002 and so on. The third step adds
  // 7384005 ms = 2 h 3 min 4.005 s as interim, making the total 1.5 s more, 2 h 3 min 5.505 s.
  const Step steps[] = {
      {1500, "read", "Z0001 :   |   | 01| 500||   |   | 01| 500||read"},
      {0, "same moment", "Z0002 :   |   | 01| 500||   |   |   | 000||same moment"},
      {7384005, "long", "Z0003 : 02| 03| 05| 505|| 02| 03| 04| 005||long"},
      {60000, "a minute", "Z0004 : 02| 04| 05| 505||   | 01|   | 000||a minute"},
  };
  log->TimerStart("t");
  lines.clear();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.comment);
    AdvanceMs(step.advanceMs);
    log->TimerControl(step.comment);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], step.line);
    lines.clear();
  }
}

TEST_F(LogDiagnosticsTest, TimerEndClosesTheTableAndStopsTheTimer) {
  log->TimerStart("t");
  AdvanceMs(3723004);  // 1 h 2 min 3.004 s
  log->TimerControl("x");
  lines.clear();
  log->TimerEnd();
  // The end row shows only the total: 3723004 ms is 1 h 2 min 3.004 s, framed by a dashed line and
  // 29 times "\/".
  EXPECT_EQ(lines, (std::vector<std::string>{
                       std::string(58, '-'),
                       "Ende  : 01| 02| 03| 004     Timer end",
                       Repeat("\\/", 29),
                   }));
  EXPECT_EQ(lines[2].size(), 58u);

  // Ended: a second end writes nothing, the next row starts a new timer.
  lines.clear();
  log->TimerEnd();
  EXPECT_TRUE(lines.empty());
  // Resetting the clock to the start moment makes the new head show 12.345 s again, which shows a
  // fresh timer rather than another row of the ended one.
  now = At(10, 11, 12, 345);
  log->TimerControl("again");
  EXPECT_EQ(lines, StartLines("again"));
}

TEST_F(LogDiagnosticsTest, TimerEndOfAnUnderSecondTimerLeavesBlankColumns) {
  log->TimerStart("t");
  AdvanceMs(7);
  lines.clear();
  log->TimerEnd();
  ASSERT_EQ(lines.size(), 3u);
  // A total of 7 ms leaves the hour, minute and second columns blank.
  EXPECT_EQ(lines[1], "Ende  :   |   |   | 007     Timer end");
}

TEST_F(LogDiagnosticsTest, TimerControlWithoutATimerStartsOne) {
  log->TimerControl("first");
  EXPECT_EQ(lines, StartLines("first"));
  lines.clear();
  AdvanceMs(2000);
  log->TimerControl("second");
  EXPECT_EQ(lines, std::vector<std::string>{"Z0001 :   |   | 02| 000||   |   | 02| 000||second"});
}

TEST_F(LogDiagnosticsTest, TimerStartWhileRunningAddsARow) {
  log->TimerStart("first");
  lines.clear();
  AdvanceMs(250);
  log->TimerStart("nested");
  // A second start does not restart the running timer; it becomes row Z0001 with 250 ms as both
  // total and interim.
  EXPECT_EQ(lines, std::vector<std::string>{"Z0001 :   |   |   | 250||   |   |   | 250||nested"});
}

TEST_F(LogDiagnosticsTest, TimerOffWritesNothingAndStartsNothing) {
  log->SetLog_Timer(false);
  log->TimerStart("a");
  AdvanceMs(1000);
  log->TimerControl("b");
  log->TimerEnd();
  EXPECT_TRUE(lines.empty());

  // Nothing was started: switched on again, a row starts a fresh timer.
  log->SetLog_Timer(true);
  log->TimerControl("c");
  ASSERT_EQ(lines.size(), 6u);
  // The head's 13.345 s is the moment of this row, one second after the fixture's start, so the
  // ignored TimerStart left no timer behind.
  EXPECT_EQ(lines[1], "Startzeit: 10:11 Uhr 13.345 seconds (sec.msec) ");
}

TEST_F(LogDiagnosticsTest, EndLogEndsARunningTimerInTheFile) {
  log->TimerStart("t");
  AdvanceMs(1000);
  log->EndLog();
  std::ifstream in(log->CurrentFileName(), std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  // The file uses CRLF line ends, and EndLog closes the running timer with its end row, here 1000
  // ms in total.
  EXPECT_NE(content.str().find("\r\nEnde  :   |   | 01| 000     Timer end\r\n"), std::string::npos);
}

// ---------------------------------------------------------------- call stack

TEST_F(LogDiagnosticsTest, PushAndPopIndentTheLines) {
  EXPECT_EQ(Depth(), 0);
  log->Push("Main");
  log->Info("one");
  log->Push("Load");
  log->Info("two");
  log->Pop("Load");
  log->Pop("Main");
  log->Info("zero");
  // Indentation is two blanks per level, taken at the moment each line is written.
  EXPECT_EQ(Bodies(), (std::vector<std::string>{"   - one", "     - two", " - zero"}));
}

TEST_F(LogDiagnosticsTest, PushAndPopLinesWhileCallstackIsOn) {
  for (TQSReg* setting : log->AllSettings())
    if (setting->sEntry == "LogCallstack")
      setting->SetAsBoolean(true);
  log->Push("Main");
  log->Push("Load");
  log->Pop("load");  // letter case does not matter
  log->Pop("Main");
  // A PUSH line is written at the depth before the push and a POP line at the depth after the pop,
  // so each pair lines up.
  EXPECT_EQ(Bodies(), (std::vector<std::string>{" PUSH: Main", "   PUSH: Load", "   POP: load",
                                                " POP: Main"}));
}

// `depthAfter` is the depth read back through Depth once the pop is done.
struct PopCase {
  const char* name;
  std::vector<std::string> pushed;
  int stackSearch;
  const char* popped;
  const char* errorLine;  // "" for none
  int depthAfter;
};

class LogPopTest : public LogDiagnosticsTest, public ::testing::WithParamInterface<PopCase> {};

TEST_P(LogPopTest, FindsItsPushOrReportsIt) {
  const PopCase& c = GetParam();
  SetNumber("StackSearch", c.stackSearch);
  for (const std::string& name : c.pushed)
    log->Push(name);
  log->Pop(c.popped);
  const std::vector<std::string> expected =
      *c.errorLine ? std::vector<std::string>{c.errorLine} : std::vector<std::string>{};
  std::vector<std::string> errors;
  for (const std::string& line : lines)
    if (line.find("[*****Error] ") != std::string::npos)
      errors.push_back(line.substr(line.find("[*****Error] ") + 13));
  EXPECT_EQ(errors, expected);
  EXPECT_EQ(Depth(), c.depthAfter);
}

// Pop searches down from the top, over shifts of at most StackSearch, for a name that matches
// regardless of letter case. A match below the top reports its shift and removes it with
// everything above it. No match reports that and removes only the top entry, and an empty stack
// pops without a line.
const PopCase kPopCases[] = {
    {"MatchingTop", {"a", "b", "c"}, 20, "c", "", 2},
    {"MatchingTopIgnoresCase", {"a", "b", "Cc"}, 20, "cC", "", 2},
    {"OneBelow", {"a", "b", "c"}, 20, "b", "POP finds PUSH for \"b\" 1 positions shifted!", 1},
    {"TwoBelow", {"a", "b", "c"}, 20, "a", "POP finds PUSH for \"a\" 2 positions shifted!", 0},
    {"NeverPushed", {"a", "b", "c"}, 20, "zz", "POP does not find PUSH for \"zz\". ", 2},
    {"BeyondTheSearch", {"a", "b", "c", "d"}, 2, "a", "POP does not find PUSH for \"a\". ", 3},
    {"JustWithinTheSearch",
     {"a", "b", "c", "d"},
     3,
     "a",
     "POP finds PUSH for \"a\" 3 positions shifted!",
     0},
    {"EmptyStack", {}, 20, "a", "", 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, LogPopTest, ::testing::ValuesIn(kPopCases), CaseName);

struct DepthCase {
  const char* name;
  int depth;
  std::vector<std::string> entries;
};

class LogCallstackTest : public LogDiagnosticsTest,
                         public ::testing::WithParamInterface<DepthCase> {};

TEST_P(LogCallstackTest, ListsEntriesFromTheTop) {
  for (TQSReg* setting : log->AllSettings())
    if (setting->sEntry == "LogCallstack")
      setting->SetAsBoolean(true);
  for (const char* name : {"a", "b", "c", "d"})
    log->Push(name);
  lines.clear();
  log->LogCallstack(GetParam().depth);
  std::vector<std::string> expected = {"------ Callstack ----"};
  for (const std::string& entry : GetParam().entries)
    expected.push_back(entry);
  expected.push_back("--------end--------");
  // Every line carries the indentation of the depth (4 levels) and the
  // header " ".
  for (std::string& line : expected)
    line = "        " + std::string(" ") + line;
  EXPECT_EQ(Bodies(), expected);
}

// Zero or a negative depth lists every entry. Otherwise the rows show depth - 1 entries, at least
// one and at most the whole stack, so 3 lists "d" and "c".
const DepthCase kDepthCases[] = {
    {"Zero", 0, {"d", "c", "b", "a"}},
    {"Negative", -1, {"d", "c", "b", "a"}},
    {"One", 1, {"d"}},
    {"Two", 2, {"d"}},
    {"Three", 3, {"d", "c"}},
    {"Five", 5, {"d", "c", "b", "a"}},
    {"Larger", 10, {"d", "c", "b", "a"}},
};

INSTANTIATE_TEST_SUITE_P(Depths, LogCallstackTest, ::testing::ValuesIn(kDepthCases), CaseName);

TEST_F(LogDiagnosticsTest, CallstackLinesNeedTheirSwitchButTheStackIsKept) {
  log->Push("a");
  log->LogCallstack(0);
  // Without the LogCallstack switch nothing is written, yet the pushed entry stays on the stack.
  EXPECT_EQ(Depth(), 1);
  EXPECT_TRUE(lines.empty());
}

int CountLines(const std::vector<std::string>& lines, const std::string& text) {
  int count = 0;
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos)
      ++count;
  return count;
}

TEST_F(LogDiagnosticsTest, FullStackAtItsMaximumDropsTheOldestEntries) {
  // With a maximum of 12, twelve pushes fit. The thirteenth writes one debug line, drops the five
  // oldest entries p0 to p4 and then pushes, leaving 12 - 5 + 1 = 8.
  SetNumber("StacksizeMax", 12);
  SetNumber("StackStep", 4);
  SetNumber("StacksizeDel", 5);
  for (int i = 0; i < 12; ++i)
    log->Push("p" + std::to_string(i));
  EXPECT_EQ(CountLines(lines, "Stack too large"), 0);

  log->Push("p12");
  EXPECT_EQ(CountLines(lines, "[Debug] Stack too large: shrinking..."), 1);
  EXPECT_EQ(Depth(), 12 - 5 + 1);

  // What is left are the newest entries, p5 .. p12.
  for (TQSReg* setting : log->AllSettings())
    if (setting->sEntry == "LogCallstack")
      setting->SetAsBoolean(true);
  lines.clear();
  log->LogCallstack(0);
  std::vector<std::string> entries;
  for (size_t i = 1; i + 1 < lines.size(); ++i)
    entries.push_back(TrimControlAndBlank(Body(lines[i])));
  EXPECT_EQ(entries, (std::vector<std::string>{"p12", "p11", "p10", "p9", "p8", "p7", "p6", "p5"}));
}

TEST_F(LogDiagnosticsTest, StackThatGrewPastItsMaximumKeepsItsNewestEntries) {
  // Steps of 4 reach 12 where the maximum is 10: shrinking then keeps the 12
  // - 5 newest entries.
  SetNumber("StacksizeMax", 10);
  SetNumber("StackStep", 4);
  SetNumber("StacksizeDel", 5);
  for (int i = 0; i < 12; ++i)
    log->Push("p" + std::to_string(i));
  EXPECT_EQ(CountLines(lines, "Stack too large"), 0);
  log->Push("p12");
  EXPECT_EQ(CountLines(lines, "Stack too large"), 1);
  // 12 - 5 = 7 entries remain after shrinking, plus p12 itself.
  EXPECT_EQ(Depth(), 8);
  log->Pop("p12");
  log->Pop("p11");
  // p12 and p11 are the top two entries, so neither pop reports a missing push.
  EXPECT_EQ(CountLines(lines, "POP does not find"), 0);
}

TEST_F(LogDiagnosticsTest, PopShrinksACapacityMostlyUnused) {
  SetNumber("StacksizeMax", 12);
  SetNumber("StackStep", 4);
  SetNumber("StacksizeMin", 4);
  SetNumber("StacksizeDel", 5);
  for (int i = 0; i < 12; ++i)
    log->Push("p" + std::to_string(i));
  // Down to 4 of 12 (below 40 %): the capacity shrinks to 4 + 4 + 1 = 9.
  for (int i = 11; i >= 4; --i)
    log->Pop("p" + std::to_string(i));
  ASSERT_EQ(Depth(), 4);
  // Refilling grows 9 by 4 to 13: depth 13 fits, the next push is too many.
  for (int i = 4; i < 13; ++i)
    log->Push("q" + std::to_string(i));
  EXPECT_EQ(CountLines(lines, "Stack too large"), 0);
  EXPECT_EQ(Depth(), 13);
  // The 13 entries fill the grown capacity of 13, which is above the maximum of 12, so this push
  // shrinks the stack by five.
  log->Push("q13");
  EXPECT_EQ(CountLines(lines, "Stack too large"), 1);
  EXPECT_EQ(Depth(), 13 - 5 + 1);
}

TEST_F(LogDiagnosticsTest, PopNeverShrinksBelowTheMinimum) {
  // At depth 1 of 24, well below 40 %, the pops do shrink the capacity, and StacksizeMin decides
  // where that stops.
  SetNumber("StacksizeMax", 40);
  SetNumber("StackStep", 4);
  SetNumber("StacksizeMin", 20);
  SetNumber("StacksizeDel", 5);
  for (int i = 0; i < 24; ++i)
    log->Push("p" + std::to_string(i));
  for (int i = 23; i >= 1; --i)
    log->Pop("p" + std::to_string(i));
  // Capacity 20 (not 1 + 4 + 1): growth to 24, 28, ... 40 takes 40 entries.
  for (int i = 1; i < 40; ++i)
    log->Push("q" + std::to_string(i));
  EXPECT_EQ(CountLines(lines, "Stack too large"), 0);
  log->Push("q40");
  EXPECT_EQ(CountLines(lines, "Stack too large"), 1);
}

// ---------------------------------------------------------------- dumps

TEST_F(LogDiagnosticsTest, StringDumpLayout) {
  // Eight bytes per line in groups of four, hex in capitals, then the printable characters with
  // "." for the control byte 0x01. The short last line is padded so its text column lines up.
  log->LogBinStr("t", "ABCDEFGHIJ\x01", 8);
  EXPECT_EQ(Bodies(), (std::vector<std::string>{
                          " - t -- String Dump of 11 bytes:",
                          "00000000:  41424344 45464748  ABCDEFGH",
                          "00000008:  494A01             IJ.",
                          " - -------- End of String-Dump -----------------------------",
                      }));
}

struct DumpCase {
  const char* name;
  std::string data;
  int bytesPerLine;
  std::vector<std::string> lines;
};

class LogDumpLayoutTest : public LogDiagnosticsTest,
                          public ::testing::WithParamInterface<DumpCase> {};

TEST_P(LogDumpLayoutTest, StringDumpLines) {
  log->LogBinStr("s", GetParam().data, GetParam().bytesPerLine);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end() - 1), GetParam().lines);
}

// Offsets are hex byte positions (0x10 = 16 in the last case), the hex column is padded to a full
// line's width, and a width of 0 or less falls back to 16 bytes per line. Bytes below 0x20 and
// from 0x7F up print as ".".
const DumpCase kDumpCases[] = {
    {"Empty", "", 8, {}},
    {"ExactlyOneLine", "abcd", 4, {"00000000:  61626364  abcd"}},
    {"BlankBeforeEveryFourth",
     "0123456789",
     5,
     {"00000000:  30313233 34  01234", "00000005:  35363738 39  56789"}},
    {"ThreeAPerLine",
     "abcdefg",
     3,
     {"00000000:  616263  abc", "00000003:  646566  def", "00000006:  67      g"}},
    {"NotPositiveMeansSixteen",
     "0123456789abcdefXY",
     0,
     {"00000000:  30313233 34353637 38396162 63646566  0123456789abcdef",
      "00000010:  5859                                 XY"}},
    {"UnprintableAsDots",
     std::string("\x00\x1f \x7e\x7f\xff", 6),
     8,
     {"00000000:  001F207E 7FFF      .. ~.."}},
};

INSTANTIATE_TEST_SUITE_P(Layouts, LogDumpLayoutTest, ::testing::ValuesIn(kDumpCases), CaseName);

TEST_F(LogDiagnosticsTest, BufferDumpShowsAddresses) {
  const unsigned char bytes[6] = {'H', 'i', 0, 1, 2, 'z'};
  log->LogBuffer("mem", bytes, 6, 4);
  // The dump shows the buffer's own memory address instead of an offset, as at least eight
  // uppercase hex digits; the second line's address is 4 bytes further on.
  char address[32], second[32];
  std::snprintf(address, sizeof address, "%08llX",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(bytes)));
  std::snprintf(second, sizeof second, "%08llX",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(bytes) + 4));
  EXPECT_EQ(Bodies(), (std::vector<std::string>{
                          " - mem -- Dump of 6 bytes from address " + std::string(address) + ":",
                          std::string(address) + ":  48690001  Hi..",
                          std::string(second) + ":  027A      .z",
                          " - -------- End of Dump -----------------------------",
                      }));
}

TEST_F(LogDiagnosticsTest, StreamDumpCountsFromItsStart) {
  std::istringstream stream("0123456789");
  stream.seekg(1);
  // Starts at absolute position 2 whatever the current position 1 is, dumps 5 bytes, and labels
  // the lines with stream positions 2 and 6.
  log->LogStream("st", stream, 2, 5, 4);
  EXPECT_EQ(Bodies(), (std::vector<std::string>{
                          " - st -- Stream Dump of 5 bytes:",
                          "00000002:  32333435  2345",
                          "00000006:  36        6",
                          " - -------- End of Stream-Dump -----------------------------",
                      }));
  EXPECT_EQ(stream.tellg(), 1);  // the stream's position is left as it was
}

TEST_F(LogDiagnosticsTest, StreamDumpOfANegativeCountReadsToTheEnd) {
  std::istringstream stream("0123456789");
  // A negative count dumps from position 7 to the end of the ten-byte stream, 3 bytes.
  log->LogStream("st", stream, 7, -1, 8);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Body(lines[0]), " - st -- Stream Dump of 3 bytes:");
  EXPECT_EQ(lines[1], "00000007:  373839             789");
}

struct DumpErrorCase {
  const char* name;
  int64_t start;
  int64_t count;
};

class LogStreamErrorTest : public LogDiagnosticsTest,
                           public ::testing::WithParamInterface<DumpErrorCase> {};

TEST_P(LogStreamErrorTest, WritesOnlyTheErrorLine) {
  std::istringstream stream("0123456789");
  log->LogStream("st", stream, GetParam().start, GetParam().count, 8);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Body(lines[0]).rfind(" [*****Error] Error in logging stream. Error: ", 0), 0u)
      << lines[0];
  EXPECT_TRUE(stream.good());
  EXPECT_EQ(stream.tellg(), 0);
}

// Asking for 5 bytes from position 8 of 10, or giving a negative start, writes one error line and
// leaves the stream readable at position 0.
const DumpErrorCase kStreamErrors[] = {
    {"PastTheEnd", 8, 5},
    {"NegativeStart", -1, 2},
};

INSTANTIATE_TEST_SUITE_P(Errors, LogStreamErrorTest, ::testing::ValuesIn(kStreamErrors), CaseName);

TEST_F(LogDiagnosticsTest, BufferDumpWithoutMemoryIsAnError) {
  log->LogBuffer("mem", nullptr, 4, 8);
  // A null pointer and a negative length each give one error line instead of a dump.
  log->LogBuffer("mem", "abc", -1, 8);
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines)
    EXPECT_EQ(Body(line).rfind(" [*****Error] Error in logging buffer. Error: ", 0), 0u) << line;
}

// ---------------------------------------------------------------- progress

struct PctStep {
  int advanceSecs;
  int x;
  const char* line;  // "" for none
};

struct PctCase {
  const char* name;
  int maximum;
  std::vector<PctStep> steps;
};

class LogPctTest : public LogDiagnosticsTest, public ::testing::WithParamInterface<PctCase> {};

// Defaults: first note after 60 s, second after 10 min, steps of 10 % at
// least 60 s apart, written as debug lines.
TEST_P(LogPctTest, WritesAtTheDueMoments) {
  // Each step first advances the clock and then reports x; percentages are x * 100 / maximum, cut
  // to whole numbers.
  log->ResetLogPct(GetParam().maximum);
  int t = 0;
  for (const PctStep& step : GetParam().steps) {
    t += step.advanceSecs;
    SCOPED_TRACE("at " + std::to_string(t) + " s, x = " + std::to_string(step.x));
    AdvanceMs(step.advanceSecs * 1000);
    lines.clear();
    log->LogPct(step.x, " Import ");
    const std::vector<std::string> expected =
        *step.line ? std::vector<std::string>{std::string(" [Debug] ") + step.line}
                   : std::vector<std::string>{};
    EXPECT_EQ(Bodies(), expected);
  }
}

// Steps are 10 % apart, but nothing is written before the first note at 60 s, so the step at 30 s
// waits and 16 % at 60 s gives one line for both. 25 % at 90 s waits for the 60 s gap and appears
// at 120 s; the ten-minute note at 600 s repeats 99 %. With maximum 1000, 2 is 0 %, yet the 60 s
// note is still written; a maximum of 0 or less counts as 1.
const PctCase kPctCases[] = {
    {"StepsAndReminders",
     100,
     {
         {0, 5, ""},
         {30, 15, ""},                        // a step, but too soon after the start
         {30, 16, "Import 16% (16/100)"},     // first note and step at once: one line
         {30, 25, ""},                        // 20 % reached, but only 30 s later
         {30, 25, "Import 25% (25/100)"},     // step 20
         {10, 99, ""},                        // too soon
         {49, 99, ""},                        // still too soon (59 s)
         {1, 99, "Import 99% (99/100)"},      // step 90, 60 s after the last line
         {50, 99, ""},                        // no further step, second note not yet due
         {370, 99, "Import 99% (99/100)"},    // 10 minutes after the start
         {60, 100, "Import 100% (100/100)"},  // step 100
         {600, 100, ""},                      // both notes given, no step left
     }},
    {"FirstNoteWithoutProgress",
     1000,
     {
         {59, 1, ""},
         {1, 2, "Import 0% (2/1000)"},
         {60, 3, ""},
     }},
    {"ZeroMaximumCountsAsOne",
     0,
     {
         {60, 1, "Import 100% (1/1)"},
     }},
    {"NegativeMaximumCountsAsOne",
     -5,
     {
         {60, 0, "Import 0% (0/1)"},
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, LogPctTest, ::testing::ValuesIn(kPctCases), CaseName);

TEST_F(LogDiagnosticsTest, ProgressLinesUseTheirLevelAndAStepOfZeroMeansOne) {
  // Info-level progress lines carry " - " where debug lines carry " [Debug] ".
  log->SetLogPctLoglevel(kLevelInfo);
  // A percentage of 0 means steps of 1 %, a difference of 0 drops the wait between lines, and a
  // first note at 1000 s never comes due; 3 / 200 is 1.5 %, cut to 1, so no new step.
  log->SetLogPctPercentage(0);
  log->SetLogPctDiffInfoSecs(0);
  log->SetLogPctFirstInfoSecs(1000);
  log->ResetLogPct(200);
  log->LogPct(1, "p");  // 0 %: no step
  log->LogPct(2, "p");  // 1 %
  log->LogPct(3, "p");  // still 1 %
  log->LogPct(6, "p");  // 3 %
  EXPECT_EQ(Bodies(), (std::vector<std::string>{" - p 1% (2/200)", " - p 3% (6/200)"}));

  lines.clear();
  log->SetLogPctLoglevel(300);  // above "LogLevel" (256): not written
  log->LogPct(20, "p");
  EXPECT_TRUE(lines.empty());
}

TEST_F(LogDiagnosticsTest, ResetStartsProgressAnew) {
  log->SetLogPctDiffInfoSecs(0);
  log->ResetLogPct(10);
  log->LogPct(5, "a");
  log->ResetLogPct(10);
  // The reset forgets the last written step, so 20 % counts as a step even though 50 % was written
  // before.
  log->LogPct(2, "b");  // 20 % after the reset counts from 0 again
  EXPECT_EQ(Bodies(), (std::vector<std::string>{" [Debug] a 50% (5/10)", " [Debug] b 20% (2/10)"}));
}

// ---------------------------------------------------------------- memo viewer

TEST_F(LogDiagnosticsTest, MemoViewerMirrorsBetweenStartAndStop) {
  log->StopMemoViewer();
  std::vector<std::string> memo;
  log->StartMemoViewer([&memo](const std::string& line) { memo.push_back(line); });
  log->Info("seen");
  log->TimerStart("t");
  AdvanceMs(2000);
  log->StopMemoViewer();
  log->Info("not seen");
  log->StopMemoViewer();  // a second stop sends nothing
  // The memo gets a blank line, the start banner, a blank line, "seen", the five head lines and
  // start row of the timer, then a blank line and the stop banner. The stop time reads 10:11:14
  // because 12.345 s plus 2 s is cut to whole seconds.
  ASSERT_EQ(memo.size(), 3u + 1 + 6 + 2);
  EXPECT_EQ(memo[0], "");
  EXPECT_EQ(memo[1], "********** Log and Errors startet at 2024-03-05 10:11:12**********");
  EXPECT_EQ(memo[2], "");
  EXPECT_EQ(memo[3], "2024-03-05; 10:11:12 - seen");
  EXPECT_EQ(memo[5], "Startzeit: 10:11 Uhr 12.345 seconds (sec.msec) ");
  EXPECT_EQ(memo[10], "");
  EXPECT_EQ(memo[11], "---------- Log and Errors stopped at 2024-03-05 10:11:14----------");
}

// ---------------------------------------------------------------- records

class FakeRecord : public LogRecordSource {
 public:
  std::string Name() const override { return "Kunden"; }
  // Throwing here drives the error paths of LogRecord and RecordKeyInfo.
  std::vector<LogRecordField> Fields() const override {
    if (failFields)
      throw std::runtime_error("no current record");
    return fields;
  }
  std::vector<std::string> KeyFields() const override {
    if (failKeys)
      throw std::runtime_error("no index");
    return keys;
  }

  std::vector<LogRecordField> fields;
  std::vector<std::string> keys;
  bool failFields = false;
  bool failKeys = false;
};

LogRecordField Field(std::string name, LogRecordField::Kind kind) {
  LogRecordField field;
  field.name = std::move(name);
  field.kind = kind;
  return field;
}

// Each name and its colon are padded to 30 characters, and longer names are neither cut nor
// padded. An unset boolean prints false and unset text prints empty; floats print without an
// exponent, date-times as yyyy-mm-dd hh:mm:ss, and unsupported kinds as a fixed note. The block
// ends with 61 dashes.
TEST_F(LogDiagnosticsTest, RecordDumpListsEveryField) {
  using Kind = LogRecordField::Kind;
  FakeRecord record;
  record.fields.push_back(Field("Name", Kind::Text));
  record.fields.back().text = "Maier";
  record.fields.push_back(Field("Nummer", Kind::Integer));
  record.fields.back().integer = -42;
  record.fields.push_back(Field("Aktiv", Kind::Boolean));
  record.fields.back().boolean = true;
  record.fields.push_back(Field("Gesperrt", Kind::Boolean));
  record.fields.push_back(Field("Betrag", Kind::Float));
  record.fields.back().number = 2.5;
  record.fields.push_back(Field("Gross", Kind::Float));
  record.fields.back().number = 1e20;
  record.fields.push_back(Field("Angelegt", Kind::DateTime));
  record.fields.back().number = At(10, 11, 12, 0);
  record.fields.push_back(Field("Bild", Kind::Unsupported));
  record.fields.push_back(Field("EinSehrLangerFeldnameMitMehrAls30", Kind::Text));

  EXPECT_TRUE(log->LogRecord(record));
  EXPECT_EQ(Bodies(), (std::vector<std::string>{
                          " - Datensatz aus Dataset: <Kunden>",
                          " - ",
                          " - Name:                         <Maier>",
                          " - Nummer:                       <-42>",
                          " - Aktiv:                        <true>",
                          " - Gesperrt:                     <false>",
                          " - Betrag:                       <2.5>",
                          " - Gross:                        <100000000000000000000>",
                          " - Angelegt:                     <2024-03-05 10:11:12>",
                          " - Bild:                         <*type not supported*>",
                          " - EinSehrLangerFeldnameMitMehrAls30:<>",
                          " - " + std::string(61, '-'),
                      }));
}

TEST_F(LogDiagnosticsTest, RecordDumpOfAnUnreadableRecordFails) {
  FakeRecord record;
  record.failFields = true;
  // The single error line carries the exception's message, and LogRecord reports failure by
  // returning false.
  EXPECT_FALSE(log->LogRecord(record));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[*****Error] "), std::string::npos);
  EXPECT_NE(lines[0].find("no current record"), std::string::npos);
}

struct KeyCase {
  const char* name;
  std::vector<std::string> keys;
  bool fail;
  bool showNames;
  const char* expected;
};

class LogRecordKeyTest : public LogDiagnosticsTest,
                         public ::testing::WithParamInterface<KeyCase> {};

TEST_P(LogRecordKeyTest, DescribesTheKey) {
  FakeRecord record;
  record.keys = GetParam().keys;
  record.failKeys = GetParam().fail;
  EXPECT_EQ(log->RecordKeyInfo(record, GetParam().showNames), GetParam().expected);
}

// RecordKeyInfo joins the key field names with ";", or gives only their count when showNames is
// false. An empty key list gives the fixed cannot-determine text in both modes, and an exception
// gives the fixed failure text.
const KeyCase kKeyCases[] = {
    {"Names", {"Nr", "Datum", "Pos"}, false, true, "Key: Nr;Datum;Pos"},
    {"OneName", {"Nr"}, false, true, "Key: Nr"},
    {"CountOnly", {"Nr", "Datum"}, false, false, "Key: 2"},
    {"NoKey", {}, false, true, "Key: kann nicht bestimmt werden **"},
    {"NoKeyCountOnly", {}, false, false, "Key: kann nicht bestimmt werden **"},
    {"Failure", {"Nr"}, true, true, "Key: Fehler bei der Ermittlung"},
};

INSTANTIATE_TEST_SUITE_P(Cases, LogRecordKeyTest, ::testing::ValuesIn(kKeyCases), CaseName);

}  // namespace
}  // namespace brevora
