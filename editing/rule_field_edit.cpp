/*
 * Sets and prints single rule fields by element name, with the names matched regardless of ASCII
 * letter case. SetFieldInForm looks up the EditableField for an element, parses the text according
 * to the field's kind and stores it in the RuleForm under the control's name, which is the same
 * place the window writes. Every setter returns nullopt on success and a reason text on refusal,
 * and SetFieldInForm prefixes that reason with the element name. FieldText reads from a TInstance
 * instead: it refuses password fields and takes schedule fields from the rule's first schedule.
 * The editable-field table is built once and then shared by the lookups.
 */
#include "editing/rule_field_edit.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "foundation/text_utils.h"

namespace brevora {

namespace {

// The rule file's elements and the controls that edit them, in file order,
// then the daily schedule's.
std::vector<EditableField> CollectEditableFields() {
  // Kinds None and ShownMoment are left out of the rule fields, and only the daily schedule fields
  // are added, so a lookup of any other field fails in FindEditableField.
  std::vector<EditableField> fields;
  for (const RuleField& field : RuleFields())
    if (field.control.kind != FieldKind::None && field.control.kind != FieldKind::ShownMoment)
      fields.push_back(
          {field.element, field.control.kind, field.control.name, field.control.inverted});
  for (const ScheduleField& field : ScheduleFields())
    if (field.daily)
      fields.push_back(
          {field.element, field.control.kind, field.control.name, field.control.inverted});
  return fields;
}

struct ResponseKind {
  std::string_view name;
  std::string_view subject;
  std::string_view body;
};

// Maps each response kind to the subject line edit and the body memo that hold its texts.
constexpr ResponseKind kResponseKinds[] = {
    {"Success", "EditEMailSubjectSuccess", "MemoAnswerEMailSuccess"},
    {"DeniedOrLocked", "EditEMailSubjectDenyOrLocked", "MemoAnswerEMailDenyOrLocked"},
    {"NotInList", "EditEMailSubjectNotInList", "MemoAnswerEMailNotInList"},
    {"GeneralError", "EditEMailSubjectGeneralError", "MemoAnswerEMailGeneralError"},
};

// The schedule fields "rules show" prints beside the rule's own.
constexpr std::string_view kScheduleElements[] = {"Schedulename", "RunMode",          "RunAtDate",
                                                  "RunAtTime",    "RunEveryXDays",    "RunDays",
                                                  "RunDailyAt",   "RunEveryXMinutes", "RunMinutes"};

// Folds only ASCII letters, so two words differing in the case of non-ASCII letters do not match.
bool SameWord(std::string_view a, std::string_view b) {
  return LowerAscii(a) == LowerAscii(b);
}

std::string Quoted(std::string_view value) {
  return "\"" + std::string(value) + "\"";
}

// "Yes" gives true, "OFF" gives false, and "2" gives nullopt.
std::optional<bool> ReadBoolean(std::string_view value) {
  const std::string word = LowerAscii(value);
  for (const char* yes : {"true", "yes", "on", "1"})
    if (word == yes)
      return true;
  for (const char* no : {"false", "no", "off", "0"})
    if (word == no)
      return false;
  return std::nullopt;
}

// The whole text must be consumed, so " 5" and "5x" fail. A leading '-' is accepted but '+' is
// not. A value beyond int32_t, such as "2147483648", gives an error and therefore nullopt.
std::optional<int32_t> ReadNumber(std::string_view value) {
  int32_t number = 0;
  const char* end = value.data() + value.size();
  const auto [stop, error] = std::from_chars(value.data(), end, number);
  if (value.empty() || error != std::errc() || stop != end)
    return std::nullopt;
  return number;
}

// "POP3" and "pop" give 0, and "IMAP" gives 1.
std::optional<int> ReadMailboxType(std::string_view value) {
  const std::string word = LowerAscii(value);
  if (word == "0" || word == "pop3" || word == "pop")
    return 0;
  if (word == "1" || word == "imap")
    return 1;
  return std::nullopt;
}

// The listed word equal to the value when both are lower-cased.
std::optional<std::string> ListedWord(const std::vector<std::string>& items,
                                      std::string_view value) {
  for (const std::string& item : items)
    if (SameWord(item, value))
      return item;
  return std::nullopt;
}

// Empty items are skipped, so {"", "A", "B"} becomes "A, B"; the callers' messages add "(or
// empty)" themselves.
std::string ItemsText(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) {
    if (item.empty())
      continue;
    text += text.empty() ? "" : ", ";
    text += item;
  }
  return text;
}

// The value, else the reason it cannot go into the field's control.
using Outcome = std::optional<std::string>;

Outcome SetLine(RuleForm& form, const EditableField& field, std::string_view value) {
  // A line edit holds no line break; one here would be a pasting mistake.
  if (value.find_first_of("\r\n") != std::string_view::npos)
    return std::string("a line break is not allowed here");
  form.texts[std::string(field.control)] = std::string(value);
  return std::nullopt;
}

Outcome SetBoolean(RuleForm& form, const EditableField& field, std::string_view value) {
  const std::optional<bool> flag = ReadBoolean(value);
  if (!flag)
    return Quoted(value) + " is not a boolean (true/false, yes/no, on/off, 1/0)";
  // For an inverted field, "true" clears the check box.
  form.checks[std::string(field.control)] = field.inverted ? !*flag : *flag;
  return std::nullopt;
}

// Parsing happens before the range check. With a range of 1 to 60, "90" gives "\"90\" is outside 1
// to 60", while "abc" gives the whole-number message.
Outcome SetNumber(RuleForm& form, const EditableField& field, std::string_view value) {
  const std::optional<int32_t> number = ReadNumber(value);
  const NumberRange range = NumberControlRange(field.control);
  if (!number)
    return Quoted(value) + " is not a whole number";
  if (*number < range.lowest || *number > range.highest)
    return Quoted(value) + " is outside " + std::to_string(range.lowest) + " to " +
           std::to_string(range.highest);
  form.numbers[std::string(field.control)] = *number;
  return std::nullopt;
}

Outcome SetWord(RuleForm& form, const EditableField& field, std::string_view value) {
  const std::vector<std::string> items = ChoiceItems(field.control);
  const std::optional<std::string> word = ListedWord(items, value);
  if (!word)
    return Quoted(value) + " is none of: " + ItemsText(items) + " (or empty)";
  form.choices[std::string(field.control)] = ChoiceForWord(items, *word);
  return std::nullopt;
}

}  // namespace

