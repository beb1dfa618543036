/*
 * Converts between day-count values, civil dates, clock times, local time and text. Most decoders
 * first pass the value through Split, which clamps unusable values to 0 and rounds to a number of
 * units per day (milliseconds or seconds), then turn the day into a civil date with
 * CivilFromDayNumber and the units into a clock with ClockFromMs. Encoders validate the fields and
 * go the other way through DayNumber. Text is read by trying four fixed forms in turn with a
 * TextCursor, and written either in one fixed form or by a PatternWriter over a Fields record
 * worked out once.
 */
#include "foundation/date_time.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace brevora {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// 86,400,000; the unitsPerDay that gives Split millisecond resolution.
constexpr std::int64_t kMsPerDay = kSecondsPerDay * 1000;
// Days from 30 December 1899 to 1 January 1970.
constexpr std::int64_t kUnixEpochDay = 25569;
// Beyond this no calendar makes sense and the arithmetic would overflow.
constexpr double kLargestDay = 1e9;

// Only the encoders check these bounds; decoding a large value can still produce a year outside
// them.
constexpr int kMinYear = 1;
constexpr int kMaxYear = 9999;

// Days since 1 January 1970 of a proleptic Gregorian date, counted in eras of
// 400 years with years starting in March so that leap days come last.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
  // E.g. 15 February 2024 is treated as the twelfth month of shifted year 2023.
  year -= month <= 2 ? 1 : 0;
  // Floor division for negative years: year -1 gives era -1, not 0.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  // March becomes 0 and February 11.
  const int shiftedMonth = month > 2 ? month - 3 : month + 9;
  // (153 * m + 2) / 5 is the number of days before shifted month m: m = 1 (April) gives 31, m = 11
  // (February) gives 337.
  const std::int64_t dayOfYear = (153 * shiftedMonth + 2) / 5 + day - 1;
  // One leap day every four years, none in century years; the era's 400th-year leap day is its
  // very last day, so no /400 term is needed while yearOfEra stays 0..399.
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 146097 is the number of days in 400 Gregorian years, and 719468 moves day 0 from 1 March of
  // year 0 to 1 January 1970: that date gives 135080 + 4 * 146097 - 719468 = 0.
  return era * 146097 + dayOfEra - 719468;
}

struct CivilDate {
  int year = 0;
  int month = 0;
  int day = 0;
};

CivilDate CivilFromDays(std::int64_t days) {
  // Inverts DaysFromCivil by counting from 1 March of year 0 again.
  days += 719468;
  // Floor division by the era length, so negative day counts land in the era before.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  // Removes the leap days before dayOfEra (one per 1460 days, given back every 36524, taken again
  // at 146096) so that division by 365 yields a year 0..399.
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Inverse of the month table: dayOfYear 0..30 gives 0 (March), 306 gives 10 (January), 337..365
  // gives 11 (February).
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
  CivilDate date;
  date.day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  date.month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  // January and February were counted in the shifted year before, so 1 is added back.
  date.year = static_cast<int>(yearOfEra + era * 400 + (date.month <= 2 ? 1 : 0));
  return date;
}

// Our day numbers count from 30 December 1899.
std::int64_t DayNumber(int year, int month, int day) {
  return DaysFromCivil(year, month, day) + kUnixEpochDay;
}
CivilDate CivilFromDayNumber(std::int64_t dayNumber) {
  return CivilFromDays(dayNumber - kUnixEpochDay);
}

// A value taken apart into its day and a count of time units into that day,
// rounded to the nearest unit. Rounding up to midnight moves on to the next
// calendar day, which for negative values is one toward zero.
struct SplitValue {
  std::int64_t day = 0;
  std::int64_t units = 0;
};

