/*
 * Tests the schedule code: when a schedule is due, how one schedule and a list of them are read
 * from and written to XML, the limit on how many are read, the raise of short repeat intervals to
 * a poll limit, the list operations and the debug dump. Due checks call
 * HasScheduleReachedNextAction with the window between the previous and the current moment and
 * compare both the answer and the moment it reports. XML tests build pugixml nodes, read or write
 * them, and check element order, texts and what is kept or skipped. Logged warnings, errors and
 * debug lines are captured and compared line by line.
 */
#include "config/schedule.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "logging/app_log.h"
#include "logging/log.h"
#include "support/captured_log.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

using test_support::RegistrySandbox;
using test_support::TempFolder;

using test_support::CapturedLog;

// Turns a text into a TDateTime through TryTextToDateTime; a text that does not parse fails the
// test and yields 0. A time-only text such as "08:00" gives a value with no day part, as
// ReadsOlderDateTimeForms checks against EncodeTime.
TDateTime Moment(const char* text) {
  TDateTime value = 0;
  EXPECT_TRUE(TryTextToDateTime(text, value)) << text;
  return value;
}

// Fills both the daily time and the once date and time so that they fall inside the windows of the
// never cases (2014-05-06 07:00 to 09:00 holds both 08:00 moments); only the mode can then keep
// the schedule from running. The parameter lets unknown modes such as 7 or -1 be tried.
TSchedule Never(int32_t mode = TSchedule::kRunModeNever) {
  TSchedule schedule;
  schedule.RunMode = mode;
  schedule.RunDailyAt = Moment("08:00");
  schedule.RunAtDate = Moment("2014-05-06");
  schedule.RunAtTime = Moment("08:00");
  return schedule;
}

// The once fields stay at their defaults, so only the daily fields can decide the outcome.
TSchedule Daily(const char* at, bool every = false, int32_t minutes = 0) {
  TSchedule schedule;
  schedule.RunMode = TSchedule::kRunModeDaily;
  schedule.RunDailyAt = Moment(at);
  schedule.RunEveryXMinutes = every;
  schedule.RunMinutes = minutes;
  return schedule;
}

// Date and time are set as separate fields; onceDayOfDateTimeOfTime shows that only the day of the
// date and only the time of day of the time are used.
TSchedule Once(const char* date, const char* time, bool every = false, int32_t days = 0) {
  TSchedule schedule;
  schedule.RunMode = TSchedule::kRunModeAt;
  schedule.RunAtDate = Moment(date);
  schedule.RunAtTime = Moment(time);
  schedule.RunEveryXDays = every;
  schedule.RunDays = days;
  return schedule;
}

// Comments and processing instructions are parsed as nodes because the schedule limit test counts
// them as child positions; without these flags pugixml drops them. A parse failure fails the test,
// and the (possibly empty) document is still returned.
pugi::xml_document Parse(const char* xml) {
  pugi::xml_document document;
  const auto result =
      document.load_string(xml, pugi::parse_default | pugi::parse_comments | pugi::parse_pi);
  EXPECT_TRUE(result) << result.description();
  return document;
}

// Collects the name of every child node; nodes without a name, such as text, give an empty string.
std::vector<std::string> ChildNames(pugi::xml_node node) {
  std::vector<std::string> names;
  for (pugi::xml_node child : node.children())
    names.emplace_back(child.name());
  return names;
}

// ---------------------------------------------------------------- due computation