// Entries captioned kNotInUseCaption are left out of the list of names.
std::string LanguageChoicesText(const RuleForm& form) {
  std::string names;
  for (const LanguageItem& item : form.languages) {
    if (item.caption == kNotInUseCaption)
      continue;
    names += names.empty() ? "" : ", ";
    names += item.caption;
  }
  return "a language number such as 20000, or one of: " + names;
}

namespace {

Outcome SetLanguage(RuleForm& form, std::string_view value) {
  const std::optional<int32_t> number = FormLanguageNumber(form, value);
  if (!number)
    return Quoted(value) + " is no language of the rule (" + LanguageChoicesText(form) + ")";
  // FormLanguageNumber only returns numbers taken from form.languages, so this loop always finds
  // an index, and it picks the first item with that number.
  for (size_t i = 0; i < form.languages.size(); ++i) {
    if (form.languages[i].number == *number) {
      form.defaultLanguage = static_cast<int>(i);
      break;
    }
  }
  return std::nullopt;
}

Outcome SetTimeOfDay(RuleForm& form, std::string_view value) {
  TDateTime moment = 0;
  // A text that does not parse, or that gives a negative moment, is refused; only TimePart of the
  // moment is stored.
  if (!TryTextToDateTime(value, moment) || moment < 0)
    return Quoted(value) + " is not a time of day (08:30, 08:30:00)";
  form.runDailyAt = TimePart(moment);
  return std::nullopt;
}

// Dispatches on the field kind. Each case either stores the value and returns nullopt or returns
// the reason the value was refused.
Outcome SetValue(RuleForm& form, const EditableField& field, std::string_view value) {
  switch (field.kind) {
    case FieldKind::Text:
    case FieldKind::Password:
      return SetLine(form, field, value);
    case FieldKind::AddressList:
      // Stored through the memo, as the window stores what it shows.
      form.texts[std::string(field.control)] = AddressLinesFromList(value);
      return std::nullopt;
    case FieldKind::Boolean:
      return SetBoolean(form, field, value);
    case FieldKind::Number:
      return SetNumber(form, field, value);
    case FieldKind::SslMethod:
    case FieldKind::TlsMode:
      return SetWord(form, field, value);
    // An empty value bypasses SetWord, so a Word field can be cleared even when its list holds no
    // empty item.
    case FieldKind::Word:
      // Empty: what the first word means, written as nothing.
      if (value.empty()) {
        form.choices[std::string(field.control)] = ChoiceForWord(ChoiceItems(field.control), "");
        return std::nullopt;
      }
      return SetWord(form, field, value);
    case FieldKind::MailboxType:
      if (const std::optional<int> type = ReadMailboxType(value)) {
        form.poType = *type;
        return std::nullopt;
      }
      return Quoted(value) + " is no mailbox type (0 or POP3, 1 or IMAP)";
    case FieldKind::Language:
      return SetLanguage(form, value);
    case FieldKind::TimeOfDay:
      return SetTimeOfDay(form, value);
    // Command texts go to commandTexts, not texts, so WriteFormToWidgets and ReadFormFromWidgets
    // never touch them.
    case FieldKind::CommandText:
      if (value.find_first_of("\r\n") != std::string_view::npos)
        return std::string("a line break is not allowed here");
      form.commandTexts[std::string(field.control)] = std::string(value);
      return std::nullopt;
    case FieldKind::ShownMoment:
    case FieldKind::None:
      break;
  }
  // ShownMoment and None, and any kind not handled above, end here with a refusal.
  return std::string("cannot be set");
}

// Tells a known element that no control edits apart from a name that exists nowhere, so each gets
// its own message.
bool IsKnownElement(std::string_view element) {
  if (FindRuleField(element))
    return true;
  for (std::string_view name : kScheduleElements)
    if (SameWord(name, element))
      return true;
  for (std::string_view name : {"InstanceName", "name", "Configfile", "Schedules", "Languages"})
    if (SameWord(name, element))
      return true;
  return false;
}

// Gives nullopt for any element that is not one of the nine schedule names.
std::optional<std::string> ScheduleFieldText(const TSchedule& schedule, std::string_view element) {
  if (SameWord(element, "Schedulename"))
    return schedule.Schedulename;
  if (SameWord(element, "RunMode"))
    return std::to_string(schedule.RunMode);
  if (SameWord(element, "RunAtDate"))
    return DateTimeToText(schedule.RunAtDate);
  if (SameWord(element, "RunAtTime"))
    return DateTimeToText(schedule.RunAtTime);
  if (SameWord(element, "RunEveryXDays"))
    return BoolToText(schedule.RunEveryXDays);
  if (SameWord(element, "RunDays"))
    return std::to_string(schedule.RunDays);
  if (SameWord(element, "RunDailyAt"))
    return DateTimeToText(schedule.RunDailyAt);
  if (SameWord(element, "RunEveryXMinutes"))
    return BoolToText(schedule.RunEveryXMinutes);
  if (SameWord(element, "RunMinutes"))
    return std::to_string(schedule.RunMinutes);
  return std::nullopt;
}

}  // namespace