SplitValue Split(TDateTime value, std::int64_t unitsPerDay) {
  // NaN, infinities and values beyond a billion days all decode as day 0 at 00:00.
  if (!std::isfinite(value) || std::fabs(value) > kLargestDay)
    value = 0;
  // The fraction is used as an absolute value, so -1.25 gives day -1 and a quarter day of units.
  const double whole = std::trunc(value);
  SplitValue split;
  split.day = static_cast<std::int64_t>(whole);
  // With milliseconds, 0.99999999 gives llround(86399999.1) = 86399999, while 0.999999999 gives
  // 86400000 and rolls over below.
  split.units = std::llround(std::fabs(value - whole) * static_cast<double>(unitsPerDay));
  // Rounding can reach unitsPerDay but never exceed it, so one subtraction is enough;
  // -1.9999999999 ends as day 0 with 0 units.
  if (split.units >= unitsPerDay) {
    split.units -= unitsPerDay;
    ++split.day;
  }
  return split;
}

struct ClockTime {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

// Expects 0 <= ms < kMsPerDay as Split delivers; hour is not wrapped. E.g. 45296789 gives
// 12:34:56.789.
ClockTime ClockFromMs(std::int64_t ms) {
  ClockTime time;
  time.millisecond = static_cast<int>(ms % 1000);
  time.second = static_cast<int>(ms / 1000 % 60);
  time.minute = static_cast<int>(ms / 60000 % 60);
  time.hour = static_cast<int>(ms / 3600000);
  return time;
}

// The month is range-checked before DaysInMonth is asked, and February's length follows
// IsLeapYear.
bool IsValidDate(int year, int month, int day) {
  return year >= kMinYear && year <= kMaxYear && month >= 1 && month <= 12 && day >= 1 &&
         day <= DaysInMonth(year, month);
}

bool IsValidTime(int hour, int minute, int second, int millisecond) {
  // Second 60 is rejected, so a leap second cannot be encoded.
  return hour >= 0 && hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 60 &&
         millisecond >= 0 && millisecond < 1000;
}

// 1 = Monday; day 0 (30 December 1899) was a Saturday.
int IsoWeekday(std::int64_t dayNumber) {
  // The +5 makes Saturday 5 with Monday 0; C++ % keeps the sign of the left side, so day -6 (24
  // December 1899) gives -1, lifted to 6, and reports 7 for Sunday.
  const std::int64_t shifted = (dayNumber + 5) % 7;
  return static_cast<int>(shifted < 0 ? shifted + 7 : shifted) + 1;
}

struct IsoWeek {
  int year = 0;
  int week = 0;
};

// The ISO week is the one of its Thursday, and so is the ISO year.
IsoWeek IsoWeekOfDay(std::int64_t dayNumber) {
  // Steps back to that week's Monday and on three days. E.g. 1 January 2021 was a Friday (5), so
  // its Thursday is 31 December 2020 and it lies in week 53 of 2020.
  const std::int64_t thursday = dayNumber - IsoWeekday(dayNumber) + 4;
  IsoWeek result;
  result.year = CivilFromDayNumber(thursday).year;
  // Whole weeks from that year's 1 January to the Thursday, plus one: day 366 of 2020 gives 365 /
  // 7 + 1 = 53.
  result.week = static_cast<int>((thursday - DayNumber(result.year, 1, 1)) / 7 + 1);
  return result;
}

std::int64_t MondayOfIsoWeekOne(int isoYear) {
  // Steps back from 4 January to the Monday of its week.
  const std::int64_t fourthJanuary = DayNumber(isoYear, 1, 4);
  return fourthJanuary - IsoWeekday(fourthJanuary) + 1;
}

// ---------------------------------------------------------------- writing

void AppendNumber(std::string& out, std::int64_t number, int minDigits) {
  char buffer[32];
  // minDigits is a minimum zero-padded width and never cuts a longer number; the sign counts
  // toward the width, so -5 at width 4 writes -005.
  std::snprintf(buffer, sizeof buffer, "%0*lld", minDigits, static_cast<long long>(number));
  out += buffer;
}

std::string DateText(const CivilDate& date) {
  std::string out;
  // Years below 1000 keep leading zeros, e.g. 0987-03-04.
  AppendNumber(out, date.year, 4);
  out += '-';
  AppendNumber(out, date.month, 2);
  out += '-';
  AppendNumber(out, date.day, 2);
  return out;
}

// secondsOfDay comes from Split with kSecondsPerDay, so it is 0..86399; 45296 writes 12:34:56.
std::string TimeText(std::int64_t secondsOfDay) {
  std::string out;
  AppendNumber(out, secondsOfDay / 3600, 2);
  out += ':';
  AppendNumber(out, secondsOfDay / 60 % 60, 2);
  out += ':';
  AppendNumber(out, secondsOfDay % 60, 2);
  return out;
}

// ---------------------------------------------------------------- reading

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);
  return text;
}

