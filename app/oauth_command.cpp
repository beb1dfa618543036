/*
 * Runs the "oauth" command: ReadArguments turns the words into an OAuthArguments, and
 * RunOAuthCommand sends it to Status, Login or Logout by its first word, each returning a sysexits
 * code. Status builds one JSON object per rule, holding one state per direction from
 * DirectionState, and either dumps it or has PrintState render the same fields as text. Login
 * finds the rule and its direction, then runs the sign-in with a TerminalSignIn that prints what
 * the operator must do. Logout removes the token file of each chosen direction and reports only
 * the tokens that existed.
 */
#include "app/oauth_command.h"

#include <sysexits.h>

#include <ctime>
#include <exception>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>

#include "app/rule_choice.h"
#include "config/instance.h"
#include "logging/app_log.h"
#include "oauth/token_cache.h"
#include "process/process_objects.h"
#include "workflow/oauth_sign_in.h"
#include "workflow/rule_oauth.h"

namespace brevora {

namespace {

// Printed by --help, returned by OAuthCommandUsage, and appended after every refusal in
// ReadArguments and after an unknown action.
constexpr const char* kUsage =
    "Usage:\n"
    "  brevora oauth login RULE [--incoming|--outgoing] [--device|--browser]\n"
    "  brevora oauth status [RULE] [--json]\n"
    "  brevora oauth logout RULE [--incoming|--outgoing]\n"
    "For a rule whose mailbox (incoming) or SMTP server (outgoing) logs in with\n"
    "OAuth 2.0 and the grant refresh-token, an operator signs in once; the relay\n"
    "then keeps its tokens fresh on its own.\n"
    "  login    signs in: --device (the default where the provider has it) prints an\n"
    "           address and a code to enter there, on any device; --browser prints\n"
    "           an address to open in a browser on this machine. It waits until the\n"
    "           sign-in is done, refused or expired (Ctrl+C gives up).\n"
    "  status   per rule and direction: the method, provider and grant, when the\n"
    "           access token expires, the last refresh and sign-in, and whether a\n"
    "           sign-in is needed (--json: one JSON document). No token is shown.\n"
    "  logout   forgets the tokens of the rule's log-in (the token file).\n"
    "Without --incoming or --outgoing, the direction that logs in with OAuth 2.0\n"
    "(both for logout).\n"
    "Exit code 0 when done, 66 when the rule does not exist, 78 when the log-in\n"
    "does not use OAuth 2.0 or its settings cannot work, 69 when the sign-in did\n"
    "not complete, 73 when the tokens could not be removed.\n";

// The order here sets the order of the directions in status output and in the logout loop.
constexpr MailDirection kDirections[] = {MailDirection::Incoming, MailDirection::Outgoing};

// The views point into the caller's words and must not outlive them. An unset optional means the
// option was not given, and the direction or method is then left for ChosenDirection or
// PrepareSignIn to settle.
struct OAuthArguments {
  std::string_view action;
  std::string_view rule;
  std::optional<MailDirection> direction;
  std::optional<SignInMethod> method;
  bool json = false;
};

// The words after "oauth", as the grammar hands them on; false (with the
// usage error on err) when they make no sense together.
bool ReadArguments(const std::vector<std::string_view>& args, OAuthArguments& read,
                   std::ostream& err) {
  // Writes the message and the usage, then returns false, so each check can end with a plain
  // return refuse(...).
  auto refuse = [&](const std::string& message) {
    err << "brevora oauth: " << message << "\n" << kUsage;
    return false;
  };
  if (args.empty())
    return refuse("say login, status or logout");
  // The action is not checked here. It is refused in RunOAuthCommand only after every other word
  // has passed.
  read.action = args.front();
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--incoming" || arg == "--outgoing") {
      // A repeated flag is refused even when it names the same direction: "--incoming --incoming"
      // fails, because the first one already set the direction.
      if (read.direction)
        return refuse("--incoming and --outgoing exclude each other");
      read.direction = arg == "--incoming" ? MailDirection::Incoming : MailDirection::Outgoing;
    } else if (arg == "--device" || arg == "--browser") {
      if (read.method)
        return refuse("--device and --browser exclude each other");
      read.method = arg == "--device" ? SignInMethod::DeviceCode : SignInMethod::Browser;
    } else if (arg == "--json") {
      read.json = true;
    } else if (!arg.starts_with("-") && read.rule.empty()) {
      read.rule = arg;
    } else {
      return refuse("unexpected argument \"" + std::string(arg) + "\"");
    }
  }
  // Only status may leave out the rule, and it then covers every rule. The check also runs for
  // unknown actions, so "oauth foo" is refused here with "name the rule" before the action is ever
  // looked at.
  if (read.action != "status" && read.rule.empty())
    return refuse("name the rule: brevora oauth " + std::string(read.action) + " RULE");
  return true;
}

