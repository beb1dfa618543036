#pragma once
// Date and time values as the configuration files and logs carry them.
//
// A TDateTime counts days since 30 December 1899 00:00 local time: the whole
// part is the day, the fraction the time of day (0.5 is noon). For values
// before that day the day part is negative and the time of day is the absolute
// fraction, so -1.25 is 29 December 1899 06:00. Dates follow the proleptic
// Gregorian calendar; nothing here depends on the locale.

#include <string>
#include <string_view>

#include "foundation/clock.h"

namespace brevora {

using TDateTime = double;

// ---------------------------------------------------------------- calendar

bool IsLeapYear(int year);
// Days in the month, 0 for a month outside 1..12.
int DaysInMonth(int year, int month);

// Year 1..9999, month 1..12, day within the month; false leaves out alone.
bool TryEncodeDate(int year, int month, int day, TDateTime& out);
// Throws std::invalid_argument for an invalid date.
TDateTime EncodeDate(int year, int month, int day);

// Hour 0..23, minute and second 0..59, millisecond 0..999.
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& out);
// Throws std::invalid_argument for an invalid time.
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);

// Joins a date (whole days) and a time of day (0 <= time < 1), honouring the
// convention for negative days.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

// Decoding rounds to the nearest millisecond first; a time that rounds up to
// midnight belongs to the next day. Values that are not finite or lie far
// outside any calendar (more than a billion days) decode as 0.
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond);

// 1 = Monday .. 7 = Sunday.
int DayOfTheWeekIso(TDateTime value);
// 1 for 1 January.
int DayOfTheYear(TDateTime value);

// The day, truncated toward zero.
TDateTime DatePart(TDateTime value);
// value - DatePart(value); negative for negative values.
TDateTime TimePart(TDateTime value);
// 0..23.
int HourPart(TDateTime value);

// ---------------------------------------------------------------- local time

// The moment in local time, to the nearest millisecond.
TDateTime DateTimeFromTimePoint(SystemTimePoint moment);
// The local time as a moment; the C library decides about daylight saving.
SystemTimePoint TimePointFromDateTime(TDateTime value);
// ClockNow() in local time.
TDateTime NowDateTime();

// Minutes such that UTC = local time + bias, for the current moment
// (-60 in Central European winter time).
int TimeZoneBiasMinutes();
// These apply today's bias whatever the date of the value.
TDateTime LocalTimeToUtc(TDateTime value);
TDateTime UtcToLocalTime(TDateTime value);

// ---------------------------------------------------------------- ISO weeks

// Weeks start on Monday; week 1 is the one holding 4 January. The week may
// belong to the year before or after the calendar year, hence isoYear.
int IsoWeekOfYear(TDateTime value, int& isoYear);
// 52 or 53.
int WeeksInIsoYear(int isoYear);
// isoYear 1..9999, week 1..WeeksInIsoYear, dayOfWeek 1 (Monday)..7, and the
// day itself within years 1..9999.
bool TryEncodeIsoWeekDate(int isoYear, int week, int dayOfWeek, TDateTime& out);
// Throws std::invalid_argument where TryEncodeIsoWeekDate fails.
TDateTime EncodeIsoWeekDate(int isoYear, int week, int dayOfWeek);

// ---------------------------------------------------------------- text

// The fixed text form "yyyy-mm-dd hh:nn:ss", rounded to the nearest second.
// DateToText and TimeToText write its two halves, rounded the same way.
std::string DateTimeToText(TDateTime value);

// The local time now as a part of a file name, "20261213-013000": the
// moment a damaged file was moved aside.
std::string MomentForFileName();

// A moment in seconds since 1970 (UTC) as local "yyyy-mm-dd hh:nn:ss".
std::string UnixTimeToText(int64_t seconds);
std::string DateToText(TDateTime value);
std::string TimeToText(TDateTime value);

// Reads, blanks around the text ignored:
//   yyyy-mm-dd [hh:nn[:ss]]     the fixed form
//   hh:nn[:ss]                   a time alone (day 0)
//   dd.mm.yyyy [hh:nn[:ss]]
//   m/d/yyyy [h:nn[:ss] [AM|PM]]  12-hour clock with AM/PM, 24-hour without
// Years have four digits, minutes and seconds two, the other numbers one or two.
bool TryTextToDateTime(std::string_view text, TDateTime& out);
TDateTime TextToDateTime(std::string_view text, TDateTime fallback);

// Formats by pattern, letters in either case:
//   yyyy / yy   year, four / two digits      e      ISO day of the week 1..7
//   mm / m      month, padded / not          f      day of the year, not padded
//   dd / d      day                          ff     day of the year, 2+ digits
//   hh / h      hour (0..23)                 fff    day of the year, 3 digits
//   nn / n      minute                       i      ISO week-numbering year
//   ss / s      second                       ii     its last two digits
//   zzz / z     millisecond, 3 digits / not  iiii   it, four digits (also iii)
//                                            ww / w ISO week, padded / not
// "m" or "mm" right after an hour (literal text in between does not count)
// means minutes. Text in single or double quotes is copied without the quotes;
// any other character is copied as it is. Values are rounded to the nearest
// millisecond, so seconds show truncated.
std::string FormatDateTimeEx(std::string_view pattern, TDateTime value);

}  // namespace brevora
