/*
 * Previews the answers a rule mails back. The words are parsed first. The rule is then found
 * through RunStartupSearch, or through a given rule or manager file. A sample request is filled,
 * optionally from the activation request in a saved mail. A language is chosen and each answer
 * kind is printed with its subject, body and the checker's warnings. A usage error, a missing
 * file, an unparsable rule file, an unknown rule or language, or a mail without a request each
 * ends with its own sysexits code before anything goes to out.
 */
#include "app/rules_preview_command.h"

#include <sysexits.h>

#include <fstream>
#include <iterator>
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
#include "foundation/folders.h"
#include "foundation/text_utils.h"
#include "request/activation_params.h"
#include "workflow/request_mail.h"

namespace brevora {

namespace {

constexpr const char* kUsage =
    "usage: brevora rules preview NAME [--manager-file FILE | --rule-file FILE] [--language L] "
    "[--kind success|denied|notinlist|error] [--mail FILE]\n"
    "The names in the answers are filled from a sample request, or from the\n"
    "activation request in a saved mail (FILE), whose language is then the default.\n";

// What the words after "preview" ask for; an optional left empty means the default language, every
// kind, or the sample request.
struct PreviewRequest {
  std::string rule;
  std::optional<std::string> language;
  std::optional<std::string> kind;
  std::optional<std::string> mail;
  StartupSearchOptions files;  // the rule or manager file instead of the search
};

// Each option takes its value from the next word ("--kind denied") or after "=" ("--kind=denied").
// Every other word is positional, and exactly one, the rule name, must remain. Example: ["--kind",
// "denied", "Main"] gives rule "Main" and kind "denied". Returns nullopt with problem set on an
// empty value, a repeated option, both file options, or a wrong word count.
std::optional<PreviewRequest> ParsePreviewArguments(const std::vector<std::string_view>& args,
                                                    std::string& problem) {
  PreviewRequest request;
  std::vector<std::string_view> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    std::optional<std::string>* target = nullptr;
    std::string_view option;
    for (const auto& [name, value] :
         {std::pair{std::string_view("--language"), &request.language},
          std::pair{std::string_view("--kind"), &request.kind},
          std::pair{std::string_view("--mail"), &request.mail},
          std::pair{std::string_view("--manager-file"), &request.files.managerFile},
          std::pair{std::string_view("--rule-file"), &request.files.ruleFile}}) {
      // The "=" test keeps a longer word such as "--languages" from matching "--language".
      if (arg == name || (arg.starts_with(name) && arg.substr(name.size()).starts_with("="))) {
        target = value;
        option = name;
      }
    }
    if (!target) {
      words.push_back(arg);
      continue;
    }
    // A trailing option with no word after it, or "--mail=", leaves value empty and is reported as
    // needing a value.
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
  if (request.files.managerFile && request.files.ruleFile) {
    problem = "--manager-file excludes --rule-file";
    return std::nullopt;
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
  // A word that is not a decimal number goes to the name lookup; a number of 0, written or
  // returned by that lookup, yields nullptr.
  int32_t number = 0;
  if (!TryDecimalToInt32(word, number))
    number = LanguageNumberFromName(word);
  return number == 0 ? nullptr : rule.ResponseLanguages.FindLanguage(number);
}

// The request in a saved mail, read as a run reads it; false with the reason.
bool ReadRequestOfMail(const std::string& file, TActivationParams& params, std::string& reason) {
  // The whole file is read before the stream's state is checked, so a file that did not open gives
  // empty content and is then refused by the is_open test.
  std::ifstream stream(file, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  if (!stream.is_open() || stream.bad()) {
    reason = "cannot be read";
    return false;
  }
  std::string_view source = content;
  // Only the first line is dropped, and only when it starts with "From "; a file without any
  // newline is emptied entirely.
  if (source.starts_with("From ")) {  // an mbox separator line
    const size_t end = source.find('\n');
    source.remove_prefix(end == std::string_view::npos ? source.size() : end + 1);
  }
  // The text is parsed as a message, and its message text is handed to TActivationParams, which
  // decides whether a request is in it.
  TRequestMail reader;
  reader.msg.Parse(source);
  if (!params.ParseMailMessage(reader.GetMessageText())) {
    reason = "holds no activation request (\"brevora parse\" says why)";
    return false;
  }
  return true;
}

void PrintAnswer(const TResponseLanguage& language, AnswerKind kind, const SampleRequest& request,
                 std::ostream& out) {
  const AnswerPreview preview = PreviewAnswer(language, kind, request);
  const std::string name = LanguageNameFromNumber(language.Language);
  // CRLF line ends in the body are printed as plain newlines; each answer's own findings follow
  // it, and a blank line separates the answers.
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
  // An unknown --kind word is reported together with parse problems, so both share the usage text
  // and EX_USAGE.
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

  // Given files are checked before the search, so a mistyped path ends with EX_NOINPUT rather than
  // a parse report.
  for (const auto& [what, file] : {std::pair{"manager file", &request->files.managerFile},
                                   std::pair{"rule file", &request->files.ruleFile}}) {
    if (*file && !FileExists(**file)) {
      err << "brevora rules preview: " << what << " \"" << **file << "\" does not exist\n";
      return EX_NOINPUT;
    }
  }

  TInstanceMgrs mgrs;
  TInstances insts;
  StartupSearchResult found;
  {
    // The block limits the collector to the search; what it gathered goes to err before the
    // configuration is judged.
    ConfigProblemCollector problems;
    found = RunStartupSearch(mgrs, insts, request->files);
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
  SampleRequest sample;
  int32_t defaultLanguage = rule->DefaultLanguage;
  if (request->mail) {
    TActivationParams params;
    std::string reason;
    if (!ReadRequestOfMail(*request->mail, params, reason)) {
      err << "brevora rules preview: the mail \"" << *request->mail << "\" " << reason << "\n";
      return EX_DATAERR;
    }
    sample.project = params.sProject;
    sample.name = params.sName;
    sample.email = params.sEMail;
    sample.moduleID = params.sModuleID;
    sample.serial = params.sEntryKey;
    defaultLanguage = params.iLanguage;
  }
  // An explicit --language must match and has no fallback; only the default, from the rule or the
  // mail, falls back to English or the first language. Example: a mail asking for language 7 that
  // the rule lacks is previewed in the fallback, while --language 7 ends with EX_NOINPUT.
  const TResponseLanguage* language = request->language
                                          ? FindLanguage(*rule, *request->language)
                                          : rule->ResponseLanguages.FindLanguage(defaultLanguage);
  if (!language && !request->language)
    language = rule->ResponseLanguages.GetEnglishOrFirst();
  if (!language) {
    // Without --language this is reached only when even the fallback found nothing, so the message
    // names the default number.
    err << "brevora rules preview: the rule has no language \""
        << request->language.value_or(std::to_string(defaultLanguage)) << "\"\n";
    return EX_NOINPUT;
  }
  // Kinds are printed in this fixed order; --kind narrows the output to one of them.
  for (AnswerKind kind :
       {AnswerKind::Success, AnswerKind::Denied, AnswerKind::NotInList, AnswerKind::Error})
    if (!onlyKind || *onlyKind == kind)
      PrintAnswer(*language, kind, sample, out);
  return EX_OK;
}

}  // namespace brevora