// A read position in the text; every Read either consumes what it reads and
// succeeds, or fails (callers then abandon the whole form).
class TextCursor {
 public:
  explicit TextCursor(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ == text_.size(); }

  bool ReadChar(char expected) {
    if (AtEnd() || text_[pos_] != expected)
      return false;
    ++pos_;
    return true;
  }

  // A number of minDigits..maxDigits decimal digits, no sign.
  bool ReadNumber(int minDigits, int maxDigits, int& out) {
    int digits = 0;
    int value = 0;
    while (!AtEnd() && digits < maxDigits &&
           std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
      // No caller asks for more than four digits, so value cannot overflow.
      value = value * 10 + (text_[pos_] - '0');
      ++pos_;
      ++digits;
    }
    if (digits < minDigits)
      return false;
    // A digit right after maxDigits makes the number too long: reading four digits from 20245
    // fails instead of leaving the 5 behind.
    if (!AtEnd() && std::isdigit(static_cast<unsigned char>(text_[pos_])))
      return false;
    out = value;
    return true;
  }

  // Returns how many blanks were skipped.
  int SkipBlanks() {
    int count = 0;
    while (!AtEnd() && IsBlank(text_[pos_])) {
      ++pos_;
      ++count;
    }
    return count;
  }

  // Case-insensitive "AM" or "PM".
  bool ReadMeridiem(bool& pm) {
    // pos_ never passes the end, so the subtraction cannot wrap.
    if (text_.size() - pos_ < 2)
      return false;
    const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(text_[pos_])));
    const char second =
        static_cast<char>(std::toupper(static_cast<unsigned char>(text_[pos_ + 1])));
    if ((first != 'A' && first != 'P') || second != 'M')
      return false;
    pm = first == 'P';
    pos_ += 2;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// hh:nn[:ss], the numbers not yet checked.
bool ReadClock(TextCursor& cursor, ClockTime& time) {
  // Reset so that second stays 0 when the text has only hh:nn.
  time = ClockTime{};
  if (!cursor.ReadNumber(1, 2, time.hour) || !cursor.ReadChar(':') ||
      !cursor.ReadNumber(2, 2, time.minute))
    return false;
  // No colon means no seconds; a colon without exactly two digits after it fails the clock.
  if (cursor.ReadChar(':') && !cursor.ReadNumber(2, 2, time.second))
    return false;
  return true;
}

bool EncodeClock(const ClockTime& time, TDateTime& out) {
  // Milliseconds are never read from text, so they are 0 here.
  return TryEncodeTime(time.hour, time.minute, time.second, 0, out);
}

// An optional time after the date: at least one blank, then the time, then
// the end of the text.
bool ReadTrailingTime(TextCursor& cursor, TDateTime& time) {
  time = 0;
  // No time means midnight, leaving time at 0.
  if (cursor.AtEnd())
    return true;
  ClockTime clock;
  // The blank count must be positive, so a T separator as in 2024-05-06T12:00 is rejected; a clock
  // such as 25:00 reads but fails in EncodeClock.
  return cursor.SkipBlanks() > 0 && ReadClock(cursor, clock) && cursor.AtEnd() &&
         EncodeClock(clock, time);
}

