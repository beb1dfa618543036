/*
 * Implements the "settings" subcommand. "list" reads every value under the program's keys in both
 * registry roots, "get" prints one value as text, and "set" parses a value as a kind and writes
 * it. StoredSettings collects the values once into StoredSetting records, which the text listing,
 * the JSON listing and StoredValueOf's matching against KnownSettings all share. Setting a value
 * runs in a fixed order (SplitPath, ParseTyped, RefusalOf, then WriteTyped), so nothing is written
 * until the path, the value and its kind have all been accepted. Floats and date-times share one
 * stored form, the eight raw bytes of a double, which DescribeValue reads back as "float".
 */
#include "app/settings_command.h"

#include <sysexits.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/known_settings.h"
#include "foundation/date_time.h"
#include "foundation/registry.h"
#include "foundation/text_utils.h"
#include "process/process_objects.h"

namespace brevora {

namespace {
// The keys the program's values live under, in each root.
constexpr std::string_view kProgramKeys[] = {"Software\\Tolvane\\Brevora",
                                             "SYSTEM\\CurrentControlSet\\Services\\BrevoraSrv"};

// Printed to err with EX_USAGE whenever the words match no accepted form, and returned by
// SettingsCommandUsage for --help; the "set" lines describe the refusals that RefusalOf and
// RunSettingsCommand make.
constexpr const char* kUsage =
    "Usage:\n"
    "  brevora settings list [--all] [--json]\n"
    "  brevora settings get <machine|user> <key\\name>\n"
    "  brevora settings set <machine|user> <key\\name> <string|integer|boolean|float|datetime> "
    "<value> [--new]\n"
    "  brevora settings set <machine|user> <key\\name> <value>\n"
    "\"set\" stores only a name the program reads, as the kind it reads it (or as the kind\n"
    "already stored); --new stores a name of your own. Without a kind, a name the\n"
    "program reads is stored as the kind it reads it.\n"
    "\"list\" shows what is stored; --all adds every setting the program reads, with\n"
    "its kind, default and meaning; --json prints one JSON document.\n"
    "Example: brevora settings set user 'Software\\Tolvane\\Brevora\\Test\\TestCity' string "
    "Boston\n";

// Case-insensitive ASCII match of the root word; any other word yields nullopt, which lets
// RunSettingsCommand fall through to the usage text.
std::optional<RegistryRoot> ParseRoot(std::string_view word) {
  if (SameTextAscii(word, "machine"))
    return RegistryRoot::LocalMachine;
  if (SameTextAscii(word, "user"))
    return RegistryRoot::CurrentUser;
  return std::nullopt;
}

// A path belongs to the program when it equals one of kProgramKeys or continues one with a
// backslash, compared without ASCII case: "software\tolvane\brevora\Test" matches the first key,
// while "Software\Tolvane\BrevoraX" fails at the 'X'.
bool IsProgramKey(const std::string& path) {
  for (std::string_view key : kProgramKeys) {
    if (path.size() < key.size() || !SameTextAscii(path.substr(0, key.size()), key))
      continue;
    if (path.size() == key.size() || path[key.size()] == '\\')
      return true;
  }
  return false;
}

// A value as text with its kind: 8-byte values are the doubles that float and
// date-time settings store.
std::string DescribeValue(TRegistry& reg, const std::string& name, std::string& kind) {
  // Reports the kind through the out parameter; a data type outside the three cases returns empty
  // text and leaves kind as the caller set it.
  switch (reg.GetDataType(name)) {
    case RegistryDataType::String:
      kind = "string";
      return reg.ReadString(name);
    case RegistryDataType::Integer:
      kind = "integer";
      return std::to_string(reg.ReadInteger(name));
    case RegistryDataType::Binary: {
      const auto bytes = reg.ReadBinaryData(name);
      kind = "binary";
      // Binary values of any other size are not decoded; only their length is shown, e.g. "3
      // bytes" with kind "binary".
      if (bytes.size() != sizeof(double))
        return std::to_string(bytes.size()) + " bytes";
      double value = 0;
      std::memcpy(&value, bytes.data(), sizeof value);
      // Every 8-byte binary value is reported as "float", so date-time and float settings read
      // back as the same kind, and StoredKind inherits this.
      kind = "float";
      std::string text = std::to_string(value);
      // Day counts of plausible dates are shown as date-times as well.
      if (value > 0 && value < 2958466)
        text += " (" + DateTimeToText(value) + ")";
      return text;
    }
  }
  return {};
}

// One stored value of the program's keys.
struct StoredSetting {
  RegistryRoot root;
  std::string key;
  std::string name;
  std::string value;
  std::string kind;
};

// Walks the machine root first, then the user root, and within each every key path the registry
// reports, keeping only program keys; a key that cannot be opened read-only is skipped silently,
// and each value name under an opened key gives one record.
std::vector<StoredSetting> StoredSettings() {
  std::vector<StoredSetting> stored;
  for (RegistryRoot root : {RegistryRoot::LocalMachine, RegistryRoot::CurrentUser}) {
    TRegistry reg(false);
    reg.SetRootKey(root);
    for (const std::string& key : reg.GetAllKeyPaths()) {
      if (!IsProgramKey(key) || !reg.OpenKeyReadOnly(key))
        continue;
      for (const std::string& name : reg.GetValueNames()) {
        StoredSetting setting{root, key, name, {}, {}};
        setting.value = DescribeValue(reg, name, setting.kind);
        stored.push_back(std::move(setting));
      }
    }
  }
  return stored;
}

// The stored value of a known setting: in its own root first, then in the
// other one (the program falls back to the user's root where it cannot
// write the machine's); nullptr when none is stored.
const StoredSetting* StoredValueOf(const std::vector<StoredSetting>& stored,
                                   const KnownSetting& known) {
  // A match in the known setting's own root returns at once; one in the other root is only
  // remembered, so an own-root match still wins whichever order the records come in.
  const StoredSetting* found = nullptr;
  for (const StoredSetting& setting : stored) {
    if (!SameTextAscii(setting.key, known.key) || !SameTextAscii(setting.name, known.name))
      continue;
    if (RegistryRootName(setting.root) == known.root)
      return &setting;
    found = &setting;
  }
  return found;
}

struct ListOptions {
  bool all = false;
  bool json = false;
};

// Index 0 is the word "list" itself; each later word must be --all or --json (repeats are
// harmless), and any other word makes the command print usage.
std::optional<ListOptions> ParseListOptions(const std::vector<std::string_view>& args) {
  ListOptions options;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--all")
      options.all = true;
    else if (args[i] == "--json")
      options.json = true;
    else
      return std::nullopt;
  }
  return options;
}

void ListSettingsJson(ProcessObjects& process, const ListOptions& options,
                      const std::vector<StoredSetting>& stored, std::ostream& out) {
  // The stored array lists every value found under the program's keys, whether or not the program
  // reads that name.
  nlohmann::ordered_json storedJson = nlohmann::ordered_json::array();
  for (const StoredSetting& setting : stored)
    storedJson.push_back({{"root", RegistryRootName(setting.root)},
                          {"path", setting.key + "\\" + setting.name},
                          {"kind", setting.kind},
                          {"value", setting.value}});
  nlohmann::ordered_json document = {{"stored", storedJson}};
  if (options.all) {
    nlohmann::ordered_json knownJson = nlohmann::ordered_json::array();
    for (const KnownSetting& known : KnownSettings(process)) {
      const StoredSetting* value = StoredValueOf(stored, known);
      knownJson.push_back({{"root", known.root},
                           {"path", known.key + "\\" + known.name},
                           {"kind", known.kind},
                           {"default", known.defaultText},
                           {"stored", value ? nlohmann::ordered_json(value->value) : nullptr},
                           {"meaning", known.meaning}});
    }
    document["known"] = knownJson;
  }
  // Indented by two, with non-ASCII left as is; invalid UTF-8 in registry text is replaced instead
  // of making dump throw.
  out << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

int ListSettings(ProcessObjects& process, const ListOptions& options, std::ostream& out) {
  // Read once and shared by both output formats and by every StoredValueOf lookup.
  const std::vector<StoredSetting> stored = StoredSettings();
  if (options.json) {
    ListSettingsJson(process, options, stored, out);
    return 0;
  }
  for (RegistryRoot root : {RegistryRoot::LocalMachine, RegistryRoot::CurrentUser}) {
    // Each root gets a header line naming its backing file even when it holds no values; the
    // stored list is scanned once per root to keep each root's values together.
    out << "# " << RegistryRootName(root) << " root: " << RegistryFileOf(root) << "\n";
    for (const StoredSetting& setting : stored) {
      if (setting.root == root)
        out << RegistryRootName(root) << "  " << setting.key << "\\" << setting.name << " = "
            << setting.value << "  (" << setting.kind << ")\n";
    }
  }
  // Without --all only the stored values are shown; every listing path returns 0.
  if (!options.all)
    return 0;
  out << "# the settings the program reads: ROOT  PATH  KIND  default DEFAULT  [stored VALUE]"
         "  MEANING\n";
  for (const KnownSetting& known : KnownSettings(process)) {
    const StoredSetting* value = StoredValueOf(stored, known);
    out << known.root << "  " << known.key << "\\" << known.name << "  " << known.kind
        << "  default " << (known.defaultText.empty() ? "(empty)" : known.defaultText);
    if (value)
      out << "  stored " << value->value;
    if (!known.meaning.empty())
      out << "  " << known.meaning;
    out << "\n";
  }
  return 0;
}

// "Software\Tolvane\Brevora\Test\TestCity" into key and value name.
bool SplitPath(std::string_view path, std::string& key, std::string& name) {
  // The path is normalized, then split at its last backslash; no backslash or a trailing one means
  // no value name. Example: "Software\Tolvane\Brevora\Test\TestCity" gives key
  // "Software\Tolvane\Brevora\Test" and name "TestCity", while "TestCity" alone fails.
  const std::string normalized = NormalizeRegistryKey(path);
  const size_t last = normalized.rfind('\\');
  if (last == std::string::npos || last + 1 == normalized.size())
    return false;
  key = normalized.substr(0, last);
  name = normalized.substr(last + 1);
  return true;
}

int GetSetting(RegistryRoot root, std::string_view path, std::ostream& out, std::ostream& err) {
  std::string key, name;
  if (!SplitPath(path, key, name)) {
    err << "brevora settings: \"" << path << "\" names no value (write key\\name)\n";
    return EX_USAGE;
  }
  TRegistry reg(false);
  reg.SetRootKey(root);
  // A missing key and a missing value both give EX_NOINPUT; on success only the value's text is
  // printed and its kind is discarded.
  if (!reg.OpenKeyReadOnly(key) || !reg.ValueExists(name)) {
    err << "brevora settings: no value " << key << "\\" << name << " in the "
        << RegistryRootName(root) << " root\n";
    return EX_NOINPUT;
  }
  std::string kind;
  out << DescribeValue(reg, name, kind) << "\n";
  return 0;
}

// A yes or no in the words the program's own boolean reading knows; nullopt
// for anything else ("maybe" is refused, not stored as no).
std::optional<bool> ReadBoolean(std::string_view text) {
  // True words are decided by TextToBool; false words are compared only after TrimControlAndBlank
  // and LowerAscii, so " OFF " reads as false and "maybe" as neither.
  static constexpr std::string_view kFalseWords[] = {"nein", "n", "no", "false", "off", "0"};
  if (TextToBool(text))
    return true;
  const std::string word = LowerAscii(TrimControlAndBlank(text));
  for (std::string_view falseWord : kFalseWords) {
    if (word == falseWord)
      return false;
  }
  return std::nullopt;
}

// A value parsed as its kind: text, a whole number, or a day count.
using TypedValue = std::variant<std::string, int32_t, double>;

// The value as the kind reads it; nullopt with a reason when it does not fit.
std::optional<TypedValue> ParseTyped(std::string_view kind, std::string_view value,
                                     std::string& reason) {
  const std::string text(value);
  if (kind == "string")
    return TypedValue(text);
  // stoll must consume the whole text and the result must fit 32 bits: "12abc" stops after 2
  // characters and "3000000000" exceeds INT32_MAX, so both are refused; exceptions from stoll fall
  // into the same refusal.
  if (kind == "integer") {
    try {
      size_t used = 0;
      const long long number = std::stoll(text, &used);
      if (used == text.size() && number >= INT32_MIN && number <= INT32_MAX)
        return TypedValue(static_cast<int32_t>(number));
    } catch (const std::exception&) {
    }
    reason = "\"" + text + "\" is not a 32-bit integer";
    return std::nullopt;
  }
  // Booleans are stored as the integers 1 and 0, not as a kind of their own.
  if (kind == "boolean") {
    if (const std::optional<bool> flag = ReadBoolean(value))
      return TypedValue(static_cast<int32_t>(*flag ? 1 : 0));
    reason = "\"" + text + "\" is not a boolean (yes/no, true/false, on/off, 1/0)";
    return std::nullopt;
  }
  // The same whole-text rule as for integers applies: "1.5" is accepted, "1.5x" is not.
  if (kind == "float") {
    try {
      size_t used = 0;
      const double number = std::stod(text, &used);
      if (used == text.size())
        return TypedValue(number);
    } catch (const std::exception&) {
    }
    reason = "\"" + text + "\" is not a number";
    return std::nullopt;
  }
  // A date-time becomes its day count as a double and is written exactly like a float.
  if (kind == "datetime") {
    TDateTime moment = 0;
    if (TryTextToDateTime(value, moment))
      return TypedValue(static_cast<double>(moment));
    reason = "\"" + text + "\" is not a date-time (yyyy-mm-dd hh:nn:ss)";
    return std::nullopt;
  }
  // Any kind word not listed above ends here; SetSetting reports the reason with EX_DATAERR.
  reason = "unknown kind \"" + std::string(kind) + "\"";
  return std::nullopt;
}

// The variant's alternative picks the registry type; a double is written as its 8 raw bytes, which
// DescribeValue copies back into a double.
void WriteTyped(TRegistry& reg, const std::string& name, const TypedValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) {
    reg.WriteString(name, *text);
  } else if (const auto* number = std::get_if<int32_t>(&value)) {
    reg.WriteInteger(name, *number);
  } else {
    const double dayCount = std::get<double>(value);
    std::vector<uint8_t> bytes(sizeof dayCount);
    std::memcpy(bytes.data(), &dayCount, sizeof dayCount);
    reg.WriteBinaryData(name, bytes);
  }
}

// The kind of the value stored under the name, as "settings set" names kinds
// ("float" for any day count); empty when nothing is stored.
std::string StoredKind(RegistryRoot root, const std::string& key, const std::string& name) {
  // Read-only access; a missing key or value yields empty text, meaning nothing is stored.
  TRegistry reg(false);
  reg.SetRootKey(root);
  if (!reg.OpenKeyReadOnly(key) || !reg.ValueExists(name))
    return {};
  std::string kind;
  DescribeValue(reg, name, kind);
  return kind;
}

// Why the value must not be stored under that name with that kind; empty
// when it may. A name the program does not read needs --new (newName).
std::string RefusalOf(RegistryRoot root, const std::string& key, const std::string& name,
                      std::string_view kind, bool newName, const std::vector<KnownSetting>& known,
                      int& exitCode) {
  // The checks run in a fixed precedence: an existing stored value's kind wins, then the kind the
  // program reads, and only a name that is neither stored nor known needs --new. Example: an
  // unknown name already stored as string may be rewritten as string without --new, but not as
  // integer.
  const std::string stored = StoredKind(root, key, name);
  const KnownSetting* setting = FindKnownSetting(known, key, name);
  // EX_DATAERR covers both kind conflicts; only the unknown-name case changes it to EX_NOINPUT.
  exitCode = EX_DATAERR;
  if (!stored.empty() && !SameStoredKind(stored, kind))
    return key + "\\" + name + " is stored as " + stored + ", not " + std::string(kind);
  if (stored.empty() && setting && !SameStoredKind(setting->kind, kind))
    return key + "\\" + name + " is read as " + setting->kind + ", not " + std::string(kind);
  if (stored.empty() && !setting && !newName) {
    exitCode = EX_NOINPUT;
    return "the program reads no setting " + key + "\\" + name +
           " (check the spelling; --new stores a name of your own)";
  }
  return {};
}

int SetSetting(RegistryRoot root, std::string_view path, std::string_view kind,
               std::string_view value, bool newName, const std::vector<KnownSetting>& known,
               std::ostream& err) {
  std::string key, name;
  if (!SplitPath(path, key, name)) {
    err << "brevora settings: \"" << path << "\" names no value (write key\\name)\n";
    return EX_USAGE;
  }
  std::string reason;
  // The value is parsed before any registry access, so a malformed value is reported even for a
  // name that would also be refused.
  const std::optional<TypedValue> typed = ParseTyped(kind, value, reason);
  if (!typed) {
    err << "brevora settings: " << reason << "; nothing was stored\n";
    return EX_DATAERR;
  }
  int refusedCode = 0;
  if (const std::string refusal = RefusalOf(root, key, name, kind, newName, known, refusedCode);
      !refusal.empty()) {
    err << "brevora settings: " << refusal << "; nothing was stored\n";
    return refusedCode;
  }
  // Only after every check passes is the key opened for writing, created if absent; if it cannot
  // be opened, the root is reported as unwritable, naming its file, with EX_NOPERM.
  TRegistry reg(true);
  reg.SetRootKey(root);
  if (!reg.OpenKey(key, true)) {
    err << "brevora settings: the " << RegistryRootName(root) << " root cannot be written ("
        << RegistryFileOf(root) << ")\n";
    return EX_NOPERM;
  }
  // A RegistryError thrown while writing becomes EX_CANTCREAT with the error's text.
  try {
    WriteTyped(reg, name, *typed);
  } catch (const RegistryError& error) {
    err << "brevora settings: " << key << "\\" << name << " was not written: " << error.what()
        << "\n";
    return EX_CANTCREAT;
  }
  return 0;
}
}  // namespace

