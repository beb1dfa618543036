// The rule list and the rule file: reading (limits, refreshes, lookups),
// writing every manager's file, the default rule and the next due rule.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "config/instance.h"
#include "config/instance_mgr.h"
#include "config/xml_file.h"
#include "foundation/clock.h"
#include "rule_test_support.h"
#include "support/run_program.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

namespace fs = std::filesystem;
using rules_test::CapturedLog;
using rules_test::FilesIn;
using rules_test::InstanceText;
using rules_test::ReadFile;
using rules_test::RuleFileText;
using rules_test::WriteFile;
using test_support::TempFolder;

// Parses date-time text, including the bare time "10:00" used further down. A parse failure is
// recorded as a test failure and leaves the value at 0.
TDateTime Moment(const char* text) {
  TDateTime value = 0;
  EXPECT_TRUE(TryTextToDateTime(text, value)) << text;
  return value;
}

// Builds a stand-alone manager that belongs to no TInstanceMgrs. A ruleLimit of 0 means no limit,
// as the "no limit" case shows.
TInstanceMgr Manager(int32_t id, const std::string& name, int32_t ruleLimit = 0) {
  TInstanceMgr mgr;
  mgr.iID = id;
  mgr.sName = name;
  mgr.iLimitNoOfInstances = ruleLimit;
  return mgr;
}

// Rule names in list order, so a whole list can be compared at once.
std::vector<std::string> Names(const TInstances& list) {
  std::vector<std::string> names;
  for (int i = 0; i < list.Count(); ++i)
    names.push_back(list.GetItem(i).InstanceName);
  return names;
}

// ---------------------------------------------------------------- reading

TEST(RuleFileRead, RuleLimitCountsEveryChildNode) {
  // The limit is compared with an Instance element's position among all child nodes of Instances,
  // not with a count of rules. An element at position p is read only when p is below the limit. In
  // commented.xml the comment is at 0, One at 1 and Two at 2, so limit 1 reads nothing and limit 2
  // reads One. In instruction.xml the instruction is at 0, the text at 1, One at 2, Other at 3,
  // Two at 4 and Three at 5, so limit 5 reads One and Two.
  TempFolder folder;
  const std::string three = folder / "three.xml";
  WriteFile(three, RuleFileText(InstanceText("One") + InstanceText("Two") + InstanceText("Three")));
  const std::string commented = folder / "commented.xml";
  WriteFile(commented, RuleFileText("    <!-- the shop's rules -->\n" + InstanceText("One") +
                                    InstanceText("Two")));
  const std::string instruction = folder / "instruction.xml";
  WriteFile(instruction,
            RuleFileText("    <?editor keep?>\n    text\n" + InstanceText("One") +
                         "    <Other/>\n" + InstanceText("Two") + InstanceText("Three")));

  struct Case {
    const char* name;
    std::string file;
    int32_t limit;
    std::vector<std::string> read;
    std::vector<std::string> warnings;
  };
  // The shared middle of the warning. Each rule skipped for the limit gets its own warning naming
  // the manager, rule, file and limit.
  const std::string limited = " is ignored, the number of instances is limited to ";
  const Case cases[] = {
      {"limit 2 of 3",
       three,
       2,
       {"One", "Two"},
       {"Shop: Instance Three in configfile " + three + limited + "2."}},
      {"no limit", three, 0, {"One", "Two", "Three"}, {}},
      {"limit 3 of 3", three, 3, {"One", "Two", "Three"}, {}},
      {"comment at position 0, limit 1",
       commented,
       1,
       {},
       {"Shop: Instance One in configfile " + commented + limited + "1.",
        "Shop: Instance Two in configfile " + commented + limited + "1."}},
      {"comment at position 0, limit 2",
       commented,
       2,
       {"One"},
       {"Shop: Instance Two in configfile " + commented + limited + "2."}},
      // A processing instruction, text and another element take positions 0, 1 and 3.
      {"other nodes, limit 5",
       instruction,
       5,
       {"One", "Two"},
       {"Shop: Instance Three in configfile " + instruction + limited + "5."}},
      {"other nodes, limit 4",
       instruction,
       4,
       {"One"},
       {"Shop: Instance Two in configfile " + instruction + limited + "4.",
        "Shop: Instance Three in configfile " + instruction + limited + "4."}},
  };
  // Skipping rules for the limit is not a failure: RefreshFromXML still returns true. Each case
  // gets a fresh log and list.
  for (const Case& c : cases) {
    CapturedLog log;
    TInstanceMgr mgr = Manager(2, "Shop", c.limit);
    TInstances list;
    EXPECT_TRUE(list.RefreshFromXML(c.file, &mgr)) << c.name;
    EXPECT_EQ(Names(list), c.read) << c.name;
    EXPECT_EQ(log.Warnings(), c.warnings) << c.name;
  }
}

// Whitespace-only text between elements takes no position, unlike the "text" node in the previous
// test. With limit 1, One is at position 0 and is read, while Two is at position 1 and is skipped.
TEST(RuleFileRead, IndentationIsNoPosition) {
  TempFolder folder;
  const std::string file = folder / "Brevora.xml";
  WriteFile(file,
            RuleFileText("\n\n      \t\n" + InstanceText("One") + "\n   " + InstanceText("Two")));
  TInstanceMgr mgr = Manager(0, "", 1);
  TInstances list;
  EXPECT_TRUE(list.RefreshFromXML(file, &mgr));
  EXPECT_EQ(Names(list), std::vector<std::string>{"One"});
}

