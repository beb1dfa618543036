#pragma once
// A look into a rule's mailbox that changes nothing on the server: every mail
// a run would read is fetched, in the order a run would read it, and nothing
// is deleted or marked. IMAP opens INBOX read-only (EXAMINE) and fetches the
// unseen mails with BODY.PEEK[], so no \Seen flag is set; POP3 takes the
// mails with TOP (a server that serves the box over IMAP as well marks a
// mail seen on RETR) and never sends DELE. One connection serves the whole look.

#include <functional>
#include <string>

namespace brevora {

class TInstance;

struct MailboxPreviewResult {
  bool ok = false;
  int candidates = 0;  // the mails a run would read (POP3: all, IMAP: the unseen)
  int fetched = 0;     // those handed to the caller
  std::string error;   // why the look failed, for the operator (empty when ok)
};

// One mail as the look found it: its text, or why it could not be taken
// whole (then raw holds its header at most).
struct PreviewedMail {
  std::string raw;
  std::string problem;
};

// Fetches the candidate mails of the rule's mailbox one after the other and
// hands each to onMail; the mailbox is left exactly as it was. Failures are
// logged and answered in the result, never thrown.
MailboxPreviewResult PreviewMailbox(const TInstance& rule,
                                    const std::function<void(const PreviewedMail& mail)>& onMail);

}  // namespace brevora
