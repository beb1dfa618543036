// The spool side of a run: the entries earlier runs left open are finished
// first, and every fetched mail is kept before the mailbox lets it go.

#include "workflow/rule_run.h"

#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "config/instance.h"
#include "logging/app_log.h"
#include "workflow/outgoing_mail.h"
#include "workflow/spool.h"

namespace brevora {

void WorkflowRun::FinishOpenEntries() {
  std::vector<std::string> unreadable;
  std::vector<SpoolEntry> entries = fSpool.List(SpoolPlace::Open, &unreadable);
  for (const std::string& file : unreadable)
    SetAsideDamagedFile(file);
  const int64_t now = NowSeconds();
  int waiting = 0;
  for (SpoolEntry& entry : entries) {
    if (StopWanted())
      break;
    if (!entry.confirmed) {
      fUnconfirmed.push_back(std::move(entry));
      continue;
    }
    if (entry.nextTryAt > now) {
      ++waiting;
      continue;
    }
    ResumeEntry(entry);
  }
  if (waiting > 0)
    Report(std::to_string(waiting) + " answer(s) wait in the spool for their next try");
  fResult.waiting = waiting;
}

// A file in the spool that is no entry is never taken for a mail: a
// regular file goes to the quarantine as it is, anything else (a folder, a
// link) is left where it is; the supervisor hears of it either way.
void WorkflowRun::SetAsideDamagedFile(const std::string& file) {
  const std::string damage = fSpool.DamageOf(file);
  if (damage.empty())
    return;  // it reads now: the next run takes it
  std::string moved;
  std::string error;
  std::string text;
  std::error_code ignored;
  const bool regular =
      std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ignored));
  if (regular && fSpool.QuarantineDamaged(file, moved, error)) {
    ++fResult.quarantined;
    text = "The spool file " + file + " is damaged (" + damage +
           "); it is kept in the quarantine as " + moved;
  } else {
    if (regular)
      fResult.spoolFailed = true;
    text = "The spool file " + file + " is damaged (" + damage + "); it is skipped" +
           (error.empty() ? std::string() : " (" + error + ")");
  }
  ReportError("Error: " + text);
  fResult.causes.push_back(text);
  SendSupervisorMail(Rule(), "Brevora reports a damaged spool file",
                     text +
                         ".\r\nThe mail it held, if any, was not answered by this run; "
                         "please look at the file.");
}

void WorkflowRun::ResumeEntry(SpoolEntry& entry) {
  ++fResult.resumed;
  TRequestMail mail(Rule());
  mail.msg.Parse(entry.raw);
  const AboutMailScope about(fOutput, mail.msg);
  Report("An E-Mail of an earlier run is taken from the spool (step: " +
         std::string(SpoolStepName(entry.step)) + ", from " + entry.sender + ")");
  HandleEntry(mail, entry, Rule().GetIncEMailInfoString());
  for (StatusLamp* lamp : {fMailboxLamp, fServiceLamp, fAnswerLamp})
    Light(lamp);
}

void WorkflowRun::FinishUnconfirmedEntries() {
  for (SpoolEntry& entry : fUnconfirmed) {
    std::string error;
    if (!fSpool.Confirm(entry, error)) {
      ReportError("Error: " + error);
      continue;
    }
    ResumeEntry(entry);
  }
  fUnconfirmed.clear();
}

bool WorkflowRun::KeepFetchedMail(TRequestMail& mail, SpoolEntry& entry) {
  // A mail the mailbox hands out again after an earlier read could not see
  // it let go (a run ended in between, a QUIT failed) goes on with the entry
  // of that read, from its step: the service is not asked for keys again.
  const std::string& raw = mail.msg.Raw();
  for (auto it = fUnconfirmed.begin(); it != fUnconfirmed.end(); ++it) {
    if (SameMail(*it, raw)) {
      entry = std::move(*it);
      fUnconfirmed.erase(it);
      applog::Debug(fName + ": The E-Mail is the one of the spool entry " + entry.name +
                    " (step: " + std::string(SpoolStepName(entry.step)) +
                    "); it goes on from there");
      return true;
    }
  }
  entry = SpoolEntry{};
  entry.sender = mail.msg.Header("From");
  entry.readAt = NowSeconds();
  entry.raw = raw;
  std::string error;
  // Until the server lets go of the mail (POP3 at QUIT, IMAP once it is
  // marked seen) the entry says the mail may still be there.
  if (fSpool.Add(entry, true, error))
    return true;
  fResult.spoolFailed = true;
  ReportError("Error: the read E-Mail can not be kept in the spool, so it is left on the server: " +
              error);
  return false;
}

}  // namespace brevora
