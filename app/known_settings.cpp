#include "app/known_settings.h"

#include "foundation/qs_ini.h"
#include "foundation/qs_reg.h"
#include "foundation/registry.h"
#include "foundation/text_utils.h"
#include "process/process_objects.h"

namespace brevora {

namespace {

// Whole-number settings that the workflow run (run limits) and the
// activation service (time-outs) read on their own, with no settings object.
constexpr std::string_view kLimitSettings[] = {
    "AnswerMaxTries",     "AnswerMaxHours",   "AnswerRetryMinutes",
    "RunLockWaitSeconds", "MaxMailSizeMB",    "MaxMimeParts",
    "SoapConnectTimeout", "SoapTotalTimeout", "SoapMaxAnswerKB"};

std::string KindWord(TQSRegKind kind) {
  switch (kind) {
    case TQSRegKind::String:
      return "string";
    case TQSRegKind::Integer:
      return "integer";
    case TQSRegKind::Float:
      return "float";
    case TQSRegKind::Boolean:
      return "boolean";
    case TQSRegKind::DateTime:
      return "datetime";
    case TQSRegKind::StringList:
      return "string list";
  }
  return "string";
}

std::string PlainKey(std::string_view key) {
  std::string normalized = NormalizeRegistryKey(key);
  while (!normalized.empty() && normalized.front() == '\\')
    normalized.erase(0, 1);
  return normalized;
}

void AddAll(const std::vector<TQSReg*>& values, std::vector<KnownSetting>& known) {
  for (const TQSReg* value : values)
    known.push_back({PlainKey(value->sKey), value->sEntry, KindWord(value->ftType)});
}

// "integer" for both whole-number kinds, "float" for both day-count kinds.
std::string_view StoredClass(std::string_view kind) {
  if (kind == "boolean")
    return "integer";
  if (kind == "datetime")
    return "float";
  return kind;
}

}  // namespace

std::vector<KnownSetting> KnownSettings(ProcessObjects& process) {
  std::vector<KnownSetting> known;
  AddAll(process.Ini().AllValues(), known);
  AddAll(process.Log().AllSettings(), known);
  for (std::string_view name : kLimitSettings)
    known.push_back({PlainKey(kMainSettingsKey), std::string(name), "integer"});
  // "require" or "allow plain", read by the FTP upload.
  known.push_back({PlainKey(kMainSettingsKey), "FTPTLS", "string"});
  return known;
}

const KnownSetting* FindKnownSetting(const std::vector<KnownSetting>& known, std::string_view key,
                                     std::string_view name) {
  const std::string plainKey = PlainKey(key);
  for (const KnownSetting& setting : known) {
    if (SameTextAscii(setting.key, plainKey) && SameTextAscii(setting.name, name))
      return &setting;
  }
  return nullptr;
}

bool SameStoredKind(std::string_view first, std::string_view second) {
  return StoredClass(first) == StoredClass(second);
}

}  // namespace brevora
