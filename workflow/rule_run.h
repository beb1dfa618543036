#pragma once
// WorkflowRun: one run of one rule (see workflow_run.h). Its members are in
// two files: workflow_run.cpp reads the mailbox and handles, answers and
// forwards each mail; spool_recovery.cpp finishes the entries earlier runs
// left in the spool and keeps each fetched mail there.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "service/activation_request.h"
#include "workflow/request_mail.h"
#include "workflow/rule_lock.h"
#include "workflow/run_limits.h"
#include "workflow/run_output.h"
#include "workflow/silent_service.h"
#include "workflow/spool.h"
#include "workflow/workflow_run.h"

namespace brevora {

class TActivationParams;
class TInstance;
class TInstances;
class TSupervisorStatistics;
class UiEventPump;

// The output's lines are about one mail while the object lives.
class AboutMailScope {
 public:
  AboutMailScope(OutputLines* output, const MimeMessage& msg)
      : fOutput(output), fName(MakeMailName(msg.Header("From"), msg.Subject())) {
    if (fOutput)
      fOutput->AboutMail(&fName);
  }
  ~AboutMailScope() {
    if (fOutput)
      fOutput->AboutMail(nullptr);
  }
  AboutMailScope(const AboutMailScope&) = delete;
  AboutMailScope& operator=(const AboutMailScope&) = delete;

 private:
  OutputLines* fOutput;
  const MailName fName;
};

class WorkflowRun {
 public:
  // pinned: the rule to run, found by identity; null to find it by name.
  WorkflowRun(TInstances& rules, TSupervisorStatistics& statistics, std::string_view name,
              const TInstance* pinned, OutputLines* output, StatusLamp* mailboxLamp,
              StatusLamp* serviceLamp, StatusLamp* answerLamp, UiEventPump* pump)
      : fRules(rules),
        fPinned(pinned),
        fStatistics(statistics),
        fName(name),
        fOutput(output),
        fMailboxLamp(mailboxLamp),
        fServiceLamp(serviceLamp),
        fAnswerLamp(answerLamp),
        fPump(pump),
        fSpool(name) {}

  WorkflowRunResult Run();

 private:
  static void Light(StatusLamp* lamp);
  static int64_t NowSeconds();

  // The rule the run started with, for the whole run: a window that pumps
  // events during the service call may make another rule active meanwhile.
  TInstance& Rule() { return *fRule; }

  void TellSignInsNeeded();
  // A step: a debug line after the rule name, and a line for the operator.
  void Report(std::string_view text);
  // A line for the operator only.
  void Note(std::string_view text);
  // An error line in the log and for the operator.
  void ReportError(std::string_view text);

  bool Start();
  // Whether a stop was asked for (reported once); the mail in hand is
  // finished first.
  bool StopWanted();
  // The spool and the rule's lock; false when the run cannot go on.
  bool TakeSpool();
  // Finishes the entries earlier runs left open (those that are due).
  void FinishOpenEntries();
  // Handles the entries whose mail an earlier run read but whose deletion
  // on the server it did not see, once the mailbox is known to be without
  // them.
  void FinishUnconfirmedEntries();
  // Moves a spool file that is no entry aside, with a notice.
  void SetAsideDamagedFile(const std::string& file);
  // Answers, forwards or reports an entry an earlier run left, from its step.
  void ResumeEntry(SpoolEntry& entry);
  // One read of the mailbox and the handling of its mail; false when no
  // further read follows.
  bool ReadPass();
  // Keeps a fetched mail in the spool before the server lets it go.
  bool KeepFetchedMail(TRequestMail& mail, SpoolEntry& entry);
  void ReportFailedRead(int result, const std::string& info);
  bool IsRepeatedMail(const TRequestMail& mail);
  void ReportRepeatedMail(const std::string& info);
  // Handles a kept mail from the step its entry records.
  void HandleEntry(TRequestMail& mail, SpoolEntry& entry, const std::string& info);
  void HandleRequest(TRequestMail& mail, SpoolEntry& entry, const TActivationParams& request);
  void ResumeRequest(TRequestMail& mail, SpoolEntry& entry, const TActivationParams& request);
  // Records where the request stands with the service before its next call.
  void RecordProgress(SpoolEntry& entry, const ServiceProgress& progress);
  void FinishServiceCalls(SpoolEntry& entry, const TActivationParams& request);
  // Sends the response of the entry's outcome, then the supervisor notice
  // and the forward, and removes the entry; a failed response keeps it.
  void AnswerEntry(TRequestMail& mail, SpoolEntry& entry, const TActivationParams& request);
  bool SendResponse(TRequestMail& mail, const SpoolEntry& entry, const TActivationParams& request);
  // After a failed response: true when the entry went to the quarantine (its
  // outcome is final), false when it waits in the spool for the next try.
  bool DeferOrQuarantine(SpoolEntry& entry);
  // attach: the entry goes with the notice (not for a mail too large).
  void QuarantineWithNotice(SpoolEntry& entry, const std::string& reason, bool attach = true);
  void HandleOtherMail(TRequestMail& mail, const std::string& info);
  void RecordResponse(bool sent);
  void Forward(TRequestMail& mail, const std::string& address, std::string_view annotation);
  void SaveEntry(SpoolEntry& entry);
  void RemoveEntry(SpoolEntry& entry);
  void End();

  TInstances& fRules;
  const TInstance* fPinned;
  TInstance* fRule = nullptr;
  TSupervisorStatistics& fStatistics;
  const std::string fName;
  OutputLines* fOutput;
  StatusLamp* fMailboxLamp;
  StatusLamp* fServiceLamp;
  StatusLamp* fAnswerLamp;
  UiEventPump* fPump;
  WorkflowRunResult fResult;
  Spool fSpool;
  RunLimits fLimits;
  std::unique_ptr<RuleLock> fLock;
  std::vector<SpoolEntry> fUnconfirmed;
  // The mails handled in this run.
  struct HandledMail {
    MailIdentity identity;
    std::pair<size_t, size_t> text;  // hash and size
  };
  std::vector<HandledMail> fHandledMails;
  SilentService fSilentService;
  // The request in hand is named in the silent service's notice at the end
  // of the run instead of a notice of its own.
  bool fCodeNoticeAtEnd = false;
};

}  // namespace brevora
