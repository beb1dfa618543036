#pragma once
// Where a secret of a rule (a password, an OAuth 2.0 client secret or
// private key) comes from, so that it need not sit in the rule file, which
// the upload sends to the hosting server. The secret field's companion
// "<field>From" (IncEMailPasswordFrom, say) holds one of:
//   empty                the secret field's own value, as always;
//   "command: PROGRAM ARGUMENT…"  the first line the command writes (run
//                        without a shell unless the text needs one, with
//                        standard input from /dev/null and a time-out);
//   "file: /PATH"        the file's first line (a PEM key: the whole file);
//   "credential: NAME"   the file NAME in $CREDENTIALS_DIRECTORY, which a
//                        systemd unit fills with LoadCredential= or
//                        LoadCredentialEncrypted=.
// A secret is resolved where it is used, never written back to the rule.

#include <string>
#include <string_view>

namespace brevora {

class TInstance;

enum class SecretForm { Plain, Command, File, Credential };

struct SecretSource {
  SecretForm form = SecretForm::Plain;
  std::string text;  // the command, the path or the credential's name
};

// The companion text taken apart; nullopt-like: problem says what is wrong
// (an unknown form word, nothing after it, a credential name with a "/").
struct ParsedSecretSource {
  SecretSource source;
  std::string problem;
};
ParsedSecretSource ParseSecretSource(std::string_view from);

// "value", "command", "file", "credential": what "rules show" says.
std::string_view SecretFormWord(SecretForm form);

struct ResolvedSecret {
  bool ok = false;
  std::string value;
  // Names the field and says what failed (never the secret).
  std::string problem;
};

// The secret of field (its element name) from its companion text, else the
// plain value. wholeFile: a file or credential gives all of its text (a PEM
// key), not its first line.
ResolvedSecret ResolveSecret(std::string_view field, const std::string& plain,
                             std::string_view from, bool wholeFile = false);

// The rule's secret field (IncEMailPassword, SMTPPassword, HostingPassword,
// IncEMailOAuthClientSecret, …) resolved by its companion field.
ResolvedSecret RuleSecret(const TInstance& rule, std::string_view field);

// The companion field's element name: field + "From".
std::string SecretSourceField(std::string_view field);

// How "rules show"/"get" say where a secret comes from: "from command
// (IncEMailPasswordFrom)"; empty when its companion field is empty.
std::string SecretStateText(const TInstance& rule, std::string_view field);

// How long a secret command may run.
inline constexpr int kSecretCommandSeconds = 10;

}  // namespace brevora
