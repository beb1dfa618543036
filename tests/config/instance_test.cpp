/*
 * Checks TInstance, the rule object: a new rule's defaults, what reading one Instance element
 * gives for missing, older-named, malformed or differently cased values, how it writes back, and
 * how its dump leaves secrets out. Other tests cover its selector name and mailbox description and
 * how it picks its active language and schedule. The last group drives
 * HasInstanceReachedNextAction under a set clock: a remembered next action holds until it is
 * reached and stays due until ResetNextAction. ReadOne parses an element into the first rule of a
 * TInstances list, and TestClock supplies the clock while it lives.
 */
#include "config/instance.h"

#include <gtest/gtest.h>

#include <regex>

#include "config/instance_mgr.h"
#include "config/xml_file.h"
#include "foundation/clock.h"
#include "rule_test_support.h"
#include "support/run_program.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

using rules_test::CapturedLog;
using rules_test::ReadFile;
using test_support::TempFolder;

// Fails the current test when the text does not parse and then returns 0, so a typo shows at its
// call and not as a wrong moment later.
TDateTime Moment(const char* text) {
  TDateTime value = 0;
  EXPECT_TRUE(TryTextToDateTime(text, value)) << text;
  return value;
}

// A clock that stands where the test puts it.
class TestClock {
 public:
  // Members start in declaration order, so fMoment is set before the source is built. The source's
  // lambda reads fMoment through this, so each clock read gives the last value passed to Set.
  explicit TestClock(TDateTime moment)
      : fMoment(moment), fSource([this] { return TimePointFromDateTime(fMoment); }) {}
  void Set(TDateTime moment) { fMoment = moment; }

 private:
  TDateTime fMoment;
  // The lambda captures this, so the object must stay where it was built while this source is in
  // use.
  ScopedClockSource fSource;
};

// Reads one "Instance" element given as text into a fresh rule of a list.
class ReadOne {
 public:
  // A parse failure fails the test, but the read still goes on. Without a given manager the
  // internal fMgr with iID 0 is used, and the fixed file name becomes the rule's Configfile.
  explicit ReadOne(const std::string& element, const TInstanceMgr* mgr = nullptr) {
    const pugi::xml_parse_result parsed = fDoc.load_string(element.c_str(), kXmlParseOptions);
    EXPECT_TRUE(parsed) << parsed.description() << "\n" << element;
    fMgr.iID = 0;
    // first_child is the Instance element; ok holds the result of ReadFromXMLNode.
    ok = fList.Add().ReadFromXMLNode(fDoc.first_child(), "/rules/Brevora.xml", mgr ? mgr : &fMgr);
  }
  // Always item 0, the one rule the constructor added.
  TInstance& rule() { return fList.GetItem(0); }
  bool ok = false;

 private:
  pugi::xml_document fDoc;
  TInstanceMgr fMgr;
  TInstances fList;
};

// With no children and the default attributes it gives <Instance name="A"></Instance>; passed
// attributes must begin with a blank.
std::string Element(const std::string& children, const std::string& attributes = " name=\"A\"") {
  return "<Instance" + attributes + ">" + children + "</Instance>";
}

// ---------------------------------------------------------------- defaults and reading

