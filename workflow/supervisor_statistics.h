#pragma once
// Supervisor statistics: per workflow rule, six counters of what its runs did
// (runs started, mails read, requests answered with success, requests
// refused, requests that ended in a server error, mails that were not
// requests). A run reports each event by the rule's selector name; an event
// for a rule that has no item counts nowhere.
//
// The configurator keeps the list empty, so nothing is counted there and no
// statistics mail is sent; "brevora run" adds an item for the rule it runs and
// prints the counts afterwards. Everything happens on the run's thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/owned_list.h"

namespace brevora {

class TSupervisorStatistics;

class TSupervisorStatistic : public TListItem {
 public:
  std::string sInstanceComboName;  // the rule's selector name; the item's key
  int32_t iSuccessCounter = 0;
  int32_t iCheckCounter = 0;
  int32_t iReadCounter = 0;
  int32_t iDeniedCounter = 0;
  int32_t iServerErrorCounter = 0;
  int32_t iSpamCounter = 0;

  void IncCheckCounter() { ++iCheckCounter; }
  void IncReadCounter() { ++iReadCounter; }
  void IncSuccessCounter() { ++iSuccessCounter; }
  void IncDeniedCounter() { ++iDeniedCounter; }
  void IncServerErrorCounter() { ++iServerErrorCounter; }
  void IncSpamCounter() { ++iSpamCounter; }

  // Nothing is checked, started or stopped; the results carry no information.
  int Check() { return 0; }
  int StartNow() { return 0; }
  int StopNow() { return 0; }

  // "check 1, read 2, success 1, denied 0, server error 0, not a request 1".
  std::string CountersText() const;
};

// An ordered list that owns its items.
class TSupervisorStatistics : public TOwnedList<TSupervisorStatistic> {
 public:
  TSupervisorStatistics();

  // Copies Value's name and counters into the item at Index (which keeps its
  // position); throws std::out_of_range outside.
  void SetItem(int Index, const TSupervisorStatistic& Value);

  // The first item whose name equals the text exactly (letter case counts);
  // nullptr when there is none.
  TSupervisorStatistic* FindInstance(std::string_view sInstanceComboName);
  const TSupervisorStatistic* FindInstance(std::string_view sInstanceComboName) const;

  // Add 1 to the named counter of the rule's item; nothing without an item.
  void IncCheckCounter(std::string_view sInstanceComboName);
  void IncReadCounter(std::string_view sInstanceComboName);
  void IncSuccessCounter(std::string_view sInstanceComboName);
  void IncDeniedCounter(std::string_view sInstanceComboName);
  void IncServerErrorCounter(std::string_view sInstanceComboName);
  void IncSpamCounter(std::string_view sInstanceComboName);

  // Nothing is checked, started or stopped; the results carry no information.
  int Check(std::string_view sInstanceComboName);
  int StartNow() { return 0; }
  int StopNow() { return 0; }
};

}  // namespace brevora
