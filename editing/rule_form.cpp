#include "editing/rule_form.h"

#include <algorithm>

#include "foundation/security_words.h"
#include "foundation/text_utils.h"

namespace brevora {

namespace {

// ------------------------------------------------------------ the tables
// Which control edits which rule field. Loading, storing and the snapshot
// for "Cancel" all go through these, so a field cannot be loaded and then
// forgotten on the way back.

struct TextField {
  const char* control;
  std::string TInstance::*field;
};

constexpr TextField kTextFields[] = {
    {"EditIncEMailServer", &TInstance::IncEMailServer},
    {"EditIncEMailAccount", &TInstance::IncEMailAccount},
    {"EditIncEMailPassword", &TInstance::IncEMailPassword},
    {"EditForwardOtherAddress", &TInstance::ForwardOtherAddress},
    {"EditWebServiceAddress", &TInstance::WebServiceAddress},
    {"EditProxyServer", &TInstance::LocalProxyServer},
    {"EditDefaultProject", &TInstance::DefaultProject},
    {"EditDefaultModule", &TInstance::DefaultModule},
    {"EditForwardSuccessfullyAddress", &TInstance::ForwardSuccessfullyAddress},
    {"EditForwardErroneousAddress", &TInstance::ForwardErroneousAddress},
    {"EditNameOfSender", &TInstance::ResponseSenderName},
    {"EditAddressOfSender", &TInstance::ResponseSenderAddress},
    {"EditEMailAddressForActivation", &TInstance::EMailAddressForActivation},
    {"EditTestmailProjectname", &TInstance::TestmailProjectname},
    {"EditTestmailModuleID", &TInstance::TestmailModuleID},
    {"EditTestmailSerial", &TInstance::TestmailSerial},
    {"EditTestmailEMail", &TInstance::TestmailEMail},
    {"EditSMTPServer", &TInstance::SMTPServer},
    {"EditSMTPAccount", &TInstance::SMTPAccount},
    {"EditSMTPPassword", &TInstance::SMTPPassword},
    {"EditInternalSenderName", &TInstance::InternalSenderName},
    {"EditInternalSenderAddress", &TInstance::InternalSenderAddress},
    {"EditSupervisorAddress", &TInstance::SupervisorAddress},
    {"EditHostingNr", &TInstance::HostingNumber},
    {"EditHostingPassword", &TInstance::HostingPassword},
    {"EditFTPServer", &TInstance::FTPServer},
};

struct NumberField {
  const char* control;
  int32_t TInstance::*field;
};

constexpr NumberField kNumberFields[] = {
    {"JvSpinEditIncEMailPort", &TInstance::IncEMailPort},
    {"JvSpinEditProxyPort", &TInstance::LocalProxyPort},
    {"JvSpinEditSMTPPort", &TInstance::SMTPPort},
    // Always hidden, yet loaded and stored like the others.
    {"JvSpinEditInformInterval", &TInstance::InformIntervall},
};

struct CheckField {
  const char* control;
  bool TInstance::*field;
  bool inverted;
};

constexpr CheckField kCheckFields[] = {
    {"CheckBoxIncEMailUseSSL", &TInstance::IncEMailUseSSL, false},
    // The box says "forward", the rule says "ignore".
    {"CheckBoxForwardNonActivationMessages", &TInstance::IgnoreNonActivationMessages, true},
    {"CheckBoxUseProxy", &TInstance::UseLocalProxy, false},
    {"CheckBoxProxyIE", &TInstance::UseLocalIEProxy, false},
    {"CheckBoxUseProjectFromRequest", &TInstance::UseProjectFromRequest, false},
    {"CheckBoxUseModuleFromRequest", &TInstance::UseModuleFromRequest, false},
    {"CheckBoxForwardSuccessfullyProcessedMessages",
     &TInstance::ForwardSuccessfullyProcessedMessages, false},
    {"CheckBoxForwardErroneousProcessedMessages", &TInstance::ForwardErroneousProcessedMessages,
     false},
    {"CheckBoxMirrorAllAnswers", &TInstance::MirrorAllAnswers, false},
    {"CheckBoxTestmailRandomInstcodes", &TInstance::TestmailRandomInstcodes, false},
    {"CheckBoxTestmailRandomSerial", &TInstance::TestmailRandomSerial, false},
    {"CheckBoxSMTPUseSSL", &TInstance::SMTPUseSSL, false},
};

struct ChoiceField {
  const char* control;
  std::string TInstance::*field;
  bool sslMethod;  // else a TLS mode list
};

constexpr ChoiceField kChoiceFields[] = {
    {"ComboBoxIncEMailSSLMethod", &TInstance::IncEMailSSLMethod, true},
    {"ComboBoxIncEMailTLS", &TInstance::IncEMailTLS, false},
    {"ComboBoxSMTPSSLMethod", &TInstance::SMTPSSLMethod, true},
    {"ComboBoxSMTPTLS", &TInstance::SMTPTLS, false},
};

struct LanguageTextField {
  const char* control;
  std::string TResponseLanguage::*field;
  bool body;  // multi-line: CR LF in the rule, LF in the widget
};

constexpr LanguageTextField kLanguageTextFields[] = {
    {"EditEMailSubjectSuccess", &TResponseLanguage::EMailSubjectSuccess, false},
    {"MemoAnswerEMailSuccess", &TResponseLanguage::EMailSuccess, true},
    {"EditEMailSubjectDenyOrLocked", &TResponseLanguage::EMailSubjectDeniedOrLocked, false},
    {"MemoAnswerEMailDenyOrLocked", &TResponseLanguage::EMailDeniedOrLocked, true},
    {"EditEMailSubjectNotInList", &TResponseLanguage::EMailSubjectNotInList, false},
    {"MemoAnswerEMailNotInList", &TResponseLanguage::EMailNotInList, true},
    {"EditEMailSubjectGeneralError", &TResponseLanguage::EMailSubjectGeneralError, false},
    {"MemoAnswerEMailGeneralError", &TResponseLanguage::EMailGeneralError, true},
};

constexpr const char* kMirrorMemo = "MemoMirrorAddresses";
constexpr const char* kLastInformMail = "EditLastInformMail";
constexpr const char* kEveryXdays = "CheckBoxEveryXdays";
constexpr const char* kEveryXminutes = "CheckBoxEveryXminutes";
constexpr const char* kXdays = "JvSpinEditXdays";
constexpr const char* kXminutes = "JvSpinEditXminutes";
constexpr const char* kStandardSchedule = "Standard";

template <class Map, class Value>
void StoreIfPresent(const Map& map, std::string_view key, Value& target) {
  if (const auto it = map.find(key); it != map.end())
    target = it->second;
}

template <class Map>
bool Checked(const Map& checks, std::string_view key) {
  const auto it = checks.find(key);
  return it != checks.end() && it->second;
}

int IndexOfSchedule(TInstance& rule, const TSchedule* schedule) {
  for (int i = 0; i < rule.Schedules.Count(); ++i)
    if (&rule.Schedules.GetItem(i) == schedule)
      return i;
  return -1;
}

}  // namespace

// ------------------------------------------------------------ conversions

std::string WordChoice::SelectedText() const {
  if (selected < 0 || selected >= static_cast<int>(items.size()))
    return {};
  return items[static_cast<size_t>(selected)];
}

std::vector<std::string> SslMethodItems() {
  std::vector<std::string> items{""};
  for (const auto word : SslMethodWords())
    items.emplace_back(word);
  return items;
}

std::vector<std::string> TlsModeItems() {
  std::vector<std::string> items{""};
  for (const auto word : TlsModeWords())
    items.emplace_back(word);
  return items;
}

std::string AddressLinesFromList(std::string_view addresses) {
  TextList pieces;
  SplitText(addresses, ";", pieces);
  std::string lines;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0)
      lines += '\n';
    lines += pieces[i];
  }
  return lines;
}