// Reading a file again for the same manager matches existing rules by name and updates them in
// place instead of adding new ones.
TEST(RuleFileRead, ReadingTheSameFileAgainRefreshesInPlace) {
  CapturedLog log;
  TempFolder folder;
  const std::string file = folder / "Brevora.xml";
  WriteFile(file, RuleFileText(InstanceText("A", "<SMTPPort>1</SMTPPort>") + InstanceText("B")));
  TInstanceMgr mgr = Manager(1, "Shop");
  TInstances list;
  ASSERT_TRUE(list.RefreshFromXML(file, &mgr));
  TInstance* first = &list.GetItem(0);
  // Init fills the language list so that language 30000 exists and can be selected before the
  // refresh.
  first->ResponseLanguages.Init();
  first->SetActiveLanguage(30000);

  WriteFile(file, RuleFileText(InstanceText("A", "<SMTPPort>2</SMTPPort>") + InstanceText("B")));
  log.Clear();
  ASSERT_TRUE(list.RefreshFromXML(file, &mgr));
  EXPECT_EQ(Names(list), (std::vector<std::string>{"A", "B"}));
  // The address is unchanged, so pointers to this rule held elsewhere stay valid across a refresh.
  EXPECT_EQ(&list.GetItem(0), first);  // same rule, same place
  EXPECT_EQ(first->SMTPPort, 2);
  EXPECT_EQ(first->GetActiveLanguage()->Language, 20000);  // the selection was cleared
  EXPECT_EQ(log.Count("Shop: Refreshing instance A in configfile " + file + "..."), 1);
  EXPECT_EQ(log.Count("Shop: Refreshing instance B in configfile " + file + "..."), 1);
  // Every rule of the file is logged as refreshed, and none as added.
  EXPECT_EQ(log.Count("Adding instance"), 0);
}

TEST(RuleFileRead, NamesWithBlanksAndPathsInOtherLetterCase) {
  CapturedLog log;
  TempFolder folder;
  const std::string file = folder / "rules.xml";
  // Blanks around the name attribute are trimmed on reading.
  WriteFile(file, RuleFileText(InstanceText("  Main Rule  ")));
  TInstanceMgr mgr = Manager(0, "");
  TInstances list;
  ASSERT_TRUE(list.RefreshFromXML(file, &mgr));
  ASSERT_EQ(Names(list), std::vector<std::string>{"Main Rule"});

  // FindInstanceAndConfig trims both arguments and compares name and file path without regard to
  // letter case. A different file finds nothing, even with the right name.
  EXPECT_EQ(list.FindInstanceAndConfig(" main rule ", "  " + file + " "), &list.GetItem(0));
  // Only the text of the path changes case and nothing is opened under it, so this holds on a
  // case-sensitive file system too.
  std::string upper = file;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(list.FindInstanceAndConfig("MAIN RULE", upper), &list.GetItem(0));
  EXPECT_EQ(list.FindInstanceAndConfig("Main Rule", folder / "other.xml"), nullptr);

  // The name in other letter case, read from the same file: the same rule,
  // now under the new spelling.
  WriteFile(file, RuleFileText(InstanceText("MAIN rule")));
  log.Clear();
  // The new spelling matches the existing rule regardless of letter case, so that rule is
  // refreshed and takes the file's spelling rather than a second rule being added.
  ASSERT_TRUE(list.RefreshFromXML(file, &mgr));
  EXPECT_EQ(Names(list), std::vector<std::string>{"MAIN rule"});
  EXPECT_EQ(log.Count("Refreshing instance MAIN rule"), 1);
}

TEST(RuleFileRead, SameNameInTwoFilesGivesTwoRules) {
  TempFolder folder;
  WriteFile(folder / "a.xml", RuleFileText(InstanceText("Standard")));
  WriteFile(folder / "b.xml", RuleFileText(InstanceText("Standard")));
  TInstanceMgr shop = Manager(1, "Shop");
  TInstanceMgr club = Manager(2, "Club");
  TInstances list;
  // The same name under two managers stays two rules, told apart by the file and manager they were
  // read with.
  ASSERT_TRUE(list.RefreshFromXML(folder / "a.xml", &shop));
  ASSERT_TRUE(list.RefreshFromXML(folder / "b.xml", &club));
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.GetItem(0).GetInstanceComboName(), "Shop-->Standard (1)");
  EXPECT_EQ(list.GetItem(1).GetInstanceComboName(), "Club-->Standard (2)");
}

TEST(RuleFileRead, ElementWithoutNameIsAddedUnderTheEmptyName) {
  CapturedLog log;
  TempFolder folder;
  const std::string file = folder / "Brevora.xml";
  // A missing name attribute reads as the empty name, so the log shows two blanks where the name
  // would be. Reading again refreshes that rule rather than adding a second one.
  WriteFile(file, RuleFileText("    <Instance><SMTPServer>mx</SMTPServer></Instance>\n"));
  TInstanceMgr mgr = Manager(0, "");
  TInstances list;
  ASSERT_TRUE(list.RefreshFromXML(file, &mgr));
  ASSERT_EQ(Names(list), std::vector<std::string>{""});
  EXPECT_EQ(list.GetItem(0).SMTPServer, "mx");
  EXPECT_EQ(log.Count(": Adding instance  in configfile " + file + "..."), 1);
  ASSERT_TRUE(list.RefreshFromXML(file, &mgr));
  EXPECT_EQ(list.Count(), 1);
}

