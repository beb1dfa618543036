/*
 * Reads, writes, dumps and evaluates schedules. The single table kFields maps each element name to
 * a member pointer, and read, save and log all walk it, so they handle the same nine fields in the
 * same order. std::visit over the member pointer picks the text conversion from the member's type.
 * HasScheduleReachedNextAction works on TDateTime values counted in days, with the time of day as
 * the fraction. TSchedules reads a "Schedules" element up to a limit and keeps copies of the
 * schedules beyond that limit, so that a save writes them back unchanged.
 */
#include "config/schedule.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <variant>

#include "foundation/text_utils.h"
#include "logging/app_log.h"

namespace brevora {
namespace {

// The "Schedule" element: one child per field, in this order. RunMode is
// written for information only; reading always makes a schedule daily.
using FieldMember = std::variant<std::string TSchedule::*, int32_t TSchedule::*, bool TSchedule::*,
                                 TDateTime TSchedule::*>;
struct Field {
  const char* element;
  FieldMember member;
};
const Field kFields[] = {
    {"Schedulename", &TSchedule::Schedulename},
    {"RunMode", &TSchedule::RunMode},
    {"RunAtDate", &TSchedule::RunAtDate},
    {"RunAtTime", &TSchedule::RunAtTime},
    {"RunEveryXDays", &TSchedule::RunEveryXDays},
    {"RunDays", &TSchedule::RunDays},
    {"RunDailyAt", &TSchedule::RunDailyAt},
    {"RunEveryXMinutes", &TSchedule::RunEveryXMinutes},
    {"RunMinutes", &TSchedule::RunMinutes},
};
constexpr std::string_view kRunModeElement = "RunMode";
constexpr std::string_view kNameElement = "Schedulename";
constexpr std::size_t kDumpLabelWidth = 16;

// A decimal integer of 32 bits, blanks around allowed; false for anything else.
bool TryDecimalToInt32(std::string_view text, int32_t& out) {
  const std::string trimmed = TrimControlAndBlank(text);
  if (trimmed.empty())
    return false;
  // A lone sign is caught just below, because no digits follow it.
  std::size_t digitsFrom = (trimmed[0] == '+' || trimmed[0] == '-') ? 1 : 0;
  if (digitsFrom == trimmed.size())
    return false;
  // strtoll alone would stop at the first non-digit and accept "12abc" as 12. This loop rejects
  // such text outright.
  for (std::size_t i = digitsFrom; i < trimmed.size(); ++i)
    if (trimmed[i] < '0' || trimmed[i] > '9')
      return false;
  // errno is cleared so that an ERANGE left over from an earlier call is not taken as this one's.
  errno = 0;
  const long long value = std::strtoll(trimmed.c_str(), nullptr, 10);
  // long long holds more than 32 bits, so "3000000000" converts without ERANGE and is rejected
  // here by the range check.
  if (errno == ERANGE || value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max())
    return false;
  out = static_cast<int32_t>(value);
  return true;
}

std::string FieldText(const TSchedule& schedule, const FieldMember& member) {
  return std::visit(
      [&](auto pointer) -> std::string {
        const auto& value = schedule.*pointer;
        using Value = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, std::string>)
          return value;
        else if constexpr (std::is_same_v<Value, bool>)
          return BoolToText(value);
        else if constexpr (std::is_same_v<Value, int32_t>)
          return std::to_string(value);
        else
          return DateTimeToText(value);
      },
      member);
}

// Missing elements and texts that do not convert give the field's default.
void ReadField(TSchedule& schedule, const FieldMember& member, pugi::xml_node element) {
  // A missing element reads as empty text. Empty text fails the integer and date conversions, so
  // those fields become 0.
  const std::string_view text = element ? element.text().get() : "";
  std::visit(
      [&](auto pointer) {
        auto& value = schedule.*pointer;
        using Value = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<Value, std::string>) {
          value = std::string(text);
        } else if constexpr (std::is_same_v<Value, bool>) {
          value = TextToBool(text);
        } else if constexpr (std::is_same_v<Value, int32_t>) {
          if (!TryDecimalToInt32(text, value))
            value = 0;
        } else {
          if (!TryTextToDateTime(text, value))
            value = 0;
        }
      },
      member);
}

