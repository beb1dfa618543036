#include "app/rules_preview_command.h"

#include <sysexits.h>

#include <optional>
#include <ostream>
#include <string>

#include "app/unreadable_configuration.h"
#include "config/answer_preview.h"
#include "config/config_problems.h"
#include "config/instance.h"
#include "config/instance_mgr.h"
#include "config/response_language.h"
#include "config/startup_search.h"
#include "config/xml_file.h"
#include "foundation/text_utils.h"

namespace brevora {

namespace {

constexpr const char* kUsage =
    "usage: brevora rules preview NAME [--language L] "
    "[--kind success|denied|notinlist|error]\n";

struct PreviewRequest {
  std::string rule;
  std::optional<std::string> language;
  std::optional<std::string> kind;
};

std::optional<PreviewRequest> ParsePreviewArguments(const std::vector<std::string_view>& args,
                                                    std::string& problem) {
  PreviewRequest request;
  std::vector<std::string_view> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    std::optional<std::string>* target = nullptr;
    std::string_view option;
    for (const auto& [name, value] : {std::pair{std::string_view("--language"), &request.language},
                                      std::pair{std::string_view("--kind"), &request.kind}}) {
      if (arg == name || (arg.starts_with(name) && arg.substr(name.size()).starts_with("="))) {
        target = value;
        option = name;
      }
    }
    if (!target) {
      words.push_back(arg);
      continue;
    }
    std::string value;
    if (arg.size() > option.size())
      value = std::string(arg.substr(option.size() + 1));
    else if (i + 1 < args.size())
      value = std::string(args[++i]);
    if (value.empty() || *target) {
      problem = std::string(option) + (*target ? " is given twice" : " needs a value");
      return std::nullopt;
    }
    *target = value;
  }
  if (words.size() != 1) {
    problem = words.empty() ? "preview needs the rule's name" : "wrong number of arguments";
    return std::nullopt;
  }
  request.rule = std::string(words[0]);
  return request;
}

// The language a word names: its number or its display name.
const TResponseLanguage* FindLanguage(TInstance& rule, const std::string& word) {
  int32_t number = 0;
  if (!TryDecimalToInt32(word, number))
    number = LanguageNumberFromName(word);
  return number == 0 ? nullptr : rule.ResponseLanguages.FindLanguage(number);
}

void PrintAnswer(const TResponseLanguage& language, AnswerKind kind, std::ostream& out) {
  const AnswerPreview preview = PreviewAnswer(language, kind, SampleRequest{});
  const std::string name = LanguageNameFromNumber(language.Language);
  out << "== " << AnswerKindWord(kind) << " answer, language " << language.Language << " ("
      << (name.empty() ? "no name" : name) << ")\n"
      << "Subject: " << preview.subject << "\n\n"
      << ReplaceAll(preview.body, "\r\n", "\n") << "\n";
  for (const std::string& finding : CheckAnswerTexts(language, kind))
    out << "warning: " << finding << "\n";
  out << "\n";
}

}  // namespace

int RunRulesPreviewCommand(const std::vector<std::string_view>& args, std::ostream& out,
                           std::ostream& err) {
  std::string problem;
  const std::optional<PreviewRequest> request = ParsePreviewArguments(args, problem);
  std::optional<AnswerKind> onlyKind;
  if (request && request->kind) {
    onlyKind = AnswerKindFromWord(*request->kind);
    if (!onlyKind)
      problem = "no answer kind \"" + *request->kind + "\"";
  }
  if (!request || !problem.empty()) {
    err << "brevora rules preview: " << problem << "\n" << kUsage;
    return EX_USAGE;
  }

  TInstanceMgrs mgrs;
  TInstances insts;
  StartupSearchResult found;
  {
    ConfigProblemCollector problems;
    found = RunStartupSearch(mgrs, insts);
    for (const std::string& line : problems.Lines())
      err << "brevora rules preview: " << line << "\n";
  }
  if (ReportUnparsableConfiguration(found, mgrs, "rules preview", err))
    return EX_CONFIG;
  TInstance* rule = insts.FindInstanceByComboname(request->rule);
  if (!rule) {
    err << "brevora rules preview: no rule \"" << request->rule
        << "\" (\"brevora rules\" lists the selector names)\n";
    return EX_NOINPUT;
  }
  const TResponseLanguage* language =
      request->language ? FindLanguage(*rule, *request->language)
                        : rule->ResponseLanguages.FindLanguage(rule->DefaultLanguage);
  if (!language && !request->language)
    language = rule->ResponseLanguages.GetEnglishOrFirst();
  if (!language) {
    err << "brevora rules preview: the rule has no language \""
        << request->language.value_or(std::to_string(rule->DefaultLanguage)) << "\"\n";
    return EX_NOINPUT;
  }
  for (AnswerKind kind :
       {AnswerKind::Success, AnswerKind::Denied, AnswerKind::NotInList, AnswerKind::Error})
    if (!onlyKind || *onlyKind == kind)
      PrintAnswer(*language, kind, out);
  return EX_OK;
}

}  // namespace brevora
