/*
 * Tests the date-time module, whose values count days as a double from day zero, 1899-12-30, with
 * the time of day as the fraction. For days before day zero the fraction counts away from zero, so
 * 06:00 on the day before is -1.25. The tests cover encoding and decoding the calendar, rounding
 * to the millisecond with carry, ISO week dates, and the fixed text form and the other forms the
 * parser accepts. They also cover pattern formatting and conversion to and from local time. At
 * builds values the way the module composes them. For local time, ScopedTimeZone sets TZ and a
 * ScopedClockSource fixes "now" before the conversions are called.
 */
#include "foundation/date_time.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace brevora {
namespace {

// A date and a time of day put together the way the module stores them.
TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
             int ms = 0) {
  // ComposeDateTime is used rather than plain addition because a negative day takes the time away
  // from zero: 1899-12-29 06:00 is -1 - 0.25 = -1.25, not -0.75.
  return ComposeDateTime(EncodeDate(year, month, day), EncodeTime(hour, minute, second, ms));
}

// Half a millisecond, in days.
constexpr double kHalfMs = 0.5 / 86400000.0;

// ---------------------------------------------------------------- calendar

TEST(DateTimeCalendar, EncodesKnownDayNumbers) {
  struct Case {
    const char* name;
    int year, month, day;
    double expected;
  };
  // Day zero is 1899-12-30, so 1900-01-01 is day 2 and the Unix epoch is day 25569. The supported
  // range runs from -693593 for 0001-01-01 to 2958465 for 9999-12-31.
  const Case cases[] = {
      {"day zero", 1899, 12, 30, 0},          {"day before day zero", 1899, 12, 29, -1},
      {"first of 1900", 1900, 1, 1, 2},       {"unix epoch", 1970, 1, 1, 25569},
      {"first of 2000", 2000, 1, 1, 36526},   {"leap day 2000", 2000, 2, 29, 36585},
      {"ordinary date", 2014, 5, 6, 41765},   {"earliest date", 1, 1, 1, -693593},
      {"latest date", 9999, 12, 31, 2958465},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeDate(c.year, c.month, c.day), c.expected);
    int y = 0, m = 0, d = 0;
    DecodeDate(c.expected, y, m, d);
    EXPECT_EQ(y, c.year);
    EXPECT_EQ(m, c.month);
    EXPECT_EQ(d, c.day);
  }
}

// Walks every day of years 1..9999: each decodes to the calendar day right
// after the one before, and encodes back to itself.
TEST(DateTimeCalendar, EveryDayFollowsTheCalendar) {
  // The walk covers about 3.65 million days and keeps its own calendar counter, advanced with
  // DaysInMonth. This also ties DecodeDate to DaysInMonth. ASSERT stops at the first mismatch
  // instead of reporting millions.
  int year = 1, month = 1, day = 1;
  for (std::int64_t n = -693593; n <= 2958465; ++n) {
    int y = 0, m = 0, d = 0;
    DecodeDate(static_cast<double>(n), y, m, d);
    ASSERT_TRUE(y == year && m == month && d == day)
        << "day " << n << " decoded as " << y << "-" << m << "-" << d;
    ASSERT_EQ(EncodeDate(y, m, d), static_cast<double>(n));
    if (++day > DaysInMonth(year, month)) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
}

// 2000 is a leap year because it divides by 400, while 1900 is not because it divides by 100 only.
// Month 0 or 13 gives 0 days rather than an error.
TEST(DateTimeCalendar, LeapYearsAndMonthLengths) {
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_TRUE(IsLeapYear(2012));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_FALSE(IsLeapYear(2014));
  EXPECT_EQ(DaysInMonth(2012, 2), 29);
  EXPECT_EQ(DaysInMonth(1900, 2), 28);
  EXPECT_EQ(DaysInMonth(2014, 4), 30);
  EXPECT_EQ(DaysInMonth(2014, 12), 31);
  EXPECT_EQ(DaysInMonth(2014, 13), 0);
  EXPECT_EQ(DaysInMonth(2014, 0), 0);
}

TEST(DateTimeCalendar, RejectsInvalidDates) {
  struct Case {
    const char* name;
    int year, month, day;
  };
  const Case cases[] = {
      {"month 13", 2014, 13, 1}, {"month 0", 2014, 0, 1},      {"day 0", 2014, 1, 0},
      {"31 April", 2014, 4, 31}, {"29 Feb 2014", 2014, 2, 29}, {"29 Feb 1900", 1900, 2, 29},
      {"year 0", 0, 1, 1},       {"year 10000", 10000, 1, 1},  {"negative day", 2014, 1, -1},
  };
  // TryEncodeDate returns false and leaves out untouched (it stays 123), while EncodeDate throws
  // invalid_argument. Years outside 1..9999 are refused as well as impossible days.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDateTime out = 123;
    EXPECT_FALSE(TryEncodeDate(c.year, c.month, c.day, out));
    EXPECT_EQ(out, 123);
    EXPECT_THROW(EncodeDate(c.year, c.month, c.day), std::invalid_argument);
  }
  TDateTime out = 0;
  EXPECT_TRUE(TryEncodeDate(2000, 2, 29, out));
  EXPECT_EQ(out, 36585);
}