// append_child gives an empty node on failure. Throwing lets the caller's catch log the failure
// and answer -1.
pugi::xml_node AppendElement(pugi::xml_node parent, std::string_view name) {
  pugi::xml_node element = parent.append_child(std::string(name).c_str());
  if (!element)
    throw std::runtime_error("cannot append element " + std::string(name));
  return element;
}

}  // namespace

// ---------------------------------------------------------------- TSchedule

int TSchedule::ReadFromXMLNode(pugi::xml_node item) {
  try {
    for (const Field& field : kFields) {
      // RunMode is never taken from the file. Every schedule that is read is set to daily,
      // whatever the element holds.
      if (field.element == kRunModeElement)
        RunMode = kRunModeDaily;
      else
        ReadField(*this, field.member, item.child(field.element));
    }
    return 0;
  } catch (const std::exception& error) {
    applog::Error(std::string("Error reading XMLNode for Schedule: ") + error.what());
    return -1;
  }
}

int TSchedule::SaveToXMLNode(pugi::xml_node Schedulesnode) const {
  try {
    // If a later field fails, the partly filled "Schedule" element stays appended to the parent.
    pugi::xml_node element = AppendElement(Schedulesnode, "Schedule");
    for (const Field& field : kFields) {
      pugi::xml_node child = AppendElement(element, field.element);
      child.text().set(FieldText(*this, field.member).c_str());
    }
    return 0;
  } catch (const std::exception& error) {
    applog::Error(std::string("Error in SaveAsXMLNode: ") + error.what());
    return -1;
  }
}

void TSchedule::LogMe(int idx) const {
  applog::Debug("Content of Schedule " + std::to_string(idx) + ":");
  for (const Field& field : kFields) {
    std::string label = "  " + std::string(field.element);
    // Pads each label to 18 characters. "  RunMinutes" is 12 long and gets 6 blanks. "
    // RunEveryXMinutes", the longest, gets none.
    label.append(kDumpLabelWidth + 2 - label.size(), ' ');
    // The name's label has always been written without the blank after "=".
    label += field.element == kNameElement ? " =" : " = ";
    applog::Debug(label + FieldText(*this, field.member));
  }
}

namespace {

// Windows of absurd size (or values that are not numbers) have no run moments;
// this keeps the 64-bit interval counts far from overflowing.
constexpr double kLargestSpanDays = 1e12;

bool IsUsableSpan(double span) {
  return std::isfinite(span) && std::fabs(span) <= kLargestSpanDays;
}

}  // namespace

