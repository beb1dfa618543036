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

namespace brevora {

class TSupervisorStatistics;

class TSupervisorStatistic {
 public:
  std::string sInstanceComboName;  // the rule's selector name; the item's key
  int32_t iSuccessCounter = 0;
  int32_t iCheckCounter = 0;
  int32_t iReadCounter = 0;
  int32_t iDeniedCounter = 0;
  int32_t iServerErrorCounter = 0;
  int32_t iSpamCounter = 0;

  // The 0-based position in the owning list. A copy is in no list (0); an
  // assignment copies the fields and keeps the position of its target.
  int Index() const { return fIndex.value; }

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

 private:
  friend class TSupervisorStatistics;
  struct Position {
    int value = 0;
    Position() = default;
    Position(const Position&) {}
    Position& operator=(const Position&) { return *this; }
  };
  Position fIndex;
};

// An ordered list that owns its items.
class TSupervisorStatistics {
 public:
  TSupervisorStatistics();
  ~TSupervisorStatistics();
  TSupervisorStatistics(const TSupervisorStatistics&) = delete;
  TSupervisorStatistics& operator=(const TSupervisorStatistics&) = delete;

  // Appends an item with an empty name and every counter at 0.
  TSupervisorStatistic& Add();
  // The item at a 0-based position; throws std::out_of_range outside.
  TSupervisorStatistic& GetItem(int Index);
  const TSupervisorStatistic& GetItem(int Index) const;
  // Copies Value's name and counters into the item at Index (which keeps its
  // position); throws std::out_of_range outside.
  void SetItem(int Index, const TSupervisorStatistic& Value);
  int Count() const;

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

 private:
  std::vector<std::unique_ptr<TSupervisorStatistic>> fItems;
};

}  // namespace brevora
