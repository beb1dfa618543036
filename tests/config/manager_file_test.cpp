// The manager file: reading and writing it, the modification stamp and the
// refresh of each manager's rule file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>

#include "config/instance.h"
#include "config/instance_mgr.h"
#include "config/xml_file.h"
#include "rule_test_support.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

namespace fs = std::filesystem;
using rules_test::CapturedLog;
using rules_test::InstanceText;
using rules_test::ReadFile;
using rules_test::RuleFileText;
using rules_test::WriteFile;
using test_support::TempFolder;

// Wraps manager entries in the BrevoraManager and InstanceMgrs elements that the reader requires;
// the failure cases below show that a different document element, or a missing InstanceMgrs, makes
// the read fail.
std::string ManagerFileText(const std::string& managers) {
  return "<?xml version=\"1.0\"?>\n<BrevoraManager>\n  <InstanceMgrs>\n" + managers +
         "  </InstanceMgrs>\n</BrevoraManager>\n";
}

// `more` is pasted in raw after Configfile, so callers pass extra child elements as finished XML
// text.
std::string ManagerText(const std::string& name, const std::string& configfile,
                        const std::string& more = "") {
  return "    <InstanceMgr name=\"" + name + "\"><Configfile>" + configfile + "</Configfile>" +
         more + "</InstanceMgr>\n";
}