TEST(ScheduleDue, EveryCase) {
  // One due check: the window runs from prev to now, due is the expected answer and next the
  // moment the method should report.
  struct Case {
    const char* name;
    TSchedule schedule;
    const char* prev;
    const char* now;
    bool due;
    const char* next;  // nullptr: no next moment (0)
  };
  // Read together, the cases show that both ends of the window count (a run exactly at prev or at
  // now is due), that a due schedule reports the run it found and one not due reports the next run
  // ahead, and that 0 means no run is left. For example Daily("08:00", true, 600) runs at 08:00
  // and 18:00 and at 04:00 the next day, because 18:00 plus 600 minutes passes midnight and the
  // series then restarts at 08:00.
  const Case cases[] = {
      // Run modes that never run.
      {"modeNever", Never(), "2014-05-06 07:00", "2014-05-06 09:00", false, nullptr},
      {"unknownModeLikeNever", Never(7), "2014-05-06 07:00", "2014-05-06 09:00", false, nullptr},
      {"negativeModeLikeNever", Never(-1), "2014-05-06 07:00", "2014-05-06 09:00", false, nullptr},

      // Daily at 08:00, no repetition.
      {"dailyWindowAroundStart", Daily("08:00"), "2014-05-06 07:59", "2014-05-06 08:01", true,
       "2014-05-06 08:00:00"},
      {"dailyWindowAfterStart", Daily("08:00"), "2014-05-06 08:01", "2014-05-06 08:05", false,
       "2014-05-07 08:00:00"},
      {"dailyWindowBeforeStart", Daily("08:00"), "2014-05-06 06:00", "2014-05-06 07:00", false,
       "2014-05-06 08:00:00"},
      {"dailyWindowEndsAtStart", Daily("08:00"), "2014-05-06 07:00", "2014-05-06 08:00", true,
       "2014-05-06 08:00:00"},
      {"dailyOverMidnightBeforeStart", Daily("08:00"), "2014-05-06 23:59", "2014-05-07 00:01",
       false, "2014-05-07 08:00:00"},
      {"dailyOverMidnightStartBeforeMidnight", Daily("23:59:30"), "2014-05-06 23:59",
       "2014-05-07 00:01", true, "2014-05-06 23:59:30"},
      {"dailyOverMidnightStartAfterMidnight", Daily("00:00:30"), "2014-05-06 23:59",
       "2014-05-07 00:01", true, "2014-05-07 00:00:30"},
      {"dailyWindowLongerThanADay", Daily("08:00"), "2014-05-06 07:00", "2014-05-07 09:00", true,
       "2014-05-07 08:00:00"},
      {"dailyEveryZeroMinutesIsPlainDaily", Daily("08:00", true, 0), "2014-05-06 08:01",
       "2014-05-06 08:05", false, "2014-05-07 08:00:00"},
      {"dailyEveryNegativeMinutesIsPlainDaily", Daily("08:00", true, -5), "2014-05-06 07:59",
       "2014-05-06 08:01", true, "2014-05-06 08:00:00"},
      {"dailyMinutesWithoutFlagIgnored", Daily("08:00", false, 60), "2014-05-06 08:59",
       "2014-05-06 09:01", false, "2014-05-07 08:00:00"},

      // Daily from 00:00 every 60 minutes.
      {"hourlyOverMidnight", Daily("00:00", true, 60), "2014-05-06 23:50", "2014-05-07 00:10", true,
       "2014-05-07 00:00:00"},
      {"hourlyBetweenRuns", Daily("00:00", true, 60), "2014-05-07 00:10", "2014-05-07 00:20", false,
       "2014-05-07 01:00:00"},
      {"hourlyLastRunOfTheDay", Daily("00:00", true, 60), "2014-05-06 22:59", "2014-05-06 23:01",
       true, "2014-05-06 23:00:00"},
      {"hourlyAfterLastRunOfTheDay", Daily("00:00", true, 60), "2014-05-06 23:10",
       "2014-05-06 23:20", false, "2014-05-07 00:00:00"},
      // The window ends more than half an interval after the run: the series index is
      // cut off, not rounded.
      {"hourlyWindowEndsLateInTheHour", Daily("00:00", true, 60), "2014-05-06 10:55",
       "2014-05-06 11:40", true, "2014-05-06 11:00:00"},

      // Daily from 08:00 every 600 minutes: 08:00, 18:00 and 04:00 of the next day.
      {"tenHoursAtFour", Daily("08:00", true, 600), "2014-05-06 03:59", "2014-05-06 04:01", true,
       "2014-05-06 04:00:00"},
      {"tenHoursAtSix", Daily("08:00", true, 600), "2014-05-06 17:59", "2014-05-06 18:01", true,
       "2014-05-06 18:00:00"},
      {"tenHoursAtStart", Daily("08:00", true, 600), "2014-05-06 07:59", "2014-05-06 08:01", true,
       "2014-05-06 08:00:00"},
      {"tenHoursBeforeMidnight", Daily("08:00", true, 600), "2014-05-06 18:01", "2014-05-06 18:05",
       false, "2014-05-07 04:00:00"},
      {"tenHoursWindowEndsLateInTheInterval", Daily("08:00", true, 600), "2014-05-06 17:50",
       "2014-05-06 23:30", true, "2014-05-06 18:00:00"},
      // After 04:00 the next run is the day's start at 08:00, not a tenth hour.
      {"tenHoursSeriesRestartsAtStart", Daily("08:00", true, 600), "2014-05-06 04:01",
       "2014-05-06 07:59", false, "2014-05-06 08:00:00"},
      {"intervalLongerThanADay", Daily("08:00", true, 1500), "2014-05-06 08:01", "2014-05-06 08:05",
       false, "2014-05-07 08:00:00"},

      // Once at a date and time.
      {"onceInWindow", Once("2014-05-06", "10:00"), "2014-05-06 09:00", "2014-05-06 11:00", true,
       "2014-05-06 10:00:00"},
      {"onceAtWindowStart", Once("2014-05-06", "10:00"), "2014-05-06 10:00", "2014-05-06 11:00",
       true, "2014-05-06 10:00:00"},
      {"onceAfterWindow", Once("2014-05-06", "10:00"), "2014-05-05 09:00", "2014-05-05 11:00",
       false, "2014-05-06 10:00:00"},
      {"oncePassedForGood", Once("2014-05-06", "10:00"), "2014-05-07 09:00", "2014-05-07 11:00",
       false, nullptr},
      {"onceDayOfDateTimeOfTime", Once("2014-05-06 23:00", "2000-01-01 10:00"), "2014-05-06 09:00",
       "2014-05-06 11:00", true, "2014-05-06 10:00:00"},

      // Once, then every 7 days.
      {"weeklyFirstMomentAhead", Once("2014-05-06", "10:00", true, 7), "2014-05-05 09:00",
       "2014-05-05 11:00", false, "2014-05-06 10:00:00"},
      {"weeklyFirstMomentInWindow", Once("2014-05-06", "10:00", true, 7), "2014-05-06 09:00",
       "2014-05-06 11:00", true, "2014-05-06 10:00:00"},
      {"weeklyThreeWeeksOnInWindow", Once("2014-04-15", "10:00", true, 7), "2014-05-06 09:00",
       "2014-05-06 11:00", true, "2014-05-06 10:00:00"},
      {"weeklyThreeWeeksOnAhead", Once("2014-04-15", "10:00", true, 7), "2014-05-06 09:00",
       "2014-05-06 09:30", false, "2014-05-06 10:00:00"},
      {"weeklyThreeWeeksOnJustPassed", Once("2014-04-15", "10:00", true, 7), "2014-05-06 10:30",
       "2014-05-06 11:00", false, "2014-05-13 10:00:00"},
      {"weeklyEveryZeroDaysIsOnce", Once("2014-04-15", "10:00", true, 0), "2014-05-06 09:00",
       "2014-05-06 11:00", false, nullptr},
      {"weeklyEveryNegativeDaysIsOnce", Once("2014-05-06", "10:00", true, -7), "2014-05-06 09:00",
       "2014-05-06 11:00", true, "2014-05-06 10:00:00"},
  };
  // Each case is checked on its own; SCOPED_TRACE names the failing one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting at -1 keeps an out-value that the method never writes from passing the check
    // against 0.
    TDateTime next = -1;
    EXPECT_EQ(c.schedule.HasScheduleReachedNextAction(Moment(c.prev), Moment(c.now), next), c.due);
    if (c.next)
      EXPECT_EQ(DateTimeToText(next), c.next);
    else
      EXPECT_EQ(next, 0.0);
  }
}

