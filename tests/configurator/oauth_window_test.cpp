// The OAuth 2.0 controls of the Incoming and Outgoing pages: shown under the
// page's other controls, usable only when the log-in is OAuth 2.0, saved into
// the rule file's elements (and nothing written for a password log-in), and a
// sign-in that cannot start says why.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

#include "config/instance.h"
#include "support/read_file.h"
#include "support/window/window_fixture.h"

namespace brevora {
namespace {

using test_support::ReadWholeFile;

class OAuthWindowTest : public test_support::WindowFixture {
 protected:
  void PickWord(const char* list, const char* word) {
    const int index = W<QComboBox>(list)->findData(QString(word));
    ASSERT_GE(index, 0) << word;
    Pick(list, index);
  }
};

TEST_F(OAuthWindowTest, OAuthFieldsAreUsableOnlyForAnOAuthLogInAndReachTheRuleFile) {
  WriteRuleFile([](TInstance& rule) { rule.IncEMailServer = "outlook.example"; });
  Start();
  Click("ButtonEditInstance");

  const char* incomingOAuth[] = {"ComboBoxIncEMailOAuthProvider", "EditIncEMailOAuthTenant",
                                 "EditIncEMailOAuthClientId", "EditIncEMailOAuthClientSecret",
                                 "ButtonIncEMailSignIn"};
  EXPECT_EQ("Password", W<QComboBox>("ComboBoxIncEMailAuthentication")->currentText());
  for (const char* name : incomingOAuth)
    EXPECT_FALSE(Enabled(name)) << name;
  EXPECT_EQ("Password log-in.", W<QLabel>("LabelIncEMailTokenState")->text());
  // Saved untouched: a password rule's file gets none of the new elements.
  Click("ButtonSaveInstance");
  ASSERT_TRUE(errors.empty()) << errors.front();
  for (const char* word : {"Authentication", "OAuth"})
    EXPECT_EQ(std::string::npos, ReadWholeFile(RuleFile()).find(word)) << word;

  Click("ButtonEditInstance");
  PickWord("ComboBoxIncEMailAuthentication", "oauth2");
  EXPECT_EQ("OAuth 2.0", W<QComboBox>("ComboBoxIncEMailAuthentication")->currentText());
  for (const char* name : incomingOAuth)
    EXPECT_TRUE(Enabled(name)) << name;
  EXPECT_FALSE(Enabled("EditSMTPOAuthClientId")) << "the other direction keeps its password";
  PickWord("ComboBoxIncEMailOAuthProvider", "microsoft");
  TypeInto("EditIncEMailOAuthTenant", "contoso.example");
  TypeInto("EditIncEMailOAuthClientId", "client-1");
  TypeInto("EditIncEMailOAuthClientSecret", "s3cret");
  EXPECT_EQ(QLineEdit::Password, W<QLineEdit>("EditIncEMailOAuthClientSecret")->echoMode());
  PickWord("ComboBoxSMTPAuthentication", "oauth2");
  PickWord("ComboBoxSMTPOAuthProvider", "google");
  ShowPageOf(W("ComboBoxIncEMailAuthentication"));
  SavePicture("oauth-incoming-page");
  ShowPageOf(W("ComboBoxSMTPAuthentication"));
  SavePicture("oauth-outgoing-page");

  // The outgoing log-in has no client: signing in saves the rule, then says
  // which field is missing.
  Click("ButtonSMTPSignIn");
  ASSERT_EQ(1u, errors.size());
  EXPECT_NE(std::string::npos, errors[0].find("SMTPOAuthClientId is empty")) << errors[0];
  const std::string file = ReadWholeFile(RuleFile());
  for (const char* element : {"<IncEMailAuthentication>oauth2</IncEMailAuthentication>",
                              "<IncEMailOAuthProvider>microsoft</IncEMailOAuthProvider>",
                              "<IncEMailOAuthTenant>contoso.example</IncEMailOAuthTenant>",
                              "<IncEMailOAuthClientId>client-1</IncEMailOAuthClientId>",
                              "<IncEMailOAuthClientSecret>s3cret</IncEMailOAuthClientSecret>",
                              "<SMTPAuthentication>oauth2</SMTPAuthentication>",
                              "<SMTPOAuthProvider>google</SMTPOAuthProvider>"})
    EXPECT_NE(std::string::npos, file.find(element)) << element;
  EXPECT_EQ(std::string::npos, file.find("<SMTPOAuthClientId>")) << "an empty field is not written";
  EXPECT_EQ("Not ready: SMTPOAuthClientId is empty.",
            W<QLabel>("LabelSMTPTokenState")->text().toStdString());

  // Back to a password: the OAuth fields stay in the rule, unused.
  PickWord("ComboBoxIncEMailAuthentication", "password");
  for (const char* name : incomingOAuth)
    EXPECT_FALSE(Enabled(name)) << name;
}

}  // namespace
}  // namespace brevora
