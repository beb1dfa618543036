/*
 * Collects the relay's per-rule and per-pass figures, writes them as text and reads that text
 * back. RecordRun, SetSpool and RecordPass fill a map keyed by rule name, and KeepOnly drops rules
 * that are gone. Text emits the HELP and TYPE lines of each series in kRuleSeries with one sample
 * per rule, then three relay-wide gauges. When the shard is not empty, every sample also carries a
 * shard label. ReadFile parses the same lines with SplitSample and LabelValue, so LabelValue's
 * unescaping must stay the reverse of MetricsLabelValue.
 */
#include "workflow/relay_metrics.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>

#include "workflow/whole_file.h"
#include "workflow/workflow_run.h"

namespace brevora {

namespace {

// A figures file of 10,000 rules is about 2 MB.
constexpr size_t kLargestFile = size_t{64} * 1024 * 1024;

// Seconds since the epoch as a double, so the fraction of a second is kept.
double UnixNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One per-rule series: its name, help text, kind and value.
struct RuleSeries {
  const char* name;
  const char* help;
  const char* type;
  // A captureless lambda converts to this pointer, which lets kRuleSeries be constexpr.
  double (*value)(const RuleMetrics&);
};

// Text writes the series in this order. A series added here is written, but ReadFile reads it back
// only once it has its own branch there.
constexpr RuleSeries kRuleSeries[] = {
    {"brevora_rule_runs_total", "Workflow runs of the rule since the relay started.", "counter",
     [](const RuleMetrics& m) { return double(m.runs); }},
    {"brevora_rule_requests_total", "Activation requests read since the relay started.", "counter",
     [](const RuleMetrics& m) { return double(m.requests); }},
    {"brevora_rule_answers_total", "Answer mails sent since the relay started.", "counter",
     [](const RuleMetrics& m) { return double(m.answersSent); }},
    {"brevora_rule_refusals_total", "Requests the activation service refused.", "counter",
     [](const RuleMetrics& m) { return double(m.refusals); }},
    {"brevora_rule_failed_runs_total", "Runs that ended with an exit code other than 0.", "counter",
     [](const RuleMetrics& m) { return double(m.failures); }},
    {"brevora_rule_spool_open", "Answers waiting in the spool.", "gauge",
     [](const RuleMetrics& m) { return double(m.spoolOpen); }},
    {"brevora_rule_spool_quarantined", "Entries in the quarantine.", "gauge",
     [](const RuleMetrics& m) { return double(m.quarantined); }},
    {"brevora_rule_last_run_seconds", "Duration of the last run.", "gauge",
     [](const RuleMetrics& m) { return m.lastRunSeconds; }},
    {"brevora_rule_last_exit_code", "Exit code of the last run; -1: not run yet.", "gauge",
     [](const RuleMetrics& m) { return double(m.lastExitCode); }},
    {"brevora_rule_last_run_end_seconds", "Unix time the last run ended; 0: not run yet.", "gauge",
     [](const RuleMetrics& m) { return m.lastRunEnd; }},
};

// Precision 15 keeps large counts and Unix times whole: 1234567 prints as "1234567", where the
// default precision of 6 would give "1.23457e+06".
std::string Number(double value) {
  std::ostringstream text;
  text.precision(15);
  text << value;
  return text.str();
}

// `name{labels} value`: the name, the labels' text and the value; false for
// a line that is no sample.
bool SplitSample(const std::string& line, std::string& name, std::string& labels, double& value) {
  const size_t open = line.find('{');
  // The value follows the last space, so spaces inside quoted label values do not matter; for
  // `x{rule="a b"} 3` the value is "3".
  const size_t space = line.rfind(' ');
  // A space at position 0 would leave an empty name.
  if (space == std::string::npos || space == 0)
    return false;
  size_t nameEnd = space;
  // A "{" after the last space is not a label block, so the line is read as having no labels.
  if (open != std::string::npos && open < space) {
    const size_t close = line.rfind('}', space);
    if (close == std::string::npos || close < open)
      return false;
    labels = line.substr(open + 1, close - open - 1);
    nameEnd = open;
  } else {
    labels.clear();
  }
  name = line.substr(0, nameEnd);
  const std::string number = line.substr(space + 1);
  char* end = nullptr;
  value = std::strtod(number.c_str(), &end);
  // The whole token must be a number, so "3x" or an empty value is refused.
  return !number.empty() && end && *end == '\0';
}

// The value of the label `key` in a labels' text, unescaped; nullopt when
// it is not there or not well formed.
std::optional<std::string> LabelValue(const std::string& labels, std::string_view key) {
  const std::string start = std::string(key) + "=\"";
  size_t at = 0;
  while (at < labels.size()) {
    // Keys are compared only at the start of the text or just after a comma, so a "shard=" inside
    // another label's value never matches.
    if (labels.compare(at, start.size(), start) == 0) {
      std::string value;
      for (size_t i = at + start.size(); i < labels.size(); ++i) {
        const char c = labels[i];
        if (c == '"')
          return value;
        // Undoes MetricsLabelValue: "\n" becomes a line break, and any other escaped character
        // (backslash, quote) is kept as is.
        if (c == '\\' && i + 1 < labels.size()) {
          const char next = labels[++i];
          value += next == 'n' ? '\n' : next;
        } else {
          value += c;
        }
      }
      // A value without a closing quote is not well formed.
      return std::nullopt;
    }
    // Skip this label: to the closing quote of its value, then the comma.
    const size_t quote = labels.find('"', at);
    if (quote == std::string::npos)
      return std::nullopt;
    size_t i = quote + 1;
    // Escaped quotes are stepped over two characters at a time. For `rule="a\"b",shard="1/2"` the
    // closing quote is at 10, the comma at 11, and the search for shard resumes at 12.
    while (i < labels.size() && labels[i] != '"')
      i += labels[i] == '\\' ? 2 : 1;
    at = labels.find(',', i);
    if (at == std::string::npos)
      return std::nullopt;
    ++at;
  }
  return std::nullopt;
}

}  // namespace

// For the rule name a"b this gives a\"b.
std::string MetricsLabelValue(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    if (c == '\\' || c == '"')
      escaped += '\\';
    escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return escaped;
}

void RelayMetrics::RecordRun(const std::string& rule, const WorkflowRunResult& result,
                             uint64_t refusals, int exitCode, double seconds) {
  // The first use of a rule creates its entry with the defaults: lastExitCode -1, everything else
  // 0.
  RuleMetrics& metrics = fRules[rule];
  ++metrics.runs;
  // Negative counts from the result are clamped to 0, so the unsigned totals cannot wrap.
  metrics.requests += static_cast<uint64_t>(std::max(result.requests, 0));
  metrics.answersSent += static_cast<uint64_t>(std::max(result.responsesSent, 0));
  metrics.refusals += refusals;
  if (exitCode != 0)
    ++metrics.failures;
  // The totals add up across runs, while these three fields hold only the last run.
  metrics.lastRunSeconds = seconds;
  metrics.lastExitCode = exitCode;
  metrics.lastRunEnd = UnixNow();
}

void RelayMetrics::SetSpool(const std::string& rule, uint64_t open, uint64_t quarantined) {
  // These are gauges: each call replaces the old values, and it may create the rule's entry.
  RuleMetrics& metrics = fRules[rule];
  metrics.spoolOpen = open;
  metrics.quarantined = quarantined;
}

void RelayMetrics::RecordPass(double seconds, int workersBusy) {
  fPassSeconds = seconds;
  fWorkersBusy = workersBusy;
  fPassEnd = UnixNow();
}

void RelayMetrics::KeepOnly(const std::vector<std::string>& names) {
  const std::set<std::string> kept(names.begin(), names.end());
  // A map is ordered, so removing entries leaves the remaining rules in name order.
  std::erase_if(fRules, [&kept](const auto& item) { return kept.count(item.first) == 0; });
}

std::string RelayMetrics::Text() const {
  std::ostringstream text;
  // The leading comma lets the shard label follow the rule label. For shard "2/4" this gives
  // `,shard="2/4"`.
  const std::string shardLabel =
      fShard.empty() ? std::string() : ",shard=\"" + MetricsLabelValue(fShard) + "\"";
  // All samples of one series are grouped under its HELP and TYPE lines. With no rules, only those
  // two lines are written for each series.
  for (const RuleSeries& series : kRuleSeries) {
    text << "# HELP " << series.name << " " << series.help << "\n"
         << "# TYPE " << series.name << " " << series.type << "\n";
    for (const auto& [rule, metrics] : fRules)
      text << series.name << "{rule=\"" << MetricsLabelValue(rule) << "\"" << shardLabel << "} "
           << Number(series.value(metrics)) << "\n";
  }
  // Drops the comma and adds braces for the relay-wide samples, which have no rule label:
  // `{shard="2/4"}`.
  const std::string relayLabels = fShard.empty() ? "" : "{" + shardLabel.substr(1) + "}";
  text << "# HELP brevora_relay_pass_seconds Duration of the relay's last pass over the rules.\n"
       << "# TYPE brevora_relay_pass_seconds gauge\n"
       << "brevora_relay_pass_seconds" << relayLabels << " " << Number(fPassSeconds) << "\n"
       << "# HELP brevora_relay_pass_end_seconds Unix time the last pass ended.\n"
       << "# TYPE brevora_relay_pass_end_seconds gauge\n"
       << "brevora_relay_pass_end_seconds" << relayLabels << " " << Number(fPassEnd) << "\n"
       << "# HELP brevora_relay_workers_busy The most workers running rules at once in the last "
          "pass.\n"
       << "# TYPE brevora_relay_workers_busy gauge\n"
       << "brevora_relay_workers_busy" << relayLabels << " " << fWorkersBusy << "\n";
  return text.str();
}

bool RelayMetrics::WriteFile(const std::string& path, std::string& problem) const {
  // The exporter reads it as another user: readable by all.
  return ReplaceFileWhole(path, Text(), problem, 0644);
}

std::optional<RelayMetrics> RelayMetrics::ReadFile(const std::string& path, std::string& problem) {
  // The size cap keeps a wrong path from loading a huge file into memory.
  const std::optional<std::string> text = ReadOwnFile(path, kLargestFile, problem);
  if (!text)
    return std::nullopt;
  std::istringstream in(*text);
  RelayMetrics metrics;
  std::string line, name, labels;
  bool any = false;
  while (std::getline(in, line)) {
    double value = 0;
    // Comment lines and lines SplitSample cannot parse are skipped rather than failing the read.
    if (line.empty() || line.starts_with('#') || !SplitSample(line, name, labels, value))
      continue;
    // The file is taken as ours only if at least one sample name starts with "brevora_".
    any = any || name.starts_with("brevora_");
    // Each line may carry the shard, and the last one seen wins.
    if (const std::optional<std::string> shard = LabelValue(labels, "shard"))
      metrics.fShard = *shard;
    if (name == "brevora_relay_pass_seconds")
      metrics.fPassSeconds = value;
    else if (name == "brevora_relay_pass_end_seconds")
      metrics.fPassEnd = value;
    else if (name == "brevora_relay_workers_busy")
      metrics.fWorkersBusy = static_cast<int>(value);
    const std::optional<std::string> rule = LabelValue(labels, "rule");
    // The relay-wide samples have no rule label and stop here.
    if (!rule)
      continue;
    // Any sample with a rule label creates that rule's entry, even when its name matches none of
    // the branches below.
    RuleMetrics& item = metrics.fRules[*rule];
    // Zero, negative or NaN values become 0 before the cast to unsigned.
    const auto count = [value] { return value > 0 ? static_cast<uint64_t>(value) : 0; };
    if (name == "brevora_rule_runs_total")
      item.runs = count();
    else if (name == "brevora_rule_requests_total")
      item.requests = count();
    else if (name == "brevora_rule_answers_total")
      item.answersSent = count();
    else if (name == "brevora_rule_refusals_total")
      item.refusals = count();
    else if (name == "brevora_rule_failed_runs_total")
      item.failures = count();
    else if (name == "brevora_rule_spool_open")
      item.spoolOpen = count();
    else if (name == "brevora_rule_spool_quarantined")
      item.quarantined = count();
    else if (name == "brevora_rule_last_run_seconds")
      item.lastRunSeconds = value;
    else if (name == "brevora_rule_last_exit_code")
      item.lastExitCode = static_cast<int>(value);
    else if (name == "brevora_rule_last_run_end_seconds")
      item.lastRunEnd = value;
  }
  // Without any "brevora_" sample, for example in an empty file, the text is not treated as the
  // relay's figures.
  if (!any) {
    problem = path + " holds no figures of the relay";
    return std::nullopt;
  }
  return metrics;
}

}  // namespace brevora
