#pragma once
// The stored fields of a workflow rule, one row each: the rule file's element
// that holds the field, the member of TInstance, how the element's text is
// written and read, what a new rule holds and what a file without the element
// gives, and the rule editor's control that edits the field (its object name,
// its kind and, for a number, the values it takes). The rule file's reader and
// writer, the rule's dump, the editor's form, "rules get/set" and the window's
// number fields all go through these rows, so they cannot disagree: a new
// field is one row (and its member).
//
// The editor's schedule controls are rows of their own (ScheduleFields): the
// schedule's element texts are the schedule's concern.

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "foundation/date_time.h"

namespace brevora {

class TInstance;
class TSchedule;

// How a field's value is written into its element and read back.
enum class FieldEncoding {
  Text,       // as is
  Password,   // as is, never dumped
  Address,    // one line: line breaks escaped
  SslMethod,  // read as the canonical SSL method word, or empty
  TlsMode,    // read as the canonical TLS mode word, or empty
  Integer,    // decimal
  Boolean,    // "true" / "false"
  DateTime,   // the fixed date-and-time text
};

// The kind of the editor's control, which also says what a word of the
// command line must be to go into it.
enum class FieldKind {
  None,         // no control edits the field
  Text,         // one line of text
  Password,     // one line of text, never printed
  AddressList,  // "a@x;b@y", one address per line of the memo
  Boolean,      // true/false (also yes/no, on/off, 1/0)
  Number,       // a decimal number within the control's range
  SslMethod,    // one of the SSL method words, or empty
  TlsMode,      // one of the TLS mode words, or empty
  MailboxType,  // 0 or POP3, 1 or IMAP
  Language,     // a language number or name the rule holds texts for
  TimeOfDay,    // "08:30", "08:30:00" or the stored "1899-12-30 08:30:00"
  ShownMoment,  // a date and time the editor shows and never changes
  CommandText,  // one line of text only the command line sets: the window shows no control
  Word,         // one of a few fixed words, a drop-down; the first word is what empty means
};

// The values a number control takes.
struct NumberRange {
  int32_t lowest = std::numeric_limits<int32_t>::min();
  int32_t highest = std::numeric_limits<int32_t>::max();
  bool Holds(int32_t value) const { return value >= lowest && value <= highest; }
};

// A port is 1..65535; counts of days and minutes are never negative.
inline constexpr NumberRange kPortRange{1, 65535};
inline constexpr NumberRange kCountRange{0, std::numeric_limits<int32_t>::max()};

struct FieldControl {
  std::string_view name{};  // the object name; empty when no control edits the field
  FieldKind kind = FieldKind::None;
  bool inverted = false;  // a check box that says the opposite of the field
  NumberRange range{};    // what a number control takes
};

using RuleMember = std::variant<std::string TInstance::*, int32_t TInstance::*, bool TInstance::*,
                                TDateTime TInstance::*>;

struct RuleField {
  std::string_view element{};
  std::string_view older{};  // the element name of older rule files; empty when none
  RuleMember member{};
  FieldEncoding encoding = FieldEncoding::Text;
  std::string_view initial{};  // a new rule's value, as the element's text
  std::string_view missing{};  // what a file without the element gives, as its text
  // What an integer element whose text is no number gives; empty: as missing.
  std::string_view notNumber{};
  bool dumped = true;  // the rule's dump shows it
  // The writer leaves the element out while its text is empty: a field beyond
  // the original format, so a rule that does not use it keeps its old bytes.
  bool omittedWhenEmpty = false;
  FieldControl control{};
};

// Every stored field, in the order of the "Instance" element's children.
std::span<const RuleField> RuleFields();
// The row of an element (letter case ignored); nullptr when there is none.
const RuleField* FindRuleField(std::string_view element);

// The element's text as the rule file stores it.
std::string FieldFileText(const TInstance& rule, const RuleField& field);
// Sets the field from its element's text; nullopt when the file has no such
// element.
void ReadFieldFileText(TInstance& rule, const RuleField& field,
                       std::optional<std::string_view> text);
// The value as the rule's dump shows it.
std::string FieldDumpText(const TInstance& rule, const RuleField& field);
// Gives every field the value of a new rule.
void SetInitialValues(TInstance& rule);

// A field's value, whatever its type.
using RuleFieldValue = std::variant<std::string, int32_t, bool, TDateTime>;
RuleFieldValue FieldValue(const TInstance& rule, const RuleField& field);
void SetFieldValue(TInstance& rule, const RuleField& field, const RuleFieldValue& value);

using ScheduleMember =
    std::variant<bool TSchedule::*, int32_t TSchedule::*, TDateTime TSchedule::*>;

// A control of the editor's schedule page, bound to the rule's active
// schedule.
struct ScheduleField {
  std::string_view element{};  // the "Schedule" element's child
  ScheduleMember member{};
  FieldControl control{};
  // A field of the daily run mode, the one mode the hosted edition offers:
  // "rules set" changes it in the rule's first schedule.
  bool daily = false;
};

std::span<const ScheduleField> ScheduleFields();

// The range of a number control of either table; the whole 32-bit range for
// any other name.
NumberRange NumberControlRange(std::string_view control);

}  // namespace brevora