// A window that ends before it starts, with a repeat count rounded down by
// one: the moment found lies before the window's start although not after its
// end. Nothing is due, and the odd window is reported.
TEST(ScheduleDue, WindowEndingBeforeItStartsWarns) {
  // Captures the log so that the single warning line can be compared.
  CapturedLog log;
  // Once() only sets the mode and the repeat; the start is then set as raw day numbers: day 22
  // plus 0.3 of a day, repeated every 3 days.
  TSchedule schedule = Once("1899-12-30", "00:00", true, 3);
  schedule.RunAtDate = 22;
  schedule.RunAtTime = 0.3;
  TDateTime next = -1;
  // The window goes backwards, from 43.8 to 43.3.
  EXPECT_FALSE(schedule.HasScheduleReachedNextAction(43.8, 43.3, next));
  EXPECT_EQ(next, 0.0);
  EXPECT_EQ(log.Texts(">>>WARN"),
            (std::vector<std::string>{
                "Startzeitpunkt liegt nach Intervallberechnung weiter vor dem Ausgangszeitpunkt"}));
}

// ---------------------------------------------------------------- one schedule in XML

TEST(ScheduleXml, ReadsEveryScheduleAsDaily) {
  // The file says RunMode 0 and holds values for both the once and the daily mode; every value is
  // read as it stands, but the mode comes back as daily. The text "yes" is taken as true.
  auto document = Parse(
      "<Schedule><Schedulename>Morning</Schedulename><RunMode>0</RunMode>"
      "<RunAtDate>2014-05-06 00:00:00</RunAtDate><RunAtTime>1899-12-30 10:30:00</RunAtTime>"
      "<RunEveryXDays>yes</RunEveryXDays><RunDays>7</RunDays>"
      "<RunDailyAt>1899-12-30 08:00:00</RunDailyAt><RunEveryXMinutes>true</RunEveryXMinutes>"
      "<RunMinutes>15</RunMinutes></Schedule>");
  TSchedule schedule;
  // ReadFromXMLNode returns 0 when reading worked.
  ASSERT_EQ(schedule.ReadFromXMLNode(document.first_child()), 0);
  EXPECT_EQ(schedule.Schedulename, "Morning");
  EXPECT_EQ(schedule.RunMode, TSchedule::kRunModeDaily);
  EXPECT_EQ(schedule.RunAtDate, EncodeDate(2014, 5, 6));
  // The time carries the day 1899-12-30, which is day 0, so it equals a plain EncodeTime value.
  EXPECT_EQ(schedule.RunAtTime, EncodeTime(10, 30, 0, 0));
  EXPECT_TRUE(schedule.RunEveryXDays);
  EXPECT_EQ(schedule.RunDays, 7);
  EXPECT_EQ(schedule.RunDailyAt, EncodeTime(8, 0, 0, 0));
  EXPECT_TRUE(schedule.RunEveryXMinutes);
  EXPECT_EQ(schedule.RunMinutes, 15);
}

