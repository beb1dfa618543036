// Saving rules never destroys what is on disk: a file that failed to load is
// left alone, only changed files are written, the previous file is kept, and
// texts survive the round trip (line breaks, 8-bit code pages). Rules are
// found by identity where selector names are alike.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "config/instance.h"
#include "config/instance_mgr.h"
#include "config/language.h"
#include "config/response_language.h"
#include "rule_test_support.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

namespace fs = std::filesystem;
using rules_test::AddManager;
using rules_test::CapturedLog;
using rules_test::InstanceText;
using rules_test::ReadFile;
using rules_test::RuleFileText;
using rules_test::WriteFile;
using test_support::TempFolder;

// Moves a file's last write a day back, so a rewrite would show.
void Backdate(const std::string& file) {
  // Moves the file's modification time back by 24 hours, so a later equality check on
  // last_write_time tells an untouched file from one rewritten during the test, even if the bytes
  // are identical.
  fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(24));
}

// Each case is content that RefreshFromXML rejects. The save that follows must be refused for that
// file, keep its bytes, make no .bak and log the refusal exactly once. The second half of the loop
// mends the file and reads it again, showing that the refusal lasts only until a successful read
// of that path.
TEST(RuleFileSafety, AFileThatFailedToLoadIsNeverWrittenOver) {
  struct Case {
    const char* name;
    std::string content;
    // A fragment of the read error, which the refusal text must quote inside its parentheses.
    const char* readError;
  };
  const Case cases[] = {
      {"Malformed", RuleFileText(InstanceText("Main")) + "<broken", "XML-Document could not"},
      {"WrongRootElement", "<?xml version=\"1.0\"?>\n<Other><Instances/></Other>\n",
       "node Brevora not found."},
      {"NoInstances", "<?xml version=\"1.0\"?>\n<Brevora/>\n", "node Instances not found."},
  };
  for (const Case& c : cases) {
    CapturedLog log;
    TempFolder folder;
    const std::string file = folder / "Brevora.xml";
    WriteFile(file, c.content);
    TInstanceMgrs mgrs;
    mgrs.InitEmpty(file);
    TInstances list;
    EXPECT_FALSE(list.RefreshFromXML(file, &mgrs.GetItem(0))) << c.name;
    // The default rule gives the save something to write, so the refusal can only come from the
    // failed read and not from an empty list.
    list.Init();  // what start-up does when nothing could be read

    const TInstancesSaveOutcome outcome = list.SaveToXML(mgrs);
    EXPECT_FALSE(outcome.Ok()) << c.name;
    ASSERT_EQ(outcome.Files.size(), 1u) << c.name;
    // The state is Refused, not Failed. Failed is what a missing folder gives, while here the
    // unchanged bytes and the missing .bak show that nothing was written.
    EXPECT_EQ(outcome.Files[0].State, TRuleFileSaveState::Refused) << c.name;
    EXPECT_NE(outcome.ProblemText().find(file + ": not saved, because reading it failed ("),
              std::string::npos)
        << outcome.ProblemText();
    EXPECT_NE(outcome.ProblemText().find(c.readError), std::string::npos) << c.name;
    EXPECT_EQ(ReadFile(file), c.content) << c.name;
    EXPECT_FALSE(fs::exists(file + ".bak")) << c.name;
    EXPECT_EQ(log.Count("Configfile " + file + " is not saved, because reading it failed"), 1)
        << c.name;

    // Once the file is mended and read again, saving works.
    WriteFile(file, RuleFileText(InstanceText("Standard")));
    ASSERT_TRUE(list.RefreshFromXML(file, &mgrs.GetItem(0))) << c.name;
    // An edit is needed because a rule list identical to what was read saves as Unchanged, without
    // writing.
    list.GetItem(0).SMTPServer = "mended.example";
    EXPECT_TRUE(list.SaveToXML(mgrs)) << c.name;
    EXPECT_NE(ReadFile(file).find("mended.example"), std::string::npos) << c.name;
  }
}

