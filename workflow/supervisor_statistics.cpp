/*
 * Implements the per-rule counters. Each Inc method looks up the rule's item by its exact selector
 * name and adds one to that counter. It does nothing when no item carries the name. CountersText
 * writes an item's six counters as one line.
 */
#include "workflow/supervisor_statistics.h"

#include <stdexcept>

namespace brevora {

std::string TSupervisorStatistic::CountersText() const {
  return "check " + std::to_string(iCheckCounter) + ", read " + std::to_string(iReadCounter) +
         ", success " + std::to_string(iSuccessCounter) + ", denied " +
         std::to_string(iDeniedCounter) + ", server error " + std::to_string(iServerErrorCounter) +
         ", not a request " + std::to_string(iSpamCounter);
}

TSupervisorStatistics::TSupervisorStatistics() : TOwnedList("Statistics") {}

// Assigns through the reference that GetItem returns, so the item keeps its place in the list, and
// the index bounds are those of GetItem.
void TSupervisorStatistics::SetItem(int Index, const TSupervisorStatistic& Value) {
  GetItem(Index) = Value;
}

// A linear scan in list order; when two items share a name, the first one wins.
TSupervisorStatistic* TSupervisorStatistics::FindInstance(std::string_view sInstanceComboName) {
  for (const auto& item : fItems)
    if (item->sInstanceComboName == sInstanceComboName)
      return item.get();
  return nullptr;
}

const TSupervisorStatistic* TSupervisorStatistics::FindInstance(
    std::string_view sInstanceComboName) const {
  // Shares the lookup of the non-const overload; the const_cast only lets that overload be called
  // here.
  return const_cast<TSupervisorStatistics*>(this)->FindInstance(sInstanceComboName);
}

void TSupervisorStatistics::IncCheckCounter(std::string_view sInstanceComboName) {
  if (TSupervisorStatistic* item = FindInstance(sInstanceComboName))
    item->IncCheckCounter();
}

void TSupervisorStatistics::IncReadCounter(std::string_view sInstanceComboName) {
  if (TSupervisorStatistic* item = FindInstance(sInstanceComboName))
    item->IncReadCounter();
}

void TSupervisorStatistics::IncSuccessCounter(std::string_view sInstanceComboName) {
  if (TSupervisorStatistic* item = FindInstance(sInstanceComboName))
    item->IncSuccessCounter();
}

void TSupervisorStatistics::IncDeniedCounter(std::string_view sInstanceComboName) {
  if (TSupervisorStatistic* item = FindInstance(sInstanceComboName))
    item->IncDeniedCounter();
}

void TSupervisorStatistics::IncServerErrorCounter(std::string_view sInstanceComboName) {
  if (TSupervisorStatistic* item = FindInstance(sInstanceComboName))
    item->IncServerErrorCounter();
}

void TSupervisorStatistics::IncSpamCounter(std::string_view sInstanceComboName) {
  if (TSupervisorStatistic* item = FindInstance(sInstanceComboName))
    item->IncSpamCounter();
}

// Gives 0 both from the item's Check and when the rule has no item, so the result cannot tell
// these apart.
int TSupervisorStatistics::Check(std::string_view sInstanceComboName) {
  if (TSupervisorStatistic* item = FindInstance(sInstanceComboName))
    return item->Check();
  return 0;
}

}  // namespace brevora