// 12 AM is midnight, 12 PM noon.
bool ApplyMeridiem(ClockTime& time, bool pm) {
  if (time.hour < 1 || time.hour > 12)
    return false;
  // 12 AM gives 0, 12 PM gives 12 and 1 PM gives 13; hours 0 and 13..23 cannot take a meridiem.
  time.hour = time.hour % 12 + (pm ? 12 : 0);
  return true;
}

// As ReadTrailingTime, but with an optional AM or PM.
bool ReadTrailingTime12(TextCursor& cursor, TDateTime& time) {
  time = 0;
  if (cursor.AtEnd())
    return true;
  ClockTime clock;
  if (cursor.SkipBlanks() == 0 || !ReadClock(cursor, clock))
    return false;
  // Blanks before the meridiem are optional, so 3:00PM and 3:00 PM both read.
  cursor.SkipBlanks();
  bool pm = false;
  // Without AM or PM the hour stays on the 24-hour clock; any other text left over fails at AtEnd.
  if (cursor.ReadMeridiem(pm) && !ApplyMeridiem(clock, pm))
    return false;
  return cursor.AtEnd() && EncodeClock(clock, time);
}

// Dates are validated only here, after the whole text matched: 31.02.2024 reads fully but fails
// TryEncodeDate. out is written only on success, so a failed form leaves it for the next form.
bool Finish(bool ok, int year, int month, int day, TDateTime time, TDateTime& out) {
  TDateTime date = 0;
  if (!ok || !TryEncodeDate(year, month, day, date))
    return false;
  out = ComposeDateTime(date, time);
  return true;
}

bool ReadIsoForm(std::string_view text, TDateTime& out) {
  TextCursor cursor(text);
  int year = 0, month = 0, day = 0;
  TDateTime time = 0;
  // The four-digit year comes first, so 12.05.2024 fails at once after two digits.
  const bool ok = cursor.ReadNumber(4, 4, year) && cursor.ReadChar('-') &&
                  cursor.ReadNumber(1, 2, month) && cursor.ReadChar('-') &&
                  cursor.ReadNumber(1, 2, day) && ReadTrailingTime(cursor, time);
  return Finish(ok, year, month, day, time, out);
}

bool ReadDottedForm(std::string_view text, TDateTime& out) {
  TextCursor cursor(text);
  int year = 0, month = 0, day = 0;
  TDateTime time = 0;
  // Day before month: 06.05.2024 is 6 May.
  const bool ok = cursor.ReadNumber(1, 2, day) && cursor.ReadChar('.') &&
                  cursor.ReadNumber(1, 2, month) && cursor.ReadChar('.') &&
                  cursor.ReadNumber(4, 4, year) && ReadTrailingTime(cursor, time);
  return Finish(ok, year, month, day, time, out);
}

bool ReadSlashedForm(std::string_view text, TDateTime& out) {
  TextCursor cursor(text);
  int year = 0, month = 0, day = 0;
  TDateTime time = 0;
  // Month before day: 5/6/2024 is 6 May. Only this form accepts AM or PM.
  const bool ok = cursor.ReadNumber(1, 2, month) && cursor.ReadChar('/') &&
                  cursor.ReadNumber(1, 2, day) && cursor.ReadChar('/') &&
                  cursor.ReadNumber(4, 4, year) && ReadTrailingTime12(cursor, time);
  return Finish(ok, year, month, day, time, out);
}

bool ReadTimeAlone(std::string_view text, TDateTime& out) {
  TextCursor cursor(text);
  ClockTime clock;
  // With no date the value is a fraction of day 0; 12:00 gives 0.5.
  return ReadClock(cursor, clock) && cursor.AtEnd() && EncodeClock(clock, out);
}

// ---------------------------------------------------------------- patterns