// Each case reads a good file first and then a bad one. The bad read returns false, leaves the
// rules already in the list, and logs exactly one error starting with a fixed prefix, the path and
// the cause.
TEST(RuleFileRead, FailuresAreLoggedAndKeepWhatWasRead) {
  TempFolder folder;
  const std::string good = folder / "good.xml";
  WriteFile(good, RuleFileText(InstanceText("Kept")));
  struct Case {
    const char* name;
    std::string file;
    const char* content;  // nullptr: no file
    const char* cause;
  };
  // The cases include an empty path and a directory path (the temporary folder itself). An
  // Instances element in other letter case counts as missing, because element names are matched
  // exactly.
  const Case cases[] = {
      {"empty file name", "", nullptr, "Filename not set"},
      {"missing file", folder / "missing.xml", nullptr,
       "XML-Document could not be loaded: No such file or directory"},
      {"not well-formed", folder / "broken.xml", "<Brevora><Instances></Brevora>",
       "XML-Document could not be loaded: Start-end tags mismatch at line 1, column 23"},
      {"empty file", folder / "empty.xml", "", "XML-Document could not be loaded: No document"},
      {"a folder", folder.str(), nullptr, "XML-Document could not be loaded: Is a directory"},
      {"other document element", folder / "other.xml", "<Other><Instances/></Other>",
       "node Brevora not found."},
      {"no Instances", folder / "noinstances.xml", "<Brevora><Instance name=\"x\"/></Brevora>",
       "node Instances not found."},
      {"Instances in other case", folder / "case.xml", "<Brevora><instances/></Brevora>",
       "node Instances not found."},
  };
  for (const Case& c : cases) {
    if (c.content)
      WriteFile(c.file, c.content);
    CapturedLog log;
    TInstanceMgr mgr = Manager(0, "");
    TInstances list;
    ASSERT_TRUE(list.RefreshFromXML(good, &mgr));
    EXPECT_FALSE(list.RefreshFromXML(c.file, &mgr)) << c.name;
    EXPECT_EQ(Names(list), std::vector<std::string>{"Kept"}) << c.name;
    const std::vector<std::string> errors = log.Errors();
    ASSERT_EQ(errors.size(), 1u) << c.name;
    // rfind with position 0 can only match at the start, so this is a starts-with check; text
    // after the cause may vary.
    EXPECT_EQ(
        errors[0].rfind(
            "Error reading instances from configfile \"" + c.file + "\". Error: " + c.cause, 0),
        0u)
        << c.name << ": " << errors[0];
  }
}

// ---------------------------------------------------------------- lookups and the active rule

TEST(RuleFileLookup, SelectorNames) {
  // Selectors have the form manager-->name (ID). The manager part is optional and not compared,
  // blanks are trimmed, and the space before "(" is optional. A manager-0 rule whose name is the
  // whole selector text is also found, as with "Main (x)".
  TInstances list;
  auto add = [&](const char* name, int32_t id, const char* mgrName) {
    TInstance& rule = list.Add();
    rule.InstanceName = name;
    rule.SetInstanceMgr(id, mgrName);
  };
  add("Main", 0, "");
  add("Main", 3, "Shop");
  add("Other", 3, "Shop");
  add("Spaced Name", 12, "Club");
  // Its name ends in a parenthesised non-number, so only its literal name can find it.
  add("Main (x)", 0, "");

  struct Case {
    const char* selector;
    int index;  // -1: nothing found
  };
  const Case cases[] = {
      {"Shop-->Main (3)", 1},
      {"Main", 0},
      {"  Main  ", 0},
      {"Main (3)", 1},             // only the rule name and the ID count
      {"Anything-->Main (3)", 1},  // the manager name is not compared
      {"Club-->Spaced Name (12)", 3},
      {"Club-->Spaced Name(12)", 3},
      {"Main (x)", 4},  // the default manager's rule of exactly that name
      {"Main)", -1},    // ")" without "(": the empty name with ID 0
      {"Main (0)", -1},
      {"Shop-->Other (3)", 2},
      {"Shop-->Other (4)", -1},
      {"main", -1},  // exact letter case
      {"", -1},
  };
  for (const Case& c : cases) {
    TInstance* found = list.FindInstanceByComboname(c.selector);
    // FindInstanceByComboname and GetIndexOf must agree on every selector; Index gives the found
    // rule's list position.
    EXPECT_EQ(found ? found->Index() : -1, c.index) << c.selector;
    EXPECT_EQ(list.GetIndexOf(c.selector), c.index) << c.selector;
  }

  // A rule with the empty name and manager ID 0 is what the odd forms find.
  add("", 0, "");
  // Once a rule with the empty name and ID 0 exists, the three selectors that found nothing before
  // all resolve to it at index 5.
  for (const char* odd : {"Main)", "Main (0)", ""})
    EXPECT_EQ(list.GetIndexOf(odd), 5) << odd;

  // FindInstance takes a plain name with exact letter case and returns the first match: index 0,
  // although index 1 is also named Main.
  EXPECT_EQ(list.FindInstance("Main"), &list.GetItem(0));
  EXPECT_EQ(list.FindInstance("Other"), &list.GetItem(2));
  EXPECT_EQ(list.FindInstance("other"), nullptr);
}

TEST(RuleFileLookup, ActiveRule) {
  TInstances list;
  // An empty list throws rather than returning a rule, and ADD_FAILURE catches the case where it
  // does not.
  try {
    list.GetActiveInstance();
    ADD_FAILURE() << "an empty list has no active rule";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "No existing instance");
  }
  list.Add().InstanceName = "A";
  list.Add().InstanceName = "B";
  // Nothing has been chosen yet, so the first rule is active.
  EXPECT_EQ(&list.GetActiveInstance(), &list.GetItem(0));
  EXPECT_TRUE(list.SetActiveInstance("B"));
  // An unknown name is refused, and B stays active.
  EXPECT_FALSE(list.SetActiveInstance("C"));
  EXPECT_EQ(&list.GetActiveInstance(), &list.GetItem(1));

  // Deleting the active rule leaves no reference to it.
  list.Delete(1);
  EXPECT_EQ(&list.GetActiveInstance(), &list.GetItem(0));
  // Delete renumbers Index for the rules that remain.
  EXPECT_EQ(list.GetItem(0).Index(), 0);
  list.Add().InstanceName = "C";
  EXPECT_TRUE(list.SetActiveInstance("C"));
  // Deleting the rule before the active one moves C to index 0, and the active choice follows it
  // there.
  list.Delete(0);
  EXPECT_EQ(list.GetItem(0).Index(), 0);
  EXPECT_EQ(list.GetActiveInstance().InstanceName, "C");
}

