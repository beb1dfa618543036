// The form's controls addressed by the rule file's element names, as the
// command line edits a rule.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/instance.h"
#include "editing/rule_field_edit.h"
#include "editing/rule_form.h"
#include "support/full_rule.h"

namespace brevora {
namespace {

using test_support::FixedNow;

RuleFormContext Context() {
  RuleFormContext context;
  context.now = FixedNow();
  return context;
}

// A rule as a new one is, with its languages and one daily schedule.
void MakeNewRule(TInstance& rule) {
  rule.InstanceName = "Main";
  rule.ResponseLanguages.Init();
  TSchedule& schedule = rule.Schedules.Add();
  schedule.Schedulename = "Standard";
  schedule.RunMode = TSchedule::kRunModeDaily;
}

// A value of the field's kind that differs from a new rule's, and how the
// dump prints it afterwards.
std::pair<std::string, std::string> OtherValue(const EditableField& field, const TInstance& rule) {
  const std::string name(field.element);
  std::string reason;
  switch (field.kind) {
    case FieldKind::Text:
    case FieldKind::Password:
      return {"x-" + name, "x-" + name};
    case FieldKind::AddressList:
      return {"a@" + name + ";b@x", "a@" + name + ";b@x;"};
    case FieldKind::Boolean: {
      const bool now = FieldText(rule, field.element, reason) == "true";
      return {now ? "false" : "true", now ? "false" : "true"};
    }
    case FieldKind::Number:
      return {"4242", "4242"};
    case FieldKind::SslMethod:
      return {"tls v1.1", "TLS v1.1"};
    case FieldKind::TlsMode:
      return {"EXPLICIT TLS", "Explicit TLS"};
    case FieldKind::MailboxType:
      return {"pop3", "0"};
    case FieldKind::Language:
      return {"Deutsch", "10000"};
    case FieldKind::TimeOfDay:
      return {"07:08:09", "1899-12-30 07:08:09"};
  }
  return {};
}

std::string PasswordOf(const TInstance& rule, std::string_view element) {
  if (element == "IncEMailPassword")
    return rule.IncEMailPassword;
  if (element == "SMTPPassword")
    return rule.SMTPPassword;
  return rule.HostingPassword;
}

// Each field set alone through the form reaches its own element and no
// other: a control name mistyped in the table would store nothing, one that
// names another field's control would change the wrong element.
TEST(RuleFieldEdit, EveryFieldReachesItsOwnElementAlone) {
  for (const EditableField& field : EditableFields()) {
    TInstance rule;
    MakeNewRule(rule);
    const std::vector<std::string> before = rule.DumpHeadAndFields();
    const auto [value, printed] = OtherValue(field, rule);
    RuleForm form = LoadRuleForm(rule, Context());
    ASSERT_EQ(SetFieldInForm(form, field.element, value), std::nullopt) << field.element;
    StoreRuleForm(form, rule);

    std::string reason;
    if (field.kind == FieldKind::Password) {
      EXPECT_EQ(PasswordOf(rule, field.element), printed) << field.element;
    } else {
      EXPECT_EQ(FieldText(rule, field.element, reason), printed) << field.element << reason;
    }
    const std::vector<std::string> after = rule.DumpHeadAndFields();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
      if (after[i].find(" " + std::string(field.element) + " ") == std::string::npos) {
        EXPECT_EQ(after[i], before[i]) << "setting " << field.element;
      }
    }
  }
}

// A refused value leaves the form as it was: nothing half-converted reaches
// the rule when the form is stored after a refusal.
TEST(RuleFieldEdit, RefusalsLeaveTheFormAlone) {
  TInstance rule;
  MakeNewRule(rule);
  const std::vector<std::string> before = rule.DumpHeadAndFields();
  RuleForm form = LoadRuleForm(rule, Context());
  const std::pair<const char*, const char*> refused[] = {
      {"IncEMailPort", "0"},         {"IncEMailUseSSL", "maybe"}, {"SMTPTLS", "Sometimes"},
      {"DefaultLanguage", "50000x"}, {"IncEMailServer", "a\nb"},  {"RunDailyAt", "later"},
      {"IncEMailPOType", "exchange"}};
  for (const auto& [element, value] : refused)
    EXPECT_NE(SetFieldInForm(form, element, value), std::nullopt) << element;
  StoreRuleForm(form, rule);
  EXPECT_EQ(rule.DumpHeadAndFields(), before);
}

TEST(RuleFieldEdit, LanguagesByNumberOrName) {
  TInstance rule;
  MakeNewRule(rule);
  const RuleForm form = LoadRuleForm(rule, Context());
  EXPECT_EQ(FormLanguageNumber(form, "30000"), 30000);
  EXPECT_EQ(FormLanguageNumber(form, "français"), 30000);
  EXPECT_EQ(FormLanguageNumber(form, "ENGLISH"), 20000);
  // A number without a name is a language of the rule; the caption is none.
  EXPECT_EQ(FormLanguageNumber(form, "50000"), 50000);
  EXPECT_EQ(FormLanguageNumber(form, std::string(kNotInUseCaption)), std::nullopt);
  EXPECT_EQ(FormLanguageNumber(form, "12345"), std::nullopt);
  EXPECT_EQ(FormLanguageNumber(form, ""), std::nullopt);
}

}  // namespace
}  // namespace brevora