// Everything a pattern can ask about one value, worked out once.
struct Fields {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  int dayOfWeek = 0, dayOfYear = 0;
  int isoYear = 0, isoWeek = 0;
};

Fields FieldsOf(TDateTime value) {
  // One millisecond rounding feeds every field, so 23:59:59.9996 becomes 00:00:00.000 of the next
  // day and the date, weekday and ISO week all follow that day.
  const SplitValue split = Split(value, kMsPerDay);
  const CivilDate date = CivilFromDayNumber(split.day);
  const ClockTime time = ClockFromMs(split.units);
  const IsoWeek week = IsoWeekOfDay(split.day);
  Fields fields;
  fields.year = date.year;
  fields.month = date.month;
  fields.day = date.day;
  fields.hour = time.hour;
  fields.minute = time.minute;
  fields.second = time.second;
  fields.millisecond = time.millisecond;
  fields.dayOfWeek = IsoWeekday(split.day);
  // Counted from 1 January of the year the rounded day falls in.
  fields.dayOfYear = static_cast<int>(split.day - DayNumber(date.year, 1, 1) + 1);
  fields.isoYear = week.year;
  fields.isoWeek = week.week;
  return fields;
}

int LastTwoDigits(int year) {
  // The +100 keeps the result 0..99 for negative years: -5 gives 95.
  return (year % 100 + 100) % 100;
}

// Reads a pattern left to right, one token at a time.
class PatternWriter {
 public:
  // fields_ is kept as a reference, so the Fields must outlive the writer.
  PatternWriter(std::string_view pattern, const Fields& fields)
      : pattern_(pattern), fields_(fields) {}

  std::string Run() {
    while (pos_ < pattern_.size()) {
      const char c = pattern_[pos_];
      if (c == '"' || c == '\'') {
        CopyQuoted(c);
      } else if (!WriteToken(static_cast<char>(std::tolower(static_cast<unsigned char>(c))))) {
        out_ += c;
        ++pos_;
      }
    }
    return out_;
  }

 private:
  // Up to the closing quote, or to the end when there is none.
  void CopyQuoted(char quote) {
    // For the pattern 'at' hh, close is 3, so at is appended and pos_ moves to 4.
    const std::size_t close = pattern_.find(quote, pos_ + 1);
    const std::size_t end = close == std::string_view::npos ? pattern_.size() : close;
    out_.append(pattern_.substr(pos_ + 1, end - pos_ - 1));
    pos_ = close == std::string_view::npos ? end : close + 1;
  }

  // Consumes the run of `letter` at the position, at most maxLength long.
  int TakeRun(char letter, std::size_t maxLength) {
    std::size_t length = 0;
    while (pos_ < pattern_.size() && length < maxLength &&
           std::tolower(static_cast<unsigned char>(pattern_[pos_])) == letter) {
      ++pos_;
      ++length;
    }
    return static_cast<int>(length);
  }