TEST(RuleFileLookup, InitMakesTheOneDefaultRule) {
  TInstances list;
  list.Add().InstanceName = "Old";
  ASSERT_TRUE(list.SetActiveInstance("Old"));
  // Init drops every rule and the old choice, and leaves one default rule named Standard, under
  // manager 0 with no file, which becomes active.
  list.Init();
  ASSERT_EQ(Names(list), std::vector<std::string>{"Standard"});
  const TInstance& rule = list.GetItem(0);
  EXPECT_EQ(&list.GetActiveInstance(), &rule);
  EXPECT_EQ(rule.GetInstanceMgrID(), 0);
  EXPECT_EQ(rule.Configfile, "");
  EXPECT_EQ(rule.IncEMailPort, 993);  // the defaults of a new rule
  // A new rule starts with 23 response languages and one schedule, Standard, that never runs.
  EXPECT_EQ(rule.ResponseLanguages.Count(), 23);
  ASSERT_EQ(rule.Schedules.Count(), 1);
  EXPECT_EQ(rule.Schedules.GetItem(0).Schedulename, "Standard");
  EXPECT_EQ(rule.Schedules.GetItem(0).RunMode, TSchedule::kRunModeNever);
  EXPECT_TRUE(list.SetActiveInstance("Standard"));
}

// ---------------------------------------------------------------- writing

TEST(RuleFileWrite, EachManagerGetsExactlyItsRules) {
  // Each rule goes to the file of the manager whose ID it carries. A rule added without
  // SetInstanceMgr lands in manager 0's file, and a rule whose ID matches no manager is left out
  // with one warning.
  CapturedLog log;
  TempFolder folder;
  TInstanceMgrs mgrs;
  mgrs.InitEmpty(folder / "lone.xml");  // ID 0
  TInstanceMgr& shop = mgrs.Add();
  shop.iID = 3;
  shop.sName = "Shop";
  shop.sConfigfile = folder / "shop.xml";
  TInstanceMgr& empty = mgrs.Add();
  empty.iID = 4;
  empty.sName = "Empty";
  empty.sConfigfile = folder / "empty.xml";
  // The manager's rules are gone from the list; its file is still there (a
  // missing file of a manager without rules is left missing).
  WriteFile(folder / "empty.xml", RuleFileText(InstanceText("Removed")));

  TInstances list;
  list.Init();  // "Standard", ID 0
  TInstance& main = list.Add();
  main.InstanceName = "Main";
  main.SetInstanceMgr(3, "Shop");
  TInstance& orphan = list.Add();
  orphan.InstanceName = "Orphan";
  orphan.SetInstanceMgr(9, "Gone");
  TInstance& second = list.Add();
  // There is no SetInstanceMgr call, so Second ends up in lone.xml after Standard, in list order.
  second.InstanceName = "Second";

  ASSERT_TRUE(list.SaveToXML(mgrs));
  // The Empty manager's file is rewritten with no rules, and its previous contents are kept as
  // empty.xml.bak. lone.xml and shop.xml are new, so they have no .bak.
  EXPECT_EQ(FilesIn(folder.path()),
            (std::vector<std::string>{"empty.xml", "empty.xml.bak", "lone.xml", "shop.xml"}));
  // Reads a file back with a default manager to list the rule names it now holds.
  auto namesIn = [](const std::string& file) {
    TInstances read;
    TInstanceMgr mgr;
    EXPECT_TRUE(read.RefreshFromXML(file, &mgr)) << file;
    return Names(read);
  };
  EXPECT_EQ(namesIn(folder / "lone.xml"), (std::vector<std::string>{"Standard", "Second"}));
  EXPECT_EQ(namesIn(folder / "shop.xml"), std::vector<std::string>{"Main"});
  EXPECT_EQ(namesIn(folder / "empty.xml"), std::vector<std::string>{});
  // A manager without rules still gets a file, with an empty Instances element.
  EXPECT_NE(ReadFile(folder / "empty.xml").find("<Instances />"), std::string::npos);
  for (const char* file : {"lone.xml", "shop.xml"})
    EXPECT_EQ(ReadFile(folder / file).find("Orphan"), std::string::npos) << file;

  // The orphan's warning is the only one, and it shows the manager name Gone that was set on the
  // rule.
  EXPECT_EQ(log.Warnings(), std::vector<std::string>{
                                "Instance Gone-->Orphan (9) belongs to no manager (ID 9) and is "
                                "not saved."});
  EXPECT_EQ(log.Count("Saving Config files..."), 1);
  EXPECT_EQ(log.Count("Storing instance Shop-->Main (3) in configfile ..."), 1);
  EXPECT_EQ(log.Count("Configfile " + folder / "shop.xml" + " is saved."), 1);
}

// A manager's rule limit keeps rules from running, never from the file: a
// save after an edit writes the rules beyond the limit back as they stood.
TEST(RuleFileWrite, RulesBeyondTheLimitStayInTheFile) {
  CapturedLog log;
  TempFolder folder;
  const std::string file = folder / "shop.xml";
  // Two carries a comment and Three a Custom element; both must still be in the file after the
  // saves, so the skipped rules go back as they stood.
  WriteFile(file, RuleFileText(InstanceText("One") +
                               InstanceText("Two", "<SMTPPort>2525</SMTPPort><!-- spare -->") +
                               InstanceText("Three", "<Custom>kept as it is</Custom>")));
  TInstanceMgrs mgrs;
  TInstanceMgr& shop = mgrs.Add();
  shop.iID = 2;
  shop.sName = "Shop";
  shop.sConfigfile = file;
  // With limit 1 only One is read into the list; Two and Three lie beyond it.
  shop.iLimitNoOfInstances = 1;
  TInstances list;
  ASSERT_TRUE(list.RefreshFromXML(file, &shop));
  ASSERT_EQ(Names(list), std::vector<std::string>{"One"});

  // Two saves in a row must not repeat them either.
  for (int32_t port : {26, 27}) {
    // The second save starts from the file the first one wrote, which already holds the skipped
    // rules.
    list.GetItem(0).SMTPPort = port;
    ASSERT_TRUE(list.SaveToXML(mgrs));
  }
  const std::string written = ReadFile(file);
  EXPECT_NE(written.find("<Custom>kept as it is</Custom>"), std::string::npos) << written;
  EXPECT_NE(written.find("<!-- spare -->"), std::string::npos) << written;

  TInstanceMgr unlimited = Manager(2, "Shop");
  TInstances all;
  ASSERT_TRUE(all.RefreshFromXML(file, &unlimited));
  // A reader without a limit, for the same ID, sees each of the three rules once, so neither save
  // repeated the skipped ones. One has the last port written, and Two keeps its own.
  ASSERT_EQ(Names(all), (std::vector<std::string>{"One", "Two", "Three"}));
  EXPECT_EQ(all.GetItem(0).SMTPPort, 27);
  EXPECT_EQ(all.GetItem(1).SMTPPort, 2525);
}