TEST(InstanceTest, NewRuleHasTheDefaults) {
  // These come from the constructor; reading an element gives other fallbacks for missing fields,
  // such as SMTPPort 25 instead of 465, as the next test shows.
  const TInstance rule;
  EXPECT_EQ(rule.IncEMailPort, 993);
  EXPECT_EQ(rule.IncEMailPOType, 1);
  EXPECT_TRUE(rule.IncEMailUseSSL);
  EXPECT_TRUE(rule.IgnoreNonActivationMessages);
  EXPECT_TRUE(rule.UseProjectFromRequest);
  EXPECT_TRUE(rule.UseModuleFromRequest);
  EXPECT_TRUE(rule.ForwardSuccessfullyProcessedMessages);
  EXPECT_TRUE(rule.ForwardErroneousProcessedMessages);
  EXPECT_EQ(rule.DefaultLanguage, 20000);
  EXPECT_EQ(rule.TestmailProjectname, "demo-tarrow");
  EXPECT_EQ(rule.TestmailModuleID, "QHD001");
  EXPECT_EQ(rule.TestmailEMail, "requester@example.com");
  EXPECT_TRUE(rule.TestmailRandomSerial);
  EXPECT_TRUE(rule.TestmailRandomInstcodes);
  EXPECT_EQ(rule.SMTPPort, 465);
  EXPECT_TRUE(rule.SMTPUseSSL);
  EXPECT_EQ(rule.InformIntervall, 1);
  EXPECT_EQ(rule.FTPServer, "ftp.hosting.example");
  EXPECT_EQ(rule.HostingNumber, "9999999");
  // The hosting password differs from rule to rule, so only its form is checked: two lowercase
  // letters, then seven digits.
  EXPECT_TRUE(std::regex_match(rule.HostingPassword, std::regex("[a-z]{2}[0-9]{7}")));
  // Everything else is empty, false or 0.
  EXPECT_EQ(rule.IncEMailServer, "");
  EXPECT_FALSE(rule.MirrorAllAnswers);
  EXPECT_FALSE(rule.UseLocalProxy);
  EXPECT_FALSE(rule.FTPPassiveMode);
  EXPECT_EQ(rule.LocalProxyPort, 0);
  EXPECT_EQ(rule.LastInformMail, 0);
  EXPECT_EQ(rule.GetNextAction(), 0);
  EXPECT_EQ(rule.GetInstanceMgrID(), 0);
  EXPECT_EQ(rule.Schedules.Count(), 0);
  EXPECT_EQ(rule.ResponseLanguages.Count(), 0);
}

TEST(InstanceTest, ElementWithOnlyANameGivesTheReadingFallbacks) {
  // The name attribute loses its blanks and the tab at both ends.
  ReadOne read(Element("", " name=\"  Only a name \t\""));
  ASSERT_TRUE(read.ok);
  const TInstance& rule = read.rule();
  EXPECT_EQ(rule.InstanceName, "Only a name");
  // Configfile is the path that ReadOne hands to ReadFromXMLNode.
  EXPECT_EQ(rule.Configfile, "/rules/Brevora.xml");
  EXPECT_EQ(rule.IncEMailPort, 993);
  EXPECT_EQ(rule.IncEMailPOType, 0);  // POP3
  EXPECT_FALSE(rule.IncEMailUseSSL);
  EXPECT_TRUE(rule.IgnoreNonActivationMessages);
  EXPECT_FALSE(rule.UseProjectFromRequest);
  EXPECT_TRUE(rule.UseModuleFromRequest);
  EXPECT_TRUE(rule.ForwardSuccessfullyProcessedMessages);
  EXPECT_TRUE(rule.ForwardErroneousProcessedMessages);
  EXPECT_EQ(rule.SMTPPort, 25);
  EXPECT_FALSE(rule.SMTPUseSSL);
  EXPECT_EQ(rule.DefaultLanguage, 20000);
  EXPECT_EQ(rule.InformIntervall, 1);
  EXPECT_FALSE(rule.TestmailRandomSerial);
  EXPECT_FALSE(rule.TestmailRandomInstcodes);
  EXPECT_EQ(rule.TestmailProjectname, "");  // missing texts are empty, not the new-rule defaults
  EXPECT_EQ(rule.FTPServer, "");
  EXPECT_EQ(rule.HostingPassword, "");
  EXPECT_EQ(rule.LastInformMail, 0);
  EXPECT_EQ(rule.Schedules.Count(), 0);
  // With no languages in the element, reading creates 23, the entry at index i numbered
  // (i+1)*10000; index 1, for example, is 20000.
  ASSERT_EQ(rule.ResponseLanguages.Count(), 23);
  for (int i = 0; i < 23; ++i)
    EXPECT_EQ(rule.ResponseLanguages.GetItem(i).Language, (i + 1) * 10000);
}