bool TSchedule::HasScheduleReachedNextAction(TDateTime dtPrev, TDateTime dtNow,
                                             TDateTime& dtNext) const {
  dtNext = 0;
  const TDateTime P = dtPrev;
  const TDateTime N = dtNow;
  if (!std::isfinite(P) || !std::isfinite(N))
    return false;

  if (RunMode == kRunModeAt) {
    // Only the day of RunAtDate and the time of RunAtTime are combined into the first run moment.
    const TDateTime T = DatePart(RunAtDate) + TimePart(RunAtTime);
    if (!std::isfinite(T))
      return false;
    // Repeating every 0 days or less has no further moments than the first.
    if (!RunEveryXDays || RunDays <= 0) {
      if (P <= T && T <= N) {
        dtNext = T;
        return true;
      }
      if (T > N)
        dtNext = T;
      return false;
    }
    // The first moment has not passed before the window starts, so it is the answer. It is reached
    // only if it is no later than dtNow.
    if (T >= P) {
      dtNext = T;
      return T <= N;
    }
    // Keeps k * RunDays below below the 64-bit limit.
    if (!IsUsableSpan(N - T))
      return false;
    // k is the number of whole intervals from T to N, so C is the last moment at or before N.
    // Example: T = day 100, RunDays 7, P = 121.1, N = 121.2. Then k = 3 and C = 121. C is before
    // P, so it steps to 128, which is after N: the result is false with dtNext 128.
    const auto k = static_cast<int64_t>((N - T) / RunDays);
    TDateTime C = T + static_cast<double>(k * static_cast<int64_t>(RunDays));
    if (C < P)
      C = C + RunDays;
    if (P <= C && C <= N) {
      dtNext = C;
      return true;
    }
    if (C > N) {
      dtNext = C;
      return false;
    }
    // Reached only when C is still before P after one step, for example when dtPrev lies after
    // dtNow.
    applog::Warn("Startzeitpunkt liegt nach Intervallberechnung weiter vor dem Ausgangszeitpunkt");
    return false;
  }

  if (RunMode != kRunModeDaily)
    return false;

  // Only the times of day of the window's ends are compared; their dates serve only to place
  // dtNext. A window longer than a day is therefore judged by the times of its ends alone.
  const TDateTime D = TimePart(RunDailyAt);
  const TDateTime p = TimePart(P);
  const TDateTime n = TimePart(N);
  if (!std::isfinite(D))
    return false;

  // Repeating every 0 minutes or less runs once a day, at the daily start.
  if (!RunEveryXMinutes || RunMinutes <= 0) {
    // Example: D = 0.25 (06:00), p = 0.9, n = 0.1. D is below p and above n, so the result is
    // false with dtNext on N's day at 06:00. With D = 0.95 the result is true, and dtNext falls on
    // P's day.
    if (n < p) {
      // Midnight lies inside the window.
      if (D >= p) {
        dtNext = DatePart(P) + D;
        return true;
      }
      dtNext = DatePart(N) + D;
      return n >= D;
    }
    if (p <= D && D <= n) {
      dtNext = DatePart(N) + D;
      return true;
    }
    // A start before p has already passed today, so the next run is tomorrow.
    dtNext = D >= p ? DatePart(N) + D : DatePart(N) + 1 + D;
    return false;
  }

  // The run moments D, D + m, D + 2m, ... on a time-of-day scale that runs on
  // past midnight until the next day's D starts the series again.
  const int32_t M = RunMinutes;
  const double m = M / 1440.0;
  TDateTime pp = p;
  TDateTime nn = n;
  // Moves n past midnight onto the same scale as p. If the window still ends before D, both ends
  // are shifted by a day so that the series begun the day before covers them.
  if (n < p)
    nn = n + 1;
  if (nn < D) {
    pp = pp + 1;
    nn = nn + 1;
  }
  // Example: D = 0.25 (06:00), M = 90, p = 0.5, n = 0.55 (13:12). Then nn - D = 432 minutes, k =
  // 4, and C = 0.25 + 360/1440 = 0.5. That lies within pp..nn, so the result is true.
  const auto k = static_cast<int64_t>((nn - D) * 1440 / M);
  TDateTime C = static_cast<double>(k) * (M / 1440.0) + D;
  if (C < pp) {
    C = C + m;
    // An interval that does not divide the day would step past the next day's
    // start, where the series begins anew: that start is the next run.
    if (C > D + 1)
      C = D + 1;
  }
  // c is the moment as a time of day, so it can be placed on a real date.
  const TDateTime c = TimePart(C);
  if (pp <= C && C <= nn) {
    // c falls on N's day unless the window crossed midnight and c lies before it, in which case it
    // falls on P's day.
    dtNext = n >= c ? DatePart(N) + c : DatePart(P) + c;
    return true;
  }
  // A moment already passed on N's day belongs to the next day.
  dtNext = n > c ? DatePart(N) + 1 + c : DatePart(N) + c;
  return false;
}

// ---------------------------------------------------------------- TSchedules

TSchedules::TSchedules() : TOwnedList("Schedule") {}

