#pragma once
// TQSReg: one typed, persistent setting bound to a named value under a key of
// the settings store. It caches the value, reads it on demand (on every
// access, once, or at an interval), writes changes through at once, and falls
// back to its default when the stored value is missing or unreadable. Store
// failures are absorbed; only using the accessor of another kind throws, as
// that is a programming error.

#include <stdexcept>
#include <string>
#include <string_view>

#include "foundation/date_time.h"
#include "foundation/registry.h"
#include "foundation/text_utils.h"

namespace brevora {

enum class TQSRegKind { String, Integer, Float, Boolean, DateTime, StringList };

// Raised by an accessor of the wrong kind: "Reg-Value Timeout is no String."
struct TQSRegKindError : std::logic_error {
  using std::logic_error::logic_error;
};

class TQSReg {
 public:
  // The typed constructors: (key, entry, default[, root[, read interval]]).
  // The root defaults to the user's; the read interval to 0 (read on every
  // access), or -1 (read once) for string lists.
  static TQSReg String(std::string_view key, std::string_view entry, std::string_view def,
                       RegistryRoot root = RegistryRoot::CurrentUser, int readInterval = 0);
  static TQSReg Integer(std::string_view key, std::string_view entry, int32_t def,
                        RegistryRoot root = RegistryRoot::CurrentUser, int readInterval = 0);
  static TQSReg Float(std::string_view key, std::string_view entry, double def,
                      RegistryRoot root = RegistryRoot::CurrentUser, int readInterval = 0);
  static TQSReg Boolean(std::string_view key, std::string_view entry, bool def,
                        RegistryRoot root = RegistryRoot::CurrentUser, int readInterval = 0);
  static TQSReg DateTime(std::string_view key, std::string_view entry, TDateTime def,
                         RegistryRoot root = RegistryRoot::CurrentUser, int readInterval = 0);
  static TQSReg StringList(std::string_view key, std::string_view entry, const TextList& def,
                           RegistryRoot root = RegistryRoot::CurrentUser, int readInterval = -1);

  // Typed access. Getters read first when the read policy asks for it; setters
  // write through at once when bWriteAtOnce is set.
  std::string GetAsString();
  int32_t GetAsInteger();
  double GetAsFloat();  // float and date-time values alike
  bool GetAsBoolean();
  TDateTime GetAsDateTime();  // float and date-time values alike
  TextList& GetAsStringlist();
  void SetAsString(std::string_view value);
  void SetAsInteger(int32_t value);
  void SetAsFloat(double value);
  void SetAsBoolean(bool value);
  void SetAsDateTime(TDateTime value);
  void SetAsStringlist(const TextList& value);

  // Reads when never read, when the interval is 0, or when it has elapsed.
  void CheckReading();
  // Writes when the value lives in the store and writes at once.
  void CheckWriting();

  // Each takes an already opened store object or opens (and frees) its own.
  bool Read(TRegistry* reg = nullptr);
  bool ReadNow() { return Read(nullptr); }
  bool Write(TRegistry* reg = nullptr);
  bool WriteNow() { return Write(nullptr); }
  // Machine-root values fall back to the user's root when they cannot be
  // written; bTryHKLM turns false once that happened, so later calls go
  // straight to the user's root.
  bool WriteWithFallback(TRegistry* reg, bool& bTryHKLM);
  bool Delete(TRegistry* reg = nullptr);
  bool Exists(TRegistry* reg = nullptr);
  bool IsPathWritable(TRegistry* reg = nullptr);
  void SetDefault();
  // 0 read then write; 1 read; 2 write when writing was deferred; 3 reset to
  // the default and write. Always true.
  bool IniAction(int iActionType, TRegistry* reg = nullptr);

  // The stored name of a string list's entry: entry, entry_1, entry_2, ...
  std::string ListEntryName(int index) const;
  // The value as text, for listings ("true", "12", "2014-05-06 10:00:00", ...).
  std::string ValueAsText();

  RegistryRoot hkRoot = RegistryRoot::CurrentUser;
  std::string sKey;
  std::string sEntry;
  bool bCheckAlsoHKLM = false;
  TQSRegKind ftType = TQSRegKind::String;
  std::string sValue, sDefValue;
  int32_t iValue = 0, iDefValue = 0;
  double dValue = 0, dDefValue = 0;
  bool bValue = false, bDefValue = false;
  TextList slValue, slDefValue;
  TDateTime dtLastRead = 0;
  int lReadInterval = 0;
  bool bWriteAtOnce = true;
  bool bReadOnly = false;
  bool bIsInRegistry = true;

 private:
  TQSReg(std::string_view key, std::string_view entry, TQSRegKind kind, RegistryRoot root,
         int readInterval);
  void RequireKind(TQSRegKind kind, const char* kindName) const;
  void RequireFloatKind(const char* kindName) const;
  bool TryRoot(TRegistry& reg, RegistryRoot root, bool& found);
  bool ReadValue(TRegistry& reg);
  void WriteValue(TRegistry& reg);
  bool ExistsUnder(TRegistry& reg, RegistryRoot root);
};

}  // namespace brevora
