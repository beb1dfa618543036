#include "app/settings_command.h"

#include <sysexits.h>

#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "foundation/date_time.h"
#include "foundation/registry.h"
#include "foundation/text_utils.h"

namespace brevora {

namespace {
// The keys the program's values live under, in each root.
constexpr std::string_view kProgramKeys[] = {"Software\\Tolvane\\Brevora",
                                             "SYSTEM\\CurrentControlSet\\Services\\BrevoraSrv"};

constexpr const char* kUsage =
    "Usage:\n"
    "  brevora settings list\n"
    "  brevora settings get <machine|user> <key\\name>\n"
    "  brevora settings set <machine|user> <key\\name> <string|integer|boolean|float|datetime> "
    "<value>\n"
    "Example: brevora settings set user 'Software\\Tolvane\\Brevora\\Test\\TestCity' string "
    "Boston\n";

std::optional<RegistryRoot> ParseRoot(std::string_view word) {
  if (SameTextAscii(word, "machine"))
    return RegistryRoot::LocalMachine;
  if (SameTextAscii(word, "user"))
    return RegistryRoot::CurrentUser;
  return std::nullopt;
}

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
      if (bytes.size() != sizeof(double))
        return std::to_string(bytes.size()) + " bytes";
      double value = 0;
      std::memcpy(&value, bytes.data(), sizeof value);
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

int ListSettings(std::ostream& out) {
  for (RegistryRoot root : {RegistryRoot::LocalMachine, RegistryRoot::CurrentUser}) {
    TRegistry reg(false);
    reg.SetRootKey(root);
    out << "# " << RegistryRootName(root) << " root: " << RegistryFileOf(root) << "\n";
    for (const std::string& key : reg.GetAllKeyPaths()) {
      if (!IsProgramKey(key) || !reg.OpenKeyReadOnly(key))
        continue;
      for (const std::string& name : reg.GetValueNames()) {
        std::string kind;
        const std::string value = DescribeValue(reg, name, kind);
        out << RegistryRootName(root) << "  " << key << "\\" << name << " = " << value << "  ("
            << kind << ")\n";
      }
    }
  }
  return 0;
}

// "Software\Tolvane\Brevora\Test\TestCity" into key and value name.
bool SplitPath(std::string_view path, std::string& key, std::string& name) {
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
  if (!reg.OpenKeyReadOnly(key) || !reg.ValueExists(name)) {
    err << "brevora settings: no value " << key << "\\" << name << " in the "
        << RegistryRootName(root) << " root\n";
    return EX_NOINPUT;
  }
  std::string kind;
  out << DescribeValue(reg, name, kind) << "\n";
  return 0;
}

// Writes one typed value; false with a reason when the value does not fit the
// kind.
bool WriteTyped(TRegistry& reg, const std::string& name, std::string_view kind,
                std::string_view value, std::string& reason) {
  auto storeDouble = [&](double number) {
    std::vector<uint8_t> bytes(sizeof number);
    std::memcpy(bytes.data(), &number, sizeof number);
    reg.WriteBinaryData(name, bytes);
  };
  if (kind == "string") {
    reg.WriteString(name, value);
  } else if (kind == "integer") {
    try {
      size_t used = 0;
      const long long number = std::stoll(std::string(value), &used);
      if (used != value.size() || number < INT32_MIN || number > INT32_MAX)
        throw 0;
      reg.WriteInteger(name, static_cast<int32_t>(number));
    } catch (...) {
      reason = "\"" + std::string(value) + "\" is not a 32-bit integer";
      return false;
    }
  } else if (kind == "boolean") {
    reg.WriteInteger(name, TextToBool(value) ? 1 : 0);
  } else if (kind == "float") {
    try {
      size_t used = 0;
      const double number = std::stod(std::string(value), &used);
      if (used != value.size())
        throw 0;
      storeDouble(number);
    } catch (...) {
      reason = "\"" + std::string(value) + "\" is not a number";
      return false;
    }
  } else if (kind == "datetime") {
    TDateTime moment = 0;
    if (!TryTextToDateTime(value, moment)) {
      reason = "\"" + std::string(value) + "\" is not a date-time (yyyy-mm-dd hh:nn:ss)";
      return false;
    }
    storeDouble(moment);
  } else {
    reason = "unknown kind \"" + std::string(kind) + "\"";
    return false;
  }
  return true;
}

int SetSetting(RegistryRoot root, std::string_view path, std::string_view kind,
               std::string_view value, std::ostream& err) {
  std::string key, name;
  if (!SplitPath(path, key, name)) {
    err << "brevora settings: \"" << path << "\" names no value (write key\\name)\n";
    return EX_USAGE;
  }
  TRegistry reg(true);
  reg.SetRootKey(root);
  if (!reg.OpenKey(key, true)) {
    err << "brevora settings: the " << RegistryRootName(root) << " root cannot be written ("
        << RegistryFileOf(root) << ")\n";
    return EX_NOPERM;
  }
  std::string reason;
  try {
    if (!WriteTyped(reg, name, kind, value, reason)) {
      err << "brevora settings: " << reason << "\n";
      return EX_DATAERR;
    }
  } catch (const RegistryError& error) {
    err << "brevora settings: " << key << "\\" << name << " was not written: " << error.what()
        << "\n";
    return EX_CANTCREAT;
  }
  return 0;
}
}  // namespace

int RunSettingsCommand(const std::vector<std::string_view>& args, std::ostream& out,
                       std::ostream& err) {
  if (args.size() == 1 && args[0] == "list")
    return ListSettings(out);
  if (args.size() == 3 && args[0] == "get") {
    if (const auto root = ParseRoot(args[1]))
      return GetSetting(*root, args[2], out, err);
  }
  if (args.size() == 5 && args[0] == "set") {
    if (const auto root = ParseRoot(args[1]))
      return SetSetting(*root, args[2], args[3], args[4], err);
  }
  err << kUsage;
  return EX_USAGE;
}

std::string_view SettingsCommandUsage() {
  return kUsage;
}

}  // namespace brevora
