/*
 * Copies a RuleForm into the widgets found by object name below a root widget, and reads it back.
 * The writers go over whatever entries the form's maps hold, and every change is made inside a
 * QSignalBlocker. The readers go over the fixed name lists (TextControlNames, CheckControlNames
 * and the rest), so only the listed controls are read back. Values held in dedicated form fields,
 * such as the mailbox type, the languages and the schedule, go through the widget names defined
 * below. The time and date helpers convert between TDateTime and Qt's types.
 */
#include "configurator/widget_binding.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimeEdit>
#include <QWidget>

#include <algorithm>

#include "config/rule_fields.h"

namespace brevora {

namespace {

// Object names of the widgets whose values sit in dedicated RuleForm fields and not in its
// name-keyed maps.
constexpr const char* kRadioPOP3 = "RadioButtonPOP3";
constexpr const char* kRadioIMAP = "RadioButtonIMAP";
constexpr const char* kLanguages = "ComboBoxLanguages";
constexpr const char* kDefaultLanguage = "ComboBoxDefaultLanguage";
constexpr const char* kSchedules = "ComboBoxSchedules";
constexpr const char* kModeDaily = "RadioButtonModeDaily";
constexpr const char* kModeDate = "RadioButtonModeDate";
constexpr const char* kModeNever = "RadioButtonRunNever";
constexpr const char* kRunDailyAt = "DateTimePickerRunDailyAt";
constexpr const char* kRunAtDate = "DateTimePickerRunAtDate";
constexpr const char* kRunAtTime = "DateTimePickerRunAtTime";

// findChild searches all descendants and yields null when no widget has the name and type; Find
// passes that null on to its caller.
template <class Widget>
Widget* Find(QWidget* root, std::string_view name) {
  return root->findChild<Widget*>(
      QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
}

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// A missing widget, or one that is neither a QLineEdit nor a QPlainTextEdit, is left unchanged.
void WriteText(QWidget* root, const std::string& name, const std::string& text) {
  QWidget* widget = Find<QWidget>(root, name);
  const QSignalBlocker blocker(widget);
  if (auto* line = qobject_cast<QLineEdit*>(widget))
    line->setText(Q(text));
  else if (auto* memo = qobject_cast<QPlainTextEdit*>(widget))
    memo->setPlainText(Q(text));
}

// Returns an empty string for a missing widget or one of any other kind.
std::string ReadText(QWidget* root, const std::string& name) {
  QWidget* widget = Find<QWidget>(root, name);
  if (auto* line = qobject_cast<QLineEdit*>(widget))
    return line->text().toStdString();
  if (auto* memo = qobject_cast<QPlainTextEdit*>(widget))
    return memo->toPlainText().toStdString();
  return {};
}

// A missing button is skipped without error.
void SetChecked(QWidget* root, std::string_view name, bool checked) {
  if (auto* button = Find<QAbstractButton>(root, name)) {
    const QSignalBlocker blocker(button);
    button->setChecked(checked);
  }
}

// A missing button reads as unchecked.
bool IsChecked(QWidget* root, std::string_view name) {
  auto* button = Find<QAbstractButton>(root, name);
  return button && button->isChecked();
}

// Rebuilds the list from form.languages, with each item's data holding the language number, and
// selects only after filling so that the index refers to the new items.
void WriteLanguageList(const RuleForm& form, QComboBox* list, int selected) {
  const QSignalBlocker blocker(list);
  list->clear();
  for (const LanguageItem& item : form.languages)
    list->addItem(Q(item.caption), item.number);
  list->setCurrentIndex(selected);
}

// Both labels must exist below root. The caption and the value are both hidden while text is
// empty, for example when the rule has no manager file.
void WriteLabel(QWidget* root, const char* caption, const char* value, const std::string& text) {
  const bool shown = !text.empty();
  Find<QLabel>(root, value)->setText(Q(text));
  Find<QLabel>(root, value)->setVisible(shown);
  Find<QLabel>(root, caption)->setVisible(shown);
}

}  // namespace

// Milliseconds are decoded but dropped, so the picker shows whole seconds only.
QTime TimeFromDateTime(TDateTime value) {
  int hour = 0, minute = 0, second = 0, millisecond = 0;
  DecodeTime(value, hour, minute, second, millisecond);
  return QTime(hour, minute, second);
}

TDateTime DateTimeFromTime(const QTime& time) {
  return EncodeTime(time.hour(), time.minute(), time.second(), 0);
}

// Components that form no valid date give an invalid QDate.
QDate DateFromDateTime(TDateTime value) {
  int year = 0, month = 0, day = 0;
  DecodeDate(value, year, month, day);
  return QDate(year, month, day);
}

// Both an invalid QDate and a date that TryEncodeDate refuses come back as 0.
TDateTime DateTimeFromDate(const QDate& date) {
  TDateTime value = 0;
  if (!date.isValid() || !TryEncodeDate(date.year(), date.month(), date.day(), value))
    return 0;
  return value;
}

// Writes only those language text controls for which the form holds a text; any others keep what
// they show.
void WriteLanguageTextsToWidgets(const RuleForm& form, QWidget* root) {
  for (const std::string& name : LanguageTextControlNames())
    if (const auto it = form.texts.find(name); it != form.texts.end())
      WriteText(root, name, it->second);
  auto* list = Find<QComboBox>(root, kLanguages);
  const QSignalBlocker blocker(list);
  list->setCurrentIndex(form.shownLanguage);
}

// The braces end this blocker before the radio buttons are set; SetChecked blocks each button on
// its own.
void WriteScheduleToWidgets(const RuleForm& form, QWidget* root) {
  auto* schedules = Find<QComboBox>(root, kSchedules);
  {
    const QSignalBlocker blocker(schedules);
    schedules->clear();
    for (const std::string& name : form.scheduleNames)
      schedules->addItem(Q(name));
    schedules->setCurrentIndex(form.selectedSchedule);
  }
  SetChecked(root, kModeDaily, form.scheduleChoice == ScheduleChoice::Daily);
  SetChecked(root, kModeDate, form.scheduleChoice == ScheduleChoice::At);
  SetChecked(root, kModeNever, form.scheduleChoice == ScheduleChoice::Never);
  // name is always one of the two constants, so comparing the pointers picks the matching form
  // value.
  for (const char* name : {kRunDailyAt, kRunAtTime}) {
    auto* picker = Find<QTimeEdit>(root, name);
    const QSignalBlocker blocker(picker);
    picker->setTime(TimeFromDateTime(name == kRunDailyAt ? form.runDailyAt : form.runAtTime));
  }
  auto* date = Find<QDateEdit>(root, kRunAtDate);
  const QSignalBlocker blocker(date);
  date->setDate(DateFromDateTime(form.runAtDate));
}

// Dereferences each result, so every name in NumberControlNames must have a QSpinBox below root.
void ApplyNumberRanges(QWidget* root) {
  for (const std::string& name : NumberControlNames()) {
    const NumberRange range = NumberControlRange(name);
    Find<QSpinBox>(root, name)->setRange(range.lowest, range.highest);
  }
}

void WriteFormToWidgets(const RuleForm& form, QWidget* root) {
  for (const auto& [name, text] : form.texts)
    WriteText(root, name, text);
  for (const auto& [name, checked] : form.checks)
    SetChecked(root, name, checked);
  for (const auto& [name, value] : form.numbers) {
    auto* spin = Find<QSpinBox>(root, name);
    const QSignalBlocker blocker(spin);
    // The table's range (ApplyNumberRanges); a value outside it that the
    // rule already holds stays reachable, so an untouched rule saves
    // unchanged.
    const NumberRange range = NumberControlRange(name);
    // With a table range of 1 to 100 and a stored value of 250, the range becomes 1 to 250, so
    // setValue keeps 250 instead of clamping it to 100.
    spin->setRange(std::min(range.lowest, value), std::max(range.highest, value));
    spin->setValue(value);
  }
  // Each item's text is the caption and its data the word; ReadFormFromWidgets prefers the data,
  // so the word is what comes back.
  for (const auto& [name, choice] : form.choices) {
    auto* list = Find<QComboBox>(root, name);
    const QSignalBlocker blocker(list);
    list->clear();
    for (const std::string& item : choice.items)
      list->addItem(Q(ChoiceCaption(item)), Q(item));
    list->setCurrentIndex(choice.selected);
  }
  // poType 0 means POP3; any other value checks IMAP.
  SetChecked(root, kRadioPOP3, form.poType == 0);
  SetChecked(root, kRadioIMAP, form.poType != 0);
  WriteLanguageList(form, Find<QComboBox>(root, kDefaultLanguage), form.defaultLanguage);
  WriteLanguageList(form, Find<QComboBox>(root, kLanguages), form.shownLanguage);
  WriteScheduleToWidgets(form, root);
  // The label pair hides when the form has no rule file path.
  WriteLabel(root, "LabelConfigfileCaption", "LabelConfigfileInfo", form.configfile);
  WriteLabel(root, "LabelManagerConfigfileCaption", "LabelManagerConfigfile", form.managerFile);
}

// Reads through the fixed name lists, so form entries for names outside them are kept; for
// example, commandTexts is never touched.
void ReadFormFromWidgets(QWidget* root, RuleForm& form) {
  for (const std::string& name : TextControlNames())
    form.texts[name] = ReadText(root, name);
  for (const std::string& name : CheckControlNames())
    form.checks[name] = IsChecked(root, name);
  for (const std::string& name : NumberControlNames())
    form.numbers[name] = Find<QSpinBox>(root, name)->value();
  for (const std::string& name : ChoiceControlNames()) {
    auto* list = Find<QComboBox>(root, name);
    WordChoice& choice = form.choices[name];
    choice.items.clear();
    // The word an item stands for; its text may be a caption.
    for (int i = 0; i < list->count(); ++i)
      choice.items.push_back(
          (list->itemData(i).isValid() ? list->itemData(i).toString() : list->itemText(i))
              .toStdString());
    choice.selected = list->currentIndex();
  }
  // POP3 unchecked gives 1, even when neither radio button is checked.
  form.poType = IsChecked(root, kRadioPOP3) ? 0 : 1;
  form.defaultLanguage = Find<QComboBox>(root, kDefaultLanguage)->currentIndex();
  form.shownLanguage = Find<QComboBox>(root, kLanguages)->currentIndex();
  form.selectedSchedule = Find<QComboBox>(root, kSchedules)->currentIndex();
  // The date mode wins when checked, then daily; with neither checked the choice is Never.
  form.scheduleChoice = IsChecked(root, kModeDate)    ? ScheduleChoice::At
                        : IsChecked(root, kModeDaily) ? ScheduleChoice::Daily
                                                      : ScheduleChoice::Never;
  form.runDailyAt = DateTimeFromTime(Find<QTimeEdit>(root, kRunDailyAt)->time());
  form.runAtTime = DateTimeFromTime(Find<QTimeEdit>(root, kRunAtTime)->time());
  // An invalid date in the picker is stored as 0.
  form.runAtDate = DateTimeFromDate(Find<QDateEdit>(root, kRunAtDate)->date());
}

// Names with no widget below root are skipped.
void ApplyEnabling(const ControlEnabling& enabling, QWidget* root) {
  for (const auto& [name, enabled] : enabling)
    if (QWidget* widget = Find<QWidget>(root, name))
      widget->setEnabled(enabled);
}

}  // namespace brevora