// Built on the first call and never changed afterwards, so the pointers FindEditableField returns
// stay valid.
const std::vector<EditableField>& EditableFields() {
  static const std::vector<EditableField> fields = CollectEditableFields();
  return fields;
}

const EditableField* FindEditableField(std::string_view element) {
  for (const EditableField& field : EditableFields())
    if (SameWord(field.element, element))
      return &field;
  return nullptr;
}

const std::vector<std::string_view>& ResponseKindNames() {
  // The names come out in the table's order.
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> list;
    for (const ResponseKind& kind : kResponseKinds)
      list.push_back(kind.name);
    return list;
  }();
  return names;
}

// The output strings are left untouched when no kind matches.
bool ResponseKindControls(std::string_view kind, std::string& subjectControl,
                          std::string& bodyControl) {
  for (const ResponseKind& entry : kResponseKinds) {
    if (SameWord(entry.name, kind)) {
      subjectControl = entry.subject;
      bodyControl = entry.body;
      return true;
    }
  }
  return false;
}

// A word that parses as a number is matched by number only, so "20000" never matches a caption.
// Any other word is matched against the captions, skipping kNotInUseCaption.
std::optional<int32_t> FormLanguageNumber(const RuleForm& form, std::string_view word) {
  const std::optional<int32_t> number = ReadNumber(word);
  for (const LanguageItem& item : form.languages) {
    if (number ? item.number == *number
               : item.caption != kNotInUseCaption && SameWord(item.caption, word))
      return item.number;
  }
  return std::nullopt;
}

std::optional<std::string> SetFieldInForm(RuleForm& form, std::string_view element,
                                          std::string_view value) {
  const std::string name(element);
  const EditableField* field = FindEditableField(element);
  if (!field) {
    if (IsKnownElement(element))
      return name + ": no control of the editor changes this field, so it cannot be set here";
    return name + ": no such field (\"brevora rules show NAME\" lists them)";
  }
  // The reason begins with the element as the table spells it, while an unknown element keeps the
  // caller's spelling.
  if (const Outcome refused = SetValue(form, *field, value))
    return std::string(field->element) + ": " + *refused;
  return std::nullopt;
}

std::optional<std::string> FieldText(const TInstance& rule, std::string_view element,
                                     std::string& reason) {
  // Rule fields are looked up before the schedule names, and reason is set only when nullopt is
  // returned.
  if (const RuleField* field = FindRuleField(element)) {
    if (field->encoding == FieldEncoding::Password) {
      reason = std::string(field->element) +
               ": passwords are never printed (\"brevora rules set\" changes them)";
      return std::nullopt;
    }
    return FieldDumpText(rule, *field);
  }
  for (std::string_view name : kScheduleElements) {
    if (!SameWord(name, element))
      continue;
    if (rule.Schedules.Count() == 0) {
      reason = std::string(name) + ": the rule has no schedule";
      return std::nullopt;
    }
    // Only the first schedule is read, even when the rule holds more.
    return ScheduleFieldText(rule.Schedules.GetItem(0), name);
  }
  reason = std::string(element) + ": no such field (\"brevora rules show NAME\" lists them)";
  return std::nullopt;
}

}  // namespace brevora