int TSchedules::ReadFromXMLNode(pugi::xml_node item, int iLimitNoOfSchedules) {
  try {
    Clear();
    // A fresh document at each read replaces the skipped copies from the previous read.
    auto beyondLimit = std::make_shared<pugi::xml_document>();
    fBeyondLimit = beyondLimit;
    int result = 0;
    int position = 0;
    // position advances in the loop header, so a skipped non-element node still counts. With a
    // limit of 2 and a comment as the first child, the second "Schedule" is at position 2 and is
    // skipped.
    for (pugi::xml_node child = item.first_child(); child;
         child = child.next_sibling(), ++position) {
      if (child.type() != pugi::node_element || std::string_view(child.name()) != "Schedule")
        continue;
      if (iLimitNoOfSchedules > 0 && position >= iLimitNoOfSchedules) {
        // The warning names the schedule by its "Schedulename" element, the first entry of
        // kFields.
        applog::Warn("Schedule " + std::string(child.child(kFields[0].element).text().get()) +
                     " is ignored, the number of schedules is limited to " +
                     std::to_string(iLimitNoOfSchedules) + ".");
        beyondLimit->append_copy(child);
        continue;
      }
      // A schedule that fails to read stays in the list with whatever fields it got, and reading
      // goes on with the next one.
      if (Add().ReadFromXMLNode(child) != 0)
        result = -1;
    }
    return result;
  } catch (const std::exception& error) {
    applog::Error(std::string("Error in TSchedules.ReadFromXML: ") + error.what());
    return -1;
  }
}

int TSchedules::SaveToXMLNode(pugi::xml_node item) const {
  try {
    if (!item)
      throw std::invalid_argument("no Schedules element to fill");
    int result = 0;
    for (const auto& schedule : fItems)
      if (schedule->SaveToXMLNode(item) != 0)
        result = -1;
    // The kept copies are appended after the read schedules, so they end up last in the file
    // whatever their former positions were.
    if (fBeyondLimit)
      for (const pugi::xml_node kept : fBeyondLimit->children())
        item.append_copy(kept);
    return result;
  } catch (const std::exception& error) {
    applog::Error("Error saving Schedules", error);
    return -1;
  }
}

void TSchedules::LimitToPollMinutes(int iPollLimitInMinPerSchedule) {
  if (iPollLimitInMinPerSchedule <= 0)
    return;
  try {
    for (const auto& schedule : fItems) {
      // Only daily schedules that repeat are raised. An interval of 0 is below any positive limit
      // and is raised too. With a limit of 15, an interval of 5 becomes 15 and one of 20 stays.
      if (schedule->RunMode != TSchedule::kRunModeDaily || !schedule->RunEveryXMinutes ||
          schedule->RunMinutes >= iPollLimitInMinPerSchedule)
        continue;
      applog::Debug("Schedule " + schedule->Schedulename + " is limited from " +
                    std::to_string(schedule->RunMinutes) + " up to " +
                    std::to_string(iPollLimitInMinPerSchedule) + " minutes.");
      schedule->RunMinutes = iPollLimitInMinPerSchedule;
    }
  } catch (const std::exception& error) {
    applog::Error("Limit to poll failed with an error", error);
  }
}

void TSchedules::LogAll() const {
  applog::Debug("Schedules:");
  for (const auto& schedule : fItems)
    schedule->LogMe(schedule->Index());
}

// Dropping fBeyondLimit keeps a later save from writing schedules skipped by an earlier read.
void TSchedules::Init() {
  Clear();
  fBeyondLimit.reset();
  TSchedule& schedule = Add();
  schedule.Schedulename = "Standard";
  schedule.RunMode = TSchedule::kRunModeNever;
}

TSchedule* TSchedules::FindSchedule(std::string_view sSchedule) {
  for (const auto& schedule : fItems)
    if (schedule->Schedulename == sSchedule)
      return schedule.get();
  return nullptr;
}

const TSchedule* TSchedules::FindSchedule(std::string_view sSchedule) const {
  // Runs the same search as the non-const overload and hands the result back as a const pointer.
  return const_cast<TSchedules*>(this)->FindSchedule(sSchedule);
}

}  // namespace brevora
