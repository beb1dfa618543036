#pragma once
// Schedules: when a workflow rule runs. Never, once at a date and time
// (optionally again every so many days), or daily at a time of day (optionally
// again every so many minutes until the next day's start). Every rule owns one
// ordered list of them; the "Schedules" element of the rule holds one
// "Schedule" element per schedule.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/owned_list.h"

#include <pugixml.hpp>

#include "foundation/date_time.h"

namespace brevora {

class TSchedules;

class TSchedule : public TListItem {
 public:
  // 0 = do not run, 1 = run at a date and time, 2 = run daily; any other value
  // behaves like 0.
  static constexpr int32_t kRunModeNever = 0;
  static constexpr int32_t kRunModeAt = 1;
  static constexpr int32_t kRunModeDaily = 2;

  std::string Schedulename;
  int32_t RunMode = kRunModeNever;
  TDateTime RunAtDate = 0;        // mode 1: only the day counts
  TDateTime RunAtTime = 0;        // mode 1: only the time of day counts
  bool RunEveryXDays = false;     // mode 1: repeat every RunDays days
  int32_t RunDays = 0;            // mode 1: the repeat interval in days
  TDateTime RunDailyAt = 0;       // mode 2: only the time of day counts
  bool RunEveryXMinutes = false;  // mode 2: repeat every RunMinutes minutes
  int32_t RunMinutes = 0;         // mode 2: the repeat interval in minutes

  // Fills the schedule from a "Schedule" element. The stored run mode is not
  // read: a schedule from a file always runs daily. Missing elements and texts
  // that do not convert give the defaults. 0 on success, -1 (logged) on failure.
  int ReadFromXMLNode(pugi::xml_node item);

  // Appends a "Schedule" element with the nine field elements to the given
  // "Schedules" element. 0 on success, -1 (logged) on failure.
  int SaveToXMLNode(pugi::xml_node Schedulesnode) const;

  // The dump of the schedule at debug level, headed by position idx.
  void LogMe(int idx) const;

  // Whether a run moment lies in the window dtPrev..dtNow (both ends
  // included), and in dtNext the run moment reached or the next one to come
  // (0 when there is none). A repeating schedule whose interval is 0 or less
  // is treated as the same schedule without repetition. A daily series ends
  // where the next day's start begins it anew, also when the interval does
  // not divide the day.
  bool HasScheduleReachedNextAction(TDateTime dtPrev, TDateTime dtNow, TDateTime& dtNext) const;
};

// An ordered list that owns its schedules.
class TSchedules : public TOwnedList<TSchedule> {
 public:
  TSchedules();

  // Replaces the content by the "Schedule" children of a "Schedules" element.
  // Every child node counts as a position from 0 (comments and processing
  // instructions too); with iLimitNoOfSchedules > 0 a "Schedule" at a position
  // of the limit or beyond is skipped with a warning. 0 on success, -1 when
  // reading failed (logged; what was read before stays). Skipped schedules
  // are kept as they stood, for SaveToXMLNode.
  int ReadFromXMLNode(pugi::xml_node item, int iLimitNoOfSchedules = 0);

  // Fills the given "Schedules" element with one "Schedule" per schedule,
  // then the schedules the last read skipped, as they stood: the limit keeps
  // a schedule from running, never from the file. A schedule that fails is
  // logged and skipped. 0 when every schedule was written, -1 otherwise.
  int SaveToXMLNode(pugi::xml_node item) const;

  // With a limit above 0, raises the interval of every repeating daily
  // schedule below the limit to the limit (logged at debug level).
  void LimitToPollMinutes(int iPollLimitInMinPerSchedule);

  // "Schedules:" and every schedule's dump, at debug level.
  void LogAll() const;

  // Replaces the list by the one default schedule "Standard" (mode 0).
  void Init();

  // The first schedule whose name equals the text exactly; nullptr when none.
  TSchedule* FindSchedule(std::string_view sSchedule);
  const TSchedule* FindSchedule(std::string_view sSchedule) const;

 private:
  // Copies of the "Schedule" elements the limit skipped at the last read.
  std::shared_ptr<const pugi::xml_document> fBeyondLimit;
};

}  // namespace brevora
