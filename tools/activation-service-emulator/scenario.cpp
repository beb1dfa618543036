/*
 * Turns scenario text into one Outcome per entry key. Each non-comment line starts with the key,
 * followed by name=value settings; a word beginning with # ends the line. A later line for the
 * same key replaces the earlier one. Lookups fall back to the "*" line and then to a default
 * Outcome. Every parse error is thrown as std::runtime_error naming the source and the line
 * number.
 */
#include "scenario.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace brevora::emulator {

namespace {

// This one table drives both conversions, text to mode and mode to text.
constexpr std::pair<AnswerMode, std::string_view> kModeWords[] = {
    {AnswerMode::Answer, "answer"},      {AnswerMode::Fault, "fault"},
    {AnswerMode::Http500, "http500"},    {AnswerMode::NotXml, "not-xml"},
    {AnswerMode::NoResult, "no-result"}, {AnswerMode::Hang, "hang"},
    {AnswerMode::Huge, "huge"},          {AnswerMode::Entity, "entity"},
};

// Splits a line into blank-separated words; double quotes group blanks.
std::vector<std::string> Words(std::string_view line, bool& unclosedQuote) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (char c : line) {
    // A quote toggles grouping and is dropped. It also starts a word, so "" on its own gives an
    // empty word, and a="b c" gives a=b c.
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (inWord)
        words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord)
    words.push_back(word);
  // An odd number of quotes leaves the quoting open at the end of the line.
  unclosedQuote = quoted;
  return words;
}

template <class Number>
Number ParseNumber(std::string_view text, const std::string& where) {
  Number value{};
  // The whole text must be consumed. "12x", "" and values out of range are rejected, and so is a
  // leading plus sign.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    throw std::runtime_error(where + ": \"" + std::string(text) + "\" is not a number");
  return value;
}

AnswerMode ParseMode(std::string_view text, const std::string& where) {
  if (auto mode = AnswerModeFromText(text))
    return *mode;
  throw std::runtime_error(where + ": unknown mode \"" + std::string(text) + "\"");
}

// When a setting is repeated on one line, the last value wins. An unknown name rejects the whole
// file.
void ApplySetting(Outcome& outcome, std::string_view name, std::string_view value,
                  const std::string& where) {
  if (name == "code")
    outcome.code = ParseNumber<int32_t>(value, where);
  else if (name == "keys")
    outcome.keys = std::string(value);
  else if (name == "message")
    outcome.message = std::string(value);
  else if (name == "ack")
    outcome.ack = ParseNumber<int32_t>(value, where);
  else if (name == "delay")
    outcome.delayMs = ParseNumber<int>(value, where);
  else if (name == "ack-delay")
    outcome.ackDelayMs = ParseNumber<int>(value, where);
  else if (name == "ci-delay")
    outcome.ciDelayMs = ParseNumber<int>(value, where);
  else if (name == "mode")
    outcome.mode = ParseMode(value, where);
  else if (name == "ticket-skew")
    outcome.ticketSkewSeconds = ParseNumber<double>(value, where);
  else if (name == "ticket")
    outcome.ticket = std::string(value);
  else if (name == "ack-mode")
    outcome.ackMode = ParseMode(value, where);
  else if (name == "ack-code")
    outcome.ackCode = ParseNumber<int32_t>(value, where);
  else if (name == "ci-mode")
    outcome.ciMode = ParseMode(value, where);
  else if (name == "ci-code")
    outcome.ciCode = ParseNumber<int32_t>(value, where);
  else
    throw std::runtime_error(where + ": unknown setting \"" + std::string(name) + "\"");
}

}  // namespace

std::optional<AnswerMode> AnswerModeFromText(std::string_view text) {
  for (const auto& [mode, word] : kModeWords)
    if (word == text)
      return mode;
  return std::nullopt;
}

std::string_view AnswerModeText(AnswerMode mode) {
  for (const auto& [known, word] : kModeWords)
    if (known == mode)
      return word;
  // Used for a mode that is not in the table.
  return "answer";
}

Scenario Scenario::FromFile(const std::string& path) {
  // The file is read in binary mode, so '\r' arrives in each line and is removed there.
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("Cannot read the scenario file " + path);
  std::stringstream text;
  text << in.rdbuf();
  return FromText(text.str(), path);
}

Scenario Scenario::FromText(std::string_view text, std::string_view source) {
  Scenario scenario;
  std::istringstream lines{std::string(text)};
  std::string line;
  // Numbering starts at 1 and counts blank and comment lines too, so error messages match the
  // file.
  for (int number = 1; std::getline(lines, line); ++number) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    const std::string where = std::string(source) + " line " + std::to_string(number);
    bool unclosedQuote = false;
    const std::vector<std::string> words = Words(line, unclosedQuote);
    if (unclosedQuote)
      throw std::runtime_error(where + ": a quote is not closed");
    // A first word starting with # makes the line a comment, so such a key can never be defined.
    if (words.empty() || words.front().starts_with('#'))
      continue;
    Outcome outcome;
    for (size_t i = 1; i < words.size(); ++i) {
      if (words[i].starts_with('#'))
        break;  // the rest of the line is a comment
      const size_t equals = words[i].find('=');
      if (equals == std::string::npos)
        throw std::runtime_error(where + ": \"" + words[i] + "\" is not name=value");
      ApplySetting(outcome, std::string_view(words[i]).substr(0, equals),
                   std::string_view(words[i]).substr(equals + 1), where);
    }
    // A key line with no settings maps to a default Outcome.
    scenario.fOutcomes[words.front()] = outcome;
  }
  return scenario;
}

Outcome Scenario::For(std::string_view entryKey) const {
  // The key is looked up exactly first, then "*", then the default Outcome; an empty entry key is
  // handled the same way.
  if (auto found = fOutcomes.find(entryKey); found != fOutcomes.end())
    return found->second;
  if (auto any = fOutcomes.find("*"); any != fOutcomes.end())
    return any->second;
  return {};
}

}  // namespace brevora::emulator