// For each integer field it checks the value when the element is missing, when its text is not a
// whole number in range, and that a padded -7 is read as -7.
TEST(InstanceTest, IntegerElementsMissingOrNotANumber) {
  struct Case {
    const char* element;
    int32_t missing;
    int32_t notANumber;
    // A pointer to member, so one loop can read each field from a fresh ReadOne.
    int32_t TInstance::*field;
  };
  const Case cases[] = {
      {"IncEMailPort", 993, 993, &TInstance::IncEMailPort},
      {"IncEMailPOType", 0, 1, &TInstance::IncEMailPOType},
      {"LocalProxyPort", 0, 0, &TInstance::LocalProxyPort},
      {"DefaultLanguage", 20000, 20000, &TInstance::DefaultLanguage},
      {"SMTPPort", 25, 25, &TInstance::SMTPPort},
      {"InformIntervall", 1, 1, &TInstance::InformIntervall},
  };
  for (const Case& c : cases) {
    const std::string tag = c.element;
    EXPECT_EQ(ReadOne(Element("")).rule().*c.field, c.missing) << tag << " missing";
    for (const char* text : {"abc", "", "12x", "1.5", "99999999999"})
      EXPECT_EQ(ReadOne(Element("<" + tag + ">" + text + "</" + tag + ">")).rule().*c.field,
                c.notANumber)
          << tag << " = \"" << text << "\"";
    // Blanks around the number are allowed, and a negative value is kept as read, not
    // range-checked.
    EXPECT_EQ(ReadOne(Element("<" + tag + "> -7 </" + tag + ">")).rule().*c.field, -7) << tag;
  }
}

TEST(InstanceTest, OlderElementNamesAreReadOnlyWhenTheCurrentOneIsMissing) {
  // The older POP names fill the IncEMail fields when those elements are absent.
  ReadOne old(
      Element("<POPServer>pop.old</POPServer><POPAccount>acc</POPAccount>"
              "<POPPassword>pw-old</POPPassword><POPPort>110</POPPort>"));
  EXPECT_EQ(old.rule().IncEMailServer, "pop.old");
  EXPECT_EQ(old.rule().IncEMailAccount, "acc");
  EXPECT_EQ(old.rule().IncEMailPassword, "pw-old");
  EXPECT_EQ(old.rule().IncEMailPort, 110);

  // With both names present, the current element wins.
  ReadOne both(
      Element("<POPServer>pop.old</POPServer><IncEMailServer>imap.new</IncEMailServer>"
              "<POPPort>110</POPPort><IncEMailPort>993</IncEMailPort>"));
  EXPECT_EQ(both.rule().IncEMailServer, "imap.new");
  EXPECT_EQ(both.rule().IncEMailPort, 993);

  // Writing uses the current names only.
  pugi::xml_document doc;
  // SaveAsXMLNode appends an Instance child to the node it is given.
  ASSERT_TRUE(old.rule().SaveAsXMLNode(doc.append_child("Instances")));
  const pugi::xml_node written = doc.child("Instances").child("Instance");
  EXPECT_STREQ(written.child("IncEMailServer").text().get(), "pop.old");
  EXPECT_STREQ(written.child("IncEMailPort").text().get(), "110");
  for (const char* older : {"POPServer", "POPAccount", "POPPassword", "POPPort"})
    EXPECT_FALSE(written.child(older)) << older;
}

// Stored words are matched without regard to case and come back in one spelling; unknown words,
// such as TLS1.2 or a word with blanks around it, become empty. The same text goes into method and
// mode fields, and each case shows it fits at most one of them.
TEST(InstanceTest, SecurityWordsAreReadInTheirCanonicalForm) {
  struct Case {
    const char* stored;
    const char* method;
    const char* mode;
  };
  const Case cases[] = {
      {"tls V1.2", "TLS v1.2", ""},
      {"TLS1.2", "", ""},
      {"ssl v2.3", "SSL v2.3", ""},
      {"explicit tls", "", "Explicit TLS"},
      {"NO TLS SUPPORT", "", "No TLS Support"},
      {" TLS v1 ", "", ""},  // blanks are not forgiven
      {"", "", ""},
  };
  for (const Case& c : cases) {
    const std::string s = c.stored;
    ReadOne read(Element("<IncEMailSSLMethod>" + s + "</IncEMailSSLMethod><IncEMailTLS>" + s +
                         "</IncEMailTLS><SMTPSSLMethod>" + s + "</SMTPSSLMethod><SMTPTLS>" + s +
                         "</SMTPTLS>"));
    EXPECT_EQ(read.rule().IncEMailSSLMethod, c.method) << s;
    EXPECT_EQ(read.rule().SMTPSSLMethod, c.method) << s;
    EXPECT_EQ(read.rule().IncEMailTLS, c.mode) << s;
    EXPECT_EQ(read.rule().SMTPTLS, c.mode) << s;
  }
}