// Every field whose element is missing, empty or does not convert is set back to its default
// rather than keeping the value it had: "7 days" is not a number, 99999999999 does not fit an
// int32_t, "maybe" is not a boolean.
TEST(ScheduleXml, MissingOrUnconvertibleTextsGiveDefaults) {
  auto document = Parse(
      "<Schedule><RunAtDate>tomorrow</RunAtDate><RunDays>7 days</RunDays>"
      "<RunEveryXDays>maybe</RunEveryXDays><RunMinutes>99999999999</RunMinutes>"
      "<RunDailyAt></RunDailyAt></Schedule>");
  TSchedule schedule;
  // Non-default values are set beforehand so that the reset to defaults can be seen.
  schedule.Schedulename = "old";
  schedule.RunAtDate = schedule.RunDailyAt = 5;
  schedule.RunDays = schedule.RunMinutes = 3;
  schedule.RunEveryXDays = schedule.RunEveryXMinutes = true;
  ASSERT_EQ(schedule.ReadFromXMLNode(document.first_child()), 0);
  EXPECT_EQ(schedule.Schedulename, "");
  EXPECT_EQ(schedule.RunAtDate, 0.0);
  EXPECT_EQ(schedule.RunAtTime, 0.0);
  EXPECT_EQ(schedule.RunDailyAt, 0.0);
  EXPECT_EQ(schedule.RunDays, 0);
  EXPECT_EQ(schedule.RunMinutes, 0);
  EXPECT_FALSE(schedule.RunEveryXDays);
  EXPECT_FALSE(schedule.RunEveryXMinutes);
  // The mode is daily even though no RunMode element exists.
  EXPECT_EQ(schedule.RunMode, TSchedule::kRunModeDaily);
}

