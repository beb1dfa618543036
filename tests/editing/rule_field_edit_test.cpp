// The form's controls addressed by the rule file's element names, as the
// command line edits a rule; and the field table walked row by row: every
// field goes through the rule file, the editor's form and "rules set/get"
// and comes back as it went in.

#include <pugixml.hpp>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "config/instance.h"
#include "config/instance_mgr.h"
#include "config/rule_fields.h"
#include "editing/rule_field_edit.h"
#include "editing/rule_form.h"
#include "foundation/text_utils.h"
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
    case FieldKind::CommandText:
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
    case FieldKind::Word: {
      const std::string last = ChoiceItems(field.control).back();
      return {last, last};
    }
    case FieldKind::MailboxType:
      return {"pop3", "0"};
    case FieldKind::Language:
      return {"Deutsch", "10000"};
    case FieldKind::TimeOfDay:
      return {"07:08:09", "1899-12-30 07:08:09"};
    case FieldKind::None:  // no editable field is of these kinds
    case FieldKind::ShownMoment:
      break;
  }
  return {};
}

// The rule's dump as element -> value; the head line is left out.
std::map<std::string, std::string> DumpByElement(const TInstance& rule) {
  std::map<std::string, std::string> values;
  for (const std::string& line : rule.DumpHeadAndFields()) {
    const size_t equals = line.find(" = ");
    if (equals != std::string::npos && line.rfind("  ", 0) == 0)
      values[TrimControlAndBlank(line.substr(0, equals))] = line.substr(equals + 3);
  }
  return values;
}

