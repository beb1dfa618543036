/*
 * Builds the list of known settings as KnownSetting rows: key, name, kind, root, default text and
 * meaning. The values declared by the ini and log objects come first. They are followed by
 * settings under the main settings key, whose defaults come from RunLimits, SoapHttpSettings and
 * fixed values. FindKnownSetting looks up a key and name in that list with the same key
 * normalization and ASCII case-insensitive comparison. SameStoredKind tells whether two kind words
 * are stored the same way.
 */
#include "app/known_settings.h"

#include "app/relay_workers.h"
#include "foundation/date_time.h"
#include "foundation/qs_ini.h"
#include "foundation/qs_reg.h"
#include "foundation/registry.h"
#include "foundation/text_utils.h"
#include "process/process_objects.h"
#include "service/soap_transport.h"
#include "workflow/configuration_upload.h"
#include "workflow/relay_metrics.h"
#include "workflow/run_limits.h"

namespace brevora {

namespace {

// The return after the switch covers a value outside the listed kinds.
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

// Every backslash left at the front by NormalizeRegistryKey is removed, so both the rows and the
// lookups use keys without a leading one.
std::string PlainKey(std::string_view key) {
  std::string normalized = NormalizeRegistryKey(key);
  while (!normalized.empty() && normalized.front() == '\\')
    normalized.erase(0, 1);
  return normalized;
}

// What the settings an operator changes most are for; the test request's
// values ("Test...") are said once, by their key.
struct Meaning {
  std::string_view name;
  std::string_view text;
};
// Matched by name alone, ignoring the key and ASCII case; the first matching entry wins.
constexpr Meaning kMeanings[] = {
    {"AnswerMaxTries", "tries to send an answer that waits in the spool, then quarantine"},
    {"AnswerMaxHours", "hours an answer may wait in the spool, then quarantine"},
    {"AnswerRetryMinutes", "the first pause before an answer is tried again, in minutes"},
    {"RunLockWaitSeconds", "how long a run waits for another run of the same rule"},
    {"MaxMailSizeMB", "a larger mail goes to the quarantine unread"},
    {"MaxMimeParts", "a mail with more MIME parts goes to the quarantine"},
    {"SoapConnectTimeout", "seconds to connect to the activation service"},
    {"SoapTotalTimeout", "seconds for one whole activation service call"},
    {"SoapMaxAnswerKB", "the largest activation service answer read, in KB"},
    {"FTPTLS", "\"require\": no upload without TLS; \"allow plain\": plain FTP when refused"},
    {"RelayWorkers", "rules the relay runs side by side; 0: 4 per core, at most 64"},
    {"RelayWorkersPerHost", "of those at most this many against one mail server; 0: no limit"},
    {"RelayMetricsFile",
     "where the relay writes its figures (empty: relay.prom in the configuration folder)"},
    {"TLSCAFile", "a CA bundle for the servers' certificates (empty: the system's)"},
    {"MaxErrorsReadingMails", "failed mailbox reads in a row that end a run"},
    {"ConfigCheckInSeconds", "how often the rule and manager files are looked at for changes"},
    {"DebugMode", "1 shows the window's debug pages"},
    {"LoggingEnabled", "1 writes the log file"},
    {"LogPath", "the log folder (empty: worked out on each start)"},
};

// A name found in kMeanings wins over the test-key rule. Otherwise any name under a key ending in
// "\Test" (a case-sensitive test) gets the test-request text, and every other setting gets an
// empty meaning.
std::string MeaningOf(const std::string& key, const std::string& name) {
  for (const Meaning& meaning : kMeanings) {
    if (SameTextAscii(meaning.name, name))
      return std::string(meaning.text);
  }
  if (key.ends_with("\\Test"))
    return "a value of the synthetic test request";
  return {};
}

// A float default prints through std::to_string with six decimals, so 1.5 reads "1.500000". A
// datetime uses the same dDefValue through DateTimeToText. List items are joined with ";".
std::string DefaultText(const TQSReg& value) {
  switch (value.ftType) {
    case TQSRegKind::String:
      return value.sDefValue;
    case TQSRegKind::Integer:
      return std::to_string(value.iDefValue);
    case TQSRegKind::Boolean:
      return value.bDefValue ? "true" : "false";
    case TQSRegKind::Float:
      return std::to_string(value.dDefValue);
    case TQSRegKind::DateTime:
      return DateTimeToText(value.dDefValue);
    case TQSRegKind::StringList: {
      std::string text;
      for (const std::string& item : value.slDefValue)
        text += (text.empty() ? "" : ";") + item;
      return text;
    }
  }
  return {};
}

// The root is "machine" for LocalMachine and "user" for every other root.
void AddAll(const std::vector<TQSReg*>& values, std::vector<KnownSetting>& known) {
  for (const TQSReg* value : values) {
    const std::string key = PlainKey(value->sKey);
    known.push_back({key, value->sEntry, KindWord(value->ftType),
                     value->hkRoot == RegistryRoot::LocalMachine ? "machine" : "user",
                     DefaultText(*value), MeaningOf(key, value->sEntry)});
  }
}

// The whole-number settings the run and the service read, with their defaults.
std::vector<std::pair<std::string_view, int>> LimitDefaults() {
  // Default-constructed objects supply the defaults, so this list follows their initializers.
  // SoapMaxAnswerKB is the byte limit divided by 1024 and rounded down, so 1500 bytes would show
  // as 1.
  const RunLimits limits;
  const SoapHttpSettings soap;
  return {{"AnswerMaxTries", limits.answerMaxTries},
          {"AnswerMaxHours", limits.answerMaxHours},
          {"AnswerRetryMinutes", limits.answerRetryMinutes},
          {"RunLockWaitSeconds", limits.runLockWaitSeconds},
          {"MaxMailSizeMB", limits.maxMailSizeMB},
          {"MaxMimeParts", limits.maxMimeParts},
          {"SoapConnectTimeout", soap.connectTimeoutSeconds},
          {"SoapTotalTimeout", soap.totalTimeoutSeconds},
          {"SoapMaxAnswerKB", static_cast<int>(soap.maxAnswerBytes / 1024)}};
}

// "integer" for both whole-number kinds, "float" for both day-count kinds.
std::string_view StoredClass(std::string_view kind) {
  // A boolean is stored as an integer and a datetime as a float, so SameStoredKind("boolean",
  // "integer") is true. Every other kind compares as written.
  if (kind == "boolean")
    return "integer";
  if (kind == "datetime")
    return "float";
  return kind;
}

}  // namespace

std::vector<KnownSetting> KnownSettings(ProcessObjects& process) {
  std::vector<KnownSetting> known;
  // Rows are added in order: ini values, log settings, run and service limits, the two worker
  // counts with default "0", the metrics file, then the FTP TLS mode. If a name appears twice,
  // FindKnownSetting returns the earlier row.
  AddAll(process.Ini().AllValues(), known);
  AddAll(process.Log().AllSettings(), known);
  const std::string mainKey = PlainKey(kMainSettingsKey);
  for (const auto& [name, value] : LimitDefaults())
    known.push_back({mainKey, std::string(name), "integer", "machine", std::to_string(value),
                     MeaningOf(mainKey, std::string(name))});
  for (const std::string_view name : {kRelayWorkersSetting, kRelayWorkersPerHostSetting})
    known.push_back({mainKey, std::string(name), "integer", "machine", "0",
                     MeaningOf(mainKey, std::string(name))});
  known.push_back({mainKey, std::string(kRelayMetricsFileSetting), "string", "machine", "",
                   MeaningOf(mainKey, std::string(kRelayMetricsFileSetting))});
  known.push_back({mainKey, std::string(kFtpTlsSettingName), "string", "machine",
                   std::string(kFtpTlsRequire),
                   MeaningOf(mainKey, std::string(kFtpTlsSettingName))});
  return known;
}

const KnownSetting* FindKnownSetting(const std::vector<KnownSetting>& known, std::string_view key,
                                     std::string_view name) {
  // The key is normalized like the rows' keys; the name is compared as given, ignoring ASCII case.
  // The search is linear and returns nullptr when nothing matches.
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
