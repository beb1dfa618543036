/*
 * Tests TSupervisorStatistics, a list of TSupervisorStatistic items found by exact name, together
 * with the item's own counters. Each row of a member-pointer table pairs the list's
 * increment-by-name method with the item's own increment method and the field both should raise,
 * so one loop covers all six counters. The tests check that counting reaches only the first item
 * of a matching name and only one field, that Add, GetItem and SetItem keep items in place and
 * check bounds, and that Check, StartNow and StopNow leave counters unchanged.
 */
#include "workflow/supervisor_statistics.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace brevora {
namespace {

using ListCount = void (TSupervisorStatistics::*)(std::string_view);
using ItemCount = void (TSupervisorStatistic::*)();
using Counter = int32_t TSupervisorStatistic::*;

// One row per counter: a label for SCOPED_TRACE, the list method that counts by name, the item
// method, and the field both must raise.
struct CounterCase {
  const char* name;
  ListCount listCount;
  ItemCount itemCount;
  Counter counter;
};

const std::vector<CounterCase>& CounterCases() {
  static const std::vector<CounterCase> cases = {
      {"check", &TSupervisorStatistics::IncCheckCounter, &TSupervisorStatistic::IncCheckCounter,
       &TSupervisorStatistic::iCheckCounter},
      {"read", &TSupervisorStatistics::IncReadCounter, &TSupervisorStatistic::IncReadCounter,
       &TSupervisorStatistic::iReadCounter},
      {"success", &TSupervisorStatistics::IncSuccessCounter,
       &TSupervisorStatistic::IncSuccessCounter, &TSupervisorStatistic::iSuccessCounter},
      {"denied", &TSupervisorStatistics::IncDeniedCounter, &TSupervisorStatistic::IncDeniedCounter,
       &TSupervisorStatistic::iDeniedCounter},
      {"server error", &TSupervisorStatistics::IncServerErrorCounter,
       &TSupervisorStatistic::IncServerErrorCounter, &TSupervisorStatistic::iServerErrorCounter},
      {"spam", &TSupervisorStatistics::IncSpamCounter, &TSupervisorStatistic::IncSpamCounter,
       &TSupervisorStatistic::iSpamCounter},
  };
  return cases;
}

// The six counters of an item in field order.
std::vector<int32_t> Counters(const TSupervisorStatistic& item) {
  // Success comes first here, so a vector with only the check counter set reads {0, 2, 0, 0, 0,
  // 0}.
  return {item.iSuccessCounter, item.iCheckCounter,       item.iReadCounter,
          item.iDeniedCounter,  item.iServerErrorCounter, item.iSpamCounter};
}

// Six zeros, one for each value Counters returns.
const std::vector<int32_t> kNothingCounted(6, 0);

TEST(SupervisorStatisticsTest, EachCountingOperationAddsOneToItsOwnCounterOnly) {
  for (const CounterCase& c : CounterCases()) {
    SCOPED_TRACE(c.name);
    TSupervisorStatistics statistics;
    TSupervisorStatistic& a = statistics.Add();
    a.sInstanceComboName = "A";
    TSupervisorStatistic& b = statistics.Add();
    b.sInstanceComboName = "B";

    (statistics.*c.listCount)("A");
    (statistics.*c.listCount)("A");
    (a.*c.itemCount)();
    // Two calls by name plus one direct call give 3.
    EXPECT_EQ(a.*c.counter, 3);
    // Clearing the raised field lets the next line show that no other field of A moved.
    a.*c.counter = 0;
    EXPECT_EQ(Counters(a), kNothingCounted);
    // B has a different name, so none of the by-name calls may reach it.
    EXPECT_EQ(Counters(b), kNothingCounted);
  }
}

TEST(SupervisorStatisticsTest, NamesWithoutAnItemCountNowhere) {
  TSupervisorStatistics empty;
  for (const CounterCase& c : CounterCases())
    (empty.*c.listCount)("A");
  EXPECT_EQ(empty.Count(), 0);
  EXPECT_EQ(empty.Check("A"), 0);

  TSupervisorStatistics statistics;
  statistics.Add().sInstanceComboName = "Shop-->Main (3)";
  // A case change, a trailing blank, a part of the name and the empty name all miss, so name
  // matching is exact.
  for (const char* other : {"shop-->main (3)", "Shop-->Main (3) ", "Main", ""}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(statistics.FindInstance(other), nullptr);
    for (const CounterCase& c : CounterCases())
      (statistics.*c.listCount)(other);
  }
  // None of the misses counted anything on the one real item.
  EXPECT_EQ(Counters(statistics.GetItem(0)), kNothingCounted);
}

TEST(SupervisorStatisticsTest, ListKeepsItsItemsInOrder) {
  TSupervisorStatistics statistics;
  TSupervisorStatistic& first = statistics.Add();
  // A new item starts with an empty name and all six counters at zero.
  EXPECT_EQ(first.sInstanceComboName, "");
  EXPECT_EQ(Counters(first), kNothingCounted);
  first.sInstanceComboName = "A";
  TSupervisorStatistic& second = statistics.Add();
  second.sInstanceComboName = "A";  // a second item of the same name is never found
  ASSERT_EQ(statistics.Count(), 2);
  EXPECT_EQ(first.Index(), 0);
  EXPECT_EQ(second.Index(), 1);
  // When two items share a name, lookup returns the earlier one.
  EXPECT_EQ(statistics.FindInstance("A"), &first);
  statistics.IncReadCounter("A");
  EXPECT_EQ(first.iReadCounter, 1);
  EXPECT_EQ(second.iReadCounter, 0);

  // SetItem copies name and counters; the item keeps its place.
  TSupervisorStatistic value;
  value.sInstanceComboName = "B";
  value.iSpamCounter = 7;
  statistics.SetItem(1, value);
  // SetItem copies into the existing item rather than replacing it, so earlier references remain
  // valid.
  EXPECT_EQ(&statistics.GetItem(1), &second);
  EXPECT_EQ(second.Index(), 1);
  EXPECT_EQ(second.sInstanceComboName, "B");
  EXPECT_EQ(second.iSpamCounter, 7);
  // The copied-from item was never added to a list, and copying does not give it index 1.
  EXPECT_EQ(value.Index(), 0);

  // Indexes below 0 or at Count() and beyond throw.
  EXPECT_THROW(statistics.GetItem(2), std::out_of_range);
  EXPECT_THROW(statistics.GetItem(-1), std::out_of_range);
  EXPECT_THROW(statistics.SetItem(2, value), std::out_of_range);
}

TEST(SupervisorStatisticsTest, CheckStartAndStopChangeNothing) {
  TSupervisorStatistics statistics;
  TSupervisorStatistic& item = statistics.Add();
  item.sInstanceComboName = "A";
  item.iCheckCounter = 2;
  statistics.StartNow();
  statistics.Check("A");
  item.Check();
  item.StartNow();
  item.StopNow();
  statistics.StopNow();
  EXPECT_EQ(statistics.Count(), 1);
  // Only the preset check counter is non-zero after all the check, start and stop calls.
  EXPECT_EQ(Counters(item), (std::vector<int32_t>{0, 2, 0, 0, 0, 0}));
  // The text lists the counters in its own order, and it labels the spam counter "not a request".
  EXPECT_EQ(item.CountersText(),
            "check 2, read 0, success 0, denied 0, server error 0, not a request 0");
}

}  // namespace
}  // namespace brevora