// " Yes " with its blanks is true, "nein" false, an empty element false, and "-1" true.
TEST(InstanceTest, BooleansAndDatesAsStored) {
  ReadOne read(
      Element("<IncEMailUseSSL> Yes </IncEMailUseSSL>"
              "<IgnoreNonActivationMessages>nein</IgnoreNonActivationMessages>"
              "<UseModuleFromRequest></UseModuleFromRequest>"
              "<FTPPassiveMode>-1</FTPPassiveMode>"
              "<LastInformMail>06.05.2014 10:00:00</LastInformMail>"));
  EXPECT_TRUE(read.rule().IncEMailUseSSL);
  EXPECT_FALSE(read.rule().IgnoreNonActivationMessages);
  EXPECT_FALSE(read.rule().UseModuleFromRequest);  // present but empty is false
  EXPECT_TRUE(read.rule().FTPPassiveMode);
  EXPECT_EQ(read.rule().LastInformMail, Moment("2014-05-06 10:00:00"));  // an older form

  // A date that does not parse leaves LastInformMail at 0.
  EXPECT_EQ(ReadOne(Element("<LastInformMail>yesterday</LastInformMail>")).rule().LastInformMail,
            0);
}

// With no name attribute the rule keeps the name it had, while the other elements are still read.
TEST(InstanceTest, NameAttributeIsStrippedAndAMissingOneLeavesTheName) {
  pugi::xml_document doc;
  doc.load_string("<Instance><IncEMailServer>x</IncEMailServer></Instance>", kXmlParseOptions);
  TInstances list;
  TInstance& rule = list.Add();
  rule.InstanceName = "Kept";
  TInstanceMgr mgr;
  ASSERT_TRUE(rule.ReadFromXMLNode(doc.first_child(), "f.xml", &mgr));
  EXPECT_EQ(rule.InstanceName, "Kept");
  EXPECT_EQ(rule.IncEMailServer, "x");
}

// With a null manager the read still succeeds, but the manager's id and name are cleared and an
// error naming the file is logged.
TEST(InstanceTest, ReadingWithoutAManagerIsLoggedAndClearsTheManager) {
  CapturedLog log;
  pugi::xml_document doc;
  doc.load_string("<Instance name=\"A\"/>", kXmlParseOptions);
  TInstances list;
  TInstance& rule = list.Add();
  rule.SetInstanceMgr(4, "Shop");
  EXPECT_TRUE(rule.ReadFromXMLNode(doc.first_child(), "/x/f.xml", nullptr));
  EXPECT_EQ(rule.GetInstanceMgrID(), 0);
  EXPECT_EQ(rule.GetInstanceMgrName(), "");
  EXPECT_EQ(log.Errors(), std::vector<std::string>{"No Manager object for Instance (/x/f.xml)!"});
  EXPECT_EQ(log.Debugs().back(), "Instance A from configfile /x/f.xml read.");
}