  // The ISO letters act like quoted numbers: they do not count as the token
  // before an "m". Runs of y, h, n, s and z are one token however long;
  // m and d take at most two letters, f three, i four, w two, e one.
  bool WriteToken(char letter) {
    constexpr std::size_t kWholeRun = std::string_view::npos;
    switch (letter) {
      case 'e':
        TakeRun(letter, 1);
        // One letter per token, so ee writes the weekday twice.
        AppendNumber(out_, fields_.dayOfWeek, 1);
        return true;
      case 'f':
        // The run length is the padding width: on day 5, ff writes 05 and fff writes 005.
        AppendNumber(out_, fields_.dayOfYear, TakeRun(letter, 3));
        return true;
      case 'i':
        // A fifth i begins a new token.
        WriteIsoYear(TakeRun(letter, 4));
        return true;
      case 'w':
        AppendNumber(out_, fields_.isoWeek, TakeRun(letter, 2));
        return true;
      case 'y':
        // Any run of three or more letters writes four digits, so yyyyyy is still one four-digit
        // year.
        WriteYear(TakeRun(letter, kWholeRun));
        return true;
      case 'm':
        // mmm splits into mm and m; only the first can mean minutes, because WriteMonthOrMinute
        // sets lastToken_ to n or m.
        WriteMonthOrMinute(TakeRun(letter, 2));
        return true;
      case 'd':
        WriteTimeToken(letter, fields_.day, std::min(TakeRun(letter, 2), 2));
        return true;
      case 'h':
        // A long run such as hhhh is one token, padded to two digits.
        WriteTimeToken(letter, fields_.hour, std::min(TakeRun(letter, kWholeRun), 2));
        return true;
      case 'n':
        WriteTimeToken(letter, fields_.minute, std::min(TakeRun(letter, kWholeRun), 2));
        return true;
      case 's':
        WriteTimeToken(letter, fields_.second, std::min(TakeRun(letter, kWholeRun), 2));
        return true;
      case 'z':
        // One or two z write the millisecond unpadded, three or more pad to three: 7 ms gives 7
        // for zz and 007 for zzzz.
        WriteTimeToken(letter, fields_.millisecond, TakeRun(letter, kWholeRun) >= 3 ? 3 : 1);
        return true;
      default:
        return false;
    }
  }

  void WriteIsoYear(int length) {
    // Length 3 falls through to four digits like iiii; i alone writes the year unpadded.
    if (length == 2)
      AppendNumber(out_, LastTwoDigits(fields_.isoYear), 2);
    else
      AppendNumber(out_, fields_.isoYear, length == 1 ? 1 : 4);
  }

  void WriteYear(int length) {
    lastToken_ = 'y';
    // y and yy both write two digits: 2005 gives 05.
    if (length <= 2)
      AppendNumber(out_, LastTwoDigits(fields_.year), 2);
    else
      AppendNumber(out_, fields_.year, 4);
  }

  void WriteMonthOrMinute(int length) {
    // Only the token written just before counts: in hh:ss mm the ss sets lastToken_ to s, so mm is
    // the month.
    const bool minutes = lastToken_ == 'h';
    WriteTimeToken(minutes ? 'n' : 'm', minutes ? fields_.minute : fields_.month, length);
  }

  void WriteTimeToken(char token, int number, int minDigits) {
    // Records the token actually written, so minutes reached through m count as n.
    lastToken_ = token;
    AppendNumber(out_, number, minDigits);
  }

  std::string_view pattern_;
  const Fields& fields_;
  std::size_t pos_ = 0;
  // 0 until a year, day or time token is written.
  char lastToken_ = 0;
  std::string out_;
};

}  // namespace

// ---------------------------------------------------------------- calendar

bool IsLeapYear(int year) {
  // 2000 is a leap year (divisible by 400), 1900 is not, 2024 is.
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12)
    return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& out) {
  if (!IsValidDate(year, month, day))
    return false;
  // Whole day numbers only; 1 January 1900 gives 2.
  out = static_cast<TDateTime>(DayNumber(year, month, day));
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime out = 0;
  if (!TryEncodeDate(year, month, day, out))
    throw std::invalid_argument("invalid date");
  return out;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& out) {
  if (!IsValidTime(hour, minute, second, millisecond))
    return false;
  // The LL keeps the arithmetic 64-bit; 12:00:00.000 gives 43200000 ms, i.e. 0.5. Most such
  // fractions are not exact in binary, and the rounding in Split recovers the millisecond.
  const std::int64_t ms = ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
  out = static_cast<double>(ms) / static_cast<double>(kMsPerDay);
  return true;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  TDateTime out = 0;
  if (!TryEncodeTime(hour, minute, second, millisecond, out))
    throw std::invalid_argument("invalid time");
  return out;
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
  // Date 0 counts as non-negative, so 30 December 1899 06:00 is +0.25.
  return date < 0 ? date - time : date + time;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  // Only the day of the rounded value is used, so a time rounding up to midnight moves the date
  // on.
  const CivilDate date = CivilFromDayNumber(Split(value, kMsPerDay).day);
  year = date.year;
  month = date.month;
  day = date.day;
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond) {
  const ClockTime time = ClockFromMs(Split(value, kMsPerDay).units);
  hour = time.hour;
  minute = time.minute;
  second = time.second;
  millisecond = time.millisecond;
}