int RunSettingsCommand(ProcessObjects& process, const std::vector<std::string_view>& args,
                       std::ostream& out, std::ostream& err) {
  // Dispatch goes by the first word and the word count; any shape that matches no branch falls
  // through to the usage text with EX_USAGE.
  if (!args.empty() && args[0] == "list") {
    if (const std::optional<ListOptions> options = ParseListOptions(args))
      return ListSettings(process, *options, out);
    err << kUsage;
    return EX_USAGE;
  }
  // A "get" with an unknown root word falls through the later checks and ends in the usage text.
  if (args.size() == 3 && args[0] == "get") {
    if (const auto root = ParseRoot(args[1]))
      return GetSetting(*root, args[2], out, err);
  }
  // "set ROOT PATH VALUE": the kind is the one the program reads the name as.
  if (args.size() == 4 && args[0] == "set") {
    if (const auto root = ParseRoot(args[1])) {
      // The four-word form takes its kind from the setting the program reads, so it never stores
      // an unknown name; newName is passed as false.
      const std::vector<KnownSetting> known = KnownSettings(process);
      std::string key, name;
      const KnownSetting* setting =
          SplitPath(args[2], key, name) ? FindKnownSetting(known, key, name) : nullptr;
      if (!setting) {
        err << "brevora settings: the program reads no setting \"" << args[2]
            << "\" (check the spelling; name its kind and add --new to store a name of "
               "your own); nothing was stored\n";
        return EX_NOINPUT;
      }
      return SetSetting(*root, args[2], setting->kind, args[3], false, known, err);
    }
  }
  // Six words count only when the last is --new; five words name an explicit kind without --new,
  // so RefusalOf refuses an unknown name there.
  const bool newName = args.size() == 6 && args[5] == "--new";
  if ((args.size() == 5 || newName) && args[0] == "set") {
    if (const auto root = ParseRoot(args[1]))
      return SetSetting(*root, args[2], args[3], args[4], newName, KnownSettings(process), err);
  }
  err << kUsage;
  return EX_USAGE;
}

// The same text the command prints on a usage error.
std::string_view SettingsCommandUsage() {
  return kUsage;
}

}  // namespace brevora
