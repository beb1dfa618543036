// Two writers of one rule file: the second save from a copy read before the
// first save writes nothing over it and says so; a writer that reads again
// saves. The lock is held by one writer at a time.

#include "config/rule_file_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "config/instance.h"
#include "config/instance_mgr.h"
#include "rule_test_support.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

using rules_test::CapturedLog;
using rules_test::ReadFile;
using test_support::TempFolder;

// One editor: the managers and rules it read.
struct Editor {
  explicit Editor(const std::string& file) {
    mgrs.InitEmpty(file);
    mgrs.RefreshInstanceConfigs(rules);
  }
  TInstance& Main() { return *rules.FindInstance("Main"); }
  TInstanceMgrs mgrs;
  TInstances rules;
};

TEST(RuleFileGuard, ASaveFromAStaleCopyWritesNothingOver) {
  CapturedLog log;
  TempFolder folder;
  const std::string file = folder / "Brevora.xml";
  std::ofstream(file) << "<Brevora><Instances><Instance name=\"Main\"><SMTPPort>25</SMTPPort>"
                         "</Instance></Instances></Brevora>\n";
  Editor window(file);
  Editor relay(file);

  relay.Main().LastInformMail = 46000;
  ASSERT_TRUE(relay.rules.SaveToXML(relay.mgrs));

  // The window saves its copy, read before the relay's save: refused.
  window.Main().SMTPPort = 587;
  const TInstancesSaveOutcome stale = window.rules.SaveToXML(window.mgrs);
  ASSERT_EQ(stale.Files.size(), 1u);
  EXPECT_EQ(stale.Files[0].State, TRuleFileSaveState::ChangedOnDisk);
  EXPECT_FALSE(stale.Ok());
  EXPECT_EQ(stale.ProblemText(),
            file + ": not saved: the file " + file +
                " was changed on disk since it was read (by the window, \"brevora rules\", the "
                "relay or an upload); nothing was written over it. Read it again and make the "
                "change there");
  EXPECT_NE(ReadFile(file).find("<LastInformMail>"), std::string::npos) << ReadFile(file);
  EXPECT_EQ(ReadFile(file).find("587"), std::string::npos) << ReadFile(file);

  // Read again, the same change saves, and the relay's value stays.
  Editor reread(file);
  reread.Main().SMTPPort = 587;
  const TInstancesSaveOutcome fresh = reread.rules.SaveToXML(reread.mgrs);
  EXPECT_TRUE(fresh.Ok()) << fresh.ProblemText();
  EXPECT_EQ(fresh.Files[0].State, TRuleFileSaveState::Written);
  EXPECT_NE(ReadFile(file).find("587"), std::string::npos);
  EXPECT_NE(ReadFile(file).find("<LastInformMail>"), std::string::npos);

  // Its own saves do not make the writer's copy stale.
  reread.Main().SMTPPort = 465;
  EXPECT_TRUE(reread.rules.SaveToXML(reread.mgrs).Ok());
}

TEST(RuleFileGuard, OneWriterHoldsTheLockAtATime) {
  TempFolder folder;
  const std::string file = folder / "Brevora.xml";
  std::ofstream(file) << "<Brevora/>";
  {
    const RuleFileWriteLock first(file);
    ASSERT_TRUE(first.Held()) << first.Failure();
    const RuleFileWriteLock second(file, std::chrono::milliseconds(100));
    EXPECT_FALSE(second.Held());
    EXPECT_EQ(second.Failure(),
              "another program is saving " + file + " (it holds the file's lock)");
  }
  const RuleFileWriteLock after(file, std::chrono::milliseconds(100));
  EXPECT_TRUE(after.Held()) << after.Failure();
  EXPECT_TRUE(RuleFileWriteLock(folder / "missing.xml").Held()) << "a new file needs no lock";
}

TEST(RuleFileGuard, TheSnapshotSeesEveryChange) {
  TempFolder folder;
  const std::string file = folder / "f.xml";
  EXPECT_FALSE(SnapshotOfFile(file).exists);
  std::ofstream(file) << "abc";
  const FileSnapshot first = SnapshotOfFile(file);
  EXPECT_TRUE(first.exists);
  EXPECT_EQ(first.size, 3);
  EXPECT_EQ(first.digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(SnapshotOfFile(file), first);
  // Same size, same second: only the digest (and the nanoseconds) tell.
  std::ofstream(file, std::ios::trunc) << "abd";
  EXPECT_NE(SnapshotOfFile(file).digest, first.digest);
}

}  // namespace
}  // namespace brevora