int DayOfTheWeekIso(TDateTime value) {
  return IsoWeekday(Split(value, kMsPerDay).day);
}

int DayOfTheYear(TDateTime value) {
  const std::int64_t day = Split(value, kMsPerDay).day;
  // A value less than half a millisecond before midnight on 31 December counts as 1 January of the
  // next year.
  return static_cast<int>(day - DayNumber(CivilFromDayNumber(day).year, 1, 1) + 1);
}

TDateTime DatePart(TDateTime value) {
  // No rounding and no clamping here: 2.9999999999 gives 2, while DecodeDate reports day 3.
  return std::trunc(value);
}

TDateTime TimePart(TDateTime value) {
  // -1.25 gives -0.25.
  return value - std::trunc(value);
}

int HourPart(TDateTime value) {
  // Uses the rounded milliseconds, so 23:59:59.9999 gives hour 0.
  return ClockFromMs(Split(value, kMsPerDay).units).hour;
}

// ---------------------------------------------------------------- local time

TDateTime DateTimeFromTimePoint(SystemTimePoint moment) {
  using namespace std::chrono;
  // floor for the seconds keeps ms - secs within 0..999 even for moments before 1970.
  const auto ms = round<milliseconds>(moment.time_since_epoch());
  const auto secs = floor<seconds>(ms);
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm local{};
  // On failure the result is day 0.
  if (localtime_r(&t, &local) == nullptr)
    return 0;
  // Built from the broken-down local fields, so the C library has already applied the offset and
  // daylight saving.
  const TDateTime date =
      static_cast<TDateTime>(DayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday));
  // A leap second (tm_sec 60) is shown as the second before it.
  const std::int64_t msOfDay =
      ((local.tm_hour * 60LL + local.tm_min) * 60 + std::min(local.tm_sec, 59)) * 1000 +
      (ms - secs).count();
  return ComposeDateTime(date, static_cast<double>(msOfDay) / static_cast<double>(kMsPerDay));
}

SystemTimePoint TimePointFromDateTime(TDateTime value) {
  const SplitValue split = Split(value, kMsPerDay);
  const CivilDate date = CivilFromDayNumber(split.day);
  const ClockTime time = ClockFromMs(split.units);
  std::tm local{};
  local.tm_year = date.year - 1900;
  local.tm_mon = date.month - 1;
  local.tm_mday = date.day;
  local.tm_hour = time.hour;
  local.tm_min = time.minute;
  local.tm_sec = time.second;
  // -1 leaves it to mktime whether daylight saving applies, including for local times in a skipped
  // or repeated hour.
  local.tm_isdst = -1;
  const std::time_t t = std::mktime(&local);
  // std::tm holds whole seconds, so the milliseconds are added back here.
  return std::chrono::system_clock::from_time_t(t) + std::chrono::milliseconds(time.millisecond);
}

TDateTime NowDateTime() {
  return DateTimeFromTimePoint(ClockNow());
}

int TimeZoneBiasMinutes() {
  const std::time_t t = std::chrono::system_clock::to_time_t(ClockNow());
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr)
    return 0;
  // tm_gmtoff counts seconds east of UTC, so the sign flips: +3600 gives -60.
  return static_cast<int>(-local.tm_gmtoff / 60);
}

TDateTime LocalTimeToUtc(TDateTime value) {
  // 1440 minutes per day: a bias of -60 subtracts one twenty-fourth of a day.
  return value + TimeZoneBiasMinutes() / 1440.0;
}

