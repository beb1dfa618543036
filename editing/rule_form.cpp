/*
 * Turns one workflow rule into plain control values keyed by object name and back again, driven by
 * the field tables (RuleFields, ScheduleFields) and a local table of eight response texts.
 * LoadRuleForm passes every rule field through LoadField, builds the language list, then loads one
 * language's texts and the first schedule; those two steps also make that language and schedule
 * active in the rule. StoreRuleForm writes into whatever is active at that point: texts first,
 * then the schedule, then every table field through StoreField. Enabling derives enabled states
 * from the form's values alone, and RuleSnapshot copies the editable parts of a rule so
 * RestoreInto can put them back.
 */
#include "editing/rule_form.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <span>

#include "foundation/security_words.h"
#include "foundation/text_utils.h"

namespace brevora {

namespace {

// ------------------------------------------------------------ the tables
// Which control edits which rule field comes from the field table
// (config/rule_fields.h). Loading, storing and the snapshot for "Cancel" all
// go through it, so a field cannot be loaded and then forgotten on the way
// back.

struct LanguageTextField {
  const char* control;
  // A pointer to a member of TResponseLanguage, so the same row serves LoadLanguageTexts (read)
  // and StoreLanguageTexts (write).
  std::string TResponseLanguage::*field;
  bool body;  // multi-line: CR LF in the rule, LF in the widget
};

// Subject and body alternate for the four response kinds; this order is the order of
// LanguageTextControlNames and of the texts appended to TextControlNames.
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
constexpr const char* kEveryXdays = "CheckBoxEveryXdays";
constexpr const char* kEveryXminutes = "CheckBoxEveryXminutes";
constexpr const char* kXdays = "JvSpinEditXdays";
constexpr const char* kXminutes = "JvSpinEditXminutes";
// The name StoreSchedule gives a schedule it has to add, and the name it then activates that
// schedule by.
constexpr const char* kStandardSchedule = "Standard";

// Whether the editor stores what its control holds into the field.
bool EditorStores(FieldKind kind) {
  // RestoreInto uses this to skip display-only rows (ShownMoment) and rows without a control
  // (None), so Cancel leaves those fields as they are now.
  return kind != FieldKind::None && kind != FieldKind::ShownMoment;
}

template <class Value>
Value& MemberOf(TInstance& rule, const RuleField& field) {
  // std::get needs the row's member variant to hold a pointer of exactly this type; a mismatch
  // throws std::bad_variant_access.
  return rule.*std::get<Value TInstance::*>(field.member);
}

template <class Value>
const Value& MemberOf(const TInstance& rule, const RuleField& field) {
  return rule.*std::get<Value TInstance::*>(field.member);
}

std::string ControlName(const RuleField& field) {
  return std::string(field.control.name);
}

// The control names of the rule fields of these kinds, then of the
// schedule fields of these kinds.
std::vector<std::string> ControlNamesOf(std::initializer_list<FieldKind> kinds) {
  const auto wanted = [&](FieldKind kind) {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
  };
  std::vector<std::string> names;
  // Rule fields come before schedule fields, so the names follow the two tables' order.
  for (const RuleField& field : RuleFields())
    if (wanted(field.control.kind))
      names.emplace_back(field.control.name);
  for (const ScheduleField& field : ScheduleFields())
    if (wanted(field.control.kind))
      names.emplace_back(field.control.name);
  return names;
}

template <class Map, class Value>
void StoreIfPresent(const Map& map, std::string_view key, Value& target) {
  // A missing key leaves target untouched; this is how a form without some control keeps the
  // rule's stored value.
  if (const auto it = map.find(key); it != map.end())
    target = it->second;
}

template <class Map>
bool Checked(const Map& checks, std::string_view key) {
  // A box the form does not hold counts as unchecked.
  const auto it = checks.find(key);
  return it != checks.end() && it->second;
}

// Matches by address, so only a pointer into this rule's own list is found; null or any other
// pointer gives -1.
int IndexOfSchedule(TInstance& rule, const TSchedule* schedule) {
  for (int i = 0; i < rule.Schedules.Count(); ++i)
    if (&rule.Schedules.GetItem(i) == schedule)
      return i;
  return -1;
}

}  // namespace

// ------------------------------------------------------------ conversions

std::string WordChoice::SelectedText() const {
  // Both -1 and a stale index past the end give the empty text.
  if (selected < 0 || selected >= static_cast<int>(items.size()))
    return {};
  return items[static_cast<size_t>(selected)];
}

std::vector<std::string> SslMethodItems() {
  // The empty first item stands for a field that holds no method.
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

namespace {

// The drop-downs of fixed words, by the end of their control's name: the
// first word is what an empty field means. Each word shows a caption.
struct FixedWords {
  // Matched as a suffix so one list serves both directions, e.g. "ComboBoxSMTPAuthentication" and
  // "ComboBoxIncEMailAuthentication" both end with "Authentication".
  std::string_view controlEnd;
  std::vector<std::string> words;
};

const std::vector<FixedWords>& FixedWordLists() {
  static const std::vector<FixedWords> lists = {
      {"Authentication", {"password", "oauth2"}},
      {"OAuthProvider", {"other", "microsoft", "google"}},
  };
  return lists;
}

// The first list whose ending matches wins; a control matching none gets no items.
std::vector<std::string> FixedWordsOf(std::string_view control) {
  for (const FixedWords& list : FixedWordLists())
    if (control.ends_with(list.controlEnd))
      return list.words;
  return {};
}

}  // namespace

std::string ChoiceCaption(std::string_view word) {
  // std::less<> lets find take the string_view without building a string; a word with no entry is
  // shown as itself.
  static const std::map<std::string, std::string, std::less<>> captions = {
      {"password", "Password"},
      {"oauth2", "OAuth 2.0"},
      {"other", "Other"},
      {"microsoft", "Microsoft 365"},
      {"google", "Google"}};
  const auto found = captions.find(word);
  return found == captions.end() ? std::string(word) : found->second;
}

std::string AddressLinesFromList(std::string_view addresses) {
  TextList pieces;
  SplitText(addresses, ";", pieces);
  std::string lines;
  // Pieces are joined with LF between them, so no line break trails the last address.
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
    // Every LF ends a piece, so empty lines survive: "a\n\nb" gives the pieces "a", "", "b",
    // joined again with ';'.
    const size_t end = lines.find('\n', start);
    // Without a further LF the rest of the text is the last piece.
    pieces.emplace_back(lines.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  return JoinText(";", pieces);
}

std::string WidgetTextFromRuleText(std::string_view text) {
  // CR LF is replaced before lone CR; the other order would turn each CR LF into two LFs.
  // "a\r\nb\rc" becomes "a\nb\nc".
  return ReplaceAll(ReplaceAll(text, "\r\n", "\n"), "\r", "\n");
}

std::string RuleTextFromWidgetText(std::string_view text) {
  // Normalising first keeps existing CR LF from becoming CR CR LF: "a\r\nb\nc" becomes
  // "a\r\nb\r\nc".
  return ReplaceAll(WidgetTextFromRuleText(text), "\n", "\r\n");
}

WordChoice ChoiceForWord(std::vector<std::string> items, const std::string& word) {
  WordChoice choice{std::move(items), -1};
  const auto it = std::find(choice.items.begin(), choice.items.end(), word);
  // The unknown word becomes the last item and is selected, so SelectedText returns it unchanged.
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
  // Only the hour is kept and the date is dropped: 14:05 gives 15:00, and 23:30 gives (23 + 1) %
  // 24 = 0, i.e. 00:00.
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
  // Built once on first use: the rule and schedule kinds first, then the eight response texts.
  static const std::vector<std::string> names = [] {
    auto list = ControlNamesOf(
        {FieldKind::Text, FieldKind::Password, FieldKind::AddressList, FieldKind::ShownMoment});
    for (const auto& field : kLanguageTextFields)
      list.emplace_back(field.control);
    return list;
  }();
  return names;
}

const std::vector<std::string>& CheckControlNames() {
  static const std::vector<std::string> names = ControlNamesOf({FieldKind::Boolean});
  return names;
}

const std::vector<std::string>& NumberControlNames() {
  static const std::vector<std::string> names = ControlNamesOf({FieldKind::Number});
  return names;
}

const std::vector<std::string>& ChoiceControlNames() {
  static const std::vector<std::string> names =
      ControlNamesOf({FieldKind::SslMethod, FieldKind::TlsMode, FieldKind::Word});
  return names;
}

std::vector<std::string> ChoiceItems(std::string_view control) {
  // The first row with this control name decides; a name that matches no row, or matches a row of
  // another kind, gives no items.
  for (const RuleField& field : RuleFields()) {
    if (field.control.name != control)
      continue;
    if (field.control.kind == FieldKind::SslMethod)
      return SslMethodItems();
    if (field.control.kind == FieldKind::TlsMode)
      return TlsModeItems();
    if (field.control.kind == FieldKind::Word)
      return FixedWordsOf(control);
  }
  return {};
}

const std::vector<std::string>& LanguageTextControlNames() {
  static const std::vector<std::string> names = NamesOf(kLanguageTextFields);
  return names;
}

// ------------------------------------------------------------ languages

void LoadLanguageTexts(TInstance& rule, int32_t language, RuleForm& form) {
  // SetActiveLanguage may settle on another language than the one asked for; the texts and
  // shownLanguage come from what is active afterwards.
  rule.SetActiveLanguage(language);
  const TResponseLanguage* active = rule.GetActiveLanguage();
  for (const auto& field : kLanguageTextFields) {
    // Without an active language all eight controls are emptied and the list shows no selection
    // (-1).
    std::string text = active ? active->*field.field : std::string();
    form.texts[field.control] = field.body ? WidgetTextFromRuleText(text) : text;
  }
  // The list shows the language whose texts are shown, also after a fallback.
  form.shownLanguage = active ? active->Index() : -1;
}

void StoreLanguageTexts(const RuleForm& form, TInstance& rule) {
  // Without an active language nothing is stored; a text the form lacks leaves that field as it
  // is.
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
  // Activating by name first means StoreSchedule later writes into the same schedule.
  rule.SetActiveSchedule(name);
  const TSchedule defaults;
  const TSchedule* schedule = rule.GetActiveSchedule();
  // Taken before the defaults are substituted, so a rule without schedules selects -1.
  form.selectedSchedule = IndexOfSchedule(rule, schedule);
  if (!schedule)
    schedule = &defaults;  // a rule without schedules shows the defaults

  // In daily-only mode a schedule stored as "at" or "never" still shows as daily.
  const int32_t mode = context.dailyOnly ? TSchedule::kRunModeDaily : schedule->RunMode;
  const TDateTime today = DatePart(context.now);
  const TDateTime nextHour = NextFullHour(context.now);
  // The pickers of the modes that are not chosen get today and the next full hour, e.g. a daily
  // schedule at 08:00 shows its 08:00, while its run-at pickers show today and 15:00 when now is
  // 14:05.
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
  // Number and check-box fields of the schedule are read through their pointer-to-member rows,
  // keyed by control name.
  for (const ScheduleField& field : ScheduleFields()) {
    const std::string control(field.control.name);
    if (field.control.kind == FieldKind::Number)
      form.numbers[control] = schedule->*std::get<int32_t TSchedule::*>(field.member);
    else if (field.control.kind == FieldKind::Boolean)
      form.checks[control] = schedule->*std::get<bool TSchedule::*>(field.member);
  }
}

void StoreSchedule(const RuleForm& form, TInstance& rule) {
  TSchedule* schedule = rule.GetActiveSchedule();
  // After adding, the schedule is activated by name and fetched again, so the pointer refers to
  // the entry as the list holds it.
  if (!schedule) {
    // The operator's daily time must not be lost for want of a schedule.
    TSchedule& added = rule.Schedules.Add();
    added.Schedulename = kStandardSchedule;
    rule.SetActiveSchedule(kStandardSchedule);
    schedule = rule.GetActiveSchedule();
  }
  // Any choice other than At or Daily stores "never".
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
  // All three pickers are stored whatever the mode, so the filler values of an unchosen mode land
  // in the schedule too.
  schedule->RunAtDate = DatePart(form.runAtDate);
  schedule->RunAtTime = TimePart(form.runAtTime);
  schedule->RunDailyAt = TimePart(form.runDailyAt);
  for (const ScheduleField& field : ScheduleFields()) {
    if (field.control.kind == FieldKind::Number)
      StoreIfPresent(form.numbers, field.control.name,
                     schedule->*std::get<int32_t TSchedule::*>(field.member));
    else if (field.control.kind == FieldKind::Boolean)
      StoreIfPresent(form.checks, field.control.name,
                     schedule->*std::get<bool TSchedule::*>(field.member));
  }
}

// ------------------------------------------------------------ one field

namespace {

// Puts one rule field into the form, as its control's kind shows it.
void LoadField(const TInstance& rule, const RuleField& field, RuleForm& form) {
  // A string key, because operator[] on the maps inserts under this name.
  const std::string control = ControlName(field);
  switch (field.control.kind) {
    case FieldKind::Text:
    case FieldKind::Password:
      form.texts[control] = MemberOf<std::string>(rule, field);
      break;
    case FieldKind::AddressList:
      form.texts[control] = AddressLinesFromList(MemberOf<std::string>(rule, field));
      break;
    case FieldKind::ShownMoment:
      form.texts[control] = DateTimeToText(MemberOf<TDateTime>(rule, field));
      break;
    case FieldKind::Boolean:
      // Comparing with inverted flips the value for inverted boxes: a stored true shows unchecked
      // there.
      form.checks[control] = MemberOf<bool>(rule, field) != field.control.inverted;
      break;
    case FieldKind::Number:
      form.numbers[control] = MemberOf<int32_t>(rule, field);
      break;
    case FieldKind::SslMethod:
    case FieldKind::TlsMode:
      form.choices[control] =
          ChoiceForWord(ChoiceItems(control), MemberOf<std::string>(rule, field));
      break;
    case FieldKind::Word: {
      const std::vector<std::string> items = ChoiceItems(control);
      const std::string& word = MemberOf<std::string>(rule, field);
      // An empty field selects the first word, e.g. an empty Authentication shows "password".
      form.choices[control] = ChoiceForWord(items, word.empty() ? items.front() : word);
      break;
    }
    case FieldKind::MailboxType:
      // Any non-zero number shows as 1 (IMAP).
      form.poType = MemberOf<int32_t>(rule, field) != 0 ? 1 : 0;
      break;
    case FieldKind::CommandText:
      form.commandTexts[control] = MemberOf<std::string>(rule, field);
      break;
    case FieldKind::Language:  // the language lists, loaded with their items
    case FieldKind::TimeOfDay:
    case FieldKind::None:
      break;
  }
}

// Puts the form's value for one rule field into the rule; a control the form
// does not hold leaves the field as it is.
void StoreField(const RuleForm& form, const RuleField& field, TInstance& rule) {
  // A string_view suffices because the maps' std::less<> looks it up without a copy.
  const std::string_view control = field.control.name;
  switch (field.control.kind) {
    case FieldKind::Text:
    case FieldKind::Password:
      StoreIfPresent(form.texts, control, MemberOf<std::string>(rule, field));
      break;
    case FieldKind::AddressList:
      if (const auto it = form.texts.find(control); it != form.texts.end())
        MemberOf<std::string>(rule, field) = AddressListFromLines(it->second);
      break;
    case FieldKind::Boolean:
      if (const auto it = form.checks.find(control); it != form.checks.end())
        MemberOf<bool>(rule, field) = it->second != field.control.inverted;
      break;
    case FieldKind::Number:
      StoreIfPresent(form.numbers, control, MemberOf<int32_t>(rule, field));
      break;
    case FieldKind::SslMethod:
    case FieldKind::TlsMode:
      if (const auto it = form.choices.find(control); it != form.choices.end())
        MemberOf<std::string>(rule, field) = it->second.SelectedText();
      break;
    case FieldKind::Word:
      if (const auto it = form.choices.find(control); it != form.choices.end()) {
        std::string& word = MemberOf<std::string>(rule, field);
        const std::string chosen = it->second.SelectedText();
        // An empty field means the first word: it stays empty, so a rule the
        // choice does not change keeps its file as it was.
        if (!(word.empty() && !it->second.items.empty() && chosen == it->second.items.front()))
          word = chosen;
      }
      break;
    case FieldKind::MailboxType:
      // Written on every store, since poType is always present: 0 stays 0, anything else becomes
      // 1.
      MemberOf<int32_t>(rule, field) = form.poType == 0 ? 0 : 1;
      break;
    case FieldKind::Language:
      // No selection keeps the stored number: a language without a display
      // name (or 0, automatic) must not turn into another one by a mere save.
      if (form.defaultLanguage >= 0 &&
          form.defaultLanguage < static_cast<int>(form.languages.size()))
        MemberOf<int32_t>(rule, field) =
            form.languages[static_cast<size_t>(form.defaultLanguage)].number;
      break;
    case FieldKind::CommandText:
      StoreIfPresent(form.commandTexts, control, MemberOf<std::string>(rule, field));
      break;
    case FieldKind::ShownMoment:
    case FieldKind::TimeOfDay:
    case FieldKind::None:
      break;
  }
}

}  // namespace

// ------------------------------------------------------------ the whole rule

RuleForm LoadRuleForm(TInstance& rule, const RuleFormContext& context) {
  RuleForm form;
  // Every table row is passed in; each kind's case decides which map, if any, receives the value.
  for (const RuleField& field : RuleFields())
    LoadField(rule, field, form);

  // The language list's selection is the Language field's control.
  for (int i = 0; i < rule.ResponseLanguages.Count(); ++i) {
    const TResponseLanguage& language = rule.ResponseLanguages.GetItem(i);
    std::string caption = LanguageNameFromNumber(language.Language);
    // A number without a display name still gets an entry, under the shared caption, so the
    // positions stay aligned with the rule's list.
    if (caption.empty())
      caption = kNotInUseCaption;
    form.languages.push_back({caption, language.Language});
    // With two entries of the default number, the first one is selected.
    if (form.defaultLanguage < 0 && language.Language == rule.DefaultLanguage)
      form.defaultLanguage = i;
  }
  // When no entry matches the default, language 0 is asked for and SetActiveLanguage decides what
  // becomes active.
  const int32_t shown = form.defaultLanguage >= 0 ? form.languages[form.defaultLanguage].number : 0;
  LoadLanguageTexts(rule, shown, form);

  for (int i = 0; i < rule.Schedules.Count(); ++i)
    form.scheduleNames.push_back(rule.Schedules.GetItem(i).Schedulename);
  // The first schedule by name; a rule without schedules passes an empty name and shows the
  // defaults.
  LoadSchedule(rule, form.scheduleNames.empty() ? std::string() : form.scheduleNames.front(),
               context, form);

  // The file labels are set last; the context's manager file is copied unchanged.
  form.configfile = rule.Configfile;
  form.managerFile = context.managerFile;
  return form;
}

void StoreRuleForm(const RuleForm& form, TInstance& rule) {
  // Texts go into the language active now, which is whichever LoadLanguageTexts loaded last, not
  // necessarily the default.
  StoreLanguageTexts(form, rule);
  // Before the table fields, so a schedule added as "Standard" exists and is active before
  // anything else is stored.
  StoreSchedule(form, rule);
  for (const RuleField& field : RuleFields())
    StoreField(form, field, rule);
}

// ------------------------------------------------------------ enabling

// The controls of a direction's OAuth 2.0 log-in; '@' stands for the
// direction's prefix (IncEMail, SMTP).
constexpr const char* kOAuthControls[] = {"Label@OAuthProvider",     "ComboBox@OAuthProvider",
                                          "Label@OAuthTenant",       "Edit@OAuthTenant",
                                          "Label@OAuthClientId",     "Edit@OAuthClientId",
                                          "Label@OAuthClientSecret", "Edit@OAuthClientSecret",
                                          "Button@SignIn",           "Label@TokenState"};

ControlEnabling Enabling(const RuleForm& form) {
  // A box the form does not hold counts as unchecked, so its dependent controls are disabled.
  const auto checked = [&form](std::string_view name) { return Checked(form.checks, name); };
  ControlEnabling enabled;
  enabled["EditForwardOtherAddress"] = checked("CheckBoxForwardNonActivationMessages");

  const bool proxy = checked("CheckBoxUseProxy");
  const bool systemProxy = checked("CheckBoxProxyIE");
  enabled["CheckBoxProxyIE"] = proxy;
  // The manual proxy fields need the proxy on and the system proxy off; the system-proxy box
  // itself only needs the proxy on.
  for (const char* name :
       {"LabelProxyServer", "LabelProxyPort", "EditProxyServer", "JvSpinEditProxyPort"})
    enabled[name] = proxy && !systemProxy;

  // Taking the project from the request disables the fixed default project and its label; the
  // module works the same way.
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
  // The run-at pickers and the every-x-days box follow the At choice; the days field also needs
  // that box checked.
  for (const char* name : {"DateTimePickerRunAtDate", "DateTimePickerRunAtTime", kEveryXdays})
    enabled[name] = runAt;
  enabled[kXdays] = runAt && checked(kEveryXdays);
  // The label copies the spin field's state, which was just computed.
  enabled["LabelDays"] = enabled[kXdays];

  const bool daily = form.scheduleChoice == ScheduleChoice::Daily;
  enabled["DateTimePickerRunDailyAt"] = daily;
  enabled[kEveryXminutes] = daily;
  // Likewise for Daily: the minutes field needs both the daily choice and its box checked.
  enabled[kXminutes] = daily && checked(kEveryXminutes);
  enabled["LabelMinutes"] = enabled[kXminutes];

  // A random serial disables the fixed serial field and its label.
  const bool serial = !checked("CheckBoxTestmailRandomSerial");
  enabled["EditTestmailSerial"] = serial;
  enabled["LabelTestmailSerial"] = serial;

  // Each direction's SSL method and TLS lists follow that direction's SSL box.
  const bool incomingSsl = checked("CheckBoxIncEMailUseSSL");
  enabled["ComboBoxIncEMailSSLMethod"] = incomingSsl;
  enabled["ComboBoxIncEMailTLS"] = incomingSsl;
  const bool smtpSsl = checked("CheckBoxSMTPUseSSL");
  enabled["ComboBoxSMTPSSLMethod"] = smtpSsl;
  enabled["ComboBoxSMTPTLS"] = smtpSsl;

  // The OAuth 2.0 controls of a direction only when it logs in with a token.
  for (const std::string prefix : {"IncEMail", "SMTP"}) {
    const auto choice = form.choices.find("ComboBox" + prefix + "Authentication");
    // A direction whose authentication list the form lacks counts as not using OAuth 2.0.
    const bool oauth = choice != form.choices.end() && choice->second.SelectedText() == "oauth2";
    for (std::string control : kOAuthControls) {
      // Each name holds one '@', replaced in a copy: "Edit@OAuthTenant" becomes
      // "EditSMTPOAuthTenant".
      control.replace(control.find('@'), 1, prefix);
      enabled[control] = oauth;
    }
  }
  return enabled;
}

// ------------------------------------------------------------ snapshot

RuleSnapshot::RuleSnapshot(const TInstance& rule) {
  // One value per row, in the table's order; RestoreInto pairs them with the rows by position.
  for (const RuleField& field : RuleFields())
    fFields.push_back(FieldValue(rule, field));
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
  // Equal lengths keep the entries and overwrite each by assignment; a different length clears and
  // re-adds as many entries.
  const bool rebuild = list.Count() != static_cast<int>(copies.size());
  if (rebuild) {
    list.Clear();
    for (size_t i = 0; i < copies.size(); ++i)
      list.Add();
  }
  for (size_t i = 0; i < copies.size(); ++i)
    list.GetItem(static_cast<int>(i)) = copies[i];
  // Reports a rebuild so the caller can reset the active entry, which may no longer exist.
  return rebuild;
}
}  // namespace

void RuleSnapshot::RestoreInto(TInstance& rule) const {
  // Only what the editor changes: the fields it merely shows (or does not
  // show) keep what they hold now.
  const std::span<const RuleField> fields = RuleFields();
  // fFields[i] belongs to row i because both come from RuleFields() in the same order.
  for (size_t i = 0; i < fields.size(); ++i)
    if (EditorStores(fields[i].control.kind))
      SetFieldValue(rule, fields[i], fFields[i]);
  // After a rebuild the active schedule is reset by an empty name.
  if (RestoreList(rule.Schedules, fSchedules))
    rule.SetActiveSchedule({});
  // After a rebuild language 0 is made active.
  if (RestoreList(rule.ResponseLanguages, fLanguages))
    rule.SetActiveLanguage(0);
}

}  // namespace brevora
