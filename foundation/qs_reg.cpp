/*
 * TQSReg caches one typed value of the hierarchical settings store, named by a root, a key and an
 * entry. A getter checks the kind and lets CheckReading refresh the cache once the read interval
 * has passed; a setter changes the cache and writes at once when bWriteAtOnce is set. Reads try
 * the own root and may fall back to the machine root, while writes use only the own root unless
 * WriteWithFallback moves them to the user root. Each call works on the caller's TRegistry or on a
 * temporary one.
 */
#include "foundation/qs_reg.h"

#include <cmath>
#include <cstring>
#include <optional>

namespace brevora {

namespace {
// The double is stored as its 8 raw bytes in the machine's byte order. BytesToDouble throws
// RegistryError for any other length, and ReadValue turns that into the default.
std::vector<uint8_t> DoubleToBytes(double value) {
  std::vector<uint8_t> bytes(sizeof value);
  std::memcpy(bytes.data(), &value, sizeof value);
  return bytes;
}

double BytesToDouble(const std::vector<uint8_t>& bytes) {
  double value = 0;
  if (bytes.size() != sizeof value)
    throw RegistryError("settings store: not an 8-byte value");
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

// Uses the given store object, or one of its own for the duration of a call.
class StoreAccess {
 public:
  // Without a given store, a temporary TRegistry lives in fOwn until the calling method ends, and
  // fReg points into it.
  StoreAccess(TRegistry* given, bool writeAccess) {
    if (!given)
      fOwn.emplace(writeAccess);
    fReg = given ? given : &*fOwn;
  }
  TRegistry& operator*() { return *fReg; }
  TRegistry* operator->() { return fReg; }

 private:
  std::optional<TRegistry> fOwn;
  TRegistry* fReg;
};
}  // namespace

TQSReg::TQSReg(std::string_view key, std::string_view entry, TQSRegKind kind, RegistryRoot root,
               int readInterval)
    : hkRoot(root), sKey(key), sEntry(entry), ftType(kind), lReadInterval(readInterval) {}

// Each factory sets the cache and the default together, so a getter returns the default until a
// read finds the entry.
TQSReg TQSReg::String(std::string_view key, std::string_view entry, std::string_view def,
                      RegistryRoot root, int readInterval) {
  TQSReg reg(key, entry, TQSRegKind::String, root, readInterval);
  reg.sValue = reg.sDefValue = def;
  return reg;
}

TQSReg TQSReg::Integer(std::string_view key, std::string_view entry, int32_t def, RegistryRoot root,
                       int readInterval) {
  TQSReg reg(key, entry, TQSRegKind::Integer, root, readInterval);
  reg.iValue = reg.iDefValue = def;
  return reg;
}

TQSReg TQSReg::Float(std::string_view key, std::string_view entry, double def, RegistryRoot root,
                     int readInterval) {
  TQSReg reg(key, entry, TQSRegKind::Float, root, readInterval);
  reg.dValue = reg.dDefValue = def;
  return reg;
}

TQSReg TQSReg::Boolean(std::string_view key, std::string_view entry, bool def, RegistryRoot root,
                       int readInterval) {
  TQSReg reg(key, entry, TQSRegKind::Boolean, root, readInterval);
  reg.bValue = reg.bDefValue = def;
  return reg;
}

TQSReg TQSReg::DateTime(std::string_view key, std::string_view entry, TDateTime def,
                        RegistryRoot root, int readInterval) {
  TQSReg reg(key, entry, TQSRegKind::DateTime, root, readInterval);
  reg.dValue = reg.dDefValue = def;
  return reg;
}

TQSReg TQSReg::StringList(std::string_view key, std::string_view entry, const TextList& def,
                          RegistryRoot root, int readInterval) {
  TQSReg reg(key, entry, TQSRegKind::StringList, root, readInterval);
  reg.slValue = reg.slDefValue = def;
  return reg;
}

// ------------------------------------------------------------ typed access

void TQSReg::RequireKind(TQSRegKind kind, const char* kindName) const {
  // A getter or setter of the wrong kind throws before the cache or the store is touched;
  // GetAsInteger on a String value is one example.
  if (ftType != kind)
    throw TQSRegKindError("Reg-Value " + sEntry + " is no " + kindName + ".");
}

// Float and DateTime share dValue and the same stored form, so the accessors of either kind accept
// both.
void TQSReg::RequireFloatKind(const char* kindName) const {
  if (ftType != TQSRegKind::Float && ftType != TQSRegKind::DateTime)
    throw TQSRegKindError("Reg-Value " + sEntry + " is no " + kindName + ".");
}

std::string TQSReg::GetAsString() {
  RequireKind(TQSRegKind::String, "String");
  CheckReading();
  return sValue;
}

int32_t TQSReg::GetAsInteger() {
  RequireKind(TQSRegKind::Integer, "Integer");
  CheckReading();
  return iValue;
}

double TQSReg::GetAsFloat() {
  RequireFloatKind("Float");
  CheckReading();
  return dValue;
}

bool TQSReg::GetAsBoolean() {
  RequireKind(TQSRegKind::Boolean, "Boolean");
  CheckReading();
  return bValue;
}

TDateTime TQSReg::GetAsDateTime() {
  RequireFloatKind("DateTime");
  CheckReading();
  return dValue;
}

// The getter hands out a reference to the cache: edits through it write nothing until
// SetAsStringlist or Write, and a later re-read replaces them.
TextList& TQSReg::GetAsStringlist() {
  RequireKind(TQSRegKind::StringList, "Stringlist");
  CheckReading();
  return slValue;
}

void TQSReg::SetAsString(std::string_view value) {
  RequireKind(TQSRegKind::String, "String");
  // The cache changes first, so it keeps the new value even when nothing is written to the store.
  sValue = value;
  CheckWriting();
}

void TQSReg::SetAsInteger(int32_t value) {
  RequireKind(TQSRegKind::Integer, "Integer");
  iValue = value;
  CheckWriting();
}

void TQSReg::SetAsFloat(double value) {
  RequireFloatKind("Float");
  dValue = value;
  CheckWriting();
}

void TQSReg::SetAsBoolean(bool value) {
  RequireKind(TQSRegKind::Boolean, "Boolean");
  bValue = value;
  CheckWriting();
}

void TQSReg::SetAsDateTime(TDateTime value) {
  RequireFloatKind("DateTime");
  dValue = value;
  CheckWriting();
}

void TQSReg::SetAsStringlist(const TextList& value) {
  RequireKind(TQSRegKind::StringList, "Stringlist");
  slValue = value;
  CheckWriting();
}

// ------------------------------------------------------------ policies

void TQSReg::CheckReading() {
  if (!bIsInRegistry)
    return;
  // A value never read (dtLastRead 0), or one with interval 0, reads on every get. A negative
  // interval reads once and then serves only the cache.
  bool due = dtLastRead == 0 || lReadInterval == 0;
  if (!due && lReadInterval > 0) {
    // The distance counts, not its direction: a clock set back (or the hour
    // repeated when summer time ends) must not leave the value unread until
    // the clock has caught up again.
    const double elapsedSeconds = std::fabs(NowDateTime() - dtLastRead) * 86400.0;
    // Time is counted in days, hence the factor 86400. The epsilon keeps a rounding error from
    // missing the interval: 59.9999999 s against 60 gives floor(60.0000009) = 60, so the value is
    // due.
    due = std::floor(elapsedSeconds + 1e-6) >= lReadInterval;
  }
  if (due)
    Read(nullptr);
}

void TQSReg::CheckWriting() {
  // Values that are not write-at-once wait for IniAction mode 2 or an explicit Write.
  if (bIsInRegistry && bWriteAtOnce)
    Write(nullptr);
}

void TQSReg::SetDefault() {
  sValue = sDefValue;
  iValue = iDefValue;
  dValue = dDefValue;
  bValue = bDefValue;
  slValue = slDefValue;
}

std::string TQSReg::ListEntryName(int index) const {
  // For entry "Paths", indexes 0, 1 and 2 give "Paths", "Paths_1" and "Paths_2".
  return index == 0 ? sEntry : sEntry + "_" + std::to_string(index);
}

// ------------------------------------------------------------ reading

bool TQSReg::ReadValue(TRegistry& reg) {
  // A missing entry still stamps dtLastRead, so the store is not asked again before the interval
  // passes, and the cache keeps what it held.
  if (!reg.ValueExists(sEntry)) {
    dtLastRead = NowDateTime();
    return false;
  }
  try {
    switch (ftType) {
      case TQSRegKind::String:
        sValue = reg.ReadString(sEntry);
        break;
      case TQSRegKind::Integer:
        iValue = reg.ReadInteger(sEntry);
        break;
      case TQSRegKind::Boolean:
        // Any non-zero stored integer reads as true; WriteValue stores 1 or 0.
        bValue = reg.ReadInteger(sEntry) != 0;
        break;
      case TQSRegKind::Float:
      case TQSRegKind::DateTime:
        dValue = BytesToDouble(reg.ReadBinaryData(sEntry));
        break;
      case TQSRegKind::StringList: {
        TextList entries;
        // The list ends at the first missing name: with Paths and Paths_2 present but no Paths_1,
        // only Paths is read.
        for (int i = 0; reg.ValueExists(ListEntryName(i)); ++i)
          entries.push_back(reg.ReadString(ListEntryName(i)));
        slValue = std::move(entries);
        break;
      }
    }
  } catch (const RegistryError&) {
    // A value of the wrong stored kind: the default stands, and the failed
    // read does not count as a read.
    SetDefault();
    return false;
  }
  dtLastRead = NowDateTime();
  return true;
}

// One try under a root; false when the key could not be opened (the cached
// value then stays as it was).
bool TQSReg::TryRoot(TRegistry& reg, RegistryRoot root, bool& found) {
  // A store object that already sits on this root and key is not reopened.
  const bool positioned = reg.RootKey() == root && reg.IsCurrentKey(sKey);
  reg.SetRootKey(root);
  if (!positioned && !reg.OpenKeyReadOnly(sKey))
    return false;
  found = ReadValue(reg);
  return true;
}

bool TQSReg::Read(TRegistry* given) {
  if (!bIsInRegistry)
    return false;
  StoreAccess reg(given, false);
  bool found = false;
  // A value present under both roots is read from its own root. The machine root is tried only
  // when that read found nothing and bCheckAlsoHKLM is set.
  TryRoot(*reg, hkRoot, found);
  if (!found && hkRoot != RegistryRoot::LocalMachine && bCheckAlsoHKLM)
    TryRoot(*reg, RegistryRoot::LocalMachine, found);
  return found;
}

bool TQSReg::ExistsUnder(TRegistry& reg, RegistryRoot root) {
  const bool positioned = reg.RootKey() == root && reg.IsCurrentKey(sKey);
  reg.SetRootKey(root);
  if (!positioned && !reg.OpenKeyReadOnly(sKey))
    return false;
  return reg.ValueExists(sEntry);
}

bool TQSReg::Exists(TRegistry* given) {
  if (!bIsInRegistry)
    return false;
  StoreAccess reg(given, false);
  // Uses the same root order as Read, but reads nothing and leaves dtLastRead as it was.
  if (ExistsUnder(*reg, hkRoot))
    return true;
  return hkRoot != RegistryRoot::LocalMachine && bCheckAlsoHKLM &&
         ExistsUnder(*reg, RegistryRoot::LocalMachine);
}

// ------------------------------------------------------------ writing

void TQSReg::WriteValue(TRegistry& reg) {
  switch (ftType) {
    case TQSRegKind::String:
      reg.WriteString(sEntry, sValue);
      break;
    case TQSRegKind::Integer:
      reg.WriteInteger(sEntry, iValue);
      break;
    case TQSRegKind::Boolean:
      reg.WriteInteger(sEntry, bValue ? 1 : 0);
      break;
    case TQSRegKind::Float:
    case TQSRegKind::DateTime:
      reg.WriteBinaryData(sEntry, DoubleToBytes(dValue));
      break;
    case TQSRegKind::StringList: {
      // Shrinking a list from three items to one writes Paths, then deletes Paths_1 and Paths_2.
      const int count = static_cast<int>(slValue.size());
      for (int i = 0; i < count; ++i)
        reg.WriteString(ListEntryName(i), slValue[static_cast<size_t>(i)]);
      // Names left over from a longer list go, up to the first gap.
      for (int i = count; reg.ValueExists(ListEntryName(i)); ++i)
        reg.DeleteValue(ListEntryName(i));
      break;
    }
  }
}

bool TQSReg::Write(TRegistry* given) {
  if (bReadOnly || !bIsInRegistry)
    return false;
  try {
    StoreAccess reg(given, true);
    // Unlike Read, Write has no machine-root fallback. OpenKey with true creates the key when it
    // is missing.
    const bool positioned = reg->RootKey() == hkRoot && reg->IsCurrentKey(sKey);
    reg->SetRootKey(hkRoot);
    if (!positioned && !reg->OpenKey(sKey, true))
      return false;
    WriteValue(*reg);
    return true;
  } catch (const RegistryError&) {
    return false;
  }
}

bool TQSReg::WriteWithFallback(TRegistry* reg, bool& bTryHKLM) {
  const RegistryRoot ownRoot = hkRoot;
  bool written = false;
  // bTryHKLM is shared by the caller across values. Once a machine-root write fails and the
  // user-root write succeeds, it turns false, and later values go straight to the user root.
  if (hkRoot == RegistryRoot::LocalMachine && !bTryHKLM) {
    hkRoot = RegistryRoot::CurrentUser;
    written = Write(reg);
  } else {
    written = Write(reg);
    if (!written && hkRoot == RegistryRoot::LocalMachine) {
      hkRoot = RegistryRoot::CurrentUser;
      written = Write(reg);
      if (written)
        bTryHKLM = false;
    }
  }
  // hkRoot was switched only for these writes, so the value's own root is restored.
  hkRoot = ownRoot;
  return written;
}

bool TQSReg::Delete(TRegistry* given) {
  if (bReadOnly || !bIsInRegistry)
    return false;
  try {
    StoreAccess reg(given, true);
    reg->SetRootKey(hkRoot);
    // OpenKey with false does not create the key, so a missing key or entry gives false and leaves
    // the store unchanged.
    if (!reg->OpenKey(sKey, false) || !reg->ValueExists(sEntry))
      return false;
    return reg->DeleteValue(sEntry);
  } catch (const RegistryError&) {
    return false;
  }
}

bool TQSReg::IsPathWritable(TRegistry* given) {
  if (bReadOnly || !bIsInRegistry)
    return false;
  try {
    // Exists is asked before OpenKey with creation, so it reports the state before this check.
    const bool existed = Exists(given);
    StoreAccess reg(given, true);
    reg->SetRootKey(hkRoot);
    const bool writable = reg->OpenKey(sKey, true);
    if (writable && !existed)
      Delete(&*reg);
    return writable;
  } catch (const RegistryError&) {
    return false;
  }
}

bool TQSReg::IniAction(int iActionType, TRegistry* reg) {
  if (!bIsInRegistry)
    return true;
  switch (iActionType) {
    // Mode 0 reads and then writes the cache back, so an entry that was not found gets stored with
    // the cached value.
    case 0:
      Read(reg);
      Write(reg);
      break;
    case 1:
      Read(reg);
      break;
    // Write-at-once values were already written by each set, so mode 2 skips them.
    case 2:
      if (!bWriteAtOnce)
        Write(reg);
      break;
    // Mode 3 resets through the setters, so a write-at-once value is written there and again by
    // the Write that follows.
    case 3:
      switch (ftType) {
        case TQSRegKind::String:
          SetAsString(sDefValue);
          break;
        case TQSRegKind::Integer:
          SetAsInteger(iDefValue);
          break;
        case TQSRegKind::Float:
          SetAsFloat(dDefValue);
          break;
        case TQSRegKind::DateTime:
          SetAsDateTime(dDefValue);
          break;
        case TQSRegKind::Boolean:
          SetAsBoolean(bDefValue);
          break;
        case TQSRegKind::StringList:
          SetAsStringlist(slDefValue);
          break;
      }
      Write(reg);
      break;
    default:
      break;
  }
  return true;
}

std::string TQSReg::ValueAsText() {
  // Goes through the getters, so a listing may trigger a re-read. Float uses std::to_string's six
  // decimals, so 1.5 gives "1.500000".
  switch (ftType) {
    case TQSRegKind::String:
      return GetAsString();
    case TQSRegKind::Integer:
      return std::to_string(GetAsInteger());
    case TQSRegKind::Boolean:
      return BoolToText(GetAsBoolean());
    case TQSRegKind::Float:
      return std::to_string(GetAsFloat());
    case TQSRegKind::DateTime:
      return DateTimeToText(GetAsDateTime());
    case TQSRegKind::StringList:
      return JoinText(";", GetAsStringlist());
  }
  return {};
}

}  // namespace brevora
