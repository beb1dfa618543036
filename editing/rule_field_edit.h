#pragma once
// The rule editor's controls addressed by the names of the rule file's
// elements, so that the command line edits a rule through the same form as
// the window: a value is put into the control that edits the element, with
// the checks and conversions that control's kind implies, and storing the
// form (StoreRuleForm) moves it into the rule exactly as the window's "Save"
// does.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/rule_fields.h"
#include "editing/rule_form.h"

namespace brevora {

// How a control takes its value from a word of the command line: by its
// FieldKind (config/rule_fields.h), which also gives a number's range.

struct EditableField {
  std::string_view element;  // the rule file's element name
  FieldKind kind;
  std::string_view control;  // the control's object name
  bool inverted = false;     // a check box that says the opposite
};

// Every field a control of the editor changes, in the rule file's order
// (the rows of the field table whose control the editor stores); then the
// daily schedule fields (RunDailyAt, RunEveryXMinutes, RunMinutes) of the
// rule's first schedule.
const std::vector<EditableField>& EditableFields();
// The field edited under that element name (letter case ignored); nullptr
// when no control edits it.
const EditableField* FindEditableField(std::string_view element);

// The kind names of the four response texts: "Success", "DeniedOrLocked",
// "NotInList", "GeneralError".
const std::vector<std::string_view>& ResponseKindNames();
// The subject field and body memo of a kind (letter case ignored); false for
// an unknown kind.
bool ResponseKindControls(std::string_view kind, std::string& subjectControl,
                          std::string& bodyControl);

// The language number a word names among the form's languages: the number
// itself or its display name (letter case ignored); nullopt when the rule
// holds no texts for it.
std::optional<int32_t> FormLanguageNumber(const RuleForm& form, std::string_view word);
// What a language may be given as, for a message: "a language number such
// as 20000, or one of: Deutsch, English, ...".
std::string LanguageChoicesText(const RuleForm& form);

// Puts the value into the form's control for the element (letter case of the
// name ignored). Returns why it was refused, naming the element; the form is
// unchanged then.
std::optional<std::string> SetFieldInForm(RuleForm& form, std::string_view element,
                                          std::string_view value);

// The value of a stored field as the rule's dump shows it; the schedule
// fields from the rule's first schedule. Returns why there is none instead
// (no such field, a password, no schedule) in reason.
std::optional<std::string> FieldText(const TInstance& rule, std::string_view element,
                                     std::string& reason);

}  // namespace brevora