// Two managers, with IDs 3 and 4, each have their own file holding a rule named Main. The save
// compares each manager's rules with what was read and writes only the files that differ. The
// outcome's Files follow the order the managers were added: shop first, club second.
TEST(RuleFileSafety, OnlyTheChangedManagersFileIsWrittenAndThePreviousOneIsKept) {
  TempFolder folder;
  const std::string shop = folder / "shop.xml";
  const std::string club = folder / "club.xml";
  WriteFile(shop, RuleFileText(InstanceText("Main", "<SMTPServer>old.example</SMTPServer>")));
  WriteFile(club, RuleFileText(InstanceText("Main", "<SMTPServer>club.example</SMTPServer>")));
  TInstanceMgrs mgrs;
  TInstanceMgr& shopMgr = AddManager(mgrs, 3, "Shop", shop);
  TInstanceMgr& clubMgr = AddManager(mgrs, 4, "Club", club);
  TInstances list;
  ASSERT_TRUE(list.RefreshFromXML(shop, &shopMgr));
  ASSERT_TRUE(list.RefreshFromXML(club, &clubMgr));
  const std::string shopBefore = ReadFile(shop);
  const std::string clubBefore = ReadFile(club);
  // Backdated so that an unchanged modification time at the end proves club.xml was not rewritten
  // at all, not merely rewritten with the same bytes.
  Backdate(club);
  const auto clubWritten = fs::last_write_time(club);

  // Nothing changed: nothing is written.
  TInstancesSaveOutcome outcome = list.SaveToXML(mgrs);
  // Right after reading, neither file differs from disk, so both are Unchanged and nothing is
  // written.
  ASSERT_TRUE(outcome.Ok());
  EXPECT_EQ(outcome.Files[0].State, TRuleFileSaveState::Unchanged);
  EXPECT_EQ(outcome.Files[1].State, TRuleFileSaveState::Unchanged);
  EXPECT_EQ(ReadFile(shop), shopBefore);

  // The selector matches by rule name and manager ID. Both files hold a Main, and ID 3 picks the
  // shop's.
  TInstance* rule = list.FindInstanceByComboname("Shop-->Main (3)");
  ASSERT_NE(rule, nullptr);
  rule->SMTPServer = "new.example";
  outcome = list.SaveToXML(mgrs);
  ASSERT_TRUE(outcome.Ok());
  EXPECT_EQ(outcome.Files[0].State, TRuleFileSaveState::Written);
  EXPECT_EQ(outcome.Files[1].State, TRuleFileSaveState::Unchanged);
  EXPECT_NE(ReadFile(shop).find("new.example"), std::string::npos);
  // The .bak holds the shop file exactly as it was before this save. club.xml was never written,
  // so it has no .bak.
  EXPECT_EQ(ReadFile(shop + ".bak"), shopBefore);
  EXPECT_EQ(ReadFile(club), clubBefore);
  EXPECT_EQ(fs::last_write_time(club), clubWritten);
  EXPECT_FALSE(fs::exists(club + ".bak"));

  // A second change keeps one generation: the file as it was just before.
  const std::string shopSaved = ReadFile(shop);
  rule->SMTPServer = "newer.example";
  ASSERT_TRUE(list.SaveToXML(mgrs));
  // The .bak now holds the first save's result, not shopBefore, because each write replaces it
  // with the file as it stood just before.
  EXPECT_EQ(ReadFile(shop + ".bak"), shopSaved);
}

// Init's default rule has an empty Configfile. SaveToXML writes it to manager 0's file and records
// that path on the rule, so the later RefreshFromXML matches it by name and file and refreshes it.
// Count stays 1 instead of becoming 2.
TEST(RuleFileSafety, AFreshDefaultRuleTakesTheFileItWasSavedTo) {
  TempFolder folder;
  const std::string file = folder / "Brevora.xml";
  TInstanceMgrs mgrs;
  mgrs.InitEmpty(file);
  TInstances list;
  list.Init();
  EXPECT_EQ(list.GetItem(0).Configfile, "");
  ASSERT_TRUE(list.SaveToXML(mgrs));
  EXPECT_EQ(list.GetItem(0).Configfile, file);

  // Reading the file again refreshes that rule instead of adding another.
  ASSERT_TRUE(list.RefreshFromXML(file, &mgrs.GetItem(0)));
  EXPECT_EQ(list.Count(), 1);
}

