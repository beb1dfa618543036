// The relay's figures file: the text format a textfile collector reads,
// label values that a hostile rule name cannot break, written whole and never
// through a link, and read back as written.

#include "workflow/relay_metrics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/sandbox.h"
#include "workflow/workflow_run.h"

namespace brevora {
namespace {

namespace fs = std::filesystem;
using test_support::TempFolder;

TEST(RelayMetrics, LabelValuesAreEscaped) {
  EXPECT_EQ(MetricsLabelValue("Shop-->Main (3)"), "Shop-->Main (3)");
  EXPECT_EQ(MetricsLabelValue("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
}

TEST(RelayMetrics, WrittenWholeAndReadBackAsWritten) {
  TempFolder folder;
  // A rule name that, left unescaped, would close the label set and start a sample line of its
  // own.
  const std::string hostile = "Evil\"} 1\nbrevora_rule_runs_total{rule=\"x";
  RelayMetrics metrics("1/3");
  WorkflowRunResult result;
  result.requests = 4;
  result.responsesSent = 3;
  // Two runs of one rule add up: requests 4 + 4 = 8 and answers 3 + 3 = 6. The last-run fields
  // take the second run's values, hence 1.25 seconds.
  metrics.RecordRun("Shop-->Main (3)", result, 1, 69, 2.5);
  metrics.RecordRun("Shop-->Main (3)", result, 0, 0, 1.25);
  // Read back as 2 open spool entries and 1 quarantined.
  metrics.SetSpool("Shop-->Main (3)", 2, 1);
  metrics.RecordRun(hostile, result, 0, 0, 0.5);
  metrics.RecordPass(3.75, 0);

  const std::string text = metrics.Text();
  // The escaped hostile name stays inside one sample line, and the shard label still follows it.
  EXPECT_NE(text.find("# TYPE brevora_rule_runs_total counter\n"
                      "brevora_rule_runs_total{rule=\"Evil\\\"} 1\\nbrevora_rule_runs_total{rule="
                      "\\\"x\",shard=\"1/3\"} 1\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("brevora_relay_pass_seconds{shard=\"1/3\"} 3.75\n"), std::string::npos);
  // Every line is a comment or one sample: the hostile name made no line.
  size_t samples = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    samples += line.starts_with('#') ? 0 : 1;
  // Ten samples for each of the two rules plus three more; an injected line would make the count
  // one higher.
  EXPECT_EQ(samples, 10u * 2 + 3);

  const std::string file = (folder.path() / "relay.prom").string();
  std::string problem;
  ASSERT_TRUE(metrics.WriteFile(file, problem)) << problem;
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // Only the permission bits are compared: the file must be readable by all and writable only by
  // its owner.
  EXPECT_EQ(info.st_mode & 0777, 0644u);

  // The hostile name must come back as one rule of its own, not split into two.
  const std::optional<RelayMetrics> read = RelayMetrics::ReadFile(file, problem);
  ASSERT_TRUE(read) << problem;
  ASSERT_EQ(read->Rules().size(), 2u);
  const RuleMetrics& shop = read->Rules().at("Shop-->Main (3)");
  EXPECT_EQ(shop.runs, 2u);
  EXPECT_EQ(shop.requests, 8u);
  EXPECT_EQ(shop.answersSent, 6u);
  EXPECT_EQ(shop.refusals, 1u);
  EXPECT_EQ(shop.failures, 1u);
  EXPECT_EQ(shop.spoolOpen, 2u);
  EXPECT_EQ(shop.quarantined, 1u);
  EXPECT_EQ(shop.lastExitCode, 0);
  EXPECT_DOUBLE_EQ(shop.lastRunSeconds, 1.25);
  EXPECT_EQ(read->Rules().at(hostile).runs, 1u);
  EXPECT_DOUBLE_EQ(read->PassSeconds(), 3.75);
}

TEST(RelayMetrics, ALinkAtThePathIsReplacedNotFollowedAndOtherFilesAreRefused) {
  TempFolder folder;
  const fs::path target = folder.path() / "elsewhere";
  std::ofstream(target) << "keep me\n";
  const fs::path file = folder.path() / "relay.prom";
  // The figures path is a symbolic link to another file whose content must survive the write.
  fs::create_symlink(target, file);
  RelayMetrics metrics;
  metrics.RecordPass(1, 0);
  std::string problem;
  ASSERT_TRUE(metrics.WriteFile(file.string(), problem)) << problem;
  // The write replaced the link itself with a plain file, and the target below keeps its content.
  EXPECT_FALSE(fs::is_symlink(file));
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me\n");

  // A file that holds no figures, and a link, are not read.
  EXPECT_FALSE(RelayMetrics::ReadFile(target.string(), problem));
  EXPECT_NE(problem.find("holds no figures"), std::string::npos) << problem;
  fs::create_symlink(file, folder.path() / "link.prom");
  // A path that is a symbolic link is refused, even though its target now holds figures.
  EXPECT_FALSE(RelayMetrics::ReadFile((folder.path() / "link.prom").string(), problem));
}

}  // namespace
}  // namespace brevora