// The manager's limits drop the second schedule and raise its 5-minute interval to 15; its id and
// name show in the combo name.
TEST(InstanceTest, ManagerLimitsApplyToTheSchedules) {
  TInstanceMgr mgr;
  mgr.iID = 3;
  mgr.sName = "Shop";
  mgr.iLimitNoOfSchedules = 1;
  mgr.iPollLimitInMinPerSchedule = 15;
  const std::string schedule =
      "<Schedule><Schedulename>S</Schedulename><RunDailyAt>08:00:00</RunDailyAt>"
      "<RunEveryXMinutes>true</RunEveryXMinutes><RunMinutes>5</RunMinutes></Schedule>";
  ReadOne read(Element("<Schedules>" + schedule + schedule + "</Schedules>"), &mgr);
  ASSERT_EQ(read.rule().Schedules.Count(), 1);
  EXPECT_EQ(read.rule().Schedules.GetItem(0).RunMinutes, 15);
  EXPECT_EQ(read.rule().GetInstanceComboName(), "Shop-->A (3)");
}

// ---------------------------------------------------------------- addresses and the dump

TEST(InstanceTest, AddressListsAreStoredOnOneLine) {
  TInstances list;
  TInstance& rule = list.Add();
  // CR LF and LF alone are both written as a backslash and n, and read back as CR LF.
  rule.CCAddresses = "a@x.example\r\nb@y.example";
  rule.BCCAddresses = "c@x.example\nd@y.example";  // LF alone, as edited here
  rule.ResponseBCCAddresses = "e@x.example;f@y.example";
  rule.DefaultProject = "not an address\r\nsecond line";
  pugi::xml_document doc;
  ASSERT_TRUE(rule.SaveAsXMLNode(doc.append_child("Instances")));
  const pugi::xml_node written = doc.child("Instances").child("Instance");
  EXPECT_STREQ(written.child("CCAddresses").text().get(), "a@x.example\\nb@y.example");
  EXPECT_STREQ(written.child("BCCAddresses").text().get(), "c@x.example\\nd@y.example");
  // A semicolon list has no line break, so it is written and read back unchanged.
  EXPECT_STREQ(written.child("ResponseBCCAddresses").text().get(), "e@x.example;f@y.example");

  TInstanceMgr mgr;
  TInstance& back = list.Add();
  ASSERT_TRUE(back.ReadFromXMLNode(written, "f.xml", &mgr));
  EXPECT_EQ(back.CCAddresses, "a@x.example\r\nb@y.example");
  EXPECT_EQ(back.BCCAddresses, "c@x.example\r\nd@y.example");
  EXPECT_EQ(back.ResponseBCCAddresses, "e@x.example;f@y.example");
}

TEST(InstanceTest, DumpLooksAsDocumentedAndNeverShowsAPassword) {
  CapturedLog log;
  TInstances list;
  TInstance& rule = list.Add();
  rule.SetInstanceMgr(3, "Shop");
  rule.InstanceName = "Main";
  rule.IncEMailServer = "imap.example";
  rule.IncEMailPassword = "secret-mailbox-1";
  rule.SMTPPassword = "secret-smtp-2";
  rule.HostingPassword = "secret-hosting-3";
  rule.SMTPOAuthClientSecret = "secret-client-4";
  rule.IncEMailOAuthPrivateKey = "secret-key-5";
  rule.LastInformMail = Moment("2014-05-06 10:00:00");
  rule.Schedules.Init();
  rule.ResponseLanguages.Init();

  const std::vector<std::string> lines = rule.DumpHeadAndFields();
  // One head line plus 51 field lines for this rule.
  ASSERT_EQ(lines.size(), 1u + 51);
  EXPECT_EQ(lines[0], "Content of Instance \"Shop-->Main (3)\"");
  EXPECT_EQ(lines[1], "  IncEMailServer                       = imap.example");
  EXPECT_EQ(lines[2], "  IncEMailAccount                      = ");
  EXPECT_EQ(lines[3], "  IncEMailPort                         = 993");
  EXPECT_EQ(lines[6], "  IncEMailSSLMethod                    = ");
  EXPECT_EQ(lines.back(), "  IMAPAfterAnsweringFolder             = ");
  EXPECT_EQ(lines[lines.size() - 2], "  IMAPAfterAnswering                   = keep");
  EXPECT_EQ(lines[lines.size() - 3], "  InformIntervall                      = 1");
  EXPECT_EQ(lines[lines.size() - 4],
            "  LastInformMail                       = 2014-05-06 10:00:00");
  // Names are padded so that " = " starts at column 38 in every field line.
  for (size_t i = 1; i < lines.size(); ++i)
    EXPECT_EQ(lines[i].find(" = "), 38u) << lines[i];
  // None of these field names appears in any dump line, so neither the fields nor their values are
  // shown.
  for (const char* left : {"IncEMailPassword", "SMTPPassword", "HostingPassword",
                           "TestmailRandomInstcodes", "OAuthClientSecret", "OAuthPrivateKey"})
    for (const std::string& line : lines)
      EXPECT_EQ(line.find(left), std::string::npos) << line;

  // LogMe writes the dump as debug lines, with Schedules and ARLanguages sections after it and a
  // closing dashed line of 67 characters.
  rule.LogMe(0);
  const std::vector<std::string> debugs = log.Debugs();
  ASSERT_FALSE(debugs.empty());
  EXPECT_EQ(debugs.front(), lines.front());
  EXPECT_NE(std::find(debugs.begin(), debugs.end(), "Schedules:"), debugs.end());
  EXPECT_NE(std::find(debugs.begin(), debugs.end(), "ARLanguages:"), debugs.end());
  EXPECT_EQ(debugs.back(), "  -----------------------------------------------------------------");
  EXPECT_EQ(debugs.back().size(), 67u);
  // The secret values appear in no captured log line.
  for (const char* secret : {"secret-mailbox-1", "secret-smtp-2", "secret-hosting-3"})
    EXPECT_EQ(log.Count(secret), 0) << secret;
}

