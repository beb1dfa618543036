#pragma once
// A workflow rule with every field the editor touches set away from its
// default, the fixed moment the editor's tests run at, and the rule's
// element as text for comparisons.

#include <string>

#include "config/instance.h"
#include "foundation/clock.h"
#include "foundation/date_time.h"

namespace brevora::test_support {

// 12 December 2026, 09:30: today and the next full hour (10:00) are what a
// daily schedule's unused date and run-at time are rewritten to.
TDateTime FixedNow();

ClockSource FixedClock();

// One daily schedule, as the editor stores it on FixedNow(): the run-at date
// and time are rewritten to today and the next full hour.
void SetDailySchedule(TInstance& rule);

// Every field the editor shows set away from its default.
void FillEveryField(TInstance& rule);

// The rule's element as the rule file writes it.
std::string RuleXml(const TInstance& rule);

}  // namespace brevora::test_support