// A zero or negative moment counts as unset and gives empty text, which PrintState uses to leave
// out the last sign-in. Otherwise the time is shown in local time; its 19 characters fit the
// 32-byte buffer.
std::string TimeText(std::time_t moment) {
  if (moment <= 0)
    return "";
  std::tm local{};
  localtime_r(&moment, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// The state of one direction of a rule, as status shows it.
nlohmann::ordered_json DirectionState(const TInstance& rule, MailDirection direction) {
  nlohmann::ordered_json state = {{"direction", DirectionWord(direction)}};
  // A password log-in gets only the direction and method keys, so PrintState prints one line for
  // it.
  if (!UsesOAuth(rule, direction)) {
    state["method"] = "password";
    return state;
  }
  state["method"] = "oauth2";
  const RuleOAuth oauth = RuleOAuthSettings(rule, direction);
  // When the settings cannot work, signInNeeded stays false: signing in would not help until the
  // problem is solved.
  if (!oauth.ok) {
    state["problem"] = oauth.problem;
    state["signInNeeded"] = false;
    return state;
  }
  state["provider"] = ProviderWord(oauth.settings.provider);
  state["grant"] = GrantWord(oauth.settings.grant);
  // Only the refresh-token grant depends on a stored refresh token, so only it can need a sign-in.
  const bool refreshGrant = oauth.settings.grant == OAuthGrant::RefreshToken;
  std::optional<CachedTokens> tokens;
  // A token file that fails to load becomes a problem entry instead of ending status. With no
  // tokens loaded, a refresh grant then reports that a sign-in is needed.
  try {
    tokens = LoadCachedTokens(RuleTokenFile(rule, direction));
  } catch (const std::exception& error) {
    state["problem"] = error.what();
  }
  if (tokens) {
    state["tokenExpires"] = TimeText(tokens->expiresAt);
    state["tokenValid"] = tokens->expiresAt > std::time(nullptr);
    state["lastRefresh"] = TimeText(tokens->obtainedAt);
    state["lastSignIn"] = TimeText(tokens->signedInAt);
  }
  // For example, a refresh grant whose tokens loaded but hold an empty refresh token gives true.
  state["signInNeeded"] = refreshGrant && (!tokens || tokens->refreshToken.empty());
  return state;
}

nlohmann::ordered_json RuleState(const TInstance& rule) {
  nlohmann::ordered_json directions = nlohmann::ordered_json::array();
  for (const MailDirection direction : kDirections)
    directions.push_back(DirectionState(rule, direction));
  // The combo name stored under "rule" is also what PrintState puts in its login hint.
  return {{"rule", rule.GetInstanceComboName()}, {"directions", directions}};
}

// Most keys exist on only some paths through DirectionState, hence each contains test. tokenValid
// is read unchecked because it is always set together with tokenExpires.
void PrintState(const nlohmann::ordered_json& rule, std::ostream& out) {
  out << rule["rule"].get<std::string>() << "\n";
  for (const auto& state : rule["directions"]) {
    out << "  " << state["direction"].get<std::string>() << ": "
        << state["method"].get<std::string>();
    if (state.contains("provider"))
      out << ", provider " << state["provider"].get<std::string>() << ", grant "
          << state["grant"].get<std::string>();
    out << "\n";
    if (state.contains("tokenExpires"))
      out << "    access token expires " << state["tokenExpires"].get<std::string>()
          << (state["tokenValid"].get<bool>() ? "" : " (expired)") << "\n";
    if (state.contains("lastRefresh"))
      out << "    last refresh " << state["lastRefresh"].get<std::string>() << "\n";
    if (state.contains("lastSignIn") && !state["lastSignIn"].get<std::string>().empty())
      out << "    last sign-in " << state["lastSignIn"].get<std::string>() << "\n";
    if (state.contains("problem"))
      out << "    problem: " << state["problem"].get<std::string>() << "\n";
    // value() with a default of false, because a password log-in has no signInNeeded key. The
    // direction word becomes the flag of the suggested command.
    if (state.value("signInNeeded", false))
      out << "    sign-in needed: brevora oauth login \"" << rule["rule"].get<std::string>()
          << "\" --" << state["direction"].get<std::string>() << "\n";
  }
}

int Status(ProcessObjects& process, const OAuthArguments& read, std::ostream& out,
           std::ostream& err) {
  // Every state is gathered before anything is printed, so the JSON output is one document. A
  // named rule that cannot be found ends with 66 and prints nothing to out.
  nlohmann::ordered_json rules = nlohmann::ordered_json::array();
  if (!read.rule.empty()) {
    const TInstance* rule = ChooseRule(process, read.rule, "oauth status", err);
    if (!rule)
      return EX_NOINPUT;
    rules.push_back(RuleState(*rule));
  } else {
    const TInstances& all = process.Instances();
    for (int i = 0; i < all.Count(); ++i)
      rules.push_back(RuleState(all.GetItem(i)));
  }
  if (read.json) {
    // ordered_json keeps insertion order, so keys come out in the order DirectionState set them,
    // indented by two spaces.
    out << nlohmann::ordered_json{{"rules", rules}}.dump(2) << "\n";
    return EX_OK;
  }
  for (const auto& rule : rules)
    PrintState(rule, out);
  return EX_OK;
}

// Prints the code and the address, or the address to open, as the sign-in
// gives them.
class TerminalSignIn : public SignInObserver {
 public:
  explicit TerminalSignIn(std::ostream& out) : fOut(out) {}
  void ShowDeviceCode(const std::string& address, const std::string& userCode) override {
    // Flushed so that the code is on screen before the sign-in starts waiting.
    fOut << "To sign in, open " << address << "\nand enter the code " << userCode
         << "\nWaiting for the sign-in (Ctrl+C gives up)...\n"
         << std::flush;
  }
  void OpenAddress(const std::string& address) override {
    fOut << "To sign in, open this address in a browser on this machine:\n"
         << address << "\nWaiting for the sign-in (Ctrl+C gives up)...\n"
         << std::flush;
  }

 private:
  // A reference: the stream must outlive the observer, which holds because Login keeps both alive
  // for the whole RunSignIn call.
  std::ostream& fOut;
};

// The direction the command works on when none was named: the one that logs
// in with OAuth 2.0; nullopt (with the error on err) when none or both do.
std::optional<MailDirection> ChosenDirection(const TInstance& rule, const OAuthArguments& read,
                                             std::ostream& err) {
  // A direction named on the command line is returned without checking that it uses OAuth 2.0.
  if (read.direction)
    return read.direction;
  const bool incoming = UsesOAuth(rule, MailDirection::Incoming);
  const bool outgoing = UsesOAuth(rule, MailDirection::Outgoing);
  // Exactly one direction using OAuth 2.0 settles the choice. Both or neither is an error, and
  // each gets its own text.
  if (incoming != outgoing)
    return incoming ? MailDirection::Incoming : MailDirection::Outgoing;
  const std::string text =
      incoming ? "both log-ins of the rule \"" + rule.GetInstanceComboName() +
                     "\" use OAuth 2.0; say --incoming or --outgoing"
               : "neither log-in of the rule \"" + rule.GetInstanceComboName() +
                     "\" uses OAuth 2.0 (IncEMailAuthentication and SMTPAuthentication are "
                     "not \"oauth2\")";
  applog::Error("The command \"oauth " + std::string(read.action) + "\": " + text);
  err << "brevora oauth " << read.action << ": " << text << "\n";
  return std::nullopt;
}

int Login(ProcessObjects& process, const OAuthArguments& read, std::ostream& out,
          std::ostream& err) {
  const TInstance* rule = ChooseRule(process, read.rule, "oauth login", err);
  if (!rule)
    return EX_NOINPUT;
  const std::optional<MailDirection> direction = ChosenDirection(*rule, read, err);
  // Here incoming can be true only when both directions use OAuth 2.0. So "both" gives 64, because
  // the operator must choose, and "neither" gives 78.
  if (!direction)
    return UsesOAuth(*rule, MailDirection::Incoming) ? EX_USAGE : EX_CONFIG;
  TerminalSignIn terminal(out);
  const SignInOutcome outcome = RunSignIn(PrepareSignIn(*rule, *direction, read.method), terminal);
  if (!outcome.ok) {
    err << "brevora oauth login: " << outcome.problem << "\n";
    // The outcome's configuration flag separates settings that cannot work (78) from a sign-in
    // that did not complete (69).
    return outcome.configuration ? EX_CONFIG : EX_UNAVAILABLE;
  }
  out << "Signed in: the " << DirectionWord(*direction) << " log-in of the rule \""
      << rule->GetInstanceComboName() << "\" has its tokens.\n";
  // A successful outcome may still carry a problem text, which is shown as a warning while the
  // exit code stays 0.
  if (!outcome.problem.empty())
    err << "brevora oauth login: warning: " << outcome.problem << "\n";
  return EX_OK;
}

int Logout(ProcessObjects& process, const OAuthArguments& read, std::ostream& out,
           std::ostream& err) {
  const TInstance* rule = ChooseRule(process, read.rule, "oauth logout", err);
  if (!rule)
    return EX_NOINPUT;
  int exitCode = EX_OK;
  bool forgotAny = false;
  for (const MailDirection direction : kDirections) {
    // Without a direction flag, both directions are cleared, whether or not they use OAuth 2.0.
    if (read.direction && direction != *read.direction)
      continue;
    const std::string file = RuleTokenFile(*rule, direction);
    // The file's existence is checked before the removal, so that only tokens that really existed
    // are reported as forgotten.
    const bool had = std::ifstream(file).good();
    if (!ForgetCachedTokens(file)) {
      const std::string text = "the tokens in " + file + " could not be removed";
      applog::Error("The command \"oauth logout\": " + text);
      err << "brevora oauth logout: " << text << "\n";
      exitCode = EX_CANTCREAT;
      // A failure in one direction does not stop the other, and exit code 73 is kept for the end.
      continue;
    }
    if (had) {
      applog::Info("The command \"oauth logout\" forgot the tokens of the " +
                   std::string(DirectionWord(direction)) + " log-in of the rule \"" +
                   rule->GetInstanceComboName() + "\".");
      out << "Forgot the tokens of the " << DirectionWord(direction) << " log-in.\n";
      forgotAny = true;
    }
  }
  // Printed only when nothing failed and neither token file existed.
  if (!forgotAny && exitCode == EX_OK)
    out << "No tokens were kept for this log-in.\n";
  return exitCode;
}

}  // namespace

int RunOAuthCommand(ProcessObjects& process, const std::vector<std::string_view>& args,
                    std::ostream& out, std::ostream& err) {
  // Help is given only when it is the only word. "login --help" reaches ReadArguments and is
  // refused as an unexpected argument.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    out << kUsage;
    return EX_OK;
  }
  OAuthArguments read;
  if (!ReadArguments(args, read, err))
    return EX_USAGE;
  if (read.action == "status")
    return Status(process, read, out, err);
  if (read.action == "login")
    return Login(process, read, out, err);
  if (read.action == "logout")
    return Logout(process, read, out, err);
  // Reached only with a rule named, since ReadArguments already refused an unknown action without
  // one.
  err << "brevora oauth: unknown action \"" << read.action << "\"\n" << kUsage;
  return EX_USAGE;
}

std::string_view OAuthCommandUsage() {
  return kUsage;
}

}  // namespace brevora