std::string AddressListFromLines(std::string_view lines) {
  // An empty memo holds no line at all, not one empty line.
  if (lines.empty())
    return {};
  TextList pieces;
  size_t start = 0;
  while (true) {
    const size_t end = lines.find('\n', start);
    pieces.emplace_back(lines.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  return JoinText(";", pieces);
}

std::string WidgetTextFromRuleText(std::string_view text) {
  return ReplaceAll(ReplaceAll(text, "\r\n", "\n"), "\r", "\n");
}

std::string RuleTextFromWidgetText(std::string_view text) {
  return ReplaceAll(WidgetTextFromRuleText(text), "\n", "\r\n");
}

WordChoice ChoiceForWord(std::vector<std::string> items, const std::string& word) {
  WordChoice choice{std::move(items), -1};
  const auto it = std::find(choice.items.begin(), choice.items.end(), word);
  if (it == choice.items.end()) {
    // Kept as it is, so storing writes back exactly what the rule held.
    choice.items.push_back(word);
    choice.selected = static_cast<int>(choice.items.size()) - 1;
  } else {
    choice.selected = static_cast<int>(it - choice.items.begin());
  }
  return choice;
}

TDateTime NextFullHour(TDateTime now) {
  return EncodeTime((HourPart(now) + 1) % 24, 0, 0, 0);
}

// ------------------------------------------------------------ control names

namespace {
template <class Table>
std::vector<std::string> NamesOf(const Table& table) {
  std::vector<std::string> names;
  for (const auto& entry : table)
    names.emplace_back(entry.control);
  return names;
}
}  // namespace

const std::vector<std::string>& TextControlNames() {
  static const std::vector<std::string> names = [] {
    auto list = NamesOf(kTextFields);
    list.insert(list.end(), {kMirrorMemo, kLastInformMail});
    for (const auto& field : kLanguageTextFields)
      list.emplace_back(field.control);
    return list;
  }();
  return names;
}

const std::vector<std::string>& CheckControlNames() {
  static const std::vector<std::string> names = [] {
    auto list = NamesOf(kCheckFields);
    list.insert(list.end(), {kEveryXdays, kEveryXminutes});
    return list;
  }();
  return names;
}

const std::vector<std::string>& NumberControlNames() {
  static const std::vector<std::string> names = [] {
    auto list = NamesOf(kNumberFields);
    list.insert(list.end(), {kXdays, kXminutes});
    return list;
  }();
  return names;
}

const std::vector<std::string>& ChoiceControlNames() {
  static const std::vector<std::string> names = NamesOf(kChoiceFields);
  return names;
}

std::vector<std::string> ChoiceItems(std::string_view control) {
  for (const auto& field : kChoiceFields)
    if (control == field.control)
      return field.sslMethod ? SslMethodItems() : TlsModeItems();
  return {};
}

const std::vector<std::string>& LanguageTextControlNames() {
  static const std::vector<std::string> names = NamesOf(kLanguageTextFields);
  return names;
}

// ------------------------------------------------------------ languages

void LoadLanguageTexts(TInstance& rule, int32_t language, RuleForm& form) {
  rule.SetActiveLanguage(language);
  const TResponseLanguage* active = rule.GetActiveLanguage();
  for (const auto& field : kLanguageTextFields) {
    std::string text = active ? active->*field.field : std::string();
    form.texts[field.control] = field.body ? WidgetTextFromRuleText(text) : text;
  }
  // The list shows the language whose texts are shown, also after a fallback.
  form.shownLanguage = active ? active->Index() : -1;
}

void StoreLanguageTexts(const RuleForm& form, TInstance& rule) {
  TResponseLanguage* active = rule.GetActiveLanguage();
  if (!active)
    return;
  for (const auto& field : kLanguageTextFields) {
    const auto it = form.texts.find(field.control);
    if (it == form.texts.end())
      continue;
    active->*field.field = field.body ? RuleTextFromWidgetText(it->second) : it->second;
  }
}

// ------------------------------------------------------------ schedule

void LoadSchedule(TInstance& rule, std::string_view name, const RuleFormContext& context,
                  RuleForm& form) {
  rule.SetActiveSchedule(name);
  const TSchedule defaults;
  const TSchedule* schedule = rule.GetActiveSchedule();
  form.selectedSchedule = IndexOfSchedule(rule, schedule);
  if (!schedule)
    schedule = &defaults;  // a rule without schedules shows the defaults

  const int32_t mode = context.dailyOnly ? TSchedule::kRunModeDaily : schedule->RunMode;
  const TDateTime today = DatePart(context.now);
  const TDateTime nextHour = NextFullHour(context.now);
  switch (mode) {
    case TSchedule::kRunModeAt:
      form.scheduleChoice = ScheduleChoice::At;
      form.runAtDate = DatePart(schedule->RunAtDate);
      form.runAtTime = TimePart(schedule->RunAtTime);
      form.runDailyAt = nextHour;
      break;
    case TSchedule::kRunModeDaily:
      form.scheduleChoice = ScheduleChoice::Daily;
      form.runDailyAt = TimePart(schedule->RunDailyAt);
      form.runAtDate = today;
      form.runAtTime = nextHour;
      break;
    default:
      form.scheduleChoice = ScheduleChoice::Never;
      form.runAtDate = today;
      form.runAtTime = nextHour;
      form.runDailyAt = nextHour;
      break;
  }
  form.numbers[kXdays] = schedule->RunDays;
  form.numbers[kXminutes] = schedule->RunMinutes;
  form.checks[kEveryXminutes] = schedule->RunEveryXMinutes;
  form.checks[kEveryXdays] = schedule->RunEveryXDays;
}

void StoreSchedule(const RuleForm& form, TInstance& rule) {
  TSchedule* schedule = rule.GetActiveSchedule();
  if (!schedule) {
    // The operator's daily time must not be lost for want of a schedule.
    TSchedule& added = rule.Schedules.Add();
    added.Schedulename = kStandardSchedule;
    rule.SetActiveSchedule(kStandardSchedule);
    schedule = rule.GetActiveSchedule();
  }
  switch (form.scheduleChoice) {
    case ScheduleChoice::At:
      schedule->RunMode = TSchedule::kRunModeAt;
      break;
    case ScheduleChoice::Daily:
      schedule->RunMode = TSchedule::kRunModeDaily;
      break;
    default:
      schedule->RunMode = TSchedule::kRunModeNever;
      break;
  }
  schedule->RunAtDate = DatePart(form.runAtDate);
  schedule->RunAtTime = TimePart(form.runAtTime);
  schedule->RunDailyAt = TimePart(form.runDailyAt);
  StoreIfPresent(form.numbers, kXdays, schedule->RunDays);
  StoreIfPresent(form.numbers, kXminutes, schedule->RunMinutes);
  StoreIfPresent(form.checks, kEveryXminutes, schedule->RunEveryXMinutes);
  StoreIfPresent(form.checks, kEveryXdays, schedule->RunEveryXDays);
}

// ------------------------------------------------------------ the whole rule

RuleForm LoadRuleForm(TInstance& rule, const RuleFormContext& context) {
  RuleForm form;
  for (const auto& field : kTextFields)
    form.texts[field.control] = rule.*field.field;
  form.texts[kMirrorMemo] = AddressLinesFromList(rule.ResponseBCCAddresses);
  form.texts[kLastInformMail] = DateTimeToText(rule.LastInformMail);
  for (const auto& field : kNumberFields)
    form.numbers[field.control] = rule.*field.field;
  for (const auto& field : kCheckFields)
    form.checks[field.control] = field.inverted ? !(rule.*field.field) : rule.*field.field;
  for (const auto& field : kChoiceFields)
    form.choices[field.control] = ChoiceForWord(ChoiceItems(field.control), rule.*field.field);
  form.poType = rule.IncEMailPOType != 0 ? 1 : 0;

  for (int i = 0; i < rule.ResponseLanguages.Count(); ++i) {
    const TResponseLanguage& language = rule.ResponseLanguages.GetItem(i);
    std::string caption = LanguageNameFromNumber(language.Language);
    if (caption.empty())
      caption = kNotInUseCaption;
    form.languages.push_back({caption, language.Language});
    if (form.defaultLanguage < 0 && language.Language == rule.DefaultLanguage)
      form.defaultLanguage = i;
  }
  const int32_t shown = form.defaultLanguage >= 0 ? form.languages[form.defaultLanguage].number : 0;
  LoadLanguageTexts(rule, shown, form);

  for (int i = 0; i < rule.Schedules.Count(); ++i)
    form.scheduleNames.push_back(rule.Schedules.GetItem(i).Schedulename);
  LoadSchedule(rule, form.scheduleNames.empty() ? std::string() : form.scheduleNames.front(),
               context, form);

  form.configfile = rule.Configfile;
  form.managerFile = context.managerFile;
  return form;
}

void StoreRuleForm(const RuleForm& form, TInstance& rule) {
  StoreLanguageTexts(form, rule);
  StoreSchedule(form, rule);
  for (const auto& field : kTextFields)
    StoreIfPresent(form.texts, field.control, rule.*field.field);
  if (const auto it = form.texts.find(kMirrorMemo); it != form.texts.end())
    rule.ResponseBCCAddresses = AddressListFromLines(it->second);
  for (const auto& field : kNumberFields)
    StoreIfPresent(form.numbers, field.control, rule.*field.field);
  for (const auto& field : kCheckFields)
    if (const auto it = form.checks.find(field.control); it != form.checks.end())
      rule.*field.field = field.inverted ? !it->second : it->second;
  for (const auto& field : kChoiceFields)
    if (const auto it = form.choices.find(field.control); it != form.choices.end())
      rule.*field.field = it->second.SelectedText();
  rule.IncEMailPOType = form.poType == 0 ? 0 : 1;
  // No selection keeps the stored number: a language without a display name
  // (or 0, automatic) must not turn into another one by a mere save.
  if (form.defaultLanguage >= 0 && form.defaultLanguage < static_cast<int>(form.languages.size()))
    rule.DefaultLanguage = form.languages[static_cast<size_t>(form.defaultLanguage)].number;
}

// ------------------------------------------------------------ enabling

ControlEnabling Enabling(const RuleForm& form) {
  const auto checked = [&form](std::string_view name) { return Checked(form.checks, name); };
  ControlEnabling enabled;
  enabled["EditForwardOtherAddress"] = checked("CheckBoxForwardNonActivationMessages");

  const bool proxy = checked("CheckBoxUseProxy");
  const bool systemProxy = checked("CheckBoxProxyIE");
  enabled["CheckBoxProxyIE"] = proxy;
  for (const char* name :
       {"LabelProxyServer", "LabelProxyPort", "EditProxyServer", "JvSpinEditProxyPort"})
    enabled[name] = proxy && !systemProxy;

  const bool project = !checked("CheckBoxUseProjectFromRequest");
  enabled["EditDefaultProject"] = project;
  enabled["LabelDefaultProject"] = project;
  const bool module = !checked("CheckBoxUseModuleFromRequest");
  enabled["EditDefaultModule"] = module;
  enabled["LabelDefaultModule"] = module;

  enabled["EditForwardSuccessfullyAddress"] =
      checked("CheckBoxForwardSuccessfullyProcessedMessages");
  enabled["EditForwardErroneousAddress"] = checked("CheckBoxForwardErroneousProcessedMessages");
  enabled[kMirrorMemo] = checked("CheckBoxMirrorAllAnswers");

  const bool runAt = form.scheduleChoice == ScheduleChoice::At;
  for (const char* name : {"DateTimePickerRunAtDate", "DateTimePickerRunAtTime", kEveryXdays})
    enabled[name] = runAt;
  enabled[kXdays] = runAt && checked(kEveryXdays);
  enabled["LabelDays"] = enabled[kXdays];

  const bool daily = form.scheduleChoice == ScheduleChoice::Daily;
  enabled["DateTimePickerRunDailyAt"] = daily;
  enabled[kEveryXminutes] = daily;
  enabled[kXminutes] = daily && checked(kEveryXminutes);
  enabled["LabelMinutes"] = enabled[kXminutes];

  const bool serial = !checked("CheckBoxTestmailRandomSerial");
  enabled["EditTestmailSerial"] = serial;
  enabled["LabelTestmailSerial"] = serial;

  const bool incomingSsl = checked("CheckBoxIncEMailUseSSL");
  enabled["ComboBoxIncEMailSSLMethod"] = incomingSsl;
  enabled["ComboBoxIncEMailTLS"] = incomingSsl;
  const bool smtpSsl = checked("CheckBoxSMTPUseSSL");
  enabled["ComboBoxSMTPSSLMethod"] = smtpSsl;
  enabled["ComboBoxSMTPTLS"] = smtpSsl;
  return enabled;
}

// ------------------------------------------------------------ snapshot

RuleSnapshot::RuleSnapshot(const TInstance& rule) {
  for (const auto& field : kTextFields)
    fTexts[field.control] = rule.*field.field;
  for (const auto& field : kChoiceFields)
    fTexts[field.control] = rule.*field.field;
  fTexts[kMirrorMemo] = rule.ResponseBCCAddresses;
  for (const auto& field : kNumberFields)
    fNumbers[field.control] = rule.*field.field;
  fNumbers["IncEMailPOType"] = rule.IncEMailPOType;
  fNumbers["DefaultLanguage"] = rule.DefaultLanguage;
  for (const auto& field : kCheckFields)
    fFlags[field.control] = rule.*field.field;
  for (int i = 0; i < rule.Schedules.Count(); ++i)
    fSchedules.push_back(rule.Schedules.GetItem(i));
  for (int i = 0; i < rule.ResponseLanguages.Count(); ++i)
    fLanguages.push_back(rule.ResponseLanguages.GetItem(i));
}

namespace {
// Puts the copies back; the list is rebuilt only when its length changed, so
// the rule's active entry stays valid otherwise.
template <class List, class Item>
bool RestoreList(List& list, const std::vector<Item>& copies) {
  const bool rebuild = list.Count() != static_cast<int>(copies.size());
  if (rebuild) {
    list.Clear();
    for (size_t i = 0; i < copies.size(); ++i)
      list.Add();
  }
  for (size_t i = 0; i < copies.size(); ++i)
    list.GetItem(static_cast<int>(i)) = copies[i];
  return rebuild;
}
}  // namespace

void RuleSnapshot::RestoreInto(TInstance& rule) const {
  for (const auto& field : kTextFields)
    rule.*field.field = fTexts.at(field.control);
  for (const auto& field : kChoiceFields)
    rule.*field.field = fTexts.at(field.control);
  rule.ResponseBCCAddresses = fTexts.at(kMirrorMemo);
  for (const auto& field : kNumberFields)
    rule.*field.field = fNumbers.at(field.control);
  rule.IncEMailPOType = fNumbers.at("IncEMailPOType");
  rule.DefaultLanguage = fNumbers.at("DefaultLanguage");
  for (const auto& field : kCheckFields)
    rule.*field.field = fFlags.at(field.control);
  if (RestoreList(rule.Schedules, fSchedules))
    rule.SetActiveSchedule({});
  if (RestoreList(rule.ResponseLanguages, fLanguages))
    rule.SetActiveLanguage(0);
}

}  // namespace brevora