// ---------------------------------------------------------------- names and accessors

TEST(InstanceTest, SelectorNameAndMailboxDescription) {
  // Without a manager the combo name is just the rule name; with one it becomes manager-->name
  // (id).
  TInstance rule;
  rule.InstanceName = "Main";
  EXPECT_EQ(rule.GetInstanceComboName(), "Main");
  rule.SetInstanceMgr(3, "Shop");
  EXPECT_EQ(rule.GetInstanceComboName(), "Shop-->Main (3)");

  struct Case {
    int32_t type;
    bool ssl;
    const char* method;
    const char* mode;
    const char* expected;
  };
  // Types other than 0 read as IMAP. With SSL off, method and mode are left out; with SSL on they
  // show in parentheses as method/mode only when one of them is set. The password never appears.
  const Case cases[] = {
      {0, false, "TLS v1.2", "Implicit TLS", "POP Server mx on port 110 with account acc"},
      {1, true, "", "", "IMAP/SSL Server mx on port 110 with account acc"},
      {7, true, "TLS v1.2", "", "IMAP/SSL(TLS v1.2/) Server mx on port 110 with account acc"},
      {0, true, "", "Explicit TLS",
       "POP/SSL(/Explicit TLS) Server mx on port 110 with account acc"},
  };
  for (const Case& c : cases) {
    rule.IncEMailPOType = c.type;
    rule.IncEMailUseSSL = c.ssl;
    rule.IncEMailSSLMethod = c.method;
    rule.IncEMailTLS = c.mode;
    rule.IncEMailServer = "mx";
    rule.IncEMailPort = 110;
    rule.IncEMailAccount = "acc";
    rule.IncEMailPassword = "never-shown";
    EXPECT_EQ(rule.GetIncEMailInfoString(), c.expected);
  }
}