// Each field set alone through the form reaches its own element and no
// other: a control name mistyped in the table would store nothing, one that
// names another field's control would change the wrong element.
TEST(RuleFieldEdit, EveryFieldReachesItsOwnElementAlone) {
  for (const EditableField& field : EditableFields()) {
    TInstance rule;
    MakeNewRule(rule);
    const std::map<std::string, std::string> before = DumpByElement(rule);
    const auto [value, printed] = OtherValue(field, rule);
    RuleForm form = LoadRuleForm(rule, Context());
    ASSERT_EQ(SetFieldInForm(form, field.element, value), std::nullopt) << field.element;
    StoreRuleForm(form, rule);

    std::string reason;
    const RuleField* row = FindRuleField(field.element);
    if (row && row->encoding == FieldEncoding::Password) {
      EXPECT_EQ(FieldValue(rule, *row), RuleFieldValue(printed)) << field.element;
    } else {
      EXPECT_EQ(FieldText(rule, field.element, reason), printed) << field.element << reason;
    }
    // Every other line of the dump is as it was (a field dumped only when set
    // may appear: it is the one set).
    std::map<std::string, std::string> after = DumpByElement(rule);
    after.erase(std::string(field.element));
    std::map<std::string, std::string> others = before;
    others.erase(std::string(field.element));
    EXPECT_EQ(after, others) << "setting " << field.element;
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

// ------------------------------------------------------------ the field table
// Every row walked through the rule file, the form and "rules set/get".

bool Initially(const RuleField& field) {
  TInstance rule;
  return std::get<bool>(FieldValue(rule, field));
}

// A value the file must carry unchanged: markup, non-ASCII letters and, in
// an address field, a line break (escaped in the file).
RuleFieldValue FileValue(const RuleField& field) {
  const std::string name(field.element);
  switch (field.encoding) {
    case FieldEncoding::Text:
    case FieldEncoding::Password:
      return "x<" + name + ">&zürich";
    case FieldEncoding::Address:
      return "a@" + name + ".example\r\nBcc: b@y.example";
    case FieldEncoding::SslMethod:
      return std::string("TLS v1.1");
    case FieldEncoding::TlsMode:
      return std::string("Explicit TLS");
    case FieldEncoding::Integer:
      return int32_t{-4242};
    case FieldEncoding::Boolean:
      return !Initially(field);
    case FieldEncoding::DateTime:
      return EncodeDate(2026, 5, 6) + EncodeTime(10, 0, 0, 0);
  }
  return {};
}

// A value the field's control holds, away from a new rule's.
RuleFieldValue FormValue(const RuleField& field) {
  switch (field.control.kind) {
    case FieldKind::Text:
    case FieldKind::Password:
      return "x-" + std::string(field.element) + "-zürich";
    case FieldKind::AddressList:
      return std::string("a@x.example;b@y.example;");
    case FieldKind::Number:
      return field.control.range.highest;
    case FieldKind::MailboxType:
      return int32_t{0};
    case FieldKind::Language:
      return int32_t{30000};
    default:
      return FileValue(field);
  }
}

std::string InstanceText(pugi::xml_node item) {
  std::ostringstream text;
  item.print(text, "", pugi::format_raw);
  return text.str();
}

// Reads the "Instance" element into a new rule.
void ReadRule(pugi::xml_node item, TInstance& rule) {
  TInstanceMgr mgr;
  mgr.iID = 0;
  ASSERT_TRUE(rule.ReadFromXMLNode(item, "/rules/Brevora.xml", &mgr));
}

void FileRoundTrip(const RuleField& field) {
  SCOPED_TRACE("file");
  TInstance rule;
  MakeNewRule(rule);
  SetFieldValue(rule, field, FileValue(field));
  pugi::xml_document doc;
  ASSERT_TRUE(rule.SaveAsXMLNode(doc.append_child("Instances")));
  pugi::xml_node item = doc.first_child().first_child();

  TInstance back;
  ReadRule(item, back);
  EXPECT_EQ(FieldValue(back, field), FileValue(field));
  pugi::xml_document again;
  back.SaveAsXMLNode(again.append_child("Instances"));
  EXPECT_EQ(InstanceText(again.first_child().first_child()), InstanceText(item));

  // An older file's element name reads into the same field.
  if (!field.older.empty()) {
    item.child(std::string(field.element).c_str()).set_name(std::string(field.older).c_str());
    TInstance older;
    ReadRule(item, older);
    EXPECT_EQ(FieldValue(older, field), FileValue(field));
  }
  // A file without the element gives the row's missing value, written as
  // the row states it.
  item.remove_child(std::string(field.older.empty() ? field.element : field.older).c_str());
  TInstance missing;
  ReadRule(item, missing);
  const std::string expected =
      field.encoding == FieldEncoding::DateTime ? DateTimeToText(0) : std::string(field.missing);
  EXPECT_EQ(FieldFileText(missing, field), expected);
}

void FormRoundTrip(const RuleField& field) {
  SCOPED_TRACE("form");
  TInstance rule;
  MakeNewRule(rule);
  const bool stored =
      field.control.kind != FieldKind::None && field.control.kind != FieldKind::ShownMoment;
  const RuleFieldValue value = stored ? FormValue(field) : FileValue(field);
  SetFieldValue(rule, field, value);
  const RuleForm form = LoadRuleForm(rule, Context());

  TInstance target;
  MakeNewRule(target);
  StoreRuleForm(form, target);
  // A field the editor only shows, or has no control for, is left alone.
  EXPECT_EQ(FieldValue(target, field), stored ? value : FieldValue(TInstance(), field));
  if (stored) {
    EXPECT_TRUE(LoadRuleForm(target, Context()) == form);
  }
}

void SetAndGet(const EditableField& field) {
  SCOPED_TRACE("rules set/get");
  TInstance rule;
  MakeNewRule(rule);
  const auto [value, printed] = OtherValue(field, rule);
  RuleForm form = LoadRuleForm(rule, Context());
  ASSERT_EQ(SetFieldInForm(form, field.element, value), std::nullopt);
  StoreRuleForm(form, rule);
  std::string reason;
  // The schedule's fields have no row of the rule's table (and no secret).
  const RuleField* row = FindRuleField(field.element);
  if (field.kind == FieldKind::Password) {
    ASSERT_NE(row, nullptr);
  }
  if (row && row->encoding == FieldEncoding::Password) {
    EXPECT_EQ(FieldValue(rule, *row), RuleFieldValue(printed));
    EXPECT_EQ(FieldText(rule, field.element, reason), std::nullopt);
    EXPECT_NE(reason.find("never printed"), std::string::npos);
    return;
  }
  EXPECT_EQ(FieldText(rule, field.element, reason), printed) << reason;

  // A number one past either end of the range is refused, as the window's
  // field refuses it.
  if (field.kind == FieldKind::Number) {
    const NumberRange range = NumberControlRange(field.control);
    for (const int64_t outside : {int64_t{range.lowest} - 1, int64_t{range.highest} + 1})
      EXPECT_NE(SetFieldInForm(form, field.element, std::to_string(outside)), std::nullopt)
          << outside;
    EXPECT_EQ(SetFieldInForm(form, field.element, std::to_string(range.lowest)), std::nullopt);
  }
}

TEST(RuleFieldTable, EveryRowRoundTripsThroughFileFormAndCommandLine) {
  for (const RuleField& field : RuleFields()) {
    SCOPED_TRACE(std::string(field.element));
    FileRoundTrip(field);
    FormRoundTrip(field);
  }
  for (const EditableField& field : EditableFields()) {
    SCOPED_TRACE(std::string(field.element));
    SetAndGet(field);
  }
}

// What the rows promise of each other: one row per element and control, a
// new rule's values as the rows state them and inside their ranges.
TEST(RuleFieldTable, RowsAgreeWithEachOtherAndWithANewRule) {
  std::set<std::string> elements;
  std::set<std::string> controls;
  const TInstance rule;
  for (const RuleField& field : RuleFields()) {
    SCOPED_TRACE(std::string(field.element));
    EXPECT_TRUE(elements.insert(LowerAscii(field.element)).second);
    if (!field.older.empty()) {
      EXPECT_TRUE(elements.insert(LowerAscii(field.older)).second);
    }
    if (!field.control.name.empty()) {
      EXPECT_TRUE(controls.insert(std::string(field.control.name)).second);
    }
    EXPECT_EQ(field.control.name.empty(), field.control.kind == FieldKind::None);
    if (field.encoding != FieldEncoding::DateTime) {
      EXPECT_EQ(FieldFileText(rule, field), field.initial);
    }
    if (field.control.kind == FieldKind::Number) {
      EXPECT_TRUE(field.control.range.Holds(std::get<int32_t>(FieldValue(rule, field))));
    }
    // Passwords are never dumped.
    if (field.encoding == FieldEncoding::Password) {
      EXPECT_FALSE(field.dumped);
    }
  }
  for (const ScheduleField& field : ScheduleFields()) {
    SCOPED_TRACE(std::string(field.element));
    EXPECT_TRUE(controls.insert(std::string(field.control.name)).second);
  }
}

}  // namespace
}  // namespace brevora
