// The rule editor's form model: conversions, loading and storing a rule, the
// enabling rules and the snapshot "Cancel" goes back to.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/instance.h"
#include "editing/rule_form.h"
#include "support/full_rule.h"

namespace brevora {
namespace {

using test_support::FillEveryField;
using test_support::FixedClock;
using test_support::FixedNow;
using test_support::RuleXml;

// Builds the context every test loads with, pinned to the fixed test clock. dailyOnly defaults to
// true, so most tests see a form that offers only daily runs; the schedule test passes false to
// reach the "at" and "never" modes.
RuleFormContext Context(bool dailyOnly = true) {
  RuleFormContext context;
  context.now = FixedNow();
  context.dailyOnly = dailyOnly;
  return context;
}

// The stored list ends each address with ';', while the widget shows one address per line with no
// trailing break. So "a" shows as "a" and is stored again as "a;", and ";" shows nothing and comes
// back empty. After one load and store, storedAgain, not stored, is the value that stays
// unchanged.
TEST(RuleFormConversions, MirrorAddressesBetweenListAndLines) {
  struct Case {
    const char* name;
    const char* stored;
    const char* lines;
    const char* storedAgain;
  };
  const Case cases[] = {
      {"two addresses", "a;b;", "a\nb", "a;b;"},
      {"no separator at the end", "a;;b", "a\n\nb", "a;;b;"},
      {"empty", "", "", ""},
      {"one address", "a", "a", "a;"},
      {"only a separator", ";", "", ""},
  };
  // Each case checks the load direction alone and then the full round trip, so a fault in either
  // converter shows up under the case's name.
  for (const Case& c : cases) {
    EXPECT_EQ(AddressLinesFromList(c.stored), c.lines) << c.name;
    EXPECT_EQ(AddressListFromLines(AddressLinesFromList(c.stored)), c.storedAgain) << c.name;
  }
  // An empty line the operator typed between two addresses is kept.
  EXPECT_EQ(AddressListFromLines("a\n\nb"), "a;;b;");
}

// The rule keeps CR LF line breaks and the widget keeps bare LF. A lone CR becomes LF in the
// widget and CR LF on the way back, so "a\rb" returns as "a\r\nb". Empty lines survive in both
// directions.
TEST(RuleFormConversions, BodiesKeepTheirLineBreaks) {
  struct Case {
    const char* name;
    const char* rule;
    const char* widget;
    const char* ruleAgain;
  };
  const Case cases[] = {
      {"CR LF lines", "a\r\nb\r\n", "a\nb\n", "a\r\nb\r\n"},
      {"empty lines", "a\r\n\r\nb", "a\n\nb", "a\r\n\r\nb"},
      {"lone CR", "a\rb", "a\nb", "a\r\nb"},
      {"no break", "a", "a", "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WidgetTextFromRuleText(c.rule), c.widget) << c.name;
    EXPECT_EQ(RuleTextFromWidgetText(WidgetTextFromRuleText(c.rule)), c.ruleAgain) << c.name;
  }
}

// An empty word selects item 0, and "TLS v1.2" matches item 6 exactly. A word that matches no
// item, even one that differs only in letter case, is appended as an extra item at index listed.
// That grows the list by one, and SelectedText still gives back the word exactly as stored.
TEST(RuleFormConversions, SecurityWordsSelectTheirItemOrStayAsExtraItem) {
  struct Case {
    const char* word;
    int selected;
    size_t items;
  };
  // The item count is read from the same list the cases use, so the expected sizes follow the list
  // if items are added.
  const size_t listed = SslMethodItems().size();
  const Case cases[] = {
      {"", 0, listed},
      {"TLS v1.2", 6, listed},
      {"tls v1.2", static_cast<int>(listed), listed + 1},  // case counts
      {"SSL v4", static_cast<int>(listed), listed + 1},
  };
  for (const Case& c : cases) {
    const WordChoice choice = ChoiceForWord(SslMethodItems(), c.word);
    EXPECT_EQ(choice.selected, c.selected) << c.word;
    EXPECT_EQ(choice.items.size(), c.items) << c.word;
    EXPECT_EQ(choice.SelectedText(), c.word);
  }
  // A choice with selection -1 gives empty text instead of reading an item.
  const WordChoice none{{"a"}, -1};
  EXPECT_EQ(none.SelectedText(), "");
}

// Only the time fraction is returned. 23:30 wraps to 0, which is midnight, rather than giving a
// value past the day. Exact midnight still moves on to 01:00, so an hour already full is never
// returned unchanged.
TEST(RuleFormConversions, NextFullHourWrapsAtMidnight) {
  const TDateTime day = EncodeDate(2026, 12, 12);
  EXPECT_EQ(NextFullHour(day + EncodeTime(23, 30, 0, 0)), 0);
  EXPECT_EQ(NextFullHour(day + EncodeTime(9, 30, 0, 0)), EncodeTime(10, 0, 0, 0));
  EXPECT_EQ(NextFullHour(day), EncodeTime(1, 0, 0, 0));
}

// The clock is fixed for the whole test, so any value the form derives from now is the same on
// both sides. The two words that are not items of their lists must also survive the load and store
// unchanged.
TEST(RuleForm, StoringWhatWasLoadedChangesNothing) {
  const ScopedClockSource clock(FixedClock());
  TInstance rule;
  FillEveryField(rule);
  rule.IncEMailSSLMethod = "tls v1.2";
  rule.SMTPTLS = "Bogus TLS";
  const std::string before = RuleXml(rule);

  // The form is loaded from the filled rule and stored straight back into the same object; the XML
  // must come out byte for byte as before.
  const RuleForm form = LoadRuleForm(rule, Context());
  StoreRuleForm(form, rule);
  EXPECT_EQ(RuleXml(rule), before);
}

TEST(RuleForm, LoadsEveryKindOfValue) {
  TInstance rule;
  FillEveryField(rule);
  // Words that are no item of their list, as a rule made in memory may hold.
  rule.IncEMailSSLMethod = "tls v1.2";
  rule.SMTPTLS = "Bogus TLS";
  const RuleForm form = LoadRuleForm(rule, Context());

  // Texts are not trimmed: the surrounding blanks and the non-ASCII letters reach the control as
  // stored.
  EXPECT_EQ(form.texts.at("EditIncEMailServer"), " mail.zürich.example ");
  EXPECT_EQ(form.texts.at("MemoMirrorAddresses"), "a@example.com\nb@example.com");
  EXPECT_EQ(form.texts.at("EditLastInformMail"), "2026-01-02 03:04:05");
  EXPECT_EQ(form.numbers.at("JvSpinEditIncEMailPort"), 99995);
  EXPECT_EQ(form.numbers.at("JvSpinEditInformInterval"), 7);
  EXPECT_TRUE(form.checks.at("CheckBoxForwardNonActivationMessages"));  // inverted
  EXPECT_FALSE(form.checks.at("CheckBoxSMTPUseSSL"));
  // The filled rule's mailbox type loads as 0, the first of the form's two mailbox types.
  EXPECT_EQ(form.poType, 0);
  EXPECT_EQ(form.choices.at("ComboBoxIncEMailSSLMethod").SelectedText(), "tls v1.2");
  EXPECT_EQ(form.choices.at("ComboBoxSMTPTLS").SelectedText(), "Bogus TLS");
  // German is the default language, so its texts are shown.
  ASSERT_GE(form.defaultLanguage, 0);
  EXPECT_EQ(form.languages[form.defaultLanguage].caption, LanguageNameFromNumber(10000));
  EXPECT_EQ(form.shownLanguage, form.defaultLanguage);
  EXPECT_EQ(form.texts.at("EditEMailSubjectSuccess"), "Keys 10000");
  EXPECT_EQ(form.texts.at("MemoAnswerEMailSuccess"), "Line 1 10000\n\nLine 3\n");
  EXPECT_EQ(form.scheduleNames, std::vector<std::string>{"Nightly"});
  EXPECT_EQ(form.runDailyAt, EncodeTime(7, 45, 30, 0));
}

// Any stored mailbox type other than 0, including 5 and -1, loads as 1 and is stored back as 1. A
// load followed by a store therefore rewrites such values.
TEST(RuleForm, MailboxTypeAnyOtherNumberIsImap) {
  for (const int stored : {0, 1, 5, -1}) {
    TInstance rule;
    rule.IncEMailPOType = stored;
    RuleForm form = LoadRuleForm(rule, Context());
    EXPECT_EQ(form.poType, stored == 0 ? 0 : 1) << stored;
    StoreRuleForm(form, rule);
    EXPECT_EQ(rule.IncEMailPOType, stored == 0 ? 0 : 1) << stored;
  }
}

// Run mode 1 loads as At, 2 as Daily, and 0 or any unknown number as Never. When only daily runs
// are offered, At and Never both load as Daily with the stored daily time. Values the loaded mode
// does not use take today's date and the ten o'clock the table expects.
TEST(RuleForm, ScheduleLoadsByRunModeUnlessOnlyDailyRunsAreOffered) {
  struct Case {
    const char* name;
    int32_t mode;
    bool dailyOnly;
    ScheduleChoice choice;
    TDateTime runAtDate, runAtTime, runDailyAt;
  };
  const TDateTime today = EncodeDate(2026, 12, 12);
  const TDateTime stored = EncodeDate(2020, 5, 6);
  const TDateTime ten = EncodeTime(10, 0, 0, 0);
  const TDateTime at = EncodeTime(8, 15, 0, 0);
  const TDateTime daily = EncodeTime(23, 30, 0, 0);
  const Case cases[] = {
      {"run at", 1, false, ScheduleChoice::At, stored, at, ten},
      {"daily", 2, false, ScheduleChoice::Daily, today, ten, daily},
      {"never", 0, false, ScheduleChoice::Never, today, ten, ten},
      {"unknown mode", 7, false, ScheduleChoice::Never, today, ten, ten},
      {"run at, only daily offered", 1, true, ScheduleChoice::Daily, today, ten, daily},
      {"never, only daily offered", 0, true, ScheduleChoice::Daily, today, ten, daily},
  };
  for (const Case& c : cases) {
    TInstance rule;
    TSchedule& schedule = rule.Schedules.Add();
    schedule.RunMode = c.mode;
    // The stored date carries an hour and the stored times carry a date. In the At case the form
    // keeps 2020-05-06 without the hour and 08:15 without the date, so loading splits the date
    // part from the time parts.
    schedule.RunAtDate = stored + EncodeTime(1, 0, 0, 0);
    schedule.RunAtTime = stored + at;
    schedule.RunDailyAt = stored + daily;
    const RuleForm form = LoadRuleForm(rule, Context(c.dailyOnly));
    EXPECT_EQ(form.scheduleChoice, c.choice) << c.name;
    EXPECT_EQ(DateTimeToText(form.runAtDate), DateTimeToText(c.runAtDate)) << c.name;
    EXPECT_EQ(DateTimeToText(form.runAtTime), DateTimeToText(c.runAtTime)) << c.name;
    EXPECT_EQ(DateTimeToText(form.runDailyAt), DateTimeToText(c.runDailyAt)) << c.name;
  }
}

// With now at 23:30 on 2026-12-12, storing a daily schedule writes that date as RunAtDate. It
// writes NextFullHour, which wraps to 0, as RunAtTime. The daily time and the mode stay as loaded.
TEST(RuleForm, DailyScheduleStoresTodayAndTheNextFullHourForTheUnusedValues) {
  TInstance rule;
  TSchedule& schedule = rule.Schedules.Add();
  schedule.RunMode = TSchedule::kRunModeDaily;
  schedule.RunDailyAt = EncodeTime(23, 30, 0, 0);
  RuleFormContext context = Context();
  context.now = EncodeDate(2026, 12, 12) + EncodeTime(23, 30, 0, 0);
  StoreRuleForm(LoadRuleForm(rule, context), rule);
  EXPECT_EQ(schedule.RunAtDate, EncodeDate(2026, 12, 12));
  EXPECT_EQ(schedule.RunAtTime, 0);
  EXPECT_EQ(schedule.RunDailyAt, EncodeTime(23, 30, 0, 0));
  EXPECT_EQ(schedule.RunMode, TSchedule::kRunModeDaily);
}

// A rule without schedules loads with no selection, the Daily choice and time 0. Storing then adds
// one daily schedule named "Standard" that carries the form's time.
TEST(RuleForm, RuleWithoutSchedulesShowsDefaultsAndGetsOneOnStore) {
  TInstance rule;
  rule.Schedules.Clear();
  RuleForm form = LoadRuleForm(rule, Context());
  EXPECT_EQ(form.selectedSchedule, -1);
  EXPECT_EQ(form.scheduleChoice, ScheduleChoice::Daily);
  EXPECT_EQ(form.runDailyAt, 0);

  form.runDailyAt = EncodeTime(6, 5, 0, 0);
  StoreRuleForm(form, rule);
  ASSERT_EQ(rule.Schedules.Count(), 1);
  const TSchedule& added = rule.Schedules.GetItem(0);
  EXPECT_EQ(added.Schedulename, "Standard");
  EXPECT_EQ(added.RunMode, TSchedule::kRunModeDaily);
  EXPECT_EQ(added.RunDailyAt, EncodeTime(6, 5, 0, 0));
}

// Without languages there is no shown entry and the per-language texts read as empty. Storing
// still writes the rule's other fields and adds no language.
TEST(RuleForm, RuleWithoutLanguagesShowsEmptyTextsAndStoresTheRest) {
  TInstance rule;
  rule.ResponseLanguages.Clear();
  RuleForm form = LoadRuleForm(rule, Context());
  EXPECT_TRUE(form.languages.empty());
  EXPECT_EQ(form.shownLanguage, -1);
  EXPECT_EQ(form.texts.at("EditEMailSubjectSuccess"), "");
  form.texts["EditSMTPServer"] = "smtp.example";
  StoreRuleForm(form, rule);
  EXPECT_EQ(rule.SMTPServer, "smtp.example");
  EXPECT_EQ(rule.ResponseLanguages.Count(), 0);
}

// Several numbers share the caption "<NOT IN USE>"; each item keeps its own.
TEST(RuleForm, LanguagesAreTellApartByNumberNotByCaption) {
  // Init fills the standard language set. Each subject is tagged with its own number so the test
  // can tell which entry was loaded.
  TInstance rule;
  rule.ResponseLanguages.Init();
  for (int i = 0; i < rule.ResponseLanguages.Count(); ++i) {
    TResponseLanguage& language = rule.ResponseLanguages.GetItem(i);
    language.EMailSubjectSuccess = "Subject " + std::to_string(language.Language);
  }
  RuleForm form = LoadRuleForm(rule, Context());
  int notInUse = 0;
  for (const LanguageItem& item : form.languages)
    notInUse += item.caption == kNotInUseCaption ? 1 : 0;
  // Four entries share the not-in-use caption, so selecting by caption could reach the wrong one.
  EXPECT_EQ(notInUse, 4);

  // Each pass selects a language by number, edits its subject and stores it. Only that entry
  // changes; the final check shows that 20000 keeps its own text.
  for (const int32_t number : {50000, 210000, 230000}) {
    LoadLanguageTexts(rule, number, form);
    EXPECT_EQ(form.texts.at("EditEMailSubjectSuccess"), "Subject " + std::to_string(number));
    EXPECT_EQ(form.languages[form.shownLanguage].number, number);
    form.texts["EditEMailSubjectSuccess"] = "edited";
    StoreLanguageTexts(form, rule);
    EXPECT_EQ(rule.ResponseLanguages.FindLanguage(number)->EMailSubjectSuccess, "edited");
  }
  EXPECT_EQ(rule.ResponseLanguages.FindLanguage(20000)->EMailSubjectSuccess, "Subject 20000");
}

// The stored default survives a load and store even when it selects no entry. With 0 and with
// 240000 the form has no selection, yet the number is written back unchanged. 210000 has no
// display name but is still selectable.
TEST(RuleForm, DefaultLanguageIsStoredByNumberAndKeptWithoutSelection) {
  struct Case {
    const char* name;
    int32_t stored;
    bool selected;
  };
  const Case cases[] = {
      {"German", 10000, true},
      {"without display name", 210000, true},
      {"automatic", 0, false},
      {"no such entry", 240000, false},
  };
  for (const Case& c : cases) {
    TInstance rule;
    rule.ResponseLanguages.Init();
    rule.DefaultLanguage = c.stored;
    RuleForm form = LoadRuleForm(rule, Context());
    EXPECT_EQ(form.defaultLanguage >= 0, c.selected) << c.name;
    StoreRuleForm(form, rule);
    EXPECT_EQ(rule.DefaultLanguage, c.stored) << c.name;
  }
  // Picking another entry stores its number.
  TInstance rule;
  rule.ResponseLanguages.Init();
  RuleForm form = LoadRuleForm(rule, Context());
  // The entry is chosen by matching its number, and the store writes that number, not the item's
  // position.
  for (size_t i = 0; i < form.languages.size(); ++i)
    if (form.languages[i].number == 220000)
      form.defaultLanguage = static_cast<int>(i);
  StoreRuleForm(form, rule);
  EXPECT_EQ(rule.DefaultLanguage, 220000);
}

// Each case sets only the boxes it lists and the run mode, then checks only the controls it names.
// For example, CheckBoxProxyIE ticked without CheckBoxUseProxy is itself disabled. With both
// ticked, the proxy server and port fields and their labels are disabled.
TEST(RuleFormEnabling, FollowsTheBoxesAndTheRunMode) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, bool>> checks;
    ScheduleChoice choice;
    std::vector<std::pair<const char*, bool>> expected;
  };
  const Case cases[] = {
      {"forward other mail",
       {{"CheckBoxForwardNonActivationMessages", true}},
       ScheduleChoice::Daily,
       {{"EditForwardOtherAddress", true}}},
      {"ignore other mail", {}, ScheduleChoice::Daily, {{"EditForwardOtherAddress", false}}},
      {"proxy by hand",
       {{"CheckBoxUseProxy", true}},
       ScheduleChoice::Daily,
       {{"CheckBoxProxyIE", true}, {"EditProxyServer", true}, {"JvSpinEditProxyPort", true}}},
      {"system proxy",
       {{"CheckBoxUseProxy", true}, {"CheckBoxProxyIE", true}},
       ScheduleChoice::Daily,
       {{"CheckBoxProxyIE", true},
        {"EditProxyServer", false},
        {"LabelProxyServer", false},
        {"JvSpinEditProxyPort", false},
        {"LabelProxyPort", false}}},
      {"no proxy",
       {{"CheckBoxProxyIE", true}},
       ScheduleChoice::Daily,
       {{"CheckBoxProxyIE", false}, {"EditProxyServer", false}}},
      {"project and module from the mail",
       {{"CheckBoxUseProjectFromRequest", true}, {"CheckBoxUseModuleFromRequest", true}},
       ScheduleChoice::Daily,
       {{"EditDefaultProject", false},
        {"LabelDefaultProject", false},
        {"EditDefaultModule", false},
        {"LabelDefaultModule", false}}},
      {"fixed project and module",
       {},
       ScheduleChoice::Daily,
       {{"EditDefaultProject", true}, {"LabelDefaultModule", true}}},
      {"forwards and mirror",
       {{"CheckBoxForwardSuccessfullyProcessedMessages", true}, {"CheckBoxMirrorAllAnswers", true}},
       ScheduleChoice::Daily,
       {{"EditForwardSuccessfullyAddress", true},
        {"EditForwardErroneousAddress", false},
        {"MemoMirrorAddresses", true}}},
      {"daily with minutes",
       {{"CheckBoxEveryXminutes", true}, {"CheckBoxEveryXdays", true}},
       ScheduleChoice::Daily,
       {{"DateTimePickerRunDailyAt", true},
        {"CheckBoxEveryXminutes", true},
        {"JvSpinEditXminutes", true},
        {"LabelMinutes", true},
        {"DateTimePickerRunAtDate", false},
        {"JvSpinEditXdays", false},
        {"LabelDays", false}}},
      {"daily without minutes",
       {},
       ScheduleChoice::Daily,
       {{"CheckBoxEveryXminutes", true}, {"JvSpinEditXminutes", false}, {"LabelMinutes", false}}},
      {"run at with days",
       {{"CheckBoxEveryXdays", true}, {"CheckBoxEveryXminutes", true}},
       ScheduleChoice::At,
       {{"DateTimePickerRunAtDate", true},
        {"DateTimePickerRunAtTime", true},
        {"CheckBoxEveryXdays", true},
        {"JvSpinEditXdays", true},
        {"LabelDays", true},
        {"DateTimePickerRunDailyAt", false},
        {"CheckBoxEveryXminutes", false},
        {"JvSpinEditXminutes", false}}},
      {"never",
       {{"CheckBoxEveryXdays", true}, {"CheckBoxEveryXminutes", true}},
       ScheduleChoice::Never,
       {{"DateTimePickerRunAtDate", false},
        {"JvSpinEditXdays", false},
        {"DateTimePickerRunDailyAt", false},
        {"JvSpinEditXminutes", false}}},
      {"random serial",
       {{"CheckBoxTestmailRandomSerial", true}},
       ScheduleChoice::Daily,
       {{"EditTestmailSerial", false}, {"LabelTestmailSerial", false}}},
      {"SSL on the incoming side only",
       {{"CheckBoxIncEMailUseSSL", true}},
       ScheduleChoice::Daily,
       {{"ComboBoxIncEMailSSLMethod", true},
        {"ComboBoxIncEMailTLS", true},
        {"ComboBoxSMTPSSLMethod", false},
        {"ComboBoxSMTPTLS", false}}},
  };
  for (const Case& c : cases) {
    // A box left out of the map behaves as unchecked, as the cases with empty lists show.
    RuleForm form;
    for (const auto& [name, checked] : c.checks)
      form.checks[name] = checked;
    form.scheduleChoice = c.choice;
    const ControlEnabling enabled = Enabling(form);
    for (const auto& [name, expected] : c.expected) {
      // The assert stops the case before at() would throw for a control that Enabling does not
      // report.
      ASSERT_TRUE(enabled.count(name)) << c.name << ": " << name;
      EXPECT_EQ(enabled.at(name), expected) << c.name << ": " << name;
    }
  }
}

// The snapshot is taken before the edits. After a store changes a text, a language subject, a
// number, a box, the daily time and the default language, RestoreInto must give back the original
// XML.
TEST(RuleSnapshot, PutsBackEverythingTheEditorCanChange) {
  TInstance rule;
  FillEveryField(rule);
  const std::string before = RuleXml(rule);
  const RuleSnapshot snapshot(rule);

  RuleForm form = LoadRuleForm(rule, Context());
  form.texts["EditIncEMailServer"] = "changed";
  form.texts["EditEMailSubjectSuccess"] = "changed subject";
  form.numbers["JvSpinEditSMTPPort"] = 1;
  form.checks["CheckBoxUseProxy"] = false;
  form.runDailyAt = EncodeTime(1, 2, 3, 0);
  form.defaultLanguage = 0;
  StoreRuleForm(form, rule);
  ASSERT_NE(RuleXml(rule), before);

  snapshot.RestoreInto(rule);
  EXPECT_EQ(RuleXml(rule), before);
}

// Storing into a rule without schedules adds one. Restoring removes it again and leaves no active
// schedule.
TEST(RuleSnapshot, DropsTheScheduleAStoreAdded) {
  TInstance rule;
  rule.Schedules.Clear();
  const RuleSnapshot snapshot(rule);
  StoreRuleForm(LoadRuleForm(rule, Context()), rule);
  ASSERT_EQ(rule.Schedules.Count(), 1);
  snapshot.RestoreInto(rule);
  EXPECT_EQ(rule.Schedules.Count(), 0);
  EXPECT_EQ(rule.GetActiveSchedule(), nullptr);
}

}  // namespace
}  // namespace brevora
