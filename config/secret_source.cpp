/*
 * Turns a rule's secret field into the secret to use. A companion field, named by adding "From",
 * may say where the secret comes from. "command: …" runs a program and takes the first line it
 * writes. "file: /PATH" reads a file. "credential: NAME" reads NAME in the folder given by
 * CREDENTIALS_DIRECTORY. ParseSecretSource checks that text, ResolveSecret fetches the value, and
 * RuleSecret looks both fields up by name in a rule. SecretStateText describes the source without
 * fetching it. Each failure comes back as problem text that names the From field.
 */
#include "config/secret_source.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "config/instance.h"
#include "config/rule_fields.h"
#include "foundation/text_utils.h"

// Handed to the spawned command, so it runs with this process's environment.
extern char** environ;

namespace brevora {
namespace {

// A secret is a line or a key, never more.
constexpr size_t kMostSecretBytes = 64 * 1024;

ResolvedSecret Failed(std::string problem) {
  ResolvedSecret result;
  result.problem = std::move(problem);
  return result;
}

ResolvedSecret Found(std::string value) {
  ResolvedSecret result;
  result.ok = true;
  result.value = std::move(value);
  return result;
}

// Keeps the text up to the first newline and drops a trailing carriage return, so "abc\r\nxyz"
// gives "abc". Text without a newline is kept whole.
std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r')
    line.pop_back();
  return line;
}

// The words of a command, split as a shell would but run without one; a
// command that needs the shell (a pipe, a redirection, a variable) gets
// "/bin/sh -c".
std::vector<std::string> CommandWords(const std::string& command, std::string& problem) {
  // Any of these characters sends the whole command through the shell. Otherwise glib splits it
  // with shell quoting, so "pass show mail" runs as three words without a shell.
  if (command.find_first_of("|&;<>()$`*?[~\n") != std::string::npos)
    return {"/bin/sh", "-c", command};
  gchar** argv = nullptr;
  GError* error = nullptr;
  // A parse failure, such as an unbalanced quote, gives glib's message as the problem.
  if (!g_shell_parse_argv(command.c_str(), nullptr, &argv, &error)) {
    problem = error ? error->message : "it can not be split into words";
    g_clear_error(&error);
    return {};
  }
  std::vector<std::string> words;
  for (gchar** word = argv; *word; ++word)
    words.emplace_back(*word);
  g_strfreev(argv);
  return words;
}

// Runs the command and collects its standard output (at most
// kMostSecretBytes); standard error goes where ours goes.
ResolvedSecret RunSecretCommand(const std::string& what, const std::string& command) {
  std::string problem;
  const std::vector<std::string> words = CommandWords(command, problem);
  if (words.empty())
    return Failed("the command of " + what +
                  " can not be read: " + (problem.empty() ? "it is empty" : problem));
  // O_CLOEXEC keeps both pipe ends out of the child after exec. Only the copy made onto descriptor
  // 1 survives, because dup2 clears the flag on the copy.
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0)
    return Failed("the command of " + what + " can not be started: " + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads from /dev/null, so a command that asks for input gets end of file instead of
  // waiting.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  std::vector<char*> argv;
  for (const std::string& word : words)
    argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must be closed here. Otherwise read would never see end of
  // file and every command would run into the deadline.
  close(pipeEnds[1]);
  if (spawned != 0) {
    close(pipeEnds[0]);
    return Failed("the command of " + what + " (\"" + words[0] +
                  "\") can not be started: " + std::strerror(spawned));
  }

  std::string output;
  bool timedOut = false;
  // One deadline covers all the reads together, not each read on its own.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(kSecretCommandSeconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd waiting{pipeEnds[0], POLLIN, 0};
    const int ready = poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR)
      continue;
    // A poll error other than an interruption ends the reading as if the output had ended, without
    // counting as a timeout.
    if (ready <= 0) {
      timedOut = ready == 0;
      break;
    }
    char buffer[4096];
    const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    // Output past the cap is read and thrown away, so a talkative child does not block on a full
    // pipe. Since reads come in 4096-byte chunks, the kept output can exceed the cap by up to 4095
    // bytes.
    if (output.size() < kMostSecretBytes)
      output.append(buffer, static_cast<size_t>(got));
  }
  close(pipeEnds[0]);
  // The child is killed before waitpid so the wait cannot hang. It is reaped in either case.
  if (timedOut)
    kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut)
    return Failed("the command of " + what + " gave no answer within " +
                  std::to_string(kSecretCommandSeconds) + " s and was stopped");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return Failed("the command of " + what + " failed (" +
                  (WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                     : "signal " + std::to_string(WTERMSIG(status))) +
                  ")");
  // Only the first line counts. "s3cret\nmore" gives "s3cret", and an empty first line fails even
  // when later lines hold text.
  const std::string line = FirstLine(output);
  if (line.empty())
    return Failed("the command of " + what + " wrote no secret (its first line is empty)");
  return Found(line);
}

ResolvedSecret ReadSecretFile(const std::string& what, const std::string& path, bool wholeFile) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return Failed("the file of " + what + " (\"" + path +
                  "\") can not be read: " + std::strerror(errno));
  // One byte more than the cap is read, so a file of exactly the cap can be told apart from a
  // larger one.
  std::string text(kMostSecretBytes + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(file.gcount()));
  if (text.size() > kMostSecretBytes)
    return Failed("the file of " + what + " (\"" + path + "\") is larger than a secret can be");
  // Private keys span several lines, so they are taken whole. Other secrets take the first line.
  // The value itself is not trimmed; only the emptiness check trims.
  const std::string value = wholeFile ? text : FirstLine(text);
  if (TrimControlAndBlank(value).empty())
    return Failed("the file of " + what + " (\"" + path + "\") holds no secret");
  return Found(value);
}

}  // namespace

