/*
 * Checks how a rule's OAuth fields for one mail direction become sign-in settings. UsesOAuth
 * decides from the authentication field. RuleOAuthSettings fills the endpoints from a provider
 * preset, lets the rule's own values override them, and names any faulty field in its problem
 * text. The token file and the sign-in command are built from the rule's names.
 */
#include "workflow/rule_oauth.h"

#include <gtest/gtest.h>

#include <string>

#include "config/instance.h"
#include "workflow/mail_login.h"

namespace brevora {
namespace {

TEST(RuleOAuth, PresetsFillTheEndpointsAndTheRuleOverridesEachOne) {
  TInstance rule;
  rule.InstanceName = "Main";
  // Spaces and capitals around the method name still count as OAuth2, as the next line expects.
  rule.SMTPAuthentication = " OAuth2 ";
  rule.SMTPOAuthProvider = "microsoft";
  rule.SMTPOAuthTenant = "contoso.example";
  rule.SMTPOAuthClientId = "client-1";
  rule.SMTPOAuthScope = "own-scope";
  EXPECT_TRUE(UsesOAuth(rule, MailDirection::Outgoing));
  // Only the outgoing fields are set, so the incoming direction does not use OAuth.
  EXPECT_FALSE(UsesOAuth(rule, MailDirection::Incoming));

  const RuleOAuth oauth = RuleOAuthSettings(rule, MailDirection::Outgoing);
  ASSERT_TRUE(oauth.ok) << oauth.problem;
  // When no grant is given, the refresh-token grant is chosen.
  EXPECT_EQ(oauth.settings.grant, OAuthGrant::RefreshToken);
  // The tenant is put into the preset's token URL.
  EXPECT_NE(oauth.settings.endpoints.tokenUrl.find("contoso.example"), std::string::npos);
  EXPECT_EQ(oauth.settings.endpoints.scope, "own-scope");
  EXPECT_NE(RuleTokenFile(rule, MailDirection::Outgoing).find("Main-outgoing.json"),
            std::string::npos);
  // The same rule name under another manager keeps its own tokens.
  TInstance other;
  other.InstanceName = "Main";
  other.SetInstanceMgr(3, "Shop");
  EXPECT_NE(RuleTokenFile(other, MailDirection::Outgoing),
            RuleTokenFile(rule, MailDirection::Outgoing));
}

TEST(RuleOAuth, MistakesNameTheField) {
  const struct {
    void (*set)(TInstance&);
    const char* named;
  } cases[] = {
      {[](TInstance& r) { r.IncEMailOAuthProvider = "yahoo"; }, "IncEMailOAuthProvider"},
      {[](TInstance& r) { r.IncEMailOAuthGrant = "password"; }, "IncEMailOAuthGrant"},
      {[](TInstance& r) { r.IncEMailOAuthClientId = ""; }, "IncEMailOAuthClientId"},
      {[](TInstance& r) { r.IncEMailOAuthTokenUrl = ""; }, "IncEMailOAuthTokenUrl"},
  };
  for (const auto& c : cases) {
    TInstance rule;
    // Each row starts from a valid incoming rule whose provider is outside the presets, so the
    // client id and token URL must come from the rule. The row then spoils one field, and the
    // problem text must name that field.
    rule.IncEMailAuthentication = "oauth2";
    rule.IncEMailOAuthProvider = "other";
    rule.IncEMailOAuthClientId = "client";
    rule.IncEMailOAuthTokenUrl = "https://login.example/token";
    c.set(rule);
    const RuleOAuth oauth = RuleOAuthSettings(rule, MailDirection::Incoming);
    EXPECT_FALSE(oauth.ok) << c.named;
    EXPECT_NE(oauth.problem.find(c.named), std::string::npos) << oauth.problem;
  }
}

// The command the operator is told to run can be pasted into a shell as it
// stands, whatever the rule's selector name holds.
TEST(RuleOAuth, TheSignInCommandQuotesTheSelectorNameForAShell) {
  const struct {
    const char* name;
    const char* command;
  } cases[] = {
      {"Relay", "brevora oauth login Relay --incoming"},
      {"Shop-->Main (3)", "brevora oauth login 'Shop-->Main (3)' --incoming"},
      {"It's $HOME", "brevora oauth login 'It'\\''s $HOME' --incoming"},
  };
  // Names made of plain characters stay bare, and any other name goes in single quotes. An inner
  // quote is written as '\'' so the quoting closes, adds an escaped quote and reopens, and $HOME
  // stays literal.
  for (const auto& c : cases)
    EXPECT_EQ(SignInCommand(c.name, MailDirection::Incoming), c.command);
}

}  // namespace
}  // namespace brevora
