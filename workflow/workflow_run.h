#pragma once
// One run of the activation workflow for one rule: the rule's mailbox is
// emptied one mail at a time. A mail that holds an activation request goes to
// the activation service, and the response matching the service's code is
// mailed to the requester in the requester's language (forwarded and reported
// to the supervisor as the rule says); any other mail is counted and dropped
// or forwarded. The run ends when a read finds no mail or fails.
//
// Every step is written to the log (at debug level, after the log prefix,
// which is the rule name while the run lasts) and added to the operator's
// output list; three optional lamps show the mailbox reading, the outcome of
// the last mail and whether the last response went out.
//
// A read mail is kept in the rule's spool (workflow/spool.h) before the
// mailbox lets it go (POP3 deletes it, IMAP marks it seen); its entry follows
// it through the service's answer and the response, and every run first
// finishes the entries earlier runs left open. A response that cannot be sent
// waits there for a later run, or goes to the quarantine with a notice to the
// supervisor. One run per rule at a time: a run takes the rule's lock, and
// waits a while for a run that holds it. A mailbox
// that hands out the same mail again (it neither deletes nor marks read) ends
// the run with an error instead of answering that mail over and over.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/run_output.h"

namespace brevora {

class TInstance;
class TInstances;
class TSupervisorStatistics;
class UiEventPump;

// What a run did, for callers that want more than the output list.
struct WorkflowRunResult {
  bool ruleFound = true;      // false: no rule of that name; nothing was run
  int readAttempts = 0;       // reads of the mailbox
  int mailsRead = 0;          // reads that gave a mail
  int lastReadResult = 0;     // the last read's result; below 0 when it failed
  bool mailRepeated = false;  // the mailbox gave a mail of this run again
  int requests = 0;           // mails that were activation requests
  int otherMails = 0;         // mails that were not
  int answerState = 1;        // 1 none attempted, 0 the last went out, -1 it failed
  int responsesSent = 0;
  int responsesFailed = 0;
  int forwardsSent = 0;
  int forwardsFailed = 0;
  bool locked = false;         // another run of the rule held its lock; nothing was run
  bool spoolFailed = false;    // the spool could not be written (see the log)
  int resumed = 0;             // entries of earlier runs finished in this run
  int deferred = 0;            // responses kept in the spool for a later try
  int waiting = 0;             // entries of earlier runs not yet due again
  int quarantined = 0;         // entries moved to the quarantine in this run
  int quarantineNotices = 0;   // of those, the ones the supervisor was sent a notice of
  bool stopped = false;        // a stop was asked for; the run ended after the mail in hand
  int serviceUnreachable = 0;  // service calls that failed (code 3001)
  int damagedRequests = 0;     // requests kept unanswered in the quarantine (damaged fields)
  int smtpUnreachable = 0;     // responses that found no SMTP server to take them
  // The rule field whose value no run can use (a port out of range); nothing
  // was run. Empty when none.
  std::string refusedField;
  // An OAuth 2.0 log-in needs a new sign-in (the provider refused the
  // refresh token); the run ended there. One message per log-in, naming the
  // command that signs in again.
  std::vector<std::string> signInsNeeded;
  // The causes of the failures, one line each, for an operator who has no
  // log to look into.
  std::vector<std::string> causes;

  // The run read the mailbox until it was empty (whatever became of the
  // single mails).
  bool Completed() const {
    return ruleFound && refusedField.empty() && !locked && lastReadResult >= 0 && !mailRepeated &&
           signInsNeeded.empty();
  }
  // Completed, every service call was answered, and every response and
  // forward went out.
  bool Succeeded() const {
    return Completed() && serviceUnreachable == 0 && responsesFailed == 0 && forwardsFailed == 0;
  }
};

// Runs the workflow once for the rule with the selector name sInstanceName,
// which becomes the active rule of rules. The output list is cleared first;
// output and the lamps may be null. statistics counts the run's events; pump
// keeps the caller's events flowing while the activation service is called
// (may be null). Errors that escape reach the caller; the log prefix is
// cleared in any case.
WorkflowRunResult ProcessInstanceAction(TInstances& rules, TSupervisorStatistics& statistics,
                                        std::string_view sInstanceName, OutputLines* output,
                                        StatusLamp* mailboxLamp, StatusLamp* serviceLamp,
                                        StatusLamp* answerLamp, UiEventPump* pump = nullptr);

// The same for that very rule of rules (two rules may share a selector
// name); a rule that is no longer in the list runs nothing, as an unknown
// name does.
WorkflowRunResult ProcessInstanceAction(TInstances& rules, TSupervisorStatistics& statistics,
                                        const TInstance& rule, OutputLines* output,
                                        StatusLamp* mailboxLamp, StatusLamp* serviceLamp,
                                        StatusLamp* answerLamp, UiEventPump* pump = nullptr);

}  // namespace brevora