TEST(DateTimeCalendar, RejectsInvalidTimes) {
  struct Case {
    const char* name;
    int hour, minute, second, ms;
  };
  const Case cases[] = {
      {"hour 24", 24, 0, 0, 0},   {"minute 60", 0, 60, 0, 0},     {"second 60", 0, 0, 60, 0},
      {"ms 1000", 0, 0, 0, 1000}, {"negative hour", -1, 0, 0, 0}, {"negative ms", 0, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDateTime out = 0;
    EXPECT_FALSE(TryEncodeTime(c.hour, c.minute, c.second, c.ms, out));
    EXPECT_THROW(EncodeTime(c.hour, c.minute, c.second, c.ms), std::invalid_argument);
  }
  // Times are exact binary fractions where they can be: 12:00 is 0.5 and 06:00 is 0.25. The last
  // millisecond is 86399999/86400000 of a day.
  EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
  EXPECT_EQ(EncodeTime(23, 59, 59, 999), 86399999.0 / 86400000.0);
}

// ---------------------------------------------------------------- decoding

TEST(DateTimeDecode, DecodesToTheNearestMillisecondWithCarry) {
  struct Case {
    const char* name;
    TDateTime value;
    int year, month, day, hour, minute, second, ms;
  };
  // A value 0.4 ms past an exact millisecond decodes down and one 0.6 ms past decodes up. A carry
  // runs through seconds, days and years. -1.9999999999 has a fraction that rounds to a whole day,
  // so it carries toward zero into day zero at 00:00. -0.75 is day zero at 18:00.
  const Case cases[] = {
      {"noon of day zero", 0.5, 1899, 12, 30, 12, 0, 0, 0},
      {"exact milliseconds", At(2014, 5, 6, 10, 20, 30, 456), 2014, 5, 6, 10, 20, 30, 456},
      {"last millisecond", At(2014, 5, 6, 23, 59, 59, 999), 2014, 5, 6, 23, 59, 59, 999},
      {"rounds down", At(2014, 5, 6, 10, 20, 30, 456) + 0.4 / 86400000.0, 2014, 5, 6, 10, 20, 30,
       456},
      {"rounds up", At(2014, 5, 6, 10, 20, 30, 456) + 0.6 / 86400000.0, 2014, 5, 6, 10, 20, 30,
       457},
      {"carries into the second", At(2014, 5, 6, 10, 20, 30, 999) + 0.6 / 86400000.0, 2014, 5, 6,
       10, 20, 31, 0},
      {"carries into the next day", At(2014, 5, 6, 23, 59, 59, 999) + 0.6 / 86400000.0, 2014, 5, 7,
       0, 0, 0, 0},
      {"carries into the next year", At(2013, 12, 31, 23, 59, 59, 999) + 0.6 / 86400000.0, 2014, 1,
       1, 0, 0, 0, 0},
      {"negative value", -1.25, 1899, 12, 29, 6, 0, 0, 0},
      {"negative value carries toward zero", -1.9999999999, 1899, 12, 30, 0, 0, 0, 0},
      {"negative fraction of day zero", -0.75, 1899, 12, 30, 18, 0, 0, 0},
      {"earliest moment", At(1, 1, 1, 0, 0, 0, 1), 1, 1, 1, 0, 0, 0, 1},
      {"latest moment", At(9999, 12, 31, 23, 59, 59, 999), 9999, 12, 31, 23, 59, 59, 999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
    DecodeDate(c.value, y, m, d);
    DecodeTime(c.value, h, n, s, ms);
    EXPECT_EQ(y, c.year);
    EXPECT_EQ(m, c.month);
    EXPECT_EQ(d, c.day);
    EXPECT_EQ(h, c.hour);
    EXPECT_EQ(n, c.minute);
    EXPECT_EQ(s, c.second);
    EXPECT_EQ(ms, c.ms);
    // HourPart is held to the same rounded hour, so it too sees the carry into the next day.
    EXPECT_EQ(HourPart(c.value), c.hour);
  }
}

// 1899-12-24 is day -6 and 18:00 is 0.75, which compose to -6.75. DatePart cuts toward zero, so
// -1.25 gives -1, and TimePart keeps the sign, giving -0.25.
TEST(DateTimeDecode, NegativeValuesKeepTheTimeAsAbsoluteFraction) {
  EXPECT_EQ(At(1899, 12, 29, 6), -1.25);
  EXPECT_EQ(At(1899, 12, 24, 18), -6.75);
  EXPECT_EQ(DatePart(-1.25), -1);
  EXPECT_EQ(TimePart(-1.25), -0.25);
  EXPECT_EQ(DatePart(41765.75), 41765);
  EXPECT_EQ(TimePart(41765.75), 0.75);
  EXPECT_EQ(ComposeDateTime(-1, 0.25), -1.25);
  EXPECT_EQ(ComposeDateTime(0, 0.25), 0.25);
}

// NaN, infinity and 1e300 name no calendar day. They decode as day zero with every time part 0;
// the parts start at 1 so that a zero shows they were written.
TEST(DateTimeDecode, ValuesWithoutCalendarMeaningDecodeAsDayZero) {
  const TDateTime values[] = {std::numeric_limits<double>::quiet_NaN(),
                              std::numeric_limits<double>::infinity(), 1e300};
  for (TDateTime value : values) {
    SCOPED_TRACE(value);
    int y = 0, m = 0, d = 0, h = 1, n = 1, s = 1, ms = 1;
    DecodeDate(value, y, m, d);
    DecodeTime(value, h, n, s, ms);
    EXPECT_EQ(y, 1899);
    EXPECT_EQ(m, 12);
    EXPECT_EQ(d, 30);
    EXPECT_EQ(h + n + s + ms, 0);
  }
}

// Days of the week run from Monday = 1 to Sunday = 7. Day zero is a Saturday and the 364th day of
// 1899. The value -6.75 still falls on Sunday the 24th, not on the 23rd.
TEST(DateTimeDecode, DayOfTheWeekAndOfTheYear) {
  struct Case {
    const char* name;
    TDateTime value;
    int dayOfWeek, dayOfYear;
  };
  const Case cases[] = {
      {"day zero, a Saturday", 0, 6, 364},
      {"first of 1900, a Monday", EncodeDate(1900, 1, 1), 1, 1},
      {"a Sunday before day zero", At(1899, 12, 24, 18), 7, 358},
      {"first of 2010, a Friday", EncodeDate(2010, 1, 1), 5, 1},
      {"a Tuesday in May", At(2014, 5, 6, 23, 59), 2, 126},
      {"first of February", EncodeDate(2014, 2, 1), 6, 32},
      {"last day of a leap year", EncodeDate(2012, 12, 31), 1, 366},
      {"last day of a common year", EncodeDate(2014, 12, 31), 3, 365},
      {"earliest date, a Monday", EncodeDate(1, 1, 1), 1, 1},
      {"latest date, a Friday", EncodeDate(9999, 12, 31), 5, 365},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DayOfTheWeekIso(c.value), c.dayOfWeek);
    EXPECT_EQ(DayOfTheYear(c.value), c.dayOfYear);
  }
}

// ---------------------------------------------------------------- ISO weeks

TEST(DateTimeIsoWeek, WeekAndWeekYearOfDates) {
  struct Case {
    const char* name;
    int year, month, day;
    int isoYear, week;
  };
  // Week 1 is the ISO week that holds the year's first Thursday. So Friday 1 Jan 2010 lies in week
  // 53 of 2009, and Monday 29 Dec 2014 in week 1 of 2015. The week-based year can therefore differ
  // from the calendar year at either end.
  const Case cases[] = {
      {"first of 2010 is in the last week of 2009", 2010, 1, 1, 2009, 53},
      {"31 Dec 2012 is in week 1 of 2013", 2012, 12, 31, 2013, 1},
      {"29 Dec 2014 is in week 1 of 2015", 2014, 12, 29, 2015, 1},
      {"28 Dec 2015 is in week 53", 2015, 12, 28, 2015, 53},
      {"Sunday 3 Jan 2016 ends week 53 of 2015", 2016, 1, 3, 2015, 53},
      {"Monday 4 Jan 2016 starts week 1", 2016, 1, 4, 2016, 1},
      {"29 Dec 2008 is in week 1 of 2009", 2008, 12, 29, 2009, 1},
      {"first of 2000 is in week 52 of 1999", 2000, 1, 1, 1999, 52},
      {"mid-year", 2014, 5, 6, 2014, 19},
      {"before day zero", 1899, 12, 24, 1899, 51},
      {"earliest date", 1, 1, 1, 1, 1},
      {"latest date", 9999, 12, 31, 9999, 52},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int isoYear = 0;
    // The 13:00 time is added so the week must come from the date part alone.
    EXPECT_EQ(IsoWeekOfYear(At(c.year, c.month, c.day, 13), isoYear), c.week);
    EXPECT_EQ(isoYear, c.isoYear);
  }
}

// 2009 and 2015 begin on a Thursday and 2020 is a leap year that begins on a Wednesday, so each
// has 53 ISO weeks.
TEST(DateTimeIsoWeek, WeeksInYear) {
  EXPECT_EQ(WeeksInIsoYear(2009), 53);
  EXPECT_EQ(WeeksInIsoYear(2015), 53);
  EXPECT_EQ(WeeksInIsoYear(2020), 53);
  EXPECT_EQ(WeeksInIsoYear(2014), 52);
  EXPECT_EQ(WeeksInIsoYear(2016), 52);
}

// Encoding the week date of each day gives the day back.
TEST(DateTimeIsoWeek, WeekDatesRoundTrip) {
  // The loop runs from 1899-01-01 to 2101-12-31, crossing day zero into negative values. Each
  // day's ISO year, week and weekday must encode back to exactly that day.
  for (std::int64_t n = static_cast<std::int64_t>(EncodeDate(1899, 1, 1));
       n <= static_cast<std::int64_t>(EncodeDate(2101, 12, 31)); ++n) {
    const TDateTime day = static_cast<double>(n);
    int isoYear = 0;
    const int week = IsoWeekOfYear(day, isoYear);
    ASSERT_EQ(EncodeIsoWeekDate(isoYear, week, DayOfTheWeekIso(day)), day) << "day " << n;
  }
  EXPECT_EQ(EncodeIsoWeekDate(2009, 53, 5), EncodeDate(2010, 1, 1));
  EXPECT_EQ(EncodeIsoWeekDate(2015, 1, 1), EncodeDate(2014, 12, 29));
  EXPECT_EQ(EncodeIsoWeekDate(1, 1, 1), EncodeDate(1, 1, 1));
}

TEST(DateTimeIsoWeek, RejectsInvalidWeekDates) {
  struct Case {
    const char* name;
    int isoYear, week, dayOfWeek;
  };
  // 9999-12-31 is the Friday of week 52 of 9999, so the Sunday of that week is 10000-01-02, past
  // the supported range.
  const Case cases[] = {
      {"week 53 of a 52-week year", 2014, 53, 1},
      {"week 54", 2015, 54, 1},
      {"week 0", 2015, 0, 1},
      {"day of week 0", 2015, 1, 0},
      {"day of week 8", 2015, 1, 8},
      {"year 0", 0, 1, 1},
      {"year 10000", 10000, 1, 1},
      {"a day in year 10000", 9999, 52, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDateTime out = 0;
    EXPECT_FALSE(TryEncodeIsoWeekDate(c.isoYear, c.week, c.dayOfWeek, out));
    EXPECT_THROW(EncodeIsoWeekDate(c.isoYear, c.week, c.dayOfWeek), std::invalid_argument);
  }
  TDateTime out = 0;
  // 2015 has 53 weeks, so its week 53 Sunday is accepted and lands on 2016-01-03.
  EXPECT_TRUE(TryEncodeIsoWeekDate(2015, 53, 7, out));
  EXPECT_EQ(out, EncodeDate(2016, 1, 3));
}

// ---------------------------------------------------------------- text

TEST(DateTimeText, WritesTheFixedForm) {
  struct Case {
    const char* name;
    TDateTime value;
    const char* expected;
  };
  // The fixed form rounds to the nearest second: 499 ms rounds down and 500 ms rounds up, with
  // carry into the next day or year. Just before midnight on the day before day zero, the value
  // rounds to 1899-12-30 00:00:00.
  const Case cases[] = {
      {"ordinary moment", At(2014, 5, 6, 10), "2014-05-06 10:00:00"},
      {"time on day zero keeps its date", 8.0 / 24, "1899-12-30 08:00:00"},
      {"negative value", -1.25, "1899-12-29 06:00:00"},
      {"rounds down below half a second", At(2014, 5, 6, 10, 0, 0, 499), "2014-05-06 10:00:00"},
      {"rounds up from half a second", At(2014, 5, 6, 10, 0, 0, 500), "2014-05-06 10:00:01"},
      {"carries into the next day", At(2014, 5, 6, 23, 59, 59, 600), "2014-05-07 00:00:00"},
      {"carries into the next year", At(2014, 12, 31, 23, 59, 59, 700), "2015-01-01 00:00:00"},
      {"negative value carries toward zero", At(1899, 12, 29, 23, 59, 59, 900),
       "1899-12-30 00:00:00"},
      {"earliest date", EncodeDate(1, 1, 1), "0001-01-01 00:00:00"},
      {"latest moment", At(9999, 12, 31, 23, 59, 59), "9999-12-31 23:59:59"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string expected = c.expected;
    EXPECT_EQ(DateTimeToText(c.value), expected);
    EXPECT_EQ(DateToText(c.value), expected.substr(0, 10));
    // The date text and time text are checked as the two halves of the full text, so they round
    // together: 23:59:59.600 gives the next day's date as well as 00:00:00.
    EXPECT_EQ(TimeToText(c.value), expected.substr(11));
  }
}

TEST(DateTimeText, ReadsEveryAcceptedForm) {
  struct Case {
    const char* name;
    const char* text;
    TDateTime expected;
  };
  // Besides the fixed form, the parser accepts several forms. It allows missing seconds, a lone
  // date and blanks around or between the parts. It reads one-digit fields, a lone time (a pure
  // fraction on day zero), day.month.year, and month/day/year with an optional AM or PM. 12 AM is
  // midnight and 12 PM is noon.
  const Case cases[] = {
      {"fixed form", "2014-05-06 10:20:30", At(2014, 5, 6, 10, 20, 30)},
      {"fixed form without seconds", "2014-05-06 10:20", At(2014, 5, 6, 10, 20)},
      {"date alone", "2014-05-06", EncodeDate(2014, 5, 6)},
      {"surrounding blanks", " \t2014-05-06 10:20:30 \r\n", At(2014, 5, 6, 10, 20, 30)},
      {"several blanks between date and time", "2014-05-06   8:05", At(2014, 5, 6, 8, 5)},
      {"one-digit month and day", "2014-5-6", EncodeDate(2014, 5, 6)},
      {"time alone", "10:20:30", EncodeTime(10, 20, 30, 0)},
      {"time alone without seconds", "08:00", EncodeTime(8, 0, 0, 0)},
      {"dotted form", "06.05.2014 10:20:30", At(2014, 5, 6, 10, 20, 30)},
      {"dotted date alone", "6.5.2014", EncodeDate(2014, 5, 6)},
      {"slashed form in the morning", "5/6/2014 10:20:30 AM", At(2014, 5, 6, 10, 20, 30)},
      {"slashed form in the afternoon", "5/6/2014 1:20:30 PM", At(2014, 5, 6, 13, 20, 30)},
      {"12 AM is midnight", "5/6/2014 12:00:00 AM", EncodeDate(2014, 5, 6)},
      {"12 PM is noon", "5/6/2014 12:30:00 PM", At(2014, 5, 6, 12, 30)},
      {"lower-case pm without seconds", "12/31/2014 11:59 pm", At(2014, 12, 31, 23, 59)},
      {"AM/PM without a blank", "5/6/2014 9:00:00PM", At(2014, 5, 6, 21)},
      {"slashed form on a 24-hour clock", "5/6/2014 17:00:00", At(2014, 5, 6, 17)},
      {"slashed date alone", "12/31/2014", EncodeDate(2014, 12, 31)},
      {"negative value", "1899-12-29 06:00:00", -1.25},
      {"day zero", "1899-12-30 08:00:00", 8.0 / 24},
      {"leap day", "2000-02-29 00:00:00", EncodeDate(2000, 2, 29)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // out starts at -99 so a successful parse is seen to overwrite it. The fallback passed to
    // TextToDateTime must not be what comes back.
    TDateTime out = -99;
    EXPECT_TRUE(TryTextToDateTime(c.text, out));
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(TextToDateTime(c.text, -99), c.expected);
  }
}

TEST(DateTimeText, RejectsInvalidText) {
  // The parser refuses input that is blank or has out-of-range fields. It also refuses trailing
  // text, a date joined to its time, one-digit minutes or seconds, and a lone hour. AM or PM after
  // the dashed form is refused too. So are two-digit or five-digit years, a leading sign and an
  // impossible day in the dotted or slashed form. With AM or PM, hour 13, hour 0 and an unknown
  // marker are refused.
  const char* const texts[] = {
      "",
      "   ",
      "abc",
      "2014-13-01",
      "2014-02-31",
      "2014-00-10",
      "0000-01-01",
      "2014-05-06 24:00:00",
      "2014-05-06 10:60",
      "2014-05-06 10:20:60",
      "2014-05-06 10:20:30x",
      "2014-05-06x",
      "2014-05-06 10:20:30 10:20:30",
      "2014-05-0610:20",
      "2014-05-06 10:2",
      "2014-05-06 10:20:3",
      "2014-05-06 10",
      "2014-05-06 10:20:30 PM",
      "14-05-06",
      "20145-05-06",
      "2014-005-06",
      "2014/05/06",
      "-2014-05-06",
      "25:00",
      "10",
      "31.02.2014",
      "06.05.14",
      "13/1/2014",
      "5/6/2014 13:00 PM",
      "5/6/2014 0:00 AM",
      "5/6/2014 10:00 XM",
      "5/6/2014 10:00 AMX",
      "5/6/2014 AM",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // A refused text leaves out at 42, and TextToDateTime returns its fallback, 7.5.
    TDateTime out = 42;
    EXPECT_FALSE(TryTextToDateTime(text, out));
    EXPECT_EQ(out, 42);
    EXPECT_EQ(TextToDateTime(text, 7.5), 7.5);
  }
}

// Writing and reading back gives the same value to the second, over the whole
// calendar including the days before day zero.
TEST(DateTimeText, RoundTripsAcrossTheCalendar) {
  const std::int64_t first = static_cast<std::int64_t>(EncodeDate(1, 1, 1));
  const std::int64_t last = static_cast<std::int64_t>(EncodeDate(9999, 12, 31));
  // Every 97th day is checked from year 1 to 9999. The second of the day is a spread-out value
  // from day*7919; adding 86400 before the second modulo keeps it in 0..86399 for negative days.
  // Only whole seconds are used because the text form carries no milliseconds.
  for (std::int64_t day = first; day <= last; day += 97) {
    const std::int64_t seconds = (day * 7919 % 86400 + 86400) % 86400;
    const TDateTime value =
        ComposeDateTime(static_cast<double>(day), static_cast<double>(seconds) / 86400.0);
    const std::string text = DateTimeToText(value);
    TDateTime back = 0;
    ASSERT_TRUE(TryTextToDateTime(text, back)) << text;
    ASSERT_EQ(back, value) << text;
    ASSERT_EQ(DateTimeToText(back), text);
  }
}

// ---------------------------------------------------------------- patterns

TEST(DateTimeFormat, FormatsPatterns) {
  struct Case {
    const char* name;
    const char* pattern;
    TDateTime value;
    const char* expected;
  };
  // The pattern letters are y, m, d, h, n, s and z, plus i for the ISO year, w for the ISO week, e
  // for the ISO weekday and f for the day of the year. Text in single or double quotes is copied
  // as it stands, and an unterminated quote copies the rest. m means minutes after an h, even with
  // quoted text or w in between, and means month otherwise. Seconds are cut, not rounded, so
  // 09.999 prints as 09.
  const TDateTime may6 = At(2014, 5, 6, 8, 4, 9, 123);
  const TDateTime jan1 = At(2010, 1, 1, 10, 5, 3, 7);
  const Case cases[] = {
      {"fixed form", "yyyy-mm-dd hh:nn:ss", may6, "2014-05-06 08:04:09"},
      {"log file name", "'brevora_'yyyymmdd'.log'", may6, "brevora_20140506.log"},
      {"two-digit year", "yymmdd", may6, "140506"},
      {"numbers without filler", "d.m.yy h:n:s", may6, "6.5.14 8:4:9"},
      {"upper-case letters", "YYYY-MM-DD HH:NN:SS", may6, "2014-05-06 08:04:09"},
      {"slash and colon are copied", "mm/dd/yyyy hh:nn", may6, "05/06/2014 08:04"},
      {"milliseconds", "hh:nn:ss.zzz", may6, "08:04:09.123"},
      {"milliseconds without filler", "s.z", jan1, "3.7"},
      {"milliseconds with filler", "zzz", jan1, "007"},
      {"m after h means minutes", "hh:mm", may6, "08:04"},
      {"m after h and quoted text", "h 'hours' mm", may6, "8 hours 04"},
      {"m after an ISO letter still minutes", "hh w mm", may6, "08 19 04"},
      {"m after a day means month", "hh dd mm", may6, "08 06 05"},
      {"m before h means month", "mm hh mm", may6, "05 08 04"},
      {"other letters are copied", "x t a", may6, "x t a"},
      {"quoted pattern letters", "\"yyyy\" yyyy", may6, "yyyy 2014"},
      {"unterminated quote", "yy'mm", may6, "14mm"},
      {"empty pattern", "", may6, ""},
      {"calendar year in an ISO week", "yyyy ww", jan1, "2010 53"},
      {"ISO year and week", "iiii ww", jan1, "2009 53"},
      {"three i give the full ISO year", "iii", jan1, "2009"},
      {"one i gives the ISO year", "i", jan1, "2009"},
      {"two i give two digits", "ii", jan1, "09"},
      {"ISO day of the week", "e", jan1, "5"},
      {"week without filler", "w", EncodeDate(2012, 12, 31), "1"},
      {"ISO year after the calendar year", "iiii ww", EncodeDate(2012, 12, 31), "2013 01"},
      {"late December in week 1", "iiii-ww-e", EncodeDate(2014, 12, 29), "2015-01-1"},
      {"week 53", "iiii ww", EncodeDate(2015, 12, 28), "2015 53"},
      {"Sunday is 7", "e", EncodeDate(2016, 1, 3), "7"},
      {"quoted ISO letters", "'ww' ww", jan1, "ww 53"},
      {"day of the year, three digits", "fff", EncodeDate(2014, 2, 1), "032"},
      {"day of the year, two digits", "ff", EncodeDate(2014, 2, 1), "32"},
      {"day of the year, no filler", "f", EncodeDate(2014, 2, 1), "32"},
      {"small day of the year", "f ff fff", EncodeDate(2014, 1, 5), "5 05 005"},
      {"negative value", "yyyy-mm-dd hh:nn", -1.25, "1899-12-29 06:00"},
      {"seconds are not rounded", "hh:nn:ss", At(2014, 5, 6, 8, 4, 9, 999), "08:04:09"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatDateTimeEx(c.pattern, c.value), c.expected);
  }
}

// ---------------------------------------------------------------- local time

// Puts the process in another time zone for the test's duration.
class ScopedTimeZone {
 public:
  // The constructor saves any existing TZ value, sets the new zone and calls tzset so the C
  // library rereads it. The destructor restores the old value or removes TZ again, and copying is
  // deleted so that happens only once.
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ"))
      old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (old_)
      setenv("TZ", old_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  // Empty when TZ was unset on entry.
  std::optional<std::string> old_;
};

// Central European time spelled out, so the test needs no zone database.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

SystemTimePoint UtcMoment(int year, int month, int day, int hour, int minute = 0, int second = 0,
                          int ms = 0) {
  // Dates encode as whole days, so the difference is an exact day count; it is negative for
  // moments before 1970, as in the 1950 case.
  const TDateTime days = EncodeDate(year, month, day) - EncodeDate(1970, 1, 1);
  return SystemTimePoint(std::chrono::seconds(static_cast<std::int64_t>(days) * 86400 +
                                              hour * 3600 + minute * 60 + second) +
                         std::chrono::milliseconds(ms));
}

TEST(DateTimeLocal, ConvertsMomentsInCentralEurope) {
  ScopedTimeZone zone(kCentralEurope);
  struct Case {
    const char* name;
    SystemTimePoint moment;
    TDateTime local;
    int bias;
  };
  // Central European time is UTC+1 in winter and UTC+2 in summer. The bias is the minutes that,
  // added to local time, give UTC: -60 in winter and -120 in summer. 23:30 UTC on 31 December is
  // already the next year locally, and the 250 and 999 ms must survive the conversion.
  const Case cases[] = {
      {"winter", UtcMoment(2014, 1, 15, 11, 30, 0, 250), At(2014, 1, 15, 12, 30, 0, 250), -60},
      {"summer", UtcMoment(2014, 7, 15, 10, 0, 0, 999), At(2014, 7, 15, 12, 0, 0, 999), -120},
      {"local date ahead of UTC", UtcMoment(2014, 12, 31, 23, 30), At(2015, 1, 1, 0, 30), -60},
      {"before 1970", UtcMoment(1950, 6, 1, 12), At(1950, 6, 1, 13), -60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DateTimeFromTimePoint(c.moment), c.local);
    EXPECT_EQ(TimePointFromDateTime(c.local), c.moment);
    // Pins NowDateTime to the case's moment, so the bias tested below is the one that applies at
    // that moment.
    ScopedClockSource clock([&c] { return c.moment; });
    EXPECT_EQ(NowDateTime(), c.local);
    EXPECT_EQ(TimeZoneBiasMinutes(), c.bias);
    // The bias is applied as a fraction of a day, so floating rounding is allowed for within half
    // a millisecond.
    EXPECT_NEAR(LocalTimeToUtc(c.local), c.local + c.bias / 1440.0, kHalfMs);
    EXPECT_NEAR(UtcToLocalTime(LocalTimeToUtc(c.local)), c.local, kHalfMs);
  }
}

// The bias is the one of "now", whatever the date of the value converted.
TEST(DateTimeLocal, BiasIsTheCurrentOne) {
  ScopedTimeZone zone(kCentralEurope);
  // With now in July, the summer bias of -120 also applies to a January value: 12:00 local becomes
  // 10:00 UTC, not 11:00.
  ScopedClockSource clock([] { return UtcMoment(2014, 7, 15, 10); });
  const TDateTime winter = At(2014, 1, 15, 12);
  EXPECT_NEAR(LocalTimeToUtc(winter), At(2014, 1, 15, 10), kHalfMs);
  EXPECT_NEAR(UtcToLocalTime(At(2014, 1, 15, 10)), winter, kHalfMs);
}

TEST(DateTimeLocal, UtcZoneHasNoBias) {
  ScopedTimeZone zone("UTC0");
  ScopedClockSource clock([] { return UtcMoment(2014, 7, 15, 10); });
  EXPECT_EQ(TimeZoneBiasMinutes(), 0);
  // The time point's epoch is 1970-01-01, which is day 25569; a value from 1800, before both
  // epochs, still converts both ways exactly.
  EXPECT_EQ(DateTimeFromTimePoint(SystemTimePoint{}), 25569);
  EXPECT_EQ(NowDateTime(), At(2014, 7, 15, 10));
  EXPECT_EQ(LocalTimeToUtc(1000.5), 1000.5);
  const TDateTime longAgo = At(1800, 3, 1, 6, 30);
  EXPECT_EQ(DateTimeFromTimePoint(TimePointFromDateTime(longAgo)), longAgo);
}

// In whatever zone the tests run: local noon converts both ways, and local
// time plus the bias is the UTC the C library reports.
TEST(DateTimeLocal, AgreesWithTheCLibraryInTheAmbientZone) {
  // No zone is set here, so these checks run in whatever zone the test process has. Noon keeps
  // each value away from the midnight edges, and the 5 ms check that milliseconds survive.
  const TDateTime noons[] = {At(2014, 1, 15, 12), At(2014, 7, 15, 12, 0, 0, 5), At(1960, 3, 1, 12),
                             At(2038, 6, 1, 12)};
  for (TDateTime noon : noons) {
    SCOPED_TRACE(DateTimeToText(noon));
    EXPECT_EQ(DateTimeFromTimePoint(TimePointFromDateTime(noon)), noon);
  }
  const SystemTimePoint moment = UtcMoment(2014, 7, 15, 10, 20, 30);
  ScopedClockSource clock([moment] { return moment; });
  // With now fixed at a UTC moment, converting NowDateTime back to UTC must give that same moment.
  EXPECT_NEAR(LocalTimeToUtc(NowDateTime()), At(2014, 7, 15, 10, 20, 30), kHalfMs);
}

}  // namespace
}  // namespace brevora