TDateTime UtcToLocalTime(TDateTime value) {
  return value - TimeZoneBiasMinutes() / 1440.0;
}

// ---------------------------------------------------------------- ISO weeks

int IsoWeekOfYear(TDateTime value, int& isoYear) {
  const IsoWeek week = IsoWeekOfDay(Split(value, kMsPerDay).day);
  isoYear = week.year;
  return week.week;
}

// A year has 53 weeks exactly when 28 December, always in the last week,
// falls in week 53.
int WeeksInIsoYear(int isoYear) {
  // E.g. 2020 gives 53 and 2021 gives 52.
  return IsoWeekOfDay(DayNumber(isoYear, 12, 28)).week;
}

bool TryEncodeIsoWeekDate(int isoYear, int week, int dayOfWeek, TDateTime& out) {
  if (isoYear < kMinYear || isoYear > kMaxYear || week < 1 || week > WeeksInIsoYear(isoYear) ||
      dayOfWeek < 1 || dayOfWeek > 7)
    return false;
  // E.g. week 1, day 1 of 2021 is Monday 4 January 2021.
  const std::int64_t day = MondayOfIsoWeekOne(isoYear) + (week - 1) * 7 + (dayOfWeek - 1);
  // The day may fall in the calendar year before or after isoYear, so its own year is checked as
  // well.
  const int year = CivilFromDayNumber(day).year;
  if (year < kMinYear || year > kMaxYear)
    return false;
  out = static_cast<TDateTime>(day);
  return true;
}

TDateTime EncodeIsoWeekDate(int isoYear, int week, int dayOfWeek) {
  TDateTime out = 0;
  if (!TryEncodeIsoWeekDate(isoYear, week, dayOfWeek, out))
    throw std::invalid_argument("invalid ISO week date");
  return out;
}

// ---------------------------------------------------------------- text

std::string DateTimeToText(TDateTime value) {
  // Rounds to whole seconds, not milliseconds, so 12:34:56.6 prints as 12:34:57 and a value just
  // before midnight prints as the next day.
  const SplitValue split = Split(value, kSecondsPerDay);
  return DateText(CivilFromDayNumber(split.day)) + ' ' + TimeText(split.units);
}

std::string DateToText(TDateTime value) {
  // Uses the same second rounding, so it matches the date half of DateTimeToText.
  return DateText(CivilFromDayNumber(Split(value, kSecondsPerDay).day));
}

std::string TimeToText(TDateTime value) {
  return TimeText(Split(value, kSecondsPerDay).units);
}

bool TryTextToDateTime(std::string_view text, TDateTime& out) {
  // The forms are tried in order, each from the start of the trimmed text; out is written only by
  // the one that matches.
  text = TrimBlanks(text);
  return ReadIsoForm(text, out) || ReadDottedForm(text, out) || ReadSlashedForm(text, out) ||
         ReadTimeAlone(text, out);
}

TDateTime TextToDateTime(std::string_view text, TDateTime fallback) {
  TDateTime out = 0;
  // Any text that no form reads, including blank text, gives the fallback.
  return TryTextToDateTime(text, out) ? out : fallback;
}

std::string FormatDateTimeEx(std::string_view pattern, TDateTime value) {
  // fields stays alive until Run returns, as PatternWriter holds a reference to it.
  const Fields fields = FieldsOf(value);
  return PatternWriter(pattern, fields).Run();
}

std::string UnixTimeToText(int64_t seconds) {
  const std::time_t moment = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&moment, &local);
  char text[32];
  // Converts with the C library's current time zone rules, unlike DateTimeToText, which prints a
  // stored local value as it is.
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

std::string MomentForFileName() {
  // Reads std::time directly rather than ClockNow, so an installed clock source does not change
  // this name.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  // Digits with a single hyphen, so the names sort by time.
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

}  // namespace brevora
