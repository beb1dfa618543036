#pragma once
// A rule's OAuth 2.0 log-in for one direction: whether the mailbox
// (IncEMail… fields) or the SMTP server (SMTP… fields) logs in with an access
// token, the settings that get the token, and the file that keeps the tokens.

#include <string>
#include <string_view>

#include "oauth/oauth_settings.h"

namespace brevora {

class TInstance;

enum class MailDirection { Incoming, Outgoing };

// "incoming" / "outgoing": the words of the command line and the token file.
std::string_view DirectionWord(MailDirection direction);

// True when the direction's authentication field says "oauth2".
bool UsesOAuth(const TInstance& rule, MailDirection direction);

struct RuleOAuth {
  bool ok = false;
  OAuthSettings settings;
  // What is wrong with the rule's OAuth fields, naming the field.
  std::string problem;
};

// The rule's OAuth settings for the direction: the provider's preset endpoints,
// each replaced by the rule's own where it sets one (every endpoint for
// "other").
RuleOAuth RuleOAuthSettings(const TInstance& rule, MailDirection direction);

// "<data folder>/oauth/<rule>-<direction>.json" below the common data folder;
// a rule of a manager other than the default one is named with its manager.
std::string RuleTokenFile(const TInstance& rule, MailDirection direction);

}  // namespace brevora