TEST(RuleFileWrite, RuleFilesAreForTheirOwnerOnly) {
  TempFolder folder;
  TInstanceMgrs mgrs;
  mgrs.InitEmpty(folder / "Brevora.xml");
  TInstances list;
  list.Init();
  ASSERT_TRUE(list.SaveToXML(mgrs));
  struct stat info {};
  ASSERT_EQ(::stat((folder / "Brevora.xml").c_str(), &info), 0);
  // A newly created rule file gets mode 0600. A later save that replaces it keeps whatever mode
  // the file has by then, on both the new file and the .bak.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Replacing a file keeps the permissions its owner gave it, for the file
  // and for the previous one kept beside it.
  ASSERT_EQ(::chmod((folder / "Brevora.xml").c_str(), 0640), 0);
  list.GetItem(0).SMTPServer = "changed.example";
  ASSERT_TRUE(list.SaveToXML(mgrs));
  for (const char* name : {"Brevora.xml", "Brevora.xml.bak"}) {
    ASSERT_EQ(::stat((folder / name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 0777, 0640u) << name;
  }
  EXPECT_EQ(FilesIn(folder.path()),
            (std::vector<std::string>{"Brevora.xml", "Brevora.xml.bak"}));  // no leftovers
}

// Manager 1's path lies in a folder that does not exist. The save fails for that file only, logs
// one error, and still writes manager 2's file.
TEST(RuleFileWrite, MissingFolderIsAReportedFailure) {
  CapturedLog log;
  TempFolder folder;
  TInstanceMgrs mgrs;
  TInstanceMgr& gone = mgrs.Add();
  gone.iID = 1;
  // The path is given in double quotes, but the directory in the message and the path heading
  // ProblemText appear without them.
  gone.sConfigfile = "\"" + folder / "missing/rules.xml" + "\"";
  TInstanceMgr& there = mgrs.Add();
  there.iID = 2;
  there.sConfigfile = folder / "rules.xml";
  // Each manager holds a rule to write (a missing file of a manager without
  // rules is left missing).
  TInstances list;
  // SetInstanceMgr with an empty name, so the rule belongs to its manager by ID alone.
  list.Add().SetInstanceMgr(1, "");
  list.Add().SetInstanceMgr(2, "");
  const TInstancesSaveOutcome outcome = list.SaveToXML(mgrs);
  EXPECT_FALSE(outcome.Ok());
  const std::string problem = "Directory " + folder / "missing/" +
                              " does not exist to store configfile \"" +
                              folder / "missing/rules.xml" + "\"";
  EXPECT_EQ(log.Errors(), std::vector<std::string>{problem});
  // ProblemText puts each failed file's path before its problem, which is the same text that was
  // logged.
  EXPECT_EQ(outcome.ProblemText(), folder / "missing/rules.xml" + ": " + problem);
  ASSERT_EQ(outcome.Files.size(), 2u);
  EXPECT_EQ(outcome.Files[0].State, TRuleFileSaveState::Failed);
  EXPECT_EQ(outcome.Files[1].State, TRuleFileSaveState::Written);
  // The other manager's file is written all the same.
  EXPECT_TRUE(fs::exists(folder / "rules.xml"));
  // The save does not create the missing folder.
  EXPECT_FALSE(fs::exists(folder / "missing"));
}

// ScopedXmlSaveHook is called with the temporary file's path during a save. Throwing from it
// stands for a failed write, and returning false stands for the process ending before the
// temporary file takes the target's place. Either way the target keeps its previous bytes.
TEST(RuleFileWrite, AFailedOrInterruptedSaveLeavesThePreviousFile) {
  TempFolder folder;
  const std::string file = folder / "Brevora.xml";
  TInstanceMgrs mgrs;
  mgrs.InitEmpty(file);
  TInstances list;
  list.Init();
  list.GetItem(0).SMTPServer = "before.example";
  // The first save creates the file, so no .bak exists yet; the later checks compare against these
  // bytes.
  ASSERT_TRUE(list.SaveToXML(mgrs));
  const std::string before = ReadFile(file);
  list.GetItem(0).SMTPServer = "after.example";

  {
    // The disk fails while the new file is written.
    CapturedLog log;
    ScopedXmlSaveHook failing(
        [](const std::string&) -> bool { throw XmlFileError("No space left on device"); });
    EXPECT_FALSE(list.SaveToXML(mgrs));
    EXPECT_EQ(log.Errors(), std::vector<std::string>{"Error saving Instance to file \"" + file +
                                                     "\" Error: No space left on device"});
    EXPECT_EQ(ReadFile(file), before);
    // After the thrown error only the target remains, with no temporary file and no .bak.
    EXPECT_EQ(FilesIn(folder.path()), std::vector<std::string>{"Brevora.xml"});
  }
  {
    // The process ends between writing the new file and putting it in place.
    std::string leftover;
    // Returning false leaves the temporary file behind. It holds the new content and sits in the
    // target's folder.
    ScopedXmlSaveHook interrupted([&leftover](const std::string& temporary) {
      leftover = temporary;
      return false;
    });
    EXPECT_FALSE(list.SaveToXML(mgrs));
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_NE(ReadFile(leftover).find("after.example"), std::string::npos);
    EXPECT_EQ(fs::path(leftover).parent_path(), folder.path());
  }
  // The previous file is still a readable rule file.
  TInstances reread;
  // A fresh list reads the untouched file as one rule with the old server.
  TInstanceMgr& mgr = mgrs.GetItem(0);
  ASSERT_TRUE(reread.RefreshFromXML(file, &mgr));
  ASSERT_EQ(reread.Count(), 1);
  EXPECT_EQ(reread.GetItem(0).SMTPServer, "before.example");

  // And the next save goes through.
  ASSERT_TRUE(list.SaveToXML(mgrs));
  // The leftover temporary file does not block the next save.
  EXPECT_NE(ReadFile(file).find("after.example"), std::string::npos);
}

// Every field set to something other than its defaults and reading fallbacks.
void FillEveryField(TInstance& rule) {
  // The passwords hold <, &, >, quotes and the sequence ]]>, so escaping on write and unescaping
  // on read are both exercised.
  rule.InstanceName = "Every Field";
  rule.IncEMailServer = "imap.example";
  rule.IncEMailAccount = "relay@example.com";
  rule.IncEMailPassword = "in <&> \"pw\"";
  rule.IncEMailPort = 143;
  rule.IncEMailPOType = 2;
  rule.IncEMailUseSSL = true;
  rule.IncEMailSSLMethod = "TLS v1.1";
  rule.IncEMailTLS = "Require TLS";
  rule.IgnoreNonActivationMessages = false;
  // Multi-line values use CRLF, which the written file stores in a one-line form, as the
  // independent parser test shows.
  rule.ForwardOtherAddress = "other1@example.com\r\nother2@example.com\r\nother3@example.com";
  rule.WebServiceAddress = "https://activation.example/service.asmx?x=1&y=2";
  rule.LocalProxyServer = "proxy.example";
  rule.LocalProxyPort = 3128;
  rule.UseLocalIEProxy = true;
  rule.UseLocalProxy = true;
  rule.UseProjectFromRequest = true;
  rule.DefaultProject = "Project Ä";
  rule.UseModuleFromRequest = false;
  rule.DefaultModule = "MOD-1";
  rule.ForwardSuccessfullyProcessedMessages = false;
  rule.ForwardSuccessfullyAddress = "ok1@example.com\r\nok2@example.com";
  rule.ForwardErroneousProcessedMessages = false;
  rule.ForwardErroneousAddress = "err@example.com";
  rule.ResponseSenderAddress = "answers@example.com";
  rule.ResponseSenderName = "Activation Centre";
  rule.MirrorAllAnswers = true;
  rule.ResponseBCCAddresses = "bcc1@example.com;bcc2@example.com";
  rule.DefaultLanguage = 10000;
  rule.EMailAddressForActivation = "activate@example.com";
  rule.TestmailProjectname = "test-project";
  rule.TestmailModuleID = "TM0001";
  rule.TestmailEMail = "tester@example.com";
  rule.TestmailSerial = "SER-123";
  rule.TestmailRandomSerial = true;
  rule.TestmailRandomInstcodes = true;
  rule.SMTPServer = "smtp.example";
  rule.SMTPPort = 587;
  rule.SMTPAccount = "smtp-user";
  rule.SMTPPassword = "smtp pw ]]>";
  rule.SMTPUseSSL = true;
  rule.SMTPSSLMethod = "TLS v1.2";
  rule.SMTPTLS = "Explicit TLS";
  rule.InternalSenderAddress = "relay@example.com";
  rule.InternalSenderName = "Relay";
  rule.CCAddresses = "cc1@example.com\r\ncc2@example.com";
  rule.BCCAddresses = "bcc@example.com";
  rule.SupervisorAddress = "boss@example.com\r\ndeputy@example.com";
  rule.FTPServer = "ftp.other.example";
  rule.HostingNumber = "1234567";
  rule.HostingPassword = "zz7654321";
  rule.FTPPassiveMode = true;
  rule.LastInformMail = Moment("2014-05-06 10:11:12");
  rule.InformIntervall = 7;

  // There are two schedules and a German language with its own texts. ResponseLanguages.Init
  // afterwards completes the list to 23 languages, and the written file still has 10000 first,
  // with its texts.
  TSchedule& daily = rule.Schedules.Add();
  daily.Schedulename = "Morning";
  daily.RunMode = TSchedule::kRunModeDaily;
  daily.RunDailyAt = Moment("1899-12-30 08:15:00");
  daily.RunEveryXMinutes = true;
  daily.RunMinutes = 30;
  TSchedule& evening = rule.Schedules.Add();
  evening.Schedulename = "Evening";
  evening.RunMode = TSchedule::kRunModeDaily;
  evening.RunDailyAt = Moment("1899-12-30 20:00:00");

  TResponseLanguage& german = rule.ResponseLanguages.Add();
  german.Language = 10000;
  german.EMailSubjectSuccess = "Ihr Schlüssel für $$project";
  german.EMailSuccess = "Zeile 1\r\n\r\n$$keys\r\nZeile 4";
  german.EMailSubjectDeniedOrLocked = "Gesperrt";
  german.EMailDeniedOrLocked = "a\r\nb";
  german.EMailSubjectNotInList = "Unbekannt";
  german.EMailNotInList = "c\r\nd";
  german.EMailSubjectGeneralError = "Fehler";
  german.EMailGeneralError = "e\r\n\r\nf";
  rule.ResponseLanguages.Init();
}

// Every stored field as text, in element order.
std::vector<std::string> StoredFields(const TInstance& r) {
  // Booleans and integers are turned into text so that all the fields compare as one vector of
  // strings, in the order of the rule's child elements. The name and the two IMAPAfterAnswering
  // elements are not part of it.
  auto b = [](bool value) { return std::string(value ? "true" : "false"); };
  auto i = [](int32_t value) { return std::to_string(value); };
  return {r.IncEMailServer,
          r.IncEMailAccount,
          r.IncEMailPassword,
          i(r.IncEMailPort),
          i(r.IncEMailPOType),
          b(r.IncEMailUseSSL),
          r.IncEMailSSLMethod,
          r.IncEMailTLS,
          b(r.IgnoreNonActivationMessages),
          r.ForwardOtherAddress,
          r.WebServiceAddress,
          r.LocalProxyServer,
          i(r.LocalProxyPort),
          b(r.UseLocalIEProxy),
          b(r.UseLocalProxy),
          b(r.UseProjectFromRequest),
          r.DefaultProject,
          b(r.UseModuleFromRequest),
          r.DefaultModule,
          b(r.ForwardSuccessfullyProcessedMessages),
          r.ForwardSuccessfullyAddress,
          b(r.ForwardErroneousProcessedMessages),
          r.ForwardErroneousAddress,
          r.ResponseSenderAddress,
          r.ResponseSenderName,
          b(r.MirrorAllAnswers),
          r.ResponseBCCAddresses,
          i(r.DefaultLanguage),
          r.EMailAddressForActivation,
          r.TestmailProjectname,
          r.TestmailModuleID,
          r.TestmailEMail,
          r.TestmailSerial,
          b(r.TestmailRandomSerial),
          b(r.TestmailRandomInstcodes),
          r.SMTPServer,
          i(r.SMTPPort),
          r.SMTPAccount,
          r.SMTPPassword,
          b(r.SMTPUseSSL),
          r.SMTPSSLMethod,
          r.SMTPTLS,
          r.InternalSenderAddress,
          r.InternalSenderName,
          r.CCAddresses,
          r.BCCAddresses,
          r.SupervisorAddress,
          r.FTPServer,
          r.HostingNumber,
          r.HostingPassword,
          b(r.FTPPassiveMode),
          DateTimeToText(r.LastInformMail),
          i(r.InformIntervall)};
}

// One text per schedule and per language, with fields joined by |, so comparing two vectors checks
// every list field and the list order.
std::vector<std::string> ListContent(const TInstance& r) {
  std::vector<std::string> content;
  for (int i = 0; i < r.Schedules.Count(); ++i) {
    const TSchedule& s = r.Schedules.GetItem(i);
    content.push_back(s.Schedulename + "|" + std::to_string(s.RunMode) + "|" +
                      DateTimeToText(s.RunDailyAt) + "|" + std::to_string(s.RunEveryXMinutes) +
                      "|" + std::to_string(s.RunMinutes));
  }
  for (int i = 0; i < r.ResponseLanguages.Count(); ++i) {
    const TResponseLanguage& l = r.ResponseLanguages.GetItem(i);
    content.push_back(
        std::to_string(l.Language) + "|" + l.EMailSubjectSuccess + "|" + l.EMailSuccess + "|" +
        l.EMailSubjectDeniedOrLocked + "|" + l.EMailDeniedOrLocked + "|" + l.EMailSubjectNotInList +
        "|" + l.EMailNotInList + "|" + l.EMailSubjectGeneralError + "|" + l.EMailGeneralError);
  }
  return content;
}

TEST(RuleFileWrite, EveryFieldSurvivesWriteAndRead) {
  TempFolder folder;
  const std::string file = folder / "Brevora.xml";
  TInstanceMgrs mgrs;
  mgrs.InitEmpty(file);
  TInstances list;
  FillEveryField(list.Add());
  const TInstance& original = list.GetItem(0);
  ASSERT_TRUE(list.SaveToXML(mgrs));

  TInstances reread;
  TInstanceMgr unlimited;
  unlimited.iID = 0;
  ASSERT_TRUE(reread.RefreshFromXML(file, &unlimited));
  ASSERT_EQ(reread.Count(), 1);
  const TInstance& back = reread.GetItem(0);
  EXPECT_EQ(back.InstanceName, "Every Field");
  const std::vector<std::string> written = StoredFields(original);
  // The count of 53 catches a field dropped from StoredFields, which would otherwise shrink both
  // sides of the comparison alike.
  ASSERT_EQ(written.size(), 53u);
  EXPECT_EQ(StoredFields(back), written);
  EXPECT_EQ(ListContent(back), ListContent(original));
  EXPECT_EQ(back.Schedules.Count(), 2);
  EXPECT_EQ(back.ResponseLanguages.Count(), 23);

  // Nothing was left at a default: a rule read from a bare element differs in every field.
  pugi::xml_document bare;
  // A bare Instance element holding only a name gives every field its read fallback.
  bare.load_string("<Instance name=\"x\"/>", kXmlParseOptions);
  TInstances fallbacks;
  fallbacks.Add().ReadFromXMLNode(bare.first_child(), file, &unlimited);
  const std::vector<std::string> defaults = StoredFields(fallbacks.GetItem(0));
  // A written value equal to its fallback would pass the round trip even if the field were never
  // written, so every value must differ.
  for (size_t i = 0; i < written.size(); ++i)
    EXPECT_NE(written[i], defaults[i]) << "field " << i;
}

// Python's ElementTree checks the written file: the element order of each rule, the schedule and
// language lists, and the raw text of a few values.
TEST(RuleFileWrite, WrittenFileReadsBackInAnIndependentParser) {
  TempFolder folder;
  const std::string file = folder / "Brevora.xml";
  TInstanceMgrs mgrs;
  mgrs.InitEmpty(file);
  TInstances list;
  FillEveryField(list.Add());
  list.Add().InstanceName = "Second";
  // A rule added bare still gets every element, with empty Schedules and Languages lists.
  ASSERT_TRUE(list.SaveToXML(mgrs));

  // Python's own XML parser: the document frame, the rule element's children
  // in order, and the one-line forms of addresses and bodies.
  const char* script = R"(
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
print(root.tag, [c.tag for c in root])
for rule in root.find('Instances'):
    print(rule.tag, repr(rule.get('name')), ','.join(c.tag for c in rule))
    print('schedules', [s.findtext('Schedulename') for s in rule.find('Schedules')])
    languages = rule.find('Languages')
    print('languages', len(languages), languages[0].get('number') if len(languages) else None)
first = root.find('Instances')[0]
print(repr(first.findtext('ForwardOtherAddress')))
print(repr(first.findtext('IncEMailPassword')))
print(repr(first.find('Languages')[0].findtext('EMailSuccess')))
)";
  const auto result = test_support::RunProgram("/usr/bin/python3", {"-c", script, file});
  ASSERT_EQ(result.exitCode, 0) << result.err;

  // Both rules, however they are filled, carry the same elements in the same order.
  const std::string order =
      "IncEMailServer,IncEMailAccount,IncEMailPassword,IncEMailPort,IncEMailPOType,"
      "IncEMailUseSSL,IncEMailSSLMethod,IncEMailTLS,IgnoreNonActivationMessages,"
      "ForwardOtherAddress,WebServiceAddress,LocalProxyServer,LocalProxyPort,UseLocalIEProxy,"
      "UseLocalProxy,UseProjectFromRequest,DefaultProject,UseModuleFromRequest,DefaultModule,"
      "ForwardSuccessfullyProcessedMessages,ForwardSuccessfullyAddress,"
      "ForwardErroneousProcessedMessages,ForwardErroneousAddress,ResponseSenderAddress,"
      "ResponseSenderName,MirrorAllAnswers,ResponseBCCAddresses,DefaultLanguage,"
      "EMailAddressForActivation,TestmailProjectname,TestmailModuleID,TestmailEMail,"
      "TestmailSerial,TestmailRandomSerial,TestmailRandomInstcodes,SMTPServer,SMTPPort,"
      "SMTPAccount,SMTPPassword,SMTPUseSSL,SMTPSSLMethod,SMTPTLS,InternalSenderAddress,"
      "InternalSenderName,CCAddresses,BCCAddresses,SupervisorAddress,FTPServer,HostingNumber,"
      "HostingPassword,FTPPassiveMode,LastInformMail,InformIntervall,IMAPAfterAnswering,"
      "IMAPAfterAnsweringFolder,Schedules,Languages";
  // The C++ escapes put \\n into the expected text, which is how repr shows a backslash followed
  // by n. So the file stores each CRLF as those two characters, while <, &, > and quotes come back
  // as plain characters.
  const std::string expected =
      "Brevora ['Instances']\n"
      "Instance 'Every Field' " +
      order +
      "\n"
      "schedules ['Morning', 'Evening']\n"
      "languages 23 10000\n"
      "Instance 'Second' " +
      order +
      "\n"
      "schedules []\n"
      "languages 0 None\n"
      "'other1@example.com\\\\nother2@example.com\\\\nother3@example.com'\n"
      "'in <&> \"pw\"'\n"
      "'Zeile 1\\\\n\\\\n$$keys\\\\nZeile 4'\n";
  EXPECT_EQ(result.out, expected);
}

// ---------------------------------------------------------------- the next due rule

// A clock that stands where the test puts it.
class TestClock {
 public:
  // Installs a clock source for the object's lifetime that returns the stored moment. The lambda
  // captures this, so a TestClock must stay where it was built. fMoment is declared before
  // fSource, so it is set before the source can read it.
  explicit TestClock(TDateTime moment)
      : fMoment(moment), fSource([this] { return TimePointFromDateTime(fMoment); }) {}
  // Moves the clock; later reads of the current time see the new moment.
  void Set(TDateTime moment) { fMoment = moment; }

 private:
  TDateTime fMoment;
  ScopedClockSource fSource;
};

// GetNextActionTime asks the rules in list order for their next action. The first rule already due
// ends the walk; otherwise the earliest moment wins. A rule without a schedule has no moment and
// is passed over.
TEST(RuleFileNextDue, FirstDueRuleElseTheEarliest) {
  TestClock clock(Moment("2014-05-06 08:00:00"));
  auto daily = [](TInstance& rule, const char* at) {
    TSchedule& schedule = rule.Schedules.Add();
    schedule.RunMode = TSchedule::kRunModeDaily;
    // A bare time of day; the daily schedule applies it to the clock's date, which gives
    // 2014-05-06 09:00:00.
    schedule.RunDailyAt = Moment(at);
  };

  TInstances list;
  list.Add();  // no schedule: no moment
  TInstance& ten = list.Add();
  daily(ten, "10:00");
  TInstance& nine = list.Add();
  daily(nine, "09:00");
  TInstance& eleven = list.Add();
  daily(eleven, "11:00");

  TNextDueInstance next;
  // Preset to true to show that the call writes DueNow either way.
  next.DueNow = true;
  list.GetNextActionTime(next);
  // At 08:00 nothing is due, and 09:00 is the earliest of 10:00, 09:00 and 11:00.
  EXPECT_EQ(next.NextInstance, &nine);
  EXPECT_FALSE(next.DueNow);
  EXPECT_EQ(DateTimeToText(next.NextTime), "2014-05-06 09:00:00");
  // The last rule holds its computed moment, so the walk asked every rule.
  EXPECT_EQ(DateTimeToText(eleven.GetNextAction()), "2014-05-06 11:00:00");  // every rule asked

  // Past nine o'clock the remembered moment makes that rule due, and the
  // search ends there.
  TInstance& late = list.Add();
  daily(late, "12:00");
  // At 09:30 the walk reaches the rule holding 09:00, which is now past, marks it due and stops
  // before the new 12:00 rule.
  clock.Set(Moment("2014-05-06 09:30:00"));
  list.GetNextActionTime(next);
  EXPECT_EQ(next.NextInstance, &nine);
  EXPECT_TRUE(next.DueNow);
  EXPECT_EQ(DateTimeToText(next.NextTime), "2014-05-06 09:00:00");
  EXPECT_EQ(late.GetNextAction(), 0);  // never asked

  // Without any moment: the last rule, and no time.
  TInstances idle;
  idle.Add();
  TInstance& last = idle.Add();
  // DueNow is still true from the previous call and is reset here.
  idle.GetNextActionTime(next);
  EXPECT_EQ(next.NextInstance, &last);
  EXPECT_EQ(next.NextTime, 0);
  EXPECT_FALSE(next.DueNow);
}

}  // namespace
}  // namespace brevora