TEST(InstanceTest, SelectionsFollowTheListsAndAreClearedByARead) {
  TInstances list;
  TInstance& rule = list.Add();
  EXPECT_EQ(rule.GetActiveLanguage(), nullptr);
  EXPECT_EQ(rule.GetActiveSchedule(), nullptr);

  rule.ResponseLanguages.Add().Language = 10000;
  rule.ResponseLanguages.Add().Language = 30000;
  EXPECT_EQ(rule.GetActiveLanguage()->Language, 10000);  // no English: the first
  // Init replaces the list with a standard set that, by the lines below, holds 30000 and the
  // fallback 20000.
  rule.ResponseLanguages.Init();
  rule.SetActiveLanguage(30000);
  EXPECT_EQ(rule.GetActiveLanguage()->Language, 30000);
  rule.SetActiveLanguage(999);
  EXPECT_EQ(rule.GetActiveLanguage()->Language, 20000);  // unknown: English

  rule.Schedules.Add().Schedulename = "first";
  rule.Schedules.Add().Schedulename = "second";
  EXPECT_EQ(rule.GetActiveSchedule()->Schedulename, "first");
  rule.SetActiveSchedule("second");
  EXPECT_EQ(rule.GetActiveSchedule()->Schedulename, "second");
  // An unknown schedule name falls back to the first schedule.
  rule.SetActiveSchedule("none");
  EXPECT_EQ(rule.GetActiveSchedule()->Schedulename, "first");
  // Selections made here must not outlive the read below.
  rule.SetActiveSchedule("second");
  rule.SetActiveLanguage(30000);

  // Reading refills both lists; the selections start again from the new entries
  // (under the address sanitizer a stale one would be caught here).
  pugi::xml_document doc;
  doc.load_string(
      "<Instance name=\"A\"><Schedules><Schedule><Schedulename>fresh</Schedulename></Schedule>"
      "</Schedules><Languages><Language number=\"70000\"/></Languages></Instance>",
      kXmlParseOptions);
  TInstanceMgr mgr;
  // The read replaces both lists: the schedule falls back to the first new entry and the language
  // to 20000, even though the list now starts with 70000.
  ASSERT_TRUE(rule.ReadFromXMLNode(doc.first_child(), "f.xml", &mgr));
  EXPECT_EQ(rule.GetActiveSchedule()->Schedulename, "fresh");
  EXPECT_EQ(rule.GetActiveLanguage()->Language, 20000);
  EXPECT_EQ(rule.ResponseLanguages.GetItem(0).Language, 70000);
}

// ---------------------------------------------------------------- next due moment

TSchedule& AddDaily(TInstance& rule, const char* at) {
  // Adds a daily schedule at the given time of day and returns it, so a test can move its time
  // later.
  TSchedule& schedule = rule.Schedules.Add();
  schedule.RunMode = TSchedule::kRunModeDaily;
  schedule.RunDailyAt = Moment(at);
  return schedule;
}

// Each step moves the clock and both schedules' times. Once 09:30 is remembered as the next
// action, later schedule times do not replace it; when the window reaches it, the rule is due.
TEST(InstanceTest, NextDueMomentIsRememberedUntilReached) {
  CapturedLog log;
  TestClock clock(Moment("2014-05-06 08:05:00"));
  TInstance rule;
  rule.InstanceName = "Main";
  TSchedule& ten = AddDaily(rule, "10:00");
  TSchedule& half = AddDaily(rule, "09:30");

  struct Step {
    const char* name;
    const char* now;          // the clock, and the end of the window
    const char* windowStart;  // the start of the window
    const char* tenAt;        // the two schedules' times for this step
    const char* halfAt;
    bool due;
    const char* next;
    const char* remembered;
    const char* logged;
  };
  const Step steps[] = {
      {"neither due: the earliest", "2014-05-06 08:05:00", "2014-05-06 08:00:00", "10:00", "09:30",
       false, "2014-05-06 09:30:00", "2014-05-06 09:30:00",
       "Main: Instance is due at 2014-05-06 09:30:00"},
      {"schedules now later: still 09:30", "2014-05-06 08:15:00", "2014-05-06 08:10:00", "11:00",
       "12:00", false, "2014-05-06 09:30:00", "2014-05-06 09:30:00",
       "Main: Instance is due at 2014-05-06 09:30:00"},
      {"clock past 09:30: due", "2014-05-06 09:31:00", "2014-05-06 09:31:00", "11:00", "12:00",
       true, "2014-05-06 09:30:00", "2014-05-06 09:30:00",
       "Main: Instance is due NOW (2014-05-06 09:30:00)!!!"},
  };
  for (const Step& step : steps) {
    clock.Set(Moment(step.now));
    ten.RunDailyAt = Moment(step.tenAt);
    half.RunDailyAt = Moment(step.halfAt);
    // Starts at -1, so a call that left it unwritten would fail the next check.
    TDateTime next = -1;
    EXPECT_EQ(rule.HasInstanceReachedNextAction(Moment(step.windowStart), Moment(step.now), next),
              step.due)
        << step.name;
    EXPECT_EQ(DateTimeToText(next), step.next) << step.name;
    EXPECT_EQ(DateTimeToText(rule.GetNextAction()), step.remembered) << step.name;
    // The last debug line names the rule with either "is due at" or "is due NOW" and the moment.
    EXPECT_EQ(log.Debugs().back(), step.logged) << step.name;
  }
}

