/*
 * Checks one rule's stored fields and turns each finding into two records through Add: a line
 * marked by its severity prefix and a structured finding that names the field. The two lists
 * always grow together, so they keep the same order and length. CheckInstance clears both lists
 * and then runs the inline field checks and the private Check steps in a fixed order, between a
 * start line and an end line. Free helpers judge single values for the check and for a run:
 * UnknownResponsePlaceholder, RunPortProblem and WebServiceAddressProblem. HasErrors and
 * IsCheckErrorLine judge severity only by the line prefix.
 */
#include "config/configuration_check.h"

#include <glib.h>

#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "config/after_answering.h"
#include "config/instance.h"
#include "config/mail_address_syntax.h"
#include "config/response_language.h"
#include "config/rule_fields.h"
#include "config/rule_file_access.h"
#include "config/rule_oauth_fields.h"
#include "config/secret_source.h"
#include "foundation/security_words.h"
#include "foundation/text_utils.h"

namespace brevora {

namespace {

// Blank: nothing left once blanks (and control characters) at both ends are
// stripped.
bool IsBlank(std::string_view text) {
  return TrimControlAndBlank(text).empty();
}

// The line for a mailbox port that is not the protocol's default, or the
// empty text.
std::string NonDefaultPortLine(const TInstance& rule) {
  struct PortCase {
    int defaultPort;
    const char* prefix;
  };
  // An IncEMailPOType of 0 means POP3 here, and any other value is treated as IMAP, just as
  // GetIncEMailInfoString reads it.
  const bool pop3 = rule.IncEMailPOType == 0;
  const PortCase port =
      pop3 ? (rule.IncEMailUseSSL ? PortCase{995, "POP3/SSL Port "} : PortCase{110, "POP3 Port "})
           : (rule.IncEMailUseSSL ? PortCase{993, "IMAP/SSL Port "} : PortCase{143, "IMAP Port "});
  // For example, IMAP with SSL on port 993 gives no line, while port 1993 gives "IMAP/SSL Port
  // 1993 instead of default port 993 set."
  if (rule.IncEMailPort == port.defaultPort)
    return {};
  return port.prefix + std::to_string(rule.IncEMailPort) + " instead of default port " +
         std::to_string(port.defaultPort) + " set.";
}

constexpr int32_t kHighestPort = 65535;

bool IsPort(int32_t port) {
  // A port is 1 to 65535, so 0 and negative values fail here. Callers that let 0 mean none must
  // allow it themselves, as PortOutsideLine does.
  return port >= 1 && port <= kHighestPort;
}

// The line for a port element that holds no port (0 allowed where it means
// "none"), or the empty text.
std::string PortOutsideLine(std::string_view element, int32_t port, bool zeroMeansNone) {
  if (IsPort(port) || (zeroMeansNone && port == 0))
    return {};
  return "The port " + std::to_string(port) + " in " + std::string(element) +
         " is outside 1 to 65535!";
}

// The rule's selector name as one shell word.
std::string ShellWord(const std::string& text) {
  // An empty name becomes the word NAME, so the hint still reads as a command to fill in.
  if (text.empty())
    return "NAME";
  bool plain = !text.empty();
  for (const char c : text)
    plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' ||
                      c == '.' || c == '@');
  if (plain)
    return text;
  // Any other text is wrapped in single quotes, and each quote inside is written as close, escaped
  // quote, reopen. For example, O'Neil becomes 'O'\''Neil', and a manager rule such as
  // "Main-->Shop (3)" is quoted because of its blanks and parentheses.
  std::string quoted = "'";
  for (const char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// What the operator types to mend a field: "brevora rules set NAME FIELD=VALUE".
std::string SetHint(const TInstance& rule, std::string_view field, std::string_view value) {
  // The result starts with a blank so it can be appended to a message. For example, rule Main,
  // field SMTPServer and value HOST give " (brevora rules set Main SMTPServer=HOST)".
  return " (brevora rules set " + ShellWord(rule.GetInstanceComboName()) + " " +
         std::string(field) + "=" + std::string(value) + ")";
}

// Ports on which a protocol speaks TLS from the first byte, and those on
// which it starts plain (and may switch with STARTTLS/STLS).
bool IsImplicitTlsPort(int32_t port) {
  return port == 993 || port == 995 || port == 465;
}
bool IsPlainStartPort(int32_t port) {
  return port == 143 || port == 110 || port == 25 || port == 587;
}

// The placeholders the workflow fills in; "$$keys" only in the success texts.
constexpr std::array<std::string_view, 5> kRequestPlaceholders = {"project", "name", "email",
                                                                  "moduleid", "serial"};

}  // namespace

// Both lists are cleared first, so a reused check object reports only this rule. The start and end
// lines carry an empty field.
void TConfigurationCheck::CheckInstance(const TInstance& rule) {
  fLines.clear();
  fFindings.clear();
  CheckInfo("Starting check...");

  if (IsBlank(rule.IncEMailServer))
    Add(CheckSeverity::Error, "IncEMailServer", "No EMail Server for incoming EMails set!");
  if (IsBlank(rule.IncEMailAccount))
    Add(CheckSeverity::Error, "IncEMailAccount", "No Account for incoming EMails set!");
  // The password counts as missing only when the field and its companion source are both blank and
  // the mailbox does not log in by OAuth. Even then the finding is only information.
  if (IsBlank(rule.IncEMailPassword) && IsBlank(rule.IncEMailPasswordFrom) &&
      !AuthenticationIsOAuth(rule, "IncEMail"))
    Add(CheckSeverity::Info, "IncEMailPassword", "No Password for incoming EMails set.");
  // Port 0 gets its own message, and the range check runs only for other values, so the field is
  // not reported twice as an error.
  if (rule.IncEMailPort == 0)
    Add(CheckSeverity::Error, "IncEMailPort", "No Port for incoming EMail server set!");
  else if (const std::string line = PortOutsideLine("IncEMailPort", rule.IncEMailPort, false);
           !line.empty())
    Add(CheckSeverity::Error, "IncEMailPort", line);
  // This runs even after a port error above, so a port of 0 also gets an information line
  // comparing it with the protocol's default.
  if (const std::string line = NonDefaultPortLine(rule); !line.empty())
    Add(CheckSeverity::Info, "IncEMailPort", line);
  CheckAfterAnswering(rule);
  CheckOAuthFields(rule);
  CheckSecretSources(rule);

  // ForwardOtherAddress is judged only while non-activation messages are forwarded. CheckAddresses
  // relies on this: it skips a forwarding address that is refused here, so the address is not
  // named twice.
  if (rule.IgnoreNonActivationMessages)
    Add(CheckSeverity::Info, "IgnoreNonActivationMessages",
        "All non Activation Messages in the postbox will be ignored.");
  else if (!IsValidEMailAddress(rule.ForwardOtherAddress))
    Add(CheckSeverity::Error, "ForwardOtherAddress",
        "The E-Mail address to which a non-Activation Message will be sent seems not a valid "
        "address.");

  if (IsBlank(rule.WebServiceAddress))
    Add(CheckSeverity::Error, "WebServiceAddress", "No WebService address set!");
  // The defaults count as missing only when empty: blanks are a value here.
  if (!rule.UseProjectFromRequest && rule.DefaultProject.empty())
    Add(CheckSeverity::Error, "DefaultProject", "There is no default project configured.");
  if (!rule.UseModuleFromRequest && rule.DefaultModule.empty())
    Add(CheckSeverity::Error, "DefaultModule", "There is no default module configured.");

  if (rule.ForwardSuccessfullyProcessedMessages &&
      !IsValidEMailAddress(rule.ForwardSuccessfullyAddress))
    Add(CheckSeverity::Error, "ForwardSuccessfullyAddress",
        "The E-Mail address to which successfully processed messages will be sent does not "
        "seem valid.");
  if (rule.ForwardErroneousProcessedMessages && !IsValidEMailAddress(rule.ForwardErroneousAddress))
    Add(CheckSeverity::Error, "ForwardErroneousAddress",
        "The E-Mail address to which erroneous processed messages will be sent does not seem "
        "valid.");

  // SMTPPort must be a port, while LocalProxyPort may be 0. Both are checked whether or not a
  // proxy is used, unlike RunPortProblem, which skips the proxy port unless the rule names its own
  // proxy.
  for (const auto& [field, line] :
       {std::pair{"SMTPPort", PortOutsideLine("SMTPPort", rule.SMTPPort, false)},
        std::pair{"LocalProxyPort",
                  PortOutsideLine("LocalProxyPort", rule.LocalProxyPort, true)}}) {
    if (!line.empty())
      Add(CheckSeverity::Error, field, line);
  }
  // Zero passes; only a negative number of days is refused.
  if (rule.InformIntervall < 0)
    Add(CheckSeverity::Error, "InformIntervall",
        "The number of days between statistics mails (InformIntervall) is negative: " +
            std::to_string(rule.InformIntervall) + "!");

  CheckOutgoingMail(rule);
  CheckAddresses(rule);
  CheckSecurityAgainstPorts(rule);
  CheckPlaceholders(rule);
  CheckRuleFileAccess(rule);

  CheckInfo("Check done.");
}

// What a run needs to send its answers and to reach the service.
void TConfigurationCheck::CheckAfterAnswering(const TInstance& rule) {
  // An unknown word ends this step after its error, so no further advice rests on a word the run
  // cannot read.
  const std::optional<AfterAnswering> after = AfterAnsweringOf(rule.IMAPAfterAnswering);
  if (!after) {
    Add(CheckSeverity::Error, "IMAPAfterAnswering",
        "IMAPAfterAnswering \"" + rule.IMAPAfterAnswering + "\" is none of keep, move, delete!");
    return;
  }
  if (*after == AfterAnswering::Keep)
    return;
  // With POP3 every word other than keep is only information, and the folder is not looked at.
  if (rule.IncEMailPOType == 0) {
    Add(CheckSeverity::Info, "IMAPAfterAnswering",
        "IMAPAfterAnswering is not used: POP3 mails are deleted once answered.");
    return;
  }
  // Only move needs a folder; any other known word needs nothing more.
  if (*after != AfterAnswering::Move)
    return;
  if (IsBlank(rule.IMAPAfterAnsweringFolder))
    Add(CheckSeverity::Error, "IMAPAfterAnsweringFolder",
        "IMAPAfterAnswering is move, but no IMAPAfterAnsweringFolder is set!");
  else if (!IsMovableFolderName(rule.IMAPAfterAnsweringFolder))
    Add(CheckSeverity::Error, "IMAPAfterAnsweringFolder",
        "IMAPAfterAnsweringFolder \"" + rule.IMAPAfterAnsweringFolder +
            "\" holds a control character or a non-ASCII letter!");
}

// The OAuth 2.0 log-in of each direction: a word the run does not know, or
// fields that cannot get a token, as an error that names the field.
void TConfigurationCheck::CheckOAuthFields(const TInstance& rule) {
  // Word problems come first. The OAuth fields are checked only when the word is known and selects
  // OAuth, so each direction gives at most one finding.
  for (const std::string prefix : {"IncEMail", "SMTP"}) {
    std::string problem = AuthenticationWordProblem(rule, prefix);
    if (problem.empty() && AuthenticationIsOAuth(rule, prefix))
      problem = RuleOAuthFieldsProblem(rule, prefix);
    if (problem.empty())
      continue;
    // The field is everything before the first blank of the problem text, so problem texts must
    // begin with the field name. A text without a blank becomes the field as a whole.
    const std::string field = problem.substr(0, problem.find(' '));
    Add(CheckSeverity::Error, field,
        problem + ", so the " + (prefix == "SMTP" ? "SMTP server" : "mailbox") +
            " can not be logged in to" + SetHint(rule, field, "VALUE") + ".");
  }
}

// A secret's companion field ("command: …", "file: /PATH", "credential:
// NAME") that the run could not follow.
void TConfigurationCheck::CheckSecretSources(const TInstance& rule) {
  // Each secret field has a companion source field named by SecretSourceField. Its value is read
  // through the rule field table rather than a member.
  for (const char* field :
       {"IncEMailPassword", "SMTPPassword", "HostingPassword", "IncEMailOAuthClientSecret",
        "IncEMailOAuthPrivateKey", "SMTPOAuthClientSecret", "SMTPOAuthPrivateKey"}) {
    const std::string from = SecretSourceField(field);
    const RuleField* row = FindRuleField(from);
    // A companion that is missing from the table, or that holds a value that is not text, is
    // skipped without a finding.
    const RuleFieldValue value = row ? FieldValue(rule, *row) : RuleFieldValue{};
    const auto* text = std::get_if<std::string>(&value);
    if (!text)
      continue;
    const ParsedSecretSource parsed = ParseSecretSource(*text);
    if (!parsed.problem.empty())
      Add(CheckSeverity::Error, from,
          from + ": " + parsed.problem + ", so " + field + " can not be had" +
              SetHint(rule, from, "'command: PROGRAM'") + ".");
  }
}

void TConfigurationCheck::CheckOutgoingMail(const TInstance& rule) {
  if (IsBlank(rule.SMTPServer))
    Add(CheckSeverity::Error, "SMTPServer",
        "SMTPServer: no SMTP server set, so no answer can be sent" +
            SetHint(rule, "SMTPServer", "HOST") + ".");
  // The address is trimmed before it is judged. A blank one is left to the earlier
  // WebServiceAddress error, so it is not reported twice.
  const std::string service = TrimControlAndBlank(rule.WebServiceAddress);
  if (!service.empty()) {
    if (const std::optional<std::string> problem = WebServiceAddressProblem(service))
      Add(CheckSeverity::Error, "WebServiceAddress",
          "WebServiceAddress: " + *problem +
              SetHint(rule, "WebServiceAddress", "https://HOST/PATH") + ".");
  }
}

// Addresses the outgoing mails carry, read by the MIME library that writes
// them: what it cannot take apart makes the send fail.
void TConfigurationCheck::CheckAddresses(const TInstance& rule) {
  // value refers into rule, so this table is meant only for the span of this call.
  struct Single {
    const char* field;
    const std::string& value;
    bool used;        // whether a run uses the field
    bool blankWarns;  // blank: a warning instead of an error
    const char* blankText;
    bool list = false;  // entries separated by ";"
  };
  // A null blankText marks the three forwarding fields, whose blank and invalid cases
  // CheckInstance reports. SupervisorAddress is the only entry read as a list separated by ";".
  const Single singles[] = {
      {"ResponseSenderAddress", rule.ResponseSenderAddress, true, false,
       "no sender address for the answers, so they go out without a sender"},
      {"ForwardOtherAddress", rule.ForwardOtherAddress, !rule.IgnoreNonActivationMessages, false,
       nullptr},
      {"ForwardSuccessfullyAddress", rule.ForwardSuccessfullyAddress,
       rule.ForwardSuccessfullyProcessedMessages, false, nullptr},
      {"ForwardErroneousAddress", rule.ForwardErroneousAddress,
       rule.ForwardErroneousProcessedMessages, false, nullptr},
      {"InternalSenderAddress", rule.InternalSenderAddress, true, true,
       "no sender address for forwards and notices, so they go out with an empty sender"},
      {"SupervisorAddress", rule.SupervisorAddress, true, true,
       "no supervisor address, so quarantine notices and statistics mails go nowhere", true},
  };
  for (const Single& single : singles) {
    if (!single.used)
      continue;
    if (IsBlank(single.value)) {
      if (single.blankText)
        Add(single.blankWarns ? CheckSeverity::Warning : CheckSeverity::Error, single.field,
            std::string(single.field) + ": " + single.blankText +
                SetHint(rule, single.field, "ADDRESS") + ".");
      continue;  // the forwarding fields are the steps above
    }
    // A forwarding address the steps above refused already is not named twice.
    if (!single.blankText && !IsValidEMailAddress(single.value))
      continue;
    // Only the address fields that reach this point are parsed the way the MIME writer will take
    // them apart.
    if (const std::optional<std::string> problem =
            single.list ? MailAddressListProblem(single.value) : MailAddressProblem(single.value))
      Add(CheckSeverity::Error, single.field,
          std::string(single.field) + ": " + *problem + SetHint(rule, single.field, "ADDRESS") +
              ".");
  }
  // These lists are checked even when empty; whether an empty list passes is decided by
  // MailAddressListProblem.
  const std::pair<const char*, const std::string&> lists[] = {
      {"ResponseBCCAddresses", rule.ResponseBCCAddresses},
      {"CCAddresses", rule.CCAddresses},
      {"BCCAddresses", rule.BCCAddresses},
  };
  for (const auto& [field, value] : lists) {
    if (const std::optional<std::string> problem = MailAddressListProblem(value))
      Add(CheckSeverity::Error, field,
          std::string(field) + ": " + *problem +
              SetHint(rule, field, "\"a@x.example;b@y.example\"") + ".");
  }
}

// A TLS word that contradicts the port's usual protocol start. Ports other
// than the well-known ones are left alone: any setting may be right there.
void TConfigurationCheck::CheckSecurityAgainstPorts(const TInstance& rule) {
  struct Connection {
    const char* tlsField;
    const char* portField;
    bool useSSL;
    const std::string& word;
    int32_t port;
  };
  const Connection connections[] = {
      {"IncEMailTLS", "IncEMailPort", rule.IncEMailUseSSL, rule.IncEMailTLS, rule.IncEMailPort},
      {"SMTPTLS", "SMTPPort", rule.SMTPUseSSL, rule.SMTPTLS, rule.SMTPPort},
  };
  for (const Connection& connection : connections) {
    // Without SSL the TLS word is ignored and the connection counts as starting plain. So an SMTP
    // rule on port 465 with SMTPUseSSL off warns that the port expects TLS from the first byte.
    const TlsMode mode = connection.useSSL ? TLSModeFromText(connection.word) : TlsMode::NoTls;
    const std::string port = std::to_string(connection.port);
    // For example, Implicit TLS on 143 warns to use Require TLS or the TLS port, while any mode
    // that is not implicit on 993 warns the other way. Ports in neither set get no warning.
    if (mode == TlsMode::Implicit && IsPlainStartPort(connection.port))
      Add(CheckSeverity::Warning, connection.tlsField,
          std::string(connection.tlsField) + ": TLS from the first byte (Implicit TLS) on port " +
              port + ", where servers start plain; use \"Require TLS\" there" +
              SetHint(rule, connection.tlsField, "'Require TLS'") + " or the TLS port.");
    else if (mode != TlsMode::Implicit && IsImplicitTlsPort(connection.port))
      Add(CheckSeverity::Warning, connection.tlsField,
          std::string(connection.tlsField) + ": port " + port +
              " expects TLS from the first byte, but the rule starts plain" +
              SetHint(rule, connection.tlsField, "'Implicit TLS'") + ".");
  }
}

// Placeholders that no request fills in stay in the answer as typed.
void TConfigurationCheck::CheckPlaceholders(const TInstance& rule) {
  // Each text gets at most one finding, tried in this order: empty, then not UTF-8, then the first
  // unknown placeholder.
  for (int i = 0; i < rule.ResponseLanguages.Count(); ++i) {
    const TResponseLanguage& language = rule.ResponseLanguages.GetItem(i);
    const std::pair<const char*, const std::string&> texts[] = {
        {"EMailSubjectSuccess", language.EMailSubjectSuccess},
        {"EMailSuccess", language.EMailSuccess},
        {"EMailSubjectDeniedOrLocked", language.EMailSubjectDeniedOrLocked},
        {"EMailDeniedOrLocked", language.EMailDeniedOrLocked},
        {"EMailSubjectNotInList", language.EMailSubjectNotInList},
        {"EMailNotInList", language.EMailNotInList},
        {"EMailSubjectGeneralError", language.EMailSubjectGeneralError},
        {"EMailGeneralError", language.EMailGeneralError},
    };
    // The language name is added in parentheses only when LanguageNameFromNumber knows the number;
    // otherwise only the number is shown.
    const std::string name = LanguageNameFromNumber(language.Language);
    const std::string where = " of language " + std::to_string(language.Language) +
                              (name.empty() ? "" : " (" + name + ")") + ": ";
    // The hint names the command that edits this language's texts, with the rule quoted as a shell
    // word.
    const std::string fix = "brevora rules texts " + ShellWord(rule.GetInstanceComboName()) + " " +
                            std::to_string(language.Language);
    for (const auto& [field, text] : texts) {
      // A request may ask for any language: each answer text reaches someone.
      if (TrimControlAndBlank(text).empty()) {
        Add(CheckSeverity::Warning, field,
            std::string(field) + where + "empty; a requester of this language gets an answer " +
                "without it (" + fix + ").");
        continue;
      }
      // The answer goes out as UTF-8 (or US-ASCII): other bytes would arrive garbled.
      if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        Add(CheckSeverity::Error, field,
            std::string(field) + where + "not UTF-8 text; the answer mail cannot carry it (" + fix +
                ").");
        continue;
      }
      // Only EMailSubjectSuccess and EMailSuccess end in "Success", so only those two texts accept
      // $$keys.
      const bool success = std::string_view(field).ends_with("Success");
      const std::optional<std::string> unknown = UnknownResponsePlaceholder(text, success);
      if (!unknown)
        continue;
      Add(CheckSeverity::Error, field,
          std::string(field) + where + "the placeholder " + *unknown +
              " is not filled in (known: $$project, $$name, $$email, $$moduleid, $$serial" +
              (success ? ", $$keys" : "") + "; " + fix + ").");
    }
  }
}

// Passwords in a file that others can read are no secret any more.
void TConfigurationCheck::CheckRuleFileAccess(const TInstance& rule) {
  // A rule without a file, or without any password, has nothing to expose, so the file's
  // permissions are not read.
  if (rule.Configfile.empty() || !HoldsPassword(rule))
    return;
  if (const std::optional<std::string> exposed = ExposedPasswordsWarning(rule.Configfile))
    Add(CheckSeverity::Error, "Configfile", *exposed + ".");
}

// The first "$$word" of text that no placeholder of the text fills in. As
// the filling does, a name followed by more letters counts ("$$serials").
std::optional<std::string> UnknownResponsePlaceholder(std::string_view text, bool withKeys) {
  // Each search resumes just after the found "$$". So "$$$$project" first finds an empty name at
  // 0, which is skipped, and then "$$project" at 2.
  for (size_t at = text.find("$$"); at != std::string_view::npos; at = text.find("$$", at + 2)) {
    size_t end = at + 2;
    // A name runs over ASCII letters, digits and underscores, so "$$serial." ends before the dot.
    while (end < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_'))
      ++end;
    const std::string_view word = text.substr(at + 2, end - at - 2);
    if (word.empty())
      continue;
    // The match is by prefix and case-sensitive. "$$serials" and "$$emailaddress" pass as known,
    // while "$$Name" is returned as unknown.
    bool known = withKeys && word.starts_with("keys");
    for (std::string_view name : kRequestPlaceholders)
      known = known || word.starts_with(name);
    if (!known)
      return "$$" + std::string(word);
  }
  return std::nullopt;
}

std::optional<CheckFinding> RunPortProblem(const TInstance& rule) {
  // The proxy port counts only when UseLocalProxy is set and UseLocalIEProxy is not.
  const bool ownProxy = rule.UseLocalProxy && !rule.UseLocalIEProxy;
  // A proxy without a port takes the proxy's default one.
  for (const auto& [field, port, used, zeroMeansNone] :
       {std::tuple{"IncEMailPort", rule.IncEMailPort, true, false},
        std::tuple{"SMTPPort", rule.SMTPPort, true, false},
        std::tuple{"LocalProxyPort", rule.LocalProxyPort, ownProxy, true}}) {
    if (!used)
      continue;
    // The first bad port is returned alone, so a second one shows only after the first is mended.
    if (std::string line = PortOutsideLine(field, port, zeroMeansNone); !line.empty())
      return CheckFinding{field, CheckSeverity::Error, std::move(line)};
  }
  return std::nullopt;
}

std::optional<std::string> WebServiceAddressProblem(std::string_view text) {
  const std::string address = TrimControlAndBlank(text);
  const size_t scheme = address.find("://");
  const std::string word = LowerAscii(address.substr(0, scheme == std::string::npos ? 0 : scheme));
  const std::string rest = scheme == std::string::npos ? "" : address.substr(scheme + 3);
  const bool host = !rest.empty() && rest.front() != '/' && rest.front() != ':' &&
                    rest.find_first_of(" \t") == std::string::npos;
  if ((word == "http" || word == "https") && host)
    return std::nullopt;
  return "\"" + address + "\" is not a web address (https://host/path)";
}

// Severity is read from the prefixed lines, so the answer agrees with IsCheckErrorLine applied to
// Lines().
bool TConfigurationCheck::HasErrors() const {
  for (const std::string& line : fLines) {
    if (IsCheckErrorLine(line))
      return true;
  }
  return false;
}

void TConfigurationCheck::Add(CheckSeverity severity, std::string_view field,
                              std::string_view text) {
  // Information lines get no prefix. Each call appends to both lists, which keeps Lines and
  // Findings parallel.
  const std::string_view prefix = severity == CheckSeverity::Error     ? kCheckErrorPrefix
                                  : severity == CheckSeverity::Warning ? kCheckWarnPrefix
                                                                       : std::string_view();
  fLines.push_back(std::string(prefix) + std::string(text));
  fFindings.push_back({std::string(field), severity, std::string(text)});
}

// These public helpers file their finding under an empty field, as the frame lines are filed.
void TConfigurationCheck::CheckError(std::string_view sText) {
  Add(CheckSeverity::Error, "", sText);
}

void TConfigurationCheck::CheckWarn(std::string_view sText) {
  Add(CheckSeverity::Warning, "", sText);
}

void TConfigurationCheck::CheckInfo(std::string_view sText) {
  Add(CheckSeverity::Info, "", sText);
}

// The lines are returned as a copy, because the check object ends with this call.
TextList CheckInstanceLines(const TInstance& rule) {
  TConfigurationCheck check;
  check.CheckInstance(rule);
  return check.Lines();
}

bool IsCheckErrorLine(std::string_view line) {
  return line.starts_with(kCheckErrorPrefix);
}

std::string_view CheckSeverityWord(CheckSeverity severity) {
  switch (severity) {
    case CheckSeverity::Error:
      return "error";
    case CheckSeverity::Warning:
      return "warning";
    case CheckSeverity::Info:
      return "info";
  }
  // Reached only for a value outside the three enumerators, which then reads as information.
  return "info";
}

}  // namespace brevora
