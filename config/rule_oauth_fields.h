#pragma once
// What is wrong with a rule's OAuth 2.0 fields for one direction, in words
// that name the field: the check lists it, and a run that would log in with
// the fields says it instead of logging in.

#include <string>

namespace brevora {

class TInstance;

// prefix: "IncEMail" (the mailbox) or "SMTP", that of the direction's fields.

// The authentication word is empty, "password" or "oauth2"; empty when it is.
std::string AuthenticationWordProblem(const TInstance& rule, const std::string& prefix);
// Whether the direction logs in with OAuth 2.0 ("oauth2").
bool AuthenticationIsOAuth(const TInstance& rule, const std::string& prefix);

// What keeps the OAuth 2.0 fields from getting a token (an unknown provider
// or grant word, no client ID, no token endpoint for "other", no key for
// "jwt-bearer"); empty when nothing does.
std::string RuleOAuthFieldsProblem(const TInstance& rule, const std::string& prefix);

}  // namespace brevora
