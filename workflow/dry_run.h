#pragma once
// The dry run of a rule: what a workflow run would do with each mail now in
// the rule's mailbox, without doing any of it. The mailbox is looked into
// without a change (workflow/mailbox_preview.h); every mail is taken apart
// with the run's limits and told apart with the run's own decision
// (workflow/mail_kind.h). No service is called, no mail is sent, no spool
// entry and no count is written.

#include <string>
#include <vector>

#include "workflow/mailbox_preview.h"
#include "workflow/run_output.h"

namespace brevora {

class TInstance;

// What the run would do with one mail.
struct MailForecast {
  MailName mail;
  // "answer", "forward", "ignore", "quarantine", or "unknown" for a mail the
  // look could not take whole.
  std::string action;
  // The whole of it in words, as the dry run prints it.
  std::string text;
  // For a request: the response language ("English (20000)"), the project
  // and module sent to the service, whom the answer goes to, and the
  // service asked.
  std::string language;
  std::string project;
  std::string module;
  std::string answerTo;
  std::string service;
  // Where the mail is forwarded ("" for nowhere); for a request the forward
  // depends on the service's answer: successful and refused.
  std::string forwardTo;
  std::string forwardWhenSuccessful;
  std::string forwardWhenRefused;
};

struct DryRunResult {
  MailboxPreviewResult mailbox;
  std::vector<MailForecast> mails;
};

// Looks at the rule's mailbox and forecasts each mail. The rule's active
// response language is changed as a run would change it; nothing is saved.
DryRunResult DryRunRule(TInstance& rule);

// What the run would do with one mail of the rule.
MailForecast ForecastMail(TInstance& rule, const PreviewedMail& mail);

}  // namespace brevora
