#pragma once
// The values of the rule editor's controls for one workflow rule, without any
// widget: loading them from a rule, storing them back, and which controls are
// enabled for a given set of values. The window binds its widgets to these
// values by object name and stays a thin layer; everything that decides what
// a control shows or what a rule receives lives here, where it can be tested
// with tables.
//
// Conventions of the values:
// - multi-line texts use LF line breaks (what a text widget shows); the rule
//   keeps CR LF, and loading and storing convert between the two;
// - times of day and dates are TDateTime values (time part or date part only);
// - a choice list holds its items and the selected position (-1: none).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/instance.h"
#include "config/response_language.h"
#include "config/rule_fields.h"
#include "config/schedule.h"
#include "foundation/date_time.h"

namespace brevora {

// A drop-down whose items the program sets: the SSL method and TLS mode lists.
struct WordChoice {
  std::vector<std::string> items;
  int selected = -1;
  // The selected item's text; empty when nothing is selected.
  std::string SelectedText() const;
  bool operator==(const WordChoice&) const = default;
};

// One entry of the two language lists: what it shows and the language number
// it stands for (several numbers share the caption "<NOT IN USE>").
struct LanguageItem {
  std::string caption;
  int32_t number = 0;
  bool operator==(const LanguageItem&) const = default;
};

inline constexpr std::string_view kNotInUseCaption = "<NOT IN USE>";

// The run-mode choices of the schedule page.
enum class ScheduleChoice { Never = 0, At = 1, Daily = 2 };

struct RuleForm {
  // Text fields, masked fields and multi-line texts by object name.
  std::map<std::string, std::string, std::less<>> texts;
  // The fields only the command line sets, by their row's control name; the
  // window leaves them as they are.
  std::map<std::string, std::string, std::less<>> commandTexts;
  // Check boxes by object name.
  std::map<std::string, bool, std::less<>> checks;
  // Number fields by object name.
  std::map<std::string, int32_t, std::less<>> numbers;
  // The four SSL/TLS lists by object name.
  std::map<std::string, WordChoice, std::less<>> choices;

  // RadioGroupPOType: 0 = "POP3", 1 = "IMAP".
  int poType = 0;

  // ComboBoxLanguages and ComboBoxDefaultLanguage share their items.
  std::vector<LanguageItem> languages;
  int shownLanguage = -1;    // selection in "Response for language"
  int defaultLanguage = -1;  // selection in "Default language is"

  // The schedule page.
  std::vector<std::string> scheduleNames;
  int selectedSchedule = -1;
  ScheduleChoice scheduleChoice = ScheduleChoice::Never;
  TDateTime runAtDate = 0;   // date picker: a whole day
  TDateTime runAtTime = 0;   // run-at time picker: a time of day
  TDateTime runDailyAt = 0;  // daily time picker: a time of day

  // The General page's file labels; empty hides them.
  std::string configfile;
  std::string managerFile;

  bool operator==(const RuleForm&) const = default;
};

// What loading needs besides the rule.
struct RuleFormContext {
  TDateTime now = 0;  // today and the next full hour come from here
  // Only "Run daily at" can be chosen (the hosted edition): every schedule
  // loads as a daily one, whatever run mode it has stored.
  bool dailyOnly = true;
  std::string managerFile;  // the manager file path; empty when there is none
};

// The fixed items of the SSL method and TLS mode lists: the empty text, then
// the words in their listed order.
std::vector<std::string> SslMethodItems();
std::vector<std::string> TlsModeItems();

// The object names of the controls the form binds, by kind.
const std::vector<std::string>& TextControlNames();
const std::vector<std::string>& CheckControlNames();
const std::vector<std::string>& NumberControlNames();
const std::vector<std::string>& ChoiceControlNames();
// The fixed items of one of those lists (SSL method or TLS mode words, or a
// drop-down of fixed words such as the authentication method).
std::vector<std::string> ChoiceItems(std::string_view control);
// What a drop-down shows for a word of its list ("oauth2": "OAuth 2.0").
std::string ChoiceCaption(std::string_view word);
// The subject fields and bodies of the four response sub-pages.
const std::vector<std::string>& LanguageTextControlNames();

// Loads every control value from the rule. Makes the rule's default language
// (or English, or its first language) and its first schedule active.
RuleForm LoadRuleForm(TInstance& rule, const RuleFormContext& context);

// Stores every control value into the rule: the response texts into its
// active language, the schedule into its active schedule (a rule without
// schedules gets one named "Standard"), and every field of the tables.
// Fields without a control are left as they are.
void StoreRuleForm(const RuleForm& form, TInstance& rule);

// Makes the language active and puts its eight texts into the form.
void LoadLanguageTexts(TInstance& rule, int32_t language, RuleForm& form);
// Puts the form's eight texts into the rule's active language.
void StoreLanguageTexts(const RuleForm& form, TInstance& rule);

// Makes the named schedule (else the first) active and puts it into the form.
void LoadSchedule(TInstance& rule, std::string_view name, const RuleFormContext& context,
                  RuleForm& form);
// Puts the form's schedule values into the rule's active schedule; a rule
// without schedules first gets one named "Standard".
void StoreSchedule(const RuleForm& form, TInstance& rule);

// The conversions, one per kind of value.
// Mirror addresses: "a;b;" <-> "a\nb"; "a;;b" loads as "a\n\nb".
std::string AddressLinesFromList(std::string_view addresses);
std::string AddressListFromLines(std::string_view lines);
// Bodies: the rule's CR LF <-> the widget's LF.
std::string WidgetTextFromRuleText(std::string_view text);
std::string RuleTextFromWidgetText(std::string_view text);
// Selects the item equal to the word; a word that is no item is added as an
// extra item, so it is shown and stored unchanged.
WordChoice ChoiceForWord(std::vector<std::string> items, const std::string& word);
// The next full hour after now as a time of day (23:30 gives 00:00).
TDateTime NextFullHour(TDateTime now);

// Enabled state of every control an enabling rule governs, by object name.
using ControlEnabling = std::map<std::string, bool, std::less<>>;
ControlEnabling Enabling(const RuleForm& form);

// What the editor can change in a rule, copied at "Edit" so that "Cancel"
// can put the rule back as it was.
class RuleSnapshot {
 public:
  explicit RuleSnapshot(const TInstance& rule);
  void RestoreInto(TInstance& rule) const;

 private:
  std::vector<RuleFieldValue> fFields;  // by the rows of RuleFields()
  std::vector<TSchedule> fSchedules;
  std::vector<TResponseLanguage> fLanguages;
};

}  // namespace brevora