TEST(RuleFileSafety, LoneLineFeedsAreLineBreaksInEveryMultiLineField) {
  TempFolder folder;
  const std::string file = folder / "Brevora.xml";
  TInstanceMgrs mgrs;
  mgrs.InitEmpty(file);
  TInstances list;
  list.Init();
  TInstance& rule = list.GetItem(0);
  // EMailSuccess mixes lone LF and CRLF. After the round trip each lone LF, including the trailing
  // one, reads as CRLF, and an existing CRLF is not doubled.
  rule.ResponseLanguages.FindLanguage(20000)->EMailSuccess = "line1\nline2\r\nline3\n";
  // The same holds for an address list, not only for language texts.
  rule.ResponseBCCAddresses = "a@example.com;\nb@example.com;";
  ASSERT_TRUE(list.SaveToXML(mgrs));

  TInstances reread;
  ASSERT_TRUE(reread.RefreshFromXML(file, &mgrs.GetItem(0)));
  EXPECT_EQ(reread.GetItem(0).ResponseLanguages.FindLanguage(20000)->EMailSuccess,
            "line1\r\nline2\r\nline3\r\n");
  EXPECT_EQ(reread.GetItem(0).ResponseBCCAddresses, "a@example.com;\r\nb@example.com;");
}

// The text of an element of a file, read by Python's own XML parser.
std::string ReadWithAnotherParser(const std::string& file, const std::string& element) {
  // Runs python3 with minidom on the file and has it write the first matching element's text, as
  // UTF-8, into a file in its own temporary folder; ReadFile then returns those bytes. A nonzero
  // exit returns a marker text instead, which fails the comparison visibly.
  TempFolder out;
  const std::string result = out / "text";
  const std::string command =
      "/usr/bin/python3 -c 'import sys, xml.dom.minidom as m; "
      "d = m.parse(sys.argv[1]); "
      "open(sys.argv[3], \"w\", encoding=\"utf-8\").write("
      "d.getElementsByTagName(sys.argv[2])[0].firstChild.data)' '" +
      file + "' '" + element + "' '" + result + "'";
  if (std::system(command.c_str()) != 0)
    return "(not well-formed)";
  return ReadFile(result);
}

// The file declares windows-1252, and reading must yield the UTF-8 text in expected. After an edit
// forces a rewrite, both Python's parser and a fresh reread must get the same text, so the saved
// bytes agree with the encoding they declare.
TEST(RuleFileSafety, AnEightBitCodePageIsReadAndSavedAsUtf8) {
  TempFolder folder;
  const std::string file = folder / "Brevora.xml";
  // "Grüße für 5 €" in windows-1252: ü FC, ß DF, € 80.
  WriteFile(file,
            "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\n<Brevora><Instances>"
            "<Instance name=\"Main\"><ResponseSenderName>Gr\xFC\xDF"
            "e f\xFCr 5 \x80</ResponseSenderName></Instance></Instances></Brevora>\n");
  const std::string expected = "Grüße für 5 €";
  TInstanceMgrs mgrs;
  mgrs.InitEmpty(file);
  TInstances list;
  ASSERT_TRUE(list.RefreshFromXML(file, &mgrs.GetItem(0)));
  EXPECT_EQ(list.GetItem(0).ResponseSenderName, expected);

  // Only an edit makes the save write; an unchanged rule would leave the windows-1252 file as it
  // was.
  list.GetItem(0).ResponseSenderAddress = "relay@example.com";
  ASSERT_TRUE(list.SaveToXML(mgrs));
  EXPECT_EQ(ReadWithAnotherParser(file, "ResponseSenderName"), expected);
  TInstances reread;
  ASSERT_TRUE(reread.RefreshFromXML(file, &mgrs.GetItem(0)));
  EXPECT_EQ(reread.GetItem(0).ResponseSenderName, expected);

  // An encoding nobody knows is a read error, not garbage.
  WriteFile(file, "<?xml version=\"1.0\" encoding=\"x-no-such\"?>\n<Brevora/>\n");
  CapturedLog log;
  EXPECT_FALSE(reread.RefreshFromXML(file, &mgrs.GetItem(0)));
  // The failed read logs the encoding's name exactly once.
  EXPECT_EQ(log.Count("unknown encoding \"x-no-such\""), 1);
}

