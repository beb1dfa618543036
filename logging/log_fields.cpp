/*
 * Keeps one process-wide list of name/value log fields behind one mutex. ScopedLogField sets a
 * field for its lifetime and puts the earlier state back when it is destroyed. CurrentLogFields
 * returns a copy taken under the lock.
 */
#include "logging/log_fields.h"

#include <algorithm>
#include <mutex>

namespace brevora {

namespace {

std::mutex gFieldsLock;
std::vector<LogField> gFields;

// Linear search by exact name; the caller must already hold gFieldsLock.
std::vector<LogField>::iterator FindField(const std::string& name) {
  return std::find_if(gFields.begin(), gFields.end(),
                      [&name](const LogField& field) { return field.first == name; });
}

}  // namespace

std::vector<LogField> CurrentLogFields() {
  std::lock_guard lock(gFieldsLock);
  return gFields;
}

ScopedLogField::ScopedLogField(std::string_view name, std::string_view value) : fName(name) {
  std::lock_guard lock(gFieldsLock);
  if (const auto found = FindField(fName); found != gFields.end()) {
    fHadValue = true;
    fOldValue = std::exchange(found->second, std::string(value));
  } else {
    gFields.emplace_back(fName, std::string(value));
  }
}

ScopedLogField::~ScopedLogField() {
  std::lock_guard lock(gFieldsLock);
  const auto found = FindField(fName);
  if (found == gFields.end())
    return;
  // Only a constructor that overwrote an existing entry restores the old value; otherwise its own
  // entry is erased.
  if (fHadValue)
    found->second = fOldValue;
  else
    gFields.erase(found);
}

}  // namespace brevora
