// Secrets from a command, a file or a systemd credential instead of the rule file: what each
// form gives, and that every failure names the field and never the secret.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "config/instance.h"
#include "config/secret_source.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

using test_support::ScopedEnv;
using test_support::TempFolder;

struct SecretCase {
  const char* name;
  const char* from;  // "@" stands for the test's folder
  bool wholeFile;
  bool ok;
  const char* expected;  // the value, or a part of the problem
};

class SecretSourceTest : public ::testing::TestWithParam<SecretCase> {
 protected:
  // Members are built in declaration order, so folder exists before this initializer reads
  // folder.path(). CREDENTIALS_DIRECTORY points at the creds subfolder for as long as the fixture
  // lives.
  SecretSourceTest() : credentials("CREDENTIALS_DIRECTORY", (folder.path() / "creds").c_str()) {
    std::filesystem::create_directories(folder.path() / "creds");
    std::ofstream(folder.path() / "creds/mailbox") << "from-credential\nsecond line\n";
    // The first line ends in "\r\n", so FileFirstLine expecting "from-file" shows that the
    // carriage return is dropped along with the newline.
    std::ofstream(folder.path() / "password.txt") << "from-file\r\nsecond line\n";
    std::ofstream(folder.path() / "key.pem") << "-----BEGIN KEY-----\nAAAA\n-----END KEY-----\n";
    // A file holding only a newline has an empty first line, which FileEmpty expects to be
    // reported as "holds no secret".
    std::ofstream(folder.path() / "empty.txt") << "\n";
  }

  // Must stay declared above credentials, because the constructor's initializer uses its path.
  TempFolder folder;
  ScopedEnv credentials;
};

TEST_P(SecretSourceTest, GivesTheSecretOrSaysWhyNot) {
  std::string from = GetParam().from;
  // Only the first '@' is replaced: "file: @/key.pem" becomes "file: " plus the folder path plus
  // "/key.pem".
  if (const size_t at = from.find('@'); at != std::string::npos)
    from.replace(at, 1, folder.path().string());
  // "plain-value" is the field's own value in the rule file. An empty companion must give it back
  // unchanged, and no failure may ever repeat it.
  const ResolvedSecret secret =
      ResolveSecret("SMTPPassword", "plain-value", from, GetParam().wholeFile);
  EXPECT_EQ(secret.ok, GetParam().ok) << secret.problem;
  if (GetParam().ok) {
    EXPECT_EQ(secret.value, GetParam().expected);
    EXPECT_EQ(secret.problem, "");
  } else {
    EXPECT_EQ(secret.value, "");
    // Every problem names the companion field, which is the field's name with "From" appended.
    EXPECT_NE(secret.problem.find("SMTPPasswordFrom"), std::string::npos) << secret.problem;
    EXPECT_NE(secret.problem.find(GetParam().expected), std::string::npos) << secret.problem;
    EXPECT_EQ(secret.problem.find("plain-value"), std::string::npos);
  }
}

// Each row's name becomes the test's suffix, so names must be unique identifiers. "Command:" shows
// the form name is matched regardless of case. The pipe in CommandThatNeedsTheShell shows the
// command runs through a shell. CommandFails echoes "leaked", yet its problem is about the exit
// code.
const SecretCase kCases[] = {
    {"NoCompanionGivesThePlainValue", "", false, true, "plain-value"},
    {"CommandFirstLine", "command: printf 'from-command\\nmore\\n'", false, true, "from-command"},
    {"CommandWithQuotedWords", "Command: printf '%s-%s\\n' \"two words\" x", false, true,
     "two words-x"},
    {"CommandThatNeedsTheShell", "command: echo abc | tr a-c x-z", false, true, "xyz"},
    {"CommandFails", "command: sh -c 'echo leaked; exit 3'", false, false, "exit code 3"},
    {"CommandMissing", "command: /nonexistent/secret-tool", false, false, "can not be started"},
    {"CommandWritesNothing", "command: true", false, false, "wrote no secret"},
    {"FileFirstLine", "file: @/password.txt", false, true, "from-file"},
    {"FileWholeForAKey", "file: @/key.pem", true, true,
     "-----BEGIN KEY-----\nAAAA\n-----END KEY-----\n"},
    {"FileMissing", "file: @/missing.txt", false, false, "can not be read"},
    {"FileEmpty", "file: @/empty.txt", false, false, "holds no secret"},
    {"FileRelative", "file: password.txt", false, false, "not an absolute path"},
    {"Credential", "credential: mailbox", false, true, "from-credential"},
    {"CredentialMissing", "credential: smtp", false, false, "can not be read"},
    {"CredentialOutsideItsFolder", "credential: ../password.txt", false, false,
     "not a plain file name"},
    {"UnknownForm", "keyring: relay", false, false, "is none of"},
};

INSTANTIATE_TEST_SUITE_P(Forms, SecretSourceTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SecretCase>& row) {
                           // Uses the row's own name instead of the numeric index in the test's
                           // full name.
                           return std::string(row.param.name);
                         });

// Outside a systemd unit there is no credentials folder: the problem says where it comes from.
TEST(SecretSource, ACredentialNeedsTheUnitsFolder) {
  // Passing nullptr removes the variable for this scope, as if the process ran outside a systemd
  // unit.
  const ScopedEnv none("CREDENTIALS_DIRECTORY", nullptr);
  const ResolvedSecret secret = ResolveSecret("HostingPassword", "", "credential: hosting");
  EXPECT_FALSE(secret.ok);
  EXPECT_NE(secret.problem.find("LoadCredentialEncrypted="), std::string::npos) << secret.problem;
}

// A rule's field and its companion are found by the field's name.
TEST(SecretSource, TheRuleSecretFollowsItsCompanionField) {
  // RuleSecret looks up the field and its companion by the name it is given. A companion that is
  // set overrides the plain value.
  TInstance rule;
  rule.IncEMailPassword = "kept-in-the-file";
  EXPECT_EQ(RuleSecret(rule, "IncEMailPassword").value, "kept-in-the-file");
  rule.IncEMailPasswordFrom = "command: echo from-command";
  EXPECT_EQ(RuleSecret(rule, "IncEMailPassword").value, "from-command");
  // A private-key field still takes only the command's first line; whole-file reading applies to
  // the file form only.
  rule.SMTPOAuthPrivateKeyFrom = "command: printf 'a\\nb\\n'";
  EXPECT_EQ(RuleSecret(rule, "SMTPOAuthPrivateKey").value, "a")
      << "a command gives its first line, even for a key";
}

}  // namespace
}  // namespace brevora
