// The journal's records: priority by level, the rule from the run's prefix
// or the fields in force, and the check that the error output is the
// journal's stream; the log's event sink gets every line whatever the log's
// switches say.

#include "logging/journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "logging/log.h"
#include "logging/log_fields.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

using test_support::RegistrySandbox;
using test_support::ScopedEnv;

// Levels map to syslog priorities: error 3, warning 4, info 6, debug 7. A non-empty prefix becomes
// the rule field and wins over a RULE field in force. The other fields in force follow, after
// message, priority and identifier, each under the same name prefix.
TEST(JournalTest, RecordsCarryPriorityRuleAndFields) {
  struct Case {
    const char* name;
    int level;
    const char* prefix;
    std::vector<std::pair<const char*, const char*>> fields;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"an error outside a run",
       kLevelError,
       "",
       {},
       {"MESSAGE=text", "PRIORITY=3", "SYSLOG_IDENTIFIER=brevora"}},
      {"a warning in a run names the rule",
       kLevelWarn,
       "Shop-->Main (3)",
       {},
       {"MESSAGE=text", "PRIORITY=4", "SYSLOG_IDENTIFIER=brevora", "BREVORA_RULE=Shop-->Main (3)"}},
      {"info with the relay's fields",
       kLevelInfo,
       "",
       {{"RULE", "Standard"}, {"EXIT", "69"}},
       {"MESSAGE=text", "PRIORITY=6", "SYSLOG_IDENTIFIER=brevora", "BREVORA_RULE=Standard",
        "BREVORA_EXIT=69"}},
      {"the prefix wins over a RULE field, the entry is kept",
       kLevelDebug,
       "Main",
       {{"RULE", "Other"}, {"ENTRY", "000123-1-0001"}},
       {"MESSAGE=text", "PRIORITY=7", "SYSLOG_IDENTIFIER=brevora", "BREVORA_RULE=Main",
        "BREVORA_ENTRY=000123-1-0001"}},
  };
  for (const Case& c : cases) {
    // The fields live in this vector, so they are in force during JournalFields and end when the
    // vector is destroyed at the end of each case.
    std::vector<std::unique_ptr<ScopedLogField>> fields;
    for (const auto& [name, value] : c.fields)
      fields.push_back(std::make_unique<ScopedLogField>(name, value));
    EXPECT_EQ(JournalFields(c.level, c.prefix, "text"), c.expected) << c.name;
  }
  EXPECT_TRUE(CurrentLogFields().empty()) << "a field outlived its scope";
}

// While an inner field of the same name lives, it hides the outer one instead of both being
// listed; the outer value returns once the inner one ends.
TEST(JournalTest, NestedFieldsComeBack) {
  const ScopedLogField outer("RULE", "A");
  {
    const ScopedLogField inner("RULE", "B");
    EXPECT_EQ(CurrentLogFields(), (std::vector<LogField>{{"RULE", "B"}}));
  }
  EXPECT_EQ(CurrentLogFields(), (std::vector<LogField>{{"RULE", "A"}}));
}

TEST(JournalTest, OnlyTheStreamJournalStreamNamesIsTheJournal) {
  struct stat info {};
  ASSERT_EQ(fstat(STDERR_FILENO, &info), 0);
  // JOURNAL_STREAM names a stream as "device:inode". Only the exact pair of this process's own
  // error output counts; an unset, empty, malformed, foreign or extended value does not.
  const std::string mine = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
  for (const auto& [value, expected] : {std::pair<const char*, bool>{nullptr, false},
                                        {"", false},
                                        {"1:2", false},
                                        {"garbage", false},
                                        {mine.c_str(), true},
                                        {(mine + "x").c_str(), false}}) {
    // A null value stands for an unset variable in this case.
    const ScopedEnv stream("JOURNAL_STREAM", value);
    EXPECT_EQ(ErrorOutputIsJournal(), expected) << (value ? value : "(unset)");
  }
}

TEST(JournalTest, TheEventSinkGetsLinesWithTheLogSwitchedOff) {
  RegistrySandbox store;
  // In the empty sandbox the log starts switched off, as the assertion checks, so anything the
  // sink gets does not depend on logging being enabled.
  TLog log(RegistryRoot::LocalMachine, "\\Software\\Tolvane\\Brevora\\Log", "Test", "");
  ASSERT_FALSE(log.GetLoggingEnabled());
  std::vector<std::string> seen;
  // The sink receives the level, the prefix current at the call and the bare text without a time
  // stamp.
  log.SetEventSink([&seen](const LogEvent& event) {
    seen.push_back(std::to_string(event.level) + " " + std::string(event.prefix) + "|" +
                   std::string(event.text));
  });
  log.SetPrefix("Main");
  log.Error("mailbox down");
  log.SetPrefix("");
  log.Warn("slow");
  // An empty function removes the sink, so the following Info line reaches nobody.
  log.SetEventSink({});
  log.Info("not seen");
  EXPECT_EQ(seen, (std::vector<std::string>{std::to_string(kLevelError) + " Main|mailbox down",
                                            std::to_string(kLevelWarn) + " |slow"}));
  // An empty file name shows that the log never opened a file while it was passing events on.
  EXPECT_TRUE(log.CurrentFileName().empty()) << "the switched-off log wrote a file";
}

}  // namespace
}  // namespace brevora