// Each case writes one text form into RunDailyAt and expects the same moment: ISO date and time,
// day.month.year, month/day/year with a 12-hour clock (8 PM is 20:00), a date alone and a time
// alone.
TEST(ScheduleXml, ReadsOlderDateTimeForms) {
  struct Case {
    const char* text;
    TDateTime expected;
  };
  const Case cases[] = {
      {"2014-05-06 08:15:30", EncodeDate(2014, 5, 6) + EncodeTime(8, 15, 30, 0)},
      {"06.05.2014 08:15:30", EncodeDate(2014, 5, 6) + EncodeTime(8, 15, 30, 0)},
      {"5/6/2014 8:15:30 PM", EncodeDate(2014, 5, 6) + EncodeTime(20, 15, 30, 0)},
      {"2014-05-06", EncodeDate(2014, 5, 6)},
      {"08:15", EncodeTime(8, 15, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    pugi::xml_document document;
    // The element is built through the pugixml API, so the text reaches the reader exactly as
    // written, with no parsing step in between.
    document.append_child("Schedule").append_child("RunDailyAt").text().set(c.text);
    TSchedule schedule;
    ASSERT_EQ(schedule.ReadFromXMLNode(document.first_child()), 0);
    // Both sides are compared as the text DateTimeToText makes of them, that is to the second.
    EXPECT_EQ(DateTimeToText(schedule.RunDailyAt), DateTimeToText(c.expected));
  }
}

// A full schedule in the once mode with every repeat set, followed by a default one; the name
// holds characters that XML must escape.
TEST(ScheduleXml, WritesNineElementsInOrderAndReadsThemBack) {
  TSchedules schedules;
  TSchedule& written = schedules.Add();
  written.Schedulename = "Night <&> run";
  written.RunMode = TSchedule::kRunModeAt;
  written.RunAtDate = EncodeDate(2014, 5, 6);
  written.RunAtTime = EncodeTime(22, 30, 15, 0);
  written.RunEveryXDays = true;
  written.RunDays = 3;
  written.RunDailyAt = EncodeTime(8, 0, 0, 0);
  written.RunEveryXMinutes = true;
  written.RunMinutes = 45;
  schedules.Add().Schedulename = "Second";

  pugi::xml_document document;
  pugi::xml_node node = document.append_child("Schedules");
  // SaveToXMLNode writes one Schedule element per list entry into the given node and returns 0 on
  // success.
  ASSERT_EQ(schedules.SaveToXMLNode(node), 0);
  ASSERT_EQ(ChildNames(node), (std::vector<std::string>{"Schedule", "Schedule"}));
  EXPECT_EQ(ChildNames(node.first_child()),
            (std::vector<std::string>{"Schedulename", "RunMode", "RunAtDate", "RunAtTime",
                                      "RunEveryXDays", "RunDays", "RunDailyAt", "RunEveryXMinutes",
                                      "RunMinutes"}));
  const pugi::xml_node first = node.first_child();
  // The once mode is written as 1, the time with the day 1899-12-30, and booleans as "true" or
  // "false".
  EXPECT_STREQ(first.child("RunMode").text().get(), "1");
  EXPECT_STREQ(first.child("RunAtTime").text().get(), "1899-12-30 22:30:15");
  EXPECT_STREQ(first.child("RunEveryXDays").text().get(), "true");
  EXPECT_STREQ(node.last_child().child("RunEveryXMinutes").text().get(), "false");

  // Through text, as a file would carry it.
  std::ostringstream text;
  // Saving to text and parsing again also checks that the name's special characters come back
  // unchanged.
  document.save(text);
  auto reloaded = Parse(text.str().c_str());
  TSchedules read;
  ASSERT_EQ(read.ReadFromXMLNode(reloaded.child("Schedules")), 0);
  ASSERT_EQ(read.Count(), 2);
  const TSchedule& back = read.GetItem(0);
  EXPECT_EQ(back.Schedulename, written.Schedulename);
  // Read back, the mode is daily again, not the once mode that was written.
  EXPECT_EQ(back.RunMode, TSchedule::kRunModeDaily);
  EXPECT_EQ(back.RunAtDate, written.RunAtDate);
  // Compared as text, as in ReadsOlderDateTimeForms.
  EXPECT_EQ(DateTimeToText(back.RunAtTime), DateTimeToText(written.RunAtTime));
  EXPECT_EQ(back.RunEveryXDays, written.RunEveryXDays);
  EXPECT_EQ(back.RunDays, written.RunDays);
  EXPECT_EQ(back.RunDailyAt, written.RunDailyAt);
  EXPECT_EQ(back.RunEveryXMinutes, written.RunEveryXMinutes);
  EXPECT_EQ(back.RunMinutes, written.RunMinutes);
  EXPECT_EQ(read.GetItem(1).Schedulename, "Second");
}

// Writing fails with -1 both for a null node and for a node that cannot take children; each
// failure logs its own error line.
TEST(ScheduleXml, WritingFailuresAreLoggedAndReported) {
  CapturedLog log;
  TSchedules schedules;
  schedules.Add().Schedulename = "A";
  schedules.Add().Schedulename = "B";

  // A null node gets a single error for the whole list.
  EXPECT_EQ(schedules.SaveToXMLNode(pugi::xml_node()), -1);

  // A text node takes no children: both schedules fail, each on its own.
  pugi::xml_document document;
  pugi::xml_node text = document.append_child(pugi::node_pcdata);
  // A pcdata node takes no child elements, so each of the two schedules logs its own append error.
  EXPECT_EQ(schedules.SaveToXMLNode(text), -1);

  EXPECT_EQ(log.Texts("*****Error"),
            (std::vector<std::string>{
                "Error saving Schedules Error: no Schedules element to fill",
                "Error in SaveAsXMLNode: cannot append element Schedule",
                "Error in SaveAsXMLNode: cannot append element Schedule",
            }));
}

// ---------------------------------------------------------------- the list in XML

TEST(SchedulesXml, ReadReplacesTheListAndSkipsOtherNodes) {
  // Only children named exactly "Schedule" are read: the lower-case element, the Other element and
  // the loose text are skipped. Reading replaces the old entry "old" instead of appending to it.
  auto document = Parse(
      "<Schedules><Schedule><Schedulename>A</Schedulename></Schedule>"
      "<schedule><Schedulename>lower case</Schedulename></schedule>"
      "<Other/>text<Schedule><Schedulename>B</Schedulename></Schedule></Schedules>");
  TSchedules schedules;
  schedules.Add().Schedulename = "old";
  ASSERT_EQ(schedules.ReadFromXMLNode(document.first_child()), 0);
  ASSERT_EQ(schedules.Count(), 2);
  EXPECT_EQ(schedules.GetItem(0).Schedulename, "A");
  EXPECT_EQ(schedules.GetItem(1).Schedulename, "B");
  // Index() follows the position in the list, not the position among the XML children.
  EXPECT_EQ(schedules.GetItem(0).Index(), 0);
  EXPECT_EQ(schedules.GetItem(1).Index(), 1);
}

// The limit is compared with a schedule's position among all child nodes, not with how many
// schedules were read; a schedule is kept only when its position is below the limit. With limit 3
// and a processing instruction, Other, A and B, A sits at position 2 and is kept while B at 3 is
// skipped. Whitespace-only text is not parsed as a node, so it takes no position. A limit of 0 or
// below reads everything. Each skipped schedule logs one warning.
TEST(SchedulesXml, ScheduleLimitCountsEveryChildNode) {
  struct Case {
    const char* name;
    int limit;
    const char* content;
    std::vector<std::string> read;
    std::vector<std::string> warnings;
  };
  const char* kTwo =
      "<Schedule><Schedulename>A</Schedulename></Schedule>"
      "<Schedule><Schedulename>B</Schedulename></Schedule>";
  // The comment takes position 0, so with limit 1 both schedules, at positions 1 and 2, are
  // skipped.
  const std::string kCommentFirst = std::string("<!-- note -->") + kTwo;
  const std::string kOthersFirst = std::string("<?pi x?><Other/>") + kTwo;
  const std::string kIndented = std::string("\n  ") + kTwo + "\n";
  const std::string kThree =
      std::string(kTwo) + "<Schedule><Schedulename>C</Schedulename></Schedule>";
  const Case cases[] = {
      {"noLimit", 0, kTwo, {"A", "B"}, {}},
      {"whitespaceTakesNoPosition",
       1,
       kIndented.c_str(),
       {"A"},
       {"Schedule B is ignored, the number of schedules is limited to 1."}},
      {"negativeLimitIsNoLimit", -1, kTwo, {"A", "B"}, {}},
      {"limitOfTwo", 2, kTwo, {"A", "B"}, {}},
      {"limitOfOne",
       1,
       kTwo,
       {"A"},
       {"Schedule B is ignored, the number of schedules is limited to 1."}},
      {"commentTakesPositionZero",
       1,
       kCommentFirst.c_str(),
       {},
       {"Schedule A is ignored, the number of schedules is limited to 1.",
        "Schedule B is ignored, the number of schedules is limited to 1."}},
      {"instructionAndElementTakePositions",
       3,
       kOthersFirst.c_str(),
       {"A"},
       {"Schedule B is ignored, the number of schedules is limited to 3."}},
      {"threeUnderTwo",
       2,
       kThree.c_str(),
       {"A", "B"},
       {"Schedule C is ignored, the number of schedules is limited to 2."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    auto document = Parse((std::string("<Schedules>") + c.content + "</Schedules>").c_str());
    TSchedules schedules;
    // The second argument is the limit on schedule positions.
    ASSERT_EQ(schedules.ReadFromXMLNode(document.first_child(), c.limit), 0);
    std::vector<std::string> names;
    for (int i = 0; i < schedules.Count(); ++i)
      names.push_back(schedules.GetItem(i).Schedulename);
    EXPECT_EQ(names, c.read);
    EXPECT_EQ(log.Texts(">>>WARN"), c.warnings);
  }
}

// What the limit skipped is written back after the schedules that were read,
// as it stood; reading the written element without the limit gives all.
TEST(SchedulesXml, SchedulesBeyondTheLimitAreWrittenBack) {
  // B carries an element the schedule code does not know.
  auto document = Parse(
      "<Schedules><Schedule><Schedulename>A</Schedulename></Schedule>"
      "<Schedule><Schedulename>B</Schedulename><Custom>x</Custom></Schedule></Schedules>");
  TSchedules limited;
  // With limit 1 only A is read; B is skipped, yet it is kept for writing.
  ASSERT_EQ(limited.ReadFromXMLNode(document.first_child(), 1), 0);
  ASSERT_EQ(limited.Count(), 1);
  // A change to a read schedule must show up in what is written.
  limited.GetItem(0).RunMinutes = 42;

  pugi::xml_document written;
  ASSERT_EQ(limited.SaveToXMLNode(written.append_child("Schedules")), 0);
  // The skipped B is written last, with its unknown Custom element still in it.
  EXPECT_STREQ(written.first_child().last_child().child("Custom").text().get(), "x");
  TSchedules all;
  ASSERT_EQ(all.ReadFromXMLNode(written.first_child()), 0);
  ASSERT_EQ(all.Count(), 2);
  EXPECT_EQ(all.GetItem(0).Schedulename, "A");
  EXPECT_EQ(all.GetItem(0).RunMinutes, 42);
  EXPECT_EQ(all.GetItem(1).Schedulename, "B");

  // A fresh default list has nothing of the file left.
  limited.Init();
  pugi::xml_document fresh;
  ASSERT_EQ(limited.SaveToXMLNode(fresh.append_child("Schedules")), 0);
  TSchedules reread;
  ASSERT_EQ(reread.ReadFromXMLNode(fresh.first_child()), 0);
  EXPECT_EQ(reread.Count(), 1);
}

// ---------------------------------------------------------------- poll limit

TEST(SchedulesPollLimit, RaisesOnlyShortRepeatingDailySchedules) {
  // Only daily schedules that repeat, and whose interval is below the limit, are raised to it;
  // each raise logs one debug line with the old and new minutes. Schedules that do not repeat, are
  // already slower, sit exactly at the limit or run in the once mode keep their minutes.
  CapturedLog log;
  TSchedules schedules;
  schedules.Add() = Daily("08:00", true, 5);
  schedules.GetItem(0).Schedulename = "Fast";
  schedules.Add() = Daily("08:00", false, 5);     // no repetition
  schedules.Add() = Daily("08:00", true, 20);     // already slow enough
  schedules.Add() = Daily("08:00", true, 15);     // exactly the limit
  schedules.Add() = Once("2014-05-06", "10:00");  // not daily
  // The once schedule gets a short repeating interval too, to show that the mode alone keeps it
  // from being raised.
  schedules.GetItem(4).RunEveryXMinutes = true;
  schedules.GetItem(4).RunMinutes = 5;
  // An interval of 0 counts as below the limit and is raised to 15.
  schedules.Add() = Daily("08:00", true, 0);
  schedules.GetItem(5).Schedulename = "Zero";

  schedules.LimitToPollMinutes(15);

  std::vector<int32_t> minutes;
  for (int i = 0; i < schedules.Count(); ++i)
    minutes.push_back(schedules.GetItem(i).RunMinutes);
  EXPECT_EQ(minutes, (std::vector<int32_t>{15, 5, 20, 15, 5, 15}));
  EXPECT_EQ(log.Texts("Debug"), (std::vector<std::string>{
                                    "Schedule Fast is limited from 5 up to 15 minutes.",
                                    "Schedule Zero is limited from 0 up to 15 minutes.",
                                }));
}

TEST(SchedulesPollLimit, NoLimitChangesNothing) {
  // A limit of 0 or below leaves every interval as it is.
  for (int limit : {0, -15}) {
    SCOPED_TRACE(limit);
    TSchedules schedules;
    schedules.Add() = Daily("08:00", true, 5);
    schedules.LimitToPollMinutes(limit);
    EXPECT_EQ(schedules.GetItem(0).RunMinutes, 5);
  }
}

// ---------------------------------------------------------------- list operations

TEST(SchedulesList, AddGetFindInit) {
  // An empty list finds nothing, even for an empty name, and GetItem throws std::out_of_range for
  // an index that is not there.
  TSchedules schedules;
  EXPECT_EQ(schedules.Count(), 0);
  EXPECT_EQ(schedules.FindSchedule(""), nullptr);
  EXPECT_THROW(schedules.GetItem(0), std::out_of_range);

  // Add appends a schedule with all defaults, including RunMode 0, which is the never mode, and
  // returns a reference to it.
  TSchedule& first = schedules.Add();
  EXPECT_EQ(first.Schedulename, "");
  EXPECT_EQ(first.RunMode, 0);
  EXPECT_EQ(first.RunAtDate, 0.0);
  EXPECT_EQ(first.RunAtTime, 0.0);
  EXPECT_EQ(first.RunDailyAt, 0.0);
  EXPECT_FALSE(first.RunEveryXDays);
  EXPECT_FALSE(first.RunEveryXMinutes);
  EXPECT_EQ(first.RunDays, 0);
  EXPECT_EQ(first.RunMinutes, 0);
  first.Schedulename = "Same";
  TSchedule& second = schedules.Add();
  second.Schedulename = "Same";
  schedules.Add().Schedulename = "Other";

  // GetItem returns the stored schedule itself, not a copy.
  EXPECT_EQ(&schedules.GetItem(1), &second);
  EXPECT_EQ(second.Index(), 1);
  // With two schedules of the same name the first is found; the search is case-sensitive.
  EXPECT_EQ(schedules.FindSchedule("Same"), &first);
  EXPECT_EQ(schedules.FindSchedule("same"), nullptr);
  EXPECT_EQ(schedules.FindSchedule("Other")->Index(), 2);
  EXPECT_THROW(schedules.GetItem(3), std::out_of_range);
  EXPECT_THROW(schedules.GetItem(-1), std::out_of_range);

  // Init replaces the whole list with one "Standard" schedule in the never mode.
  schedules.Init();
  ASSERT_EQ(schedules.Count(), 1);
  EXPECT_EQ(schedules.GetItem(0).Schedulename, "Standard");
  EXPECT_EQ(schedules.GetItem(0).RunMode, TSchedule::kRunModeNever);
  EXPECT_EQ(schedules.GetItem(0).Index(), 0);
}

// ---------------------------------------------------------------- dump

TEST(SchedulesDump, ExactLines) {
  // Checks every line LogAll writes at debug level: a heading, then per schedule a content line
  // and one line for each of the nine fields in write order. The name line has no space after '=',
  // while the others do; modes are printed as numbers (0 never, 2 daily), booleans as true or
  // false, and every date and time as a full date-time text, so a zero value reads as 1899-12-30
  // 00:00:00.
  CapturedLog log;
  TSchedules schedules;
  schedules.Init();
  TSchedule& second = schedules.Add();
  // Assigning a whole schedule also overwrites its name, so the name is set afterwards.
  second = Daily("08:00", true, 30);
  second.Schedulename = "Morning";
  second.RunAtDate = EncodeDate(2014, 5, 6);
  second.RunAtTime = EncodeTime(10, 0, 0, 0);
  second.RunDays = 7;

  // On a mismatch, log.All() prints every captured line.
  schedules.LogAll();

  EXPECT_EQ(log.Texts("Debug"), (std::vector<std::string>{
                                    "Schedules:",
                                    "Content of Schedule 0:",
                                    "  Schedulename     =Standard",
                                    "  RunMode          = 0",
                                    "  RunAtDate        = 1899-12-30 00:00:00",
                                    "  RunAtTime        = 1899-12-30 00:00:00",
                                    "  RunEveryXDays    = false",
                                    "  RunDays          = 0",
                                    "  RunDailyAt       = 1899-12-30 00:00:00",
                                    "  RunEveryXMinutes = false",
                                    "  RunMinutes       = 0",
                                    "Content of Schedule 1:",
                                    "  Schedulename     =Morning",
                                    "  RunMode          = 2",
                                    "  RunAtDate        = 2014-05-06 00:00:00",
                                    "  RunAtTime        = 1899-12-30 10:00:00",
                                    "  RunEveryXDays    = false",
                                    "  RunDays          = 7",
                                    "  RunDailyAt       = 1899-12-30 08:00:00",
                                    "  RunEveryXMinutes = true",
                                    "  RunMinutes       = 30",
                                }))
      << log.All();
}

}  // namespace
}  // namespace brevora