TEST(InstanceTest, ADueScheduleKeepsTheRuleDueUntilReset) {
  CapturedLog log;
  TestClock clock(Moment("2014-05-06 08:01:00"));
  TInstance rule;
  rule.InstanceName = "Main";
  AddDaily(rule, "08:00");
  TDateTime next = 0;
  EXPECT_TRUE(rule.HasInstanceReachedNextAction(Moment("2014-05-06 07:59:00"),
                                                Moment("2014-05-06 08:01:00"), next));
  EXPECT_EQ(DateTimeToText(next), "2014-05-06 08:00:00");
  // Once due, the remembered action becomes the moment of the check, 08:01, not the schedule's
  // 08:00.
  EXPECT_EQ(rule.GetNextAction(), Moment("2014-05-06 08:01:00"));  // the moment of the check
  EXPECT_EQ(log.Debugs().back(), "Main: Instance is due NOW (2014-05-06 08:00:00)!!!");

  // A later window without the schedule's moment: still due, at the remembered moment.
  clock.Set(Moment("2014-05-06 08:10:00"));
  // A later window without 08:00 is still due and returns the remembered 08:01.
  EXPECT_TRUE(rule.HasInstanceReachedNextAction(Moment("2014-05-06 08:05:00"),
                                                Moment("2014-05-06 08:10:00"), next));
  EXPECT_EQ(DateTimeToText(next), "2014-05-06 08:01:00");

  // After the reset the rule is not due, and the next run of the daily schedule, the following day
  // at 08:00, is returned.
  rule.ResetNextAction();
  EXPECT_FALSE(rule.HasInstanceReachedNextAction(Moment("2014-05-06 08:05:00"),
                                                 Moment("2014-05-06 08:10:00"), next));
  EXPECT_EQ(DateTimeToText(next), "2014-05-07 08:00:00");
}

TEST(InstanceTest, WithoutSchedulesARuleIsNeverDue) {
  TestClock clock(Moment("2014-05-06 08:00:00"));
  TInstance rule;
  TDateTime next = -1;
  EXPECT_FALSE(rule.HasInstanceReachedNextAction(Moment("2014-05-06 07:00:00"),
                                                 Moment("2014-05-06 08:00:00"), next));
  // Without schedules, both next and the remembered action are 0.
  EXPECT_EQ(next, 0);
  EXPECT_EQ(rule.GetNextAction(), 0);

  // A schedule that never runs gives no moment either, and clears a remembered one
  // that schedules no longer support.
  rule.Schedules.Init();
  TSchedule& once = rule.Schedules.Add();
  // A one-time run at 09:00 that day gives that moment while the window ends at 08:00.
  once.RunMode = TSchedule::kRunModeAt;
  once.RunAtDate = Moment("2014-05-06");
  once.RunAtTime = Moment("09:00");
  EXPECT_FALSE(rule.HasInstanceReachedNextAction(Moment("2014-05-06 07:00:00"),
                                                 Moment("2014-05-06 08:00:00"), next));
  EXPECT_EQ(DateTimeToText(next), "2014-05-06 09:00:00");
  // Switching to never gives 0 and clears the remembered 09:00.
  once.RunMode = TSchedule::kRunModeNever;
  EXPECT_FALSE(rule.HasInstanceReachedNextAction(Moment("2014-05-06 07:00:00"),
                                                 Moment("2014-05-06 08:00:00"), next));
  EXPECT_EQ(next, 0);
  EXPECT_EQ(rule.GetNextAction(), 0);
}

}  // namespace
}  // namespace brevora