// Sets a file's last-write time to a local date and time.
void SetLocalModificationTime(const std::string& path, int year, int month, int day, int hour,
                              int minute, int second) {
  // Value-initialised so that no field mktime reads holds an indeterminate value.
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  // With -1, mktime decides from the date whether daylight saving applies, so the file later shows
  // exactly the requested local wall-clock time.
  local.tm_isdst = -1;
  const std::time_t moment = std::mktime(&local);
  // The first entry is the access time and the second the modification time; both get the same
  // second with zero nanoseconds.
  const struct timespec times[2] = {{moment, 0}, {moment, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// ---------------------------------------------------------------- reading and writing

TEST(ManagerFile, ManagersAreNumberedInFileOrder) {
  TempFolder folder;
  const std::string file = folder / "BrevoraManager.xml";
  // The input mixes several cases. A name with blanks around it comes back trimmed. A comment and
  // a lower-case instancemgr are not counted. A quoted path with a blank is kept. A non-numeric
  // poll limit reads as 0, and an empty InstanceMgr is kept with empty fields.
  WriteFile(file, ManagerFileText(
                      ManagerText(" Shop ", "/rules/shop.xml",
                                  "<PollLimitInMinPerSchedule>15</PollLimitInMinPerSchedule>"
                                  "<LimitNoOfSchedules>2</LimitNoOfSchedules>"
                                  "<LimitNoOfInstances>3</LimitNoOfInstances>") +
                      "    <!-- not a manager -->\n    <instancemgr name=\"skipped\"/>\n" +
                      ManagerText("Club", "\"/rules/club rules.xml\"",
                                  "<PollLimitInMinPerSchedule>x</PollLimitInMinPerSchedule>") +
                      "    <InstanceMgr/>\n"));
  TInstanceMgrs mgrs;
  ASSERT_TRUE(mgrs.ReadFromXML(file));
  // Three entries: Shop, Club and the empty one; the comment and the lower-case element are not
  // among them.
  ASSERT_EQ(mgrs.Count(), 3);
  const TInstanceMgr& shop = mgrs.GetItem(0);
  // IDs are given from 1 in file order, and iNextID ends on the last ID given (3 here), not on the
  // next free one.
  EXPECT_EQ(shop.iID, 1);
  EXPECT_EQ(shop.sName, "Shop");
  EXPECT_EQ(shop.sConfigfile, "/rules/shop.xml");
  EXPECT_EQ(shop.iPollLimitInMinPerSchedule, 15);
  EXPECT_EQ(shop.iLimitNoOfSchedules, 2);
  EXPECT_EQ(shop.iLimitNoOfInstances, 3);
  // A read takes no stamp of the rule file, so the first refresh treats the file as changed.
  EXPECT_EQ(shop.iConfigfileAge, 0);
  const TInstanceMgr& club = mgrs.GetItem(1);
  EXPECT_EQ(club.iID, 2);
  EXPECT_EQ(club.sConfigfile, "\"/rules/club rules.xml\"");  // kept as written
  // ConfigfilePath strips the surrounding quotes, while sConfigfile keeps them so that a save
  // writes the value back as it was read.
  EXPECT_EQ(club.ConfigfilePath(), "/rules/club rules.xml");
  EXPECT_EQ(club.iPollLimitInMinPerSchedule, 0);
  const TInstanceMgr& bare = mgrs.GetItem(2);
  EXPECT_EQ(bare.iID, 3);
  EXPECT_EQ(bare.sName, "");
  EXPECT_EQ(bare.sConfigfile, "");
  EXPECT_EQ(mgrs.iNextID, 3);

  EXPECT_EQ(mgrs.FindInstanceMgr("Club"), &mgrs.GetItem(1));
  // Name lookup matches letter case exactly.
  EXPECT_EQ(mgrs.FindInstanceMgr("club"), nullptr);
  EXPECT_EQ(mgrs.FindInstanceMgrByID(3), &mgrs.GetItem(2));
  EXPECT_EQ(mgrs.FindInstanceMgrByID(0), nullptr);

  // A second read replaces the list and numbers on: IDs stay unique.
  ASSERT_TRUE(mgrs.ReadFromXML(file));
  ASSERT_EQ(mgrs.Count(), 3);
  // Numbering goes on from iNextID: the second read gives IDs 4, 5 and 6 and leaves iNextID at 6.
  EXPECT_EQ(mgrs.GetItem(0).iID, 4);
  EXPECT_EQ(mgrs.iNextID, 6);
}

TEST(ManagerFile, InitEmptyAddsTheDefaultManager) {
  TInstanceMgrs mgrs;
  // The default manager gets ID 0, no poll limit, and limits of one schedule and one instance;
  // iNextID stays 0.
  mgrs.InitEmpty("/rules/Brevora.xml");
  ASSERT_EQ(mgrs.Count(), 1);
  const TInstanceMgr& mgr = mgrs.GetItem(0);
  EXPECT_EQ(mgr.iID, 0);
  EXPECT_EQ(mgr.sName, "");
  EXPECT_EQ(mgr.sConfigfile, "/rules/Brevora.xml");
  EXPECT_EQ(mgr.iPollLimitInMinPerSchedule, 0);
  EXPECT_EQ(mgr.iLimitNoOfSchedules, 1);
  EXPECT_EQ(mgr.iLimitNoOfInstances, 1);
  EXPECT_EQ(mgrs.iNextID, 0);
  // A fresh Add gives ID -1, which is why the other tests set iID themselves.
  EXPECT_EQ(TInstanceMgrs().Add().iID, -1);
}

TEST(ManagerFile, ReadingFailuresAreLogged) {
  TempFolder folder;
  struct Case {
    const char* name;
    std::string file;
    const char* content;  // nullptr: no file
    std::string error;
  };
  // Each expected message is checked only as a prefix, so anything the loader appends after it is
  // accepted.
  const Case cases[] = {
      {"no file name", "", nullptr, "Filename not set"},
      {"missing file", folder / "missing.xml", nullptr,
       "XMLDocument could not be loaded: \"" + folder / "missing.xml" +
           "\": No such file or directory"},
      {"not well-formed", folder / "broken.xml", "<BrevoraManager>\n<InstanceMgrs>",
       "XMLDocument could not be loaded: \"" + folder / "broken.xml" +
           "\": Start-end tags mismatch"},
      {"other document element", folder / "other.xml", "<Brevora><InstanceMgrs/></Brevora>",
       "Error in TInstanceMgrs.ReadFromXML: node BrevoraManager not found."},
      {"no InstanceMgrs", folder / "none.xml", "<BrevoraManager><InstanceMgr/></BrevoraManager>",
       "Error in TInstanceMgrs.ReadFromXML: node InstanceMgrs not found."},
  };
  for (const Case& c : cases) {
    // With no content the file is never written, so the path does not exist.
    if (c.content)
      WriteFile(c.file, c.content);
    CapturedLog log;
    TInstanceMgrs mgrs;
    // The list is filled first so the check after the failing read can show whether the read
    // emptied it.
    mgrs.InitEmpty("/old.xml");
    EXPECT_FALSE(mgrs.ReadFromXML(c.file)) << c.name;
    const std::vector<std::string> errors = log.Errors();
    ASSERT_EQ(errors.size(), 1u) << c.name;
    // rfind at position 0 returns 0 only when the error begins with the expected text.
    EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << c.name << ": " << errors[0];
    // The list was emptied before the file was loaded, except without a name.
    EXPECT_EQ(mgrs.Count(), c.file.empty() ? 1 : 0) << c.name;
  }
}

TEST(ManagerFile, WrittenFileReadsBack) {
  TempFolder folder;
  TInstanceMgrs mgrs;
  TInstanceMgr& shop = mgrs.Add();
  // A distinct ID lets the test check below that IDs are not written to the file.
  shop.iID = 7;
  shop.sName = "Shop & Co";
  shop.sConfigfile = "\"/rules/shop.xml\"";
  shop.iPollLimitInMinPerSchedule = 15;
  shop.iLimitNoOfSchedules = 2;
  shop.iLimitNoOfInstances = 3;
  // The club has only a name, so its entry is written with an empty Configfile and default limits.
  TInstanceMgr& club = mgrs.Add();
  club.sName = "Club";
  const std::string file = folder / "BrevoraManager.xml";
  ASSERT_TRUE(mgrs.SaveToXML(file));

  const std::string text = ReadFile(file);
  // The ampersand in the name is escaped as &amp;, and the child elements appear in this fixed
  // order with six spaces of indent.
  EXPECT_NE(text.find("<InstanceMgr name=\"Shop &amp; Co\">\n"
                      "      <Configfile>\"/rules/shop.xml\"</Configfile>\n"
                      "      <PollLimitInMinPerSchedule>15</PollLimitInMinPerSchedule>\n"
                      "      <LimitNoOfSchedules>2</LimitNoOfSchedules>\n"
                      "      <LimitNoOfInstances>3</LimitNoOfInstances>\n"
                      "    </InstanceMgr>"),
            std::string::npos)
      << text;
  // This holds only because no other value in the written text contains the digit 7.
  EXPECT_EQ(text.find("7"), std::string::npos);  // the ID is not stored
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The owner must be able to both read and write the saved file.
  EXPECT_EQ(info.st_mode & 0600, 0600u);

  TInstanceMgrs back;
  // A file written by SaveToXML reads back with the names unescaped and the quoted path unchanged.
  ASSERT_TRUE(back.ReadFromXML(file));
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.GetItem(0).sName, "Shop & Co");
  EXPECT_EQ(back.GetItem(0).sConfigfile, "\"/rules/shop.xml\"");
  EXPECT_EQ(back.GetItem(0).iLimitNoOfInstances, 3);
  EXPECT_EQ(back.GetItem(1).sName, "Club");

  CapturedLog log;
  // A missing parent folder makes the save fail, with exactly one error logged.
  EXPECT_FALSE(mgrs.SaveToXML(folder / "missing/BrevoraManager.xml"));
  ASSERT_EQ(log.Errors().size(), 1u);
  EXPECT_EQ(
      log.Errors()[0].rfind("Error saving InstanceManagers to file \"" +
                                folder / "missing/BrevoraManager.xml" + "\" Error: cannot create",
                            0),
      0u)
      << log.Errors()[0];
}

TEST(ManagerFile, DumpLooksAsDocumented) {
  CapturedLog log;
  TInstanceMgr mgr;
  mgr.iID = 2;
  mgr.sName = "Shop";
  mgr.sConfigfile = "/rules/shop.xml";
  mgr.iConfigfileAge = 1234;
  mgr.iPollLimitInMinPerSchedule = 15;
  mgr.iLimitNoOfSchedules = 1;
  mgr.iLimitNoOfInstances = 3;
  // Each label is padded so that the equals signs line up, and the block ends with a dashed line.
  mgr.LogMe(0);
  EXPECT_EQ(log.Debugs(), (std::vector<std::string>{
                              "Content of InstanceMgr \"Shop\"",
                              "  ID                                    = 2",
                              "  Configfile                            = /rules/shop.xml",
                              "  ConfigfileAge                         = 1234",
                              "  PollLimitInMinPerSchedule             = 15",
                              "  LimitNoOfSchedules                    = 1",
                              "  LimitNoOfInstances                    = 3",
                              "  -----------------------------------------------------------------",
                          }));
  log.Clear();
  TInstanceMgrs mgrs;
  mgrs.InitEmpty("a.xml");
  mgrs.LogAll();
  // LogAll writes a heading line and then each manager's block; the default manager from InitEmpty
  // has an empty name.
  EXPECT_EQ(log.Debugs().front(), "Brevora InstanceMgrs:");
  EXPECT_EQ(log.Debugs()[1], "Content of InstanceMgr \"\"");
}

// ---------------------------------------------------------------- the stamp and refreshing

TEST(ManagerFileStamp, PackedAsDosDateAndTime) {
  TempFolder folder;
  const std::string file = folder / "rules.xml";
  WriteFile(file, "x");
  SetLocalModificationTime(file, 2014, 5, 6, 10, 11, 13);
  // This is the DOS date and time packing: years since 1980 from bit 25, month from bit 21, day
  // from bit 16, hour from bit 11, minute from bit 5, and seconds halved in the low five bits.
  // Here that is (34<<25)|(5<<21)|(6<<16)|(10<<11)|(11<<5)|6.
  const uint32_t expected =
      ((2014u - 1980) << 25) | (5u << 21) | (6u << 16) | (10u << 11) | (11u << 5) | (13u / 2);
  // FileAgeStamp returns a signed value, because -1 marks failure, so it is compared as unsigned.
  EXPECT_EQ(static_cast<uint32_t>(FileAgeStamp(file)), expected);
  // Seconds 12 and 13 share one stamp.
  SetLocalModificationTime(file, 2014, 5, 6, 10, 11, 12);
  // 12/2 and 13/2 both give 6, so the two times cannot be told apart.
  EXPECT_EQ(static_cast<uint32_t>(FileAgeStamp(file)), expected);

  // A missing path, a folder and an empty name all give -1.
  EXPECT_EQ(FileAgeStamp(folder / "missing.xml"), -1);
  EXPECT_EQ(FileAgeStamp(folder.str()), -1);  // a folder is no file
  EXPECT_EQ(FileAgeStamp(""), -1);
}

TEST(ManagerFileRefresh, OnlyChangedFilesAreRead) {
  CapturedLog log;
  TempFolder folder;
  const std::string file = folder / "rules.xml";
  WriteFile(file, RuleFileText(InstanceText("A", "<SMTPPort>1</SMTPPort>")));
  // A fixed time gives a known stamp to compare the later changes against.
  SetLocalModificationTime(file, 2014, 5, 6, 10, 0, 0);
  TInstanceMgrs mgrs;
  TInstanceMgr& mgr = mgrs.Add();
  mgr.iID = 1;
  mgr.sName = "Shop";
  mgr.sConfigfile = file;
  TInstances list;

  // The result counts managers whose rule file was handled without failure; here it is one.
  EXPECT_EQ(mgrs.RefreshInstanceConfigs(list), 1);
  ASSERT_EQ(list.Count(), 1);
  // The stamp is stored after reading; the next refresh compares the file against it.
  EXPECT_EQ(mgr.iConfigfileAge, FileAgeStamp(file));
  EXPECT_EQ(log.Count("Check if some instances have to be reloaded..."), 1);
  EXPECT_EQ(log.Count("Configfile " + file + " has changed. Reloading config..."), 1);

  // Unchanged: nothing is read, and the manager still counts.
  log.Clear();
  // An unchanged stamp skips the read but still counts as a success.
  EXPECT_EQ(mgrs.RefreshInstanceConfigs(list), 1);
  EXPECT_EQ(log.Count("Reloading config"), 0);
  EXPECT_EQ(log.Count("instance A"), 0);

  // Changed within the same two-second slot: not seen.
  WriteFile(file, RuleFileText(InstanceText("A", "<SMTPPort>2</SMTPPort>")));
  // Second 1 packs like second 0, so the stamp is unchanged and the old port 1 remains.
  SetLocalModificationTime(file, 2014, 5, 6, 10, 0, 1);
  EXPECT_TRUE(mgr.RefreshInstanceIfNec(list));
  EXPECT_EQ(list.GetItem(0).SMTPPort, 1);

  // Changed in another slot: read again, refreshing the rule in place.
  SetLocalModificationTime(file, 2014, 5, 6, 10, 0, 2);
  // Second 2 gives a new stamp, so the file is read again and the existing entry is updated
  // instead of a second one being added.
  EXPECT_TRUE(mgr.RefreshInstanceIfNec(list));
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.GetItem(0).SMTPPort, 2);
  EXPECT_EQ(log.Count("Shop: Refreshing instance A"), 1);
}

TEST(ManagerFileRefresh, KnownRulesAreRefreshedWhateverTheirPathsLetterCase) {
  CapturedLog log;
  TempFolder folder;
  const std::string file = folder / "Rules.xml";
  WriteFile(file, RuleFileText(InstanceText("A", "<SMTPPort>7</SMTPPort>") + InstanceText("B")));
  TInstances list;
  // This entry has a lower-case name and a path with leading blanks and different letter case, yet
  // the refresh still matches it to the file's instance A.
  TInstance& known = list.Add();  // e.g. made before the refresh, path written differently
  known.InstanceName = "a";
  known.Configfile = "  " + folder / "RULES.XML";
  TInstanceMgrs mgrs;
  TInstanceMgr& mgr = mgrs.Add();
  mgr.iID = 1;
  mgr.sConfigfile = file;
  ASSERT_EQ(mgrs.RefreshInstanceConfigs(list), 1);
  ASSERT_EQ(list.Count(), 2);
  // The same object is kept, and its name and path are overwritten with the file's spelling.
  EXPECT_EQ(&list.GetItem(0), &known);
  EXPECT_EQ(known.InstanceName, "A");
  EXPECT_EQ(known.Configfile, file);
  EXPECT_EQ(known.SMTPPort, 7);
  EXPECT_EQ(log.Count(": Refreshing instance A"), 1);
  EXPECT_EQ(log.Count(": Adding instance B"), 1);

  // The next change refreshes both again.
  SetLocalModificationTime(file, 2001, 1, 1, 0, 0, 0);
  // Any different stamp counts as a change, even an older date.
  ASSERT_EQ(mgrs.RefreshInstanceConfigs(list), 1);
  EXPECT_EQ(list.Count(), 2);
  // B is now in the list, so this time it is refreshed instead of added.
  EXPECT_EQ(log.Count(": Refreshing instance B"), 1);
}

TEST(ManagerFileRefresh, QuotedConfigfile) {
  CapturedLog log;
  TempFolder folder;
  const std::string path = folder / "shop rules.xml";
  const std::string quoted = "\"" + path + "\"";
  WriteFile(path, RuleFileText(InstanceText("Main")));
  TInstanceMgrs mgrs;
  TInstanceMgr& mgr = mgrs.Add();
  mgr.iID = 3;
  mgr.sName = "Shop";
  mgr.sConfigfile = quoted;
  TInstances list;
  ASSERT_EQ(mgrs.RefreshInstanceConfigs(list), 1);
  ASSERT_EQ(list.Count(), 1);
  // The instance stores the path without quotes; the combo name has the form manager-->instance
  // (ID).
  EXPECT_EQ(list.GetItem(0).Configfile, path);
  EXPECT_EQ(list.GetItem(0).GetInstanceComboName(), "Shop-->Main (3)");
  // Messages about the manager's file show the path as written, quotes included; messages about
  // instances show the bare path.
  EXPECT_EQ(log.Count("Configfile " + quoted + " has changed. Reloading config..."), 1);
  EXPECT_EQ(log.Count("Shop: Adding instance Main in configfile " + path + "..."), 1);

  // Writing goes to the path without the quotes, and the message shows them.
  list.GetItem(0).SMTPServer = "written.example";
  ASSERT_TRUE(list.SaveToXML(mgrs));
  EXPECT_NE(ReadFile(path).find("written.example"), std::string::npos);
  EXPECT_EQ(log.Count("Configfile " + quoted + " is saved."), 1);

  // Missing, the quoted form is what the warning shows.
  fs::remove(path);
  log.Clear();
  // A missing file counts as no success and logs one warning; the list keeps its entries.
  EXPECT_EQ(mgrs.RefreshInstanceConfigs(list), 0);
  EXPECT_EQ(log.Warnings(), std::vector<std::string>{"Configfile " + quoted +
                                                     " does not seem to exist. Config will be "
                                                     "ignored."});

  // Paths of quotes only.
  struct Case {
    const char* written;
    const char* path;
  };
  // Quotes are stripped only when the first and the last character are both quotes. A lone quote
  // is both ends and gives an empty path. Blanks outside the quotes stop the stripping, since
  // nothing is trimmed.
  const Case cases[] = {{"\"", ""},     {"\"\"", ""}, {"\"a\"", "a"},        {"\"a", "\"a"},
                        {"a\"", "a\""}, {"", ""},     {" \"a\" ", " \"a\" "}};
  for (const Case& c : cases) {
    mgr.sConfigfile = c.written;
    EXPECT_EQ(mgr.ConfigfilePath(), c.path) << c.written;
  }
}

TEST(ManagerFileRefresh, DeletedOrBrokenRuleFile) {
  CapturedLog log;
  TempFolder folder;
  const std::string shopFile = folder / "shop.xml";
  const std::string clubFile = folder / "club.xml";
  WriteFile(shopFile, RuleFileText(InstanceText("Main")));
  WriteFile(clubFile, RuleFileText(InstanceText("Member")));
  TInstanceMgrs mgrs;
  TInstanceMgr& shop = mgrs.Add();
  shop.iID = 1;
  shop.sName = "Shop";
  shop.sConfigfile = shopFile;
  TInstanceMgr& club = mgrs.Add();
  club.iID = 2;
  club.sName = "Club";
  club.sConfigfile = clubFile;
  TInstances list;
  // Both files are read, so both managers count.
  ASSERT_EQ(mgrs.RefreshInstanceConfigs(list), 2);
  ASSERT_EQ(list.Count(), 2);

  // The shop's file is deleted after start: a warning, no success for it,
  // its rules stay; the club is still refreshed.
  fs::remove(shopFile);
  WriteFile(clubFile, RuleFileText(InstanceText("Member") + InstanceText("Second")));
  SetLocalModificationTime(clubFile, 2001, 1, 1, 0, 0, 0);
  log.Clear();
  // Only the club succeeds; the list now holds Main, Member and Second, because the shop's rule
  // stays after its file is gone.
  EXPECT_EQ(mgrs.RefreshInstanceConfigs(list), 1);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(log.Warnings(), std::vector<std::string>{"Configfile " + shopFile +
                                                     " does not seem to exist. Config will be "
                                                     "ignored."});

  // A broken file fails once and is not tried again until it changes.
  WriteFile(shopFile, "<Brevora><Instances>");
  SetLocalModificationTime(shopFile, 2001, 1, 1, 0, 0, 0);
  log.Clear();
  // The first try on the broken file fails and logs one error.
  EXPECT_FALSE(shop.RefreshInstanceIfNec(list));
  EXPECT_EQ(log.Errors().size(), 1u);
  // The failed read still stored the new stamp, so the second try sees no change and succeeds
  // without logging another error.
  EXPECT_TRUE(shop.RefreshInstanceIfNec(list));
  EXPECT_EQ(log.Errors().size(), 1u);
  EXPECT_EQ(list.Count(), 3);
}

}  // namespace
}  // namespace brevora