ParsedSecretSource ParseSecretSource(std::string_view from) {
  ParsedSecretSource parsed;
  const std::string text = TrimControlAndBlank(from);
  if (text.empty())
    return parsed;
  // The text is split at the first colon only, so the rest may contain colons, as in "command:
  // tool a:b".
  const size_t colon = text.find(':');
  const std::string word = LowerAscii(TrimControlAndBlank(text.substr(0, colon)));
  const std::string rest =
      colon == std::string::npos ? "" : TrimControlAndBlank(text.substr(colon + 1));
  // The word is trimmed and compared in lower case, so "File : /run/x" is read as a file.
  if (word == "command")
    parsed.source.form = SecretForm::Command;
  else if (word == "file")
    parsed.source.form = SecretForm::File;
  else if (word == "credential")
    parsed.source.form = SecretForm::Credential;
  else {
    parsed.problem =
        "\"" + text + "\" is none of \"command: …\", \"file: /PATH\", \"credential: NAME\"";
    return parsed;
  }
  parsed.source.text = rest;
  // A credential name must stay inside the credentials folder: no slash, and neither "." nor "..".
  if (rest.empty() || colon == std::string::npos)
    parsed.problem = "\"" + text + "\" names no " + word;
  else if (parsed.source.form == SecretForm::Credential &&
           (rest.find('/') != std::string::npos || rest == "." || rest == ".."))
    parsed.problem = "the credential name \"" + rest + "\" is not a plain file name";
  else if (parsed.source.form == SecretForm::File && rest.front() != '/')
    parsed.problem = "the file \"" + rest + "\" is not an absolute path";
  return parsed;
}

std::string_view SecretFormWord(SecretForm form) {
  switch (form) {
    case SecretForm::Plain:
      return "value";
    case SecretForm::Command:
      return "command";
    case SecretForm::File:
      return "file";
    case SecretForm::Credential:
      return "credential";
  }
  // Reached only for a form value outside the four named cases.
  return "value";
}

// Example: "SMTPOAuthPrivateKey" becomes "SMTPOAuthPrivateKeyFrom".
std::string SecretSourceField(std::string_view field) {
  return std::string(field) + "From";
}

ResolvedSecret ResolveSecret(std::string_view field, const std::string& plain,
                             std::string_view from, bool wholeFile) {
  const std::string what = SecretSourceField(field);
  const ParsedSecretSource parsed = ParseSecretSource(from);
  if (!parsed.problem.empty())
    return Failed(what + ": " + parsed.problem);
  const SecretSource& source = parsed.source;
  switch (source.form) {
    case SecretForm::Plain:
      return Found(plain);
    case SecretForm::Command:
      return RunSecretCommand(what, source.text);
    case SecretForm::File:
      return ReadSecretFile(what, source.text, wholeFile);
    case SecretForm::Credential: {
      // An empty CREDENTIALS_DIRECTORY is treated as unset.
      const char* folder = std::getenv("CREDENTIALS_DIRECTORY");
      if (!folder || !*folder)
        return Failed(what + ": the credential \"" + source.text +
                      "\" needs CREDENTIALS_DIRECTORY, which is not set (the relay's systemd "
                      "unit sets it with LoadCredential= or LoadCredentialEncrypted=)");
      return ReadSecretFile(what, std::string(folder) + "/" + source.text, wholeFile);
    }
  }
  return Found(plain);
}

// Answers empty text when the From field is not in the field table, is not text, or is blank. It
// never runs the command or reads the file.
std::string SecretStateText(const TInstance& rule, std::string_view field) {
  const std::string fromField = SecretSourceField(field);
  const RuleField* row = FindRuleField(fromField);
  const RuleFieldValue from = row ? FieldValue(rule, *row) : RuleFieldValue{};
  const auto* text = std::get_if<std::string>(&from);
  if (!text || TrimControlAndBlank(*text).empty())
    return {};
  const ParsedSecretSource parsed = ParseSecretSource(*text);
  if (!parsed.problem.empty())
    return "from " + fromField + ", which can not be used: " + parsed.problem;
  return "from " + std::string(SecretFormWord(parsed.source.form)) + " (" + fromField + ")";
}

ResolvedSecret RuleSecret(const TInstance& rule, std::string_view field) {
  const RuleField* row = FindRuleField(field);
  // An unknown secret field is a failure, but a missing From row only leaves the source text
  // empty.
  if (!row)
    return Failed("there is no field " + std::string(field));
  const RuleField* fromRow = FindRuleField(SecretSourceField(field));
  const RuleFieldValue plain = FieldValue(rule, *row);
  const RuleFieldValue from = fromRow ? FieldValue(rule, *fromRow) : RuleFieldValue{};
  const auto* plainText = std::get_if<std::string>(&plain);
  const auto* fromText = std::get_if<std::string>(&from);
  // Only fields ending in "PrivateKey", such as "IncEMailOAuthPrivateKey", are read as whole
  // files.
  const bool key = field.ends_with("PrivateKey");
  return ResolveSecret(field, plainText ? *plainText : std::string(),
                       fromText ? *fromText : std::string_view(), key);
}

}  // namespace brevora