// FindInstanceByComboname trims blanks and ignores any manager name before -->. A manager-0 rule
// whose literal name is the whole selector wins over reading a trailing (N) as an ID, so "Main
// (3)" finds plain3 while "Shop-->Main (3)" finds Main under ID 3. "Main (4)" matches neither a
// literal name nor an ID.
TEST(RuleByIdentity, SelectorNamesThatLookAlikeFindTheirOwnRule) {
  TInstances list;
  auto add = [&list](const char* name, int32_t id, const char* mgr) -> TInstance& {
    TInstance& rule = list.Add();
    rule.InstanceName = name;
    rule.SetInstanceMgr(id, mgr);
    return rule;
  };
  TInstance& plainX = add("Main (x)", 0, "");
  TInstance& plain3 = add("Main (3)", 0, "");
  TInstance& shop = add("Main", 3, "Shop");
  struct Case {
    const char* selector;
    const TInstance* rule;
  };
  const Case cases[] = {
      {"Main (x)", &plainX},         {"Main (3)", &plain3},       {"Shop-->Main (3)", &shop},
      {"  Shop-->Main (3) ", &shop}, {"Other-->Main (3)", &shop},  // the ID decides
      {"Main (4)", nullptr},
  };
  for (const Case& c : cases)
    EXPECT_EQ(list.FindInstanceByComboname(c.selector), c.rule) << c.selector;

  // Made active by itself, the rule is the one edited.
  ASSERT_TRUE(list.SetActiveInstance(&plain3));
  // SetActiveInstance by pointer selects that very object, so among look-alike names the edited
  // rule is unambiguous. SetActiveInstanceAt selects by list position.
  EXPECT_EQ(&list.GetActiveInstance(), &plain3);
  ASSERT_TRUE(list.SetActiveInstanceAt(2));
  EXPECT_EQ(&list.GetActiveInstance(), &shop);
  TInstance stranger;
  // A rule outside the list and index 3 of a three-rule list are both rejected, and the active
  // rule stays the shop's.
  EXPECT_FALSE(list.SetActiveInstance(&stranger));
  EXPECT_FALSE(list.SetActiveInstanceAt(3));
  EXPECT_EQ(&list.GetActiveInstance(), &shop);
}

// plain is named "Main (3)" under manager 0, and shop is Main under manager 3, the pair a selector
// could confuse. The first save gives both files content. After plain is activated by pointer and
// edited, only lone.xml holds the new server.
TEST(RuleByIdentity, EditingTheActiveRuleChangesOnlyItsOwnFile) {
  TempFolder folder;
  TInstanceMgrs mgrs;
  AddManager(mgrs, 0, "", folder / "lone.xml");
  AddManager(mgrs, 3, "Shop", folder / "shop.xml");
  TInstances list;
  TInstance& plain = list.Add();
  plain.InstanceName = "Main (3)";
  TInstance& shop = list.Add();
  shop.InstanceName = "Main";
  shop.SetInstanceMgr(3, "Shop");
  ASSERT_TRUE(list.SaveToXML(mgrs));

  ASSERT_TRUE(list.SetActiveInstance(&plain));
  list.GetActiveInstance().SMTPServer = "plain.example";
  ASSERT_TRUE(list.SaveToXML(mgrs));
  EXPECT_NE(ReadFile(folder / "lone.xml").find("plain.example"), std::string::npos);
  EXPECT_EQ(ReadFile(folder / "shop.xml").find("plain.example"), std::string::npos);
}

TEST(ResponseLanguagesInit, LeavesTheTranslatorOnItsLanguage) {
  TLanguage translator("10000");
  TResponseLanguages languages;
  // Init with a translator creates the 23 response languages, and the translator's own language
  // afterwards is still 10000.
  languages.Init(translator);
  EXPECT_EQ(languages.Count(), 23);
  EXPECT_EQ(translator.GetLanguage(), 10000);
}

}  // namespace
}  // namespace brevora
