#include "workflow/workflow_run.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/configuration_check.h"
#include "config/instance.h"
#include "foundation/date_time.h"
#include "foundation/keep_alive.h"
#include "logging/app_log.h"
#include "logging/log.h"
#include "logging/log_fields.h"
#include "request/activation_params.h"
#include "service/activation_request.h"
#include "service/service_proxy.h"
#include "workflow/mail_kind.h"
#include "workflow/mail_login.h"
#include "workflow/mailbox_settings.h"
#include "workflow/outgoing_mail.h"
#include "workflow/request_mail.h"
#include "workflow/rule_lock.h"
#include "workflow/rule_run.h"
#include "workflow/run_limits.h"
#include "workflow/silent_service.h"
#include "workflow/spool.h"
#include "workflow/stop_request.h"
#include "workflow/supervisor_notice_limit.h"
#include "workflow/supervisor_statistics.h"

namespace brevora {

namespace {

constexpr int kAnswerNone = 1;
constexpr int kAnswerSent = 0;
constexpr int kAnswerFailed = -1;

// The service codes that refuse a request.
constexpr int32_t kCodeDenied = 3010;
constexpr int32_t kCodeLocked = 3018;
constexpr int32_t kCodeNotInList = 3015;
// The client's code for a call that failed (no connection, a time-out).
constexpr int32_t kCodeCallFailed = 3001;

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// The log prefix is the rule name for as long as the run lasts, also when an
// error ends it.
class LogPrefixScope {
 public:
  explicit LogPrefixScope(std::string_view prefix) {
    if (TLog* log = AppLog())
      log->SetPrefix(prefix);
  }
  ~LogPrefixScope() {
    if (TLog* log = AppLog())
      log->SetPrefix("");
  }
  LogPrefixScope(const LogPrefixScope&) = delete;
  LogPrefixScope& operator=(const LogPrefixScope&) = delete;
};

void SetOnColour(StatusLamp* lamp, LampColour colour) {
  if (lamp)
    lamp->SetOnColour(colour);
}

// What a service code means for the run: the lamp, the report, the counter,
// the response and where the mail is forwarded.
struct ServiceOutcome {
  enum class Response { Success, DeniedOrLocked, NotInList, GeneralError };
  Response response = Response::GeneralError;
  LampColour lamp = kLampRed;
  std::string report;  // after "Activation Server Request to " + WS
  bool success = false;
  std::string annotation;
};

ServiceOutcome OutcomeOf(int32_t code) {
  const std::string deniedOrLocked = Quoted("Denied or Locked");
  if (code == 0)
    return {ServiceOutcome::Response::Success, kLampGreen, " was successfully processed", true,
            "This Activation Request was successfully processed"};
  if (code == kCodeDenied || code == kCodeLocked)
    return {
        ServiceOutcome::Response::DeniedOrLocked, kLampBlue,
        " denied due to a " + deniedOrLocked + " condition", false,
        "This Activation Request could not be processed due to a " + deniedOrLocked + " condition"};
  if (code == kCodeNotInList)
    return {ServiceOutcome::Response::NotInList, kLampBlue,
            " denied because the key does not exist", false,
            "This Activation Request could not be processed because the key does not exist"};
  // Every other code, the client's own 3001 (call failed) and 16384 (no
  // binding or no result) included.
  const std::string codeText = std::to_string(code);
  return {ServiceOutcome::Response::GeneralError, kLampRed, " failed with error " + codeText, false,
          "This Activation Request could not be processed due to general server error " + codeText};
}

}  // namespace

void WorkflowRun::Light(StatusLamp* lamp) {
  if (lamp)
    lamp->SetLit(true);
}

int64_t WorkflowRun::NowSeconds() {
  return static_cast<int64_t>(std::time(nullptr));
}

bool WorkflowRun::StopWanted() {
  if (!StopRequested())
    return false;
  if (!fResult.stopped) {
    fResult.stopped = true;
    Report(
        "The run stops on request; the mails not yet read stay in the post box and the "
        "spool keeps the open ones for the next run");
  }
  return true;
}

void WorkflowRun::Report(std::string_view text) {
  KeepAlive();  // every step of the run is a sign of life
  applog::Debug(fName + ": " + std::string(text));
  Note(text);
}

void WorkflowRun::Note(std::string_view text) {
  if (fOutput)
    fOutput->Add(text);
}

void WorkflowRun::ReportError(std::string_view text) {
  applog::Error(fName + ": " + std::string(text));
  Note(text);
}

WorkflowRunResult WorkflowRun::Run() {
  LogPrefixScope prefix(fName);
  if (!Start() || !TakeSpool())
    return fResult;
  TakeSignInsNeeded(fName);  // an earlier run's, told already
  FinishOpenEntries();
  bool goOn = !SignInNeededFor(fName);
  while (goOn && !StopWanted())
    goOn = ReadPass() && !SignInNeededFor(fName);
  if (fResult.Completed() && !StopWanted() && !SignInNeededFor(fName))
    FinishUnconfirmedEntries();
  End();
  return fResult;
}

bool WorkflowRun::Start() {
  // Without this check the rule that happens to be active would run in its
  // place, with another mailbox and other answers.
  const bool found = fPinned ? fRules.SetActiveInstance(fPinned) : fRules.SetActiveInstance(fName);
  if (!found) {
    const std::string text = "There is no workflow rule " + Quoted(fName) + ", nothing was run";
    applog::Error(text);
    if (fOutput) {
      fOutput->Clear();
      fOutput->Add(text);
    }
    fResult.ruleFound = false;
    return false;
  }
  fRule = &fRules.GetActiveInstance();
  Rule().ResetNextAction();
  applog::Info("Processing action for instance " + Rule().GetInstanceComboName() + "...");
  fResult.answerState = kAnswerNone;
  if (fOutput)
    fOutput->Clear();
  for (StatusLamp* lamp : {fMailboxLamp, fServiceLamp, fAnswerLamp}) {
    if (!lamp)
      continue;
    lamp->SetOnColour(kLampGrey);
    lamp->SetOffColour(kLampGrey);
    lamp->SetLit(false);
  }
  fStatistics.IncCheckCounter(fName);
  fResult.readAttempts = 0;
  // A port cut to 16 bits would reach some other server.
  if (const std::optional<CheckFinding> port = RunPortProblem(Rule())) {
    fResult.refusedField = port->field;
    ReportError("Error: " + port->message + " The rule is not run: set " + port->field +
                " to a port from 1 to 65535.");
    return false;
  }
  return true;
}

bool WorkflowRun::TakeSpool() {
  fLimits = RunLimits::FromSettings();
  std::string error;
  if (!fSpool.Prepare(error)) {
    fResult.spoolFailed = true;
    ReportError("Error: the spool of this rule can not be used, so no mail is read: " + error);
    return false;
  }
  fLock = std::make_unique<RuleLock>(fSpool.LockFile(),
                                     std::chrono::seconds(fLimits.runLockWaitSeconds));
  if (fLock->Held())
    return true;
  if (fLock->Busy()) {
    fResult.locked = true;
    ReportError("Another run of this rule is in progress (waited " +
                std::to_string(fLimits.runLockWaitSeconds) +
                " s); this run did not start. Try again later.");
  } else {
    fResult.spoolFailed = true;
    ReportError("Error: the run can not take the lock of this rule: " + fLock->Failure());
  }
  return false;
}

bool WorkflowRun::ReadPass() {
  ++fResult.readAttempts;
  bool goOn = true;
  {
    TRequestMail mail(Rule());
    SpoolEntry entry;
    bool kept = false;
    mail.MaxMailBytes = size_t(fLimits.maxMailSizeMB) * 1024 * 1024;
    mail.MaxMimeParts = size_t(fLimits.maxMimeParts);
    mail.OnFetched = [&](TRequestMail& fetched) {
      kept = KeepFetchedMail(fetched, entry);
      return kept;
    };
    MailboxSettings mailbox = MailboxSettings::FromRule(Rule());
    mailbox.ruleName = fName;
    const int result = mail.ReadFromMailServer(mailbox);
    fResult.lastReadResult = result;
    const std::string info = Rule().GetIncEMailInfoString();
    if (result < 0 && SignInNeededFor(fName)) {
      // Told once at the end of the run, and to the supervisor once a day.
      fResult.lastReadResult = 0;
      SetOnColour(fMailboxLamp, kLampRed);
      goOn = false;
    } else if (result < 0) {
      if (!mail.LastError.empty())
        fResult.causes.push_back(mail.LastError);
      ReportFailedRead(result, info);
      goOn = false;
    } else if (result == 0) {
      if (fResult.readAttempts == 1) {
        Report("The post box on " + info + " is empty");
        SetOnColour(fMailboxLamp, kLampBlue);
      }
      goOn = false;
    } else {
      const AboutMailScope about(fOutput, mail.msg);
      std::string error;
      // The server let go of the mail (POP3 deleted it, IMAP marked it seen).
      if (kept && mail.Released && !fSpool.Confirm(entry, error))
        ReportError("Error: " + error);
      Report("An E-Mail could be read from the post box on " + info);
      if (IsRepeatedMail(mail)) {
        // Its entry stays in the spool until it is answered: a POP3 server
        // has deleted the mail by now.
        ReportRepeatedMail(info);
        goOn = false;
      } else if (entry.step == SpoolStep::Done) {
        HandleEntry(mail, entry, info);
      } else {
        ++fResult.mailsRead;
        SetOnColour(fMailboxLamp, kLampGreen);
        Light(fMailboxLamp);
        fStatistics.IncReadCounter(fName);
        if (mail.TooLarge.empty()) {
          HandleEntry(mail, entry, info);
        } else {
          Report("The read E-Mail is too large to be handled; it is kept in the quarantine");
          QuarantineWithNotice(entry, mail.TooLarge, false);
        }
      }
      // The server may hand the mail out again: the next read recognises it.
      if (kept && !entry.confirmed && entry.place == SpoolPlace::Open)
        fUnconfirmed.push_back(entry);
    }
  }
  for (StatusLamp* lamp : {fMailboxLamp, fServiceLamp, fAnswerLamp})
    Light(lamp);
  return goOn;
}

void WorkflowRun::ReportFailedRead(int result, const std::string& info) {
  const std::string code = std::to_string(result);
  Report("Error " + code + " on reading messages from post box on " + info);
  SendSupervisorMail(Rule(), "Brevora reports an error",
                     "Error " + code + " occured reading E-Mails from Mailbox on " + info +
                         ".\r\n" + "Please check log file and configuration.");
  SetOnColour(fMailboxLamp, kLampRed);
}

// A mailbox is expected to hand out every mail once: POP3 deletes it, IMAP
// marks it seen. A server that does neither (a mailbox opened read-only, say)
// would give the same mail on every read, and the run would answer it without
// end. The same mail is known by what the server calls it: for IMAP the
// message number under the same UIDVALIDITY; for POP3, which always gives
// message 1, a read that found no fewer mails than the earlier read that gave
// this text (had the server deleted it, the count would have gone down). Two
// copies of one text are therefore two mails, and each is answered.
bool WorkflowRun::IsRepeatedMail(const TRequestMail& mail) {
  const std::string& raw = mail.msg.Raw();
  const std::pair<size_t, size_t> text{std::hash<std::string>{}(raw), raw.size()};
  const MailIdentity& identity = mail.identity;
  for (HandledMail& handled : fHandledMails) {
    if (handled.identity.imap != identity.imap || handled.text != text)
      continue;
    if (identity.imap ? handled.identity == identity : identity.number >= handled.identity.number)
      return true;
  }
  fHandledMails.push_back({identity, text});
  return false;
}

void WorkflowRun::ReportRepeatedMail(const std::string& info) {
  fResult.mailRepeated = true;
  const std::string text = "Error: this E-Mail was already handled in this run; the post box on " +
                           info + " neither deleted it nor marked it as read, so the run ends";
  applog::Error(fName + ": " + text);
  Note(text);
  SendSupervisorMail(Rule(), "Brevora reports an error",
                     "The same E-Mail was read twice from Mailbox on " + info +
                         " in one run: the mailbox neither deletes nor marks read E-Mails.\r\n" +
                         "Please check log file and configuration.");
  SetOnColour(fMailboxLamp, kLampRed);
}

void WorkflowRun::HandleEntry(TRequestMail& mail, SpoolEntry& entry, const std::string& info) {
  const ScopedLogField entryField("ENTRY", entry.name);
  if (entry.step == SpoolStep::Done) {
    Report("The E-Mail was handled to the end before; nothing more is sent for it");
    RemoveEntry(entry);
    return;
  }
  TActivationParams request;
  std::string damage;
  std::string automatic;
  const MailKind kind =
      ClassifyFetchedMail(mail.msg, mail.GetMessageText(), Rule(), request, &damage, automatic);
  if (!automatic.empty())
    Report("The read E-Mail is never answered: " + automatic);
  // A request that could make the relay mail someone else, or whose fields
  // were damaged on the way, is neither sent to the service nor answered.
  if (kind == MailKind::DamagedRequest) {
    ++fResult.damagedRequests;
    fResult.causes.push_back("a damaged activation request: " + damage);
    ReportError("The E-Mail carries a damaged activation request (" + damage +
                "); it is not answered and kept in the quarantine");
    QuarantineWithNotice(entry, "a damaged activation request: " + damage);
    return;
  }
  const bool isRequest = kind == MailKind::Request;
  if (entry.step != SpoolStep::Read && isRequest) {
    ResumeRequest(mail, entry, request);
    return;
  }
  if (isRequest) {
    HandleRequest(mail, entry, request);
    return;
  }
  HandleOtherMail(mail, info);
  // A request whose block cannot be read (damaged, or an old form without
  // kelm3.so) is kept for a person, never dropped unseen.
  if (kind == MailKind::UnreadableRequest) {
    Report(
        "The E-Mail carries a request block that can not be read; it is kept in the "
        "quarantine");
    QuarantineWithNotice(entry, "the request block can not be read");
    return;
  }
  RemoveEntry(entry);
}

void WorkflowRun::HandleRequest(TRequestMail& mail, SpoolEntry& entry,
                                const TActivationParams& request) {
  ++fResult.requests;
  Report("The read E-Mail seems to be a valid Activation Request");
  mail.FillReplacerWithParams(request);
  Rule().SetActiveLanguage(request.iLanguage);

  std::string project;
  if (!Rule().UseProjectFromRequest) {
    project = Rule().DefaultProject;
    Report("Notice: Overriding sent project and using default project " + project);
  }
  std::string module;
  if (!Rule().UseModuleFromRequest) {
    module = Rule().DefaultModule;
    Report("Notice: Overriding sent module and using default module ID " + module);
  }

  const std::string ws = Rule().WebServiceAddress;
  int32_t code = kCodeCallFailed;
  TextList keys;
  const bool alreadyDown = fSilentService.Down();
  if (alreadyDown) {
    // No more waits for a service that did not answer: the requester gets
    // the "try later" answer at once.
    Report("The activation service did not answer earlier in this run; it is not asked again");
  } else {
    TActivationRequest service(ServiceProxySettings::FromRule(Rule()), fPump);
    service.stopAfterNoAnswer = true;
    service.onProgress = [&](const ServiceProgress& progress) { RecordProgress(entry, progress); };
    code = service.ProcessRequest(fName, ws, project, module, request);
    keys = service.slKeysForResponse;
    if (service.serviceDidNotAnswer)
      fSilentService.MarkDown();
  }
  if (code == kCodeCallFailed)
    ++fResult.serviceUnreachable;
  // The request that found the service silent and those answered at once
  // after it are named together in one notice at the end of the run, not
  // one notice each.
  const bool noticeAtEnd = fSilentService.Down() && code == kCodeCallFailed;
  if (noticeAtEnd)
    fSilentService.AddRequest(entry.sender, request.sEntryKey, alreadyDown);
  // From here on the keys exist: a later run answers with them and does not
  // ask the service again.
  entry.step = SpoolStep::ServiceAnswered;
  entry.code = code;
  entry.keys.assign(keys.begin(), keys.end());
  entry.acknowledgePending = entry.customerinfoPending = false;
  SaveEntry(entry);

  const ServiceOutcome outcome = OutcomeOf(code);
  SetOnColour(fServiceLamp, outcome.lamp);
  Report("Activation Server Request to " + ws + outcome.report);
  switch (outcome.response) {
    case ServiceOutcome::Response::Success:
      fStatistics.IncSuccessCounter(fName);
      break;
    case ServiceOutcome::Response::DeniedOrLocked:
    case ServiceOutcome::Response::NotInList:
      fStatistics.IncDeniedCounter(fName);
      break;
    case ServiceOutcome::Response::GeneralError:
      fStatistics.IncServerErrorCounter(fName);
      break;
  }
  fCodeNoticeAtEnd = noticeAtEnd;
  AnswerEntry(mail, entry, request);
  fCodeNoticeAtEnd = false;
}

void WorkflowRun::ResumeRequest(TRequestMail& mail, SpoolEntry& entry,
                                const TActivationParams& request) {
  ++fResult.requests;
  Report("The E-Mail is an Activation Request the service already answered with code " +
         std::to_string(entry.code) + "; it is answered with that answer");
  mail.FillReplacerWithParams(request);
  Rule().SetActiveLanguage(request.iLanguage);
  if (entry.acknowledgePending || entry.customerinfoPending)
    FinishServiceCalls(entry, request);
  SetOnColour(fServiceLamp, OutcomeOf(entry.code).lamp);
  AnswerEntry(mail, entry, request);
}

void WorkflowRun::RecordProgress(SpoolEntry& entry, const ServiceProgress& progress) {
  entry.step = SpoolStep::ServiceAnswered;
  entry.code = progress.code;
  entry.keys.assign(progress.keys.begin(), progress.keys.end());
  entry.ackId = progress.ackId;
  entry.acknowledgePending = progress.acknowledgePending;
  entry.customerinfoPending = progress.customerinfoPending;
  SaveEntry(entry);
}

// The calls an earlier run left due after the service gave the keys: made
// now, the keys are not asked for again.
void WorkflowRun::FinishServiceCalls(SpoolEntry& entry, const TActivationParams& request) {
  if (!fSilentService.Down()) {
    TActivationRequest service(ServiceProxySettings::FromRule(Rule()), fPump);
    service.stopAfterNoAnswer = true;
    service.onProgress = [&](const ServiceProgress& progress) { RecordProgress(entry, progress); };
    ServiceProgress progress;
    progress.code = entry.code;
    progress.keys = TextList(entry.keys.begin(), entry.keys.end());
    progress.ackId = entry.ackId;
    progress.acknowledgePending = entry.acknowledgePending;
    progress.customerinfoPending = entry.customerinfoPending;
    const std::string project = Rule().UseProjectFromRequest ? "" : Rule().DefaultProject;
    service.ContinueRequest(fName, Rule().WebServiceAddress, project, request, progress);
    if (service.serviceDidNotAnswer)
      fSilentService.MarkDown();
  }
  entry.acknowledgePending = entry.customerinfoPending = false;
  SaveEntry(entry);
}

void WorkflowRun::AnswerEntry(TRequestMail& mail, SpoolEntry& entry,
                              const TActivationParams& request) {
  const ServiceOutcome outcome = OutcomeOf(entry.code);
  const bool notice =
      outcome.response == ServiceOutcome::Response::GeneralError && !fCodeNoticeAtEnd;
  const bool forward = outcome.success ? Rule().ForwardSuccessfullyProcessedMessages
                                       : Rule().ForwardErroneousProcessedMessages;
  if (entry.step == SpoolStep::ServiceAnswered) {
    const bool sent = SendResponse(mail, entry, request);
    RecordResponse(sent);
    if (sent) {
      entry.step = SpoolStep::ResponseSent;
      // With nothing to follow, the removal below records the outcome.
      if (notice || forward)
        SaveEntry(entry);
    } else if (!DeferOrQuarantine(entry)) {
      return;  // the forward and the notice follow the response
    }
  }
  if (notice)
    mail.ErrorMailToSupervisor(entry.code);
  if (forward)
    Forward(mail,
            outcome.success ? Rule().ForwardSuccessfullyAddress : Rule().ForwardErroneousAddress,
            outcome.annotation);
  if (entry.place == SpoolPlace::Open)
    RemoveEntry(entry);
}

bool WorkflowRun::SendResponse(TRequestMail& mail, const SpoolEntry& entry,
                               const TActivationParams& request) {
  ClearLastSmtpOutcome();
  switch (OutcomeOf(entry.code).response) {
    case ServiceOutcome::Response::Success:
      return mail.ReturnSuccessResponse(fName, TextList(entry.keys.begin(), entry.keys.end()),
                                        request);
    case ServiceOutcome::Response::DeniedOrLocked:
      return mail.ReturnDeniedOrLockedResponse(fName, request);
    case ServiceOutcome::Response::NotInList:
      return mail.ReturnNotInListResponse(fName, request);
    case ServiceOutcome::Response::GeneralError:
      break;
  }
  return mail.ReturnGeneralErrorResponse(fName, request);
}

bool WorkflowRun::DeferOrQuarantine(SpoolEntry& entry) {
  const SmtpOutcome& smtp = LastSmtpOutcome();
  // No cause: the response never reached the SMTP server's door (no
  // response text, see the log); a later run may find the rule mended.
  if (!smtp.cause.empty() && smtp.replyCode == 0 && !smtp.unsendable)
    ++fResult.smtpUnreachable;
  const int64_t now = NowSeconds();
  ++entry.tries;
  if (entry.firstFailureAt == 0)
    entry.firstFailureAt = now;
  entry.lastError =
      smtp.cause.empty() ? "the response could not be composed (see the log)" : smtp.cause;
  fResult.causes.push_back("sending the response to " + entry.sender + ": " + entry.lastError);
  std::string reason;
  if (smtp.Permanent())
    reason = "the response was refused for good: " + entry.lastError;
  else if (entry.tries >= fLimits.answerMaxTries)
    reason = "the response could not be sent in " + std::to_string(entry.tries) +
             " tries: " + entry.lastError;
  else if (now - entry.firstFailureAt >= int64_t{fLimits.answerMaxHours} * 3600)
    reason = "the response could not be sent for " + std::to_string(fLimits.answerMaxHours) +
             " hours: " + entry.lastError;
  if (!reason.empty()) {
    QuarantineWithNotice(entry, reason);
    return true;
  }
  entry.nextTryAt = now + fLimits.RetryPause(entry.tries).count();
  SaveEntry(entry);
  ++fResult.deferred;
  applog::Warn(fName + ": The response is kept in the spool and sent again by a run after " +
               UnixTimeToText(entry.nextTryAt) + " (try " + std::to_string(entry.tries) + " of " +
               std::to_string(fLimits.answerMaxTries) + ")");
  return false;
}

void WorkflowRun::QuarantineWithNotice(SpoolEntry& entry, const std::string& reason, bool attach) {
  if (entry.name.empty())
    return;
  std::string error;
  if (!fSpool.Quarantine(entry, reason, error)) {
    ReportError("Error: the entry can not be moved to the quarantine, it stays open: " + error);
    return;
  }
  ++fResult.quarantined;
  applog::Warn(fName + ": The E-Mail from " + entry.sender + " is kept in the quarantine (" +
               fSpool.PathOf(entry) + "): " + reason);
  std::string text = "An E-Mail of rule " + fName +
                     " could not be handled and is kept in the "
                     "quarantine:\r\n  " +
                     fSpool.PathOf(entry) + "\r\nReason: " + reason +
                     "\r\nSender: " + entry.sender + "\r\n";
  if (entry.step != SpoolStep::Read) {
    text += "Service code: " + std::to_string(entry.code) + "\r\n";
    for (const std::string& key : entry.keys)
      text += "Key: " + key + "\r\n";
  }
  text += attach ? "The attached file holds the E-Mail and what is known about it; once the "
                   "cause is mended, \"brevora spool retry\" sends it again."
                 : "The file named above holds the E-Mail; it is too large to be attached.";
  const TextList attachment = {fSpool.PathOf(entry)};
  const TextList none;
  TInstance& rule = Rule();
  // Held back by the relay's notice limit, the notice names the file instead.
  if (!IsMailAddressPlausible(rule.SupervisorAddress) || CurrentSupervisorNoticeLimit()) {
    if (SendSupervisorMail(rule, "Brevora keeps an E-Mail in the quarantine", text))
      ++fResult.quarantineNotices;
    return;
  }
  TextList to;
  TextList cc;
  TextList bcc;
  SplitText(rule.SupervisorAddress, ";", to);
  SplitText(rule.CCAddresses, ";", cc);
  SplitText(rule.BCCAddresses, ";", bcc);
  if (!SendRuleSMTPMail(rule, rule.InternalSenderAddress, rule.InternalSenderName,
                        "Brevora keeps an E-Mail in the quarantine", {text}, to, &cc, &bcc,
                        attach ? &attachment : &none))
    applog::Warn(fName + ": The supervisor could not be told of the quarantined E-Mail " +
                 fSpool.PathOf(entry));
  else
    ++fResult.quarantineNotices;
}

void WorkflowRun::HandleOtherMail(TRequestMail& mail, const std::string& info) {
  ++fResult.otherMails;
  Report("The read E-Mail from " + info + " is not an Activation Request");
  SetOnColour(fServiceLamp, kLampBlue);
  Light(fServiceLamp);
  fStatistics.IncSpamCounter(fName);
  if (!Rule().IgnoreNonActivationMessages) {
    const std::string address = Rule().ForwardOtherAddress;
    Report("  and will be forwarded to " + address + "...");
    Forward(mail, address, "");
  }
}

void WorkflowRun::RecordResponse(bool sent) {
  fResult.answerState = sent ? kAnswerSent : kAnswerFailed;
  if (sent)
    ++fResult.responsesSent;
  else
    ++fResult.responsesFailed;
}

void WorkflowRun::Forward(TRequestMail& mail, const std::string& address,
                          std::string_view annotation) {
  mail.ForwardAnnotation = annotation;
  if (mail.ForwardToAddress(address))
    ++fResult.forwardsSent;
  else
    ++fResult.forwardsFailed;
}

void WorkflowRun::SaveEntry(SpoolEntry& entry) {
  if (entry.name.empty())
    return;
  std::string error;
  if (!fSpool.Update(entry, error)) {
    fResult.spoolFailed = true;
    ReportError("Error: the spool entry can not be updated: " + error);
  }
}

void WorkflowRun::RemoveEntry(SpoolEntry& entry) {
  if (entry.name.empty())
    return;
  std::string error;
  // The mailbox may still hold the mail: the entry is kept as done, so the
  // read that gets the mail again recognises it.
  if (!entry.confirmed) {
    entry.step = SpoolStep::Done;
    SaveEntry(entry);
    return;
  }
  if (!fSpool.Remove(entry, error)) {
    fResult.spoolFailed = true;
    ReportError("Error: the finished spool entry can not be removed: " + error);
  }
}

void WorkflowRun::End() {
  TellSignInsNeeded();
  if (!fSilentService.Requests().empty()) {
    const std::string text = fSilentService.NoticeText(fName, Rule().WebServiceAddress);
    // The request that met the silence said so on its own line.
    if (fSilentService.AnsweredWithoutAsking() > 0)
      ReportError(text.substr(0, text.find("\r\n")));
    SendSupervisorMail(Rule(), "Brevora reports an error: the activation service does not answer",
                       text);
  }
  if (fResult.answerState == kAnswerSent) {
    SetOnColour(fAnswerLamp, kLampGreen);
    Report("Answer-E-Mail seems to be successfully sent.");
    Note(
        "Please check if the answer E-Mail has reached the recipient. Notice that mail servers "
        "need some time to process sent E-Mails.");
    Light(fAnswerLamp);
  } else if (fResult.answerState == kAnswerFailed) {
    SetOnColour(fAnswerLamp, kLampRed);
    Report("Answer-E-Mail could not be sent.");
    Light(fAnswerLamp);
  }
  fStatistics.Check(fName);
}

// A log-in that needs a new sign-in ends the run; the supervisor hears of it
// at most once a day for the rule and direction.
void WorkflowRun::TellSignInsNeeded() {
  for (const SignInNeeded& needed : TakeSignInsNeeded(fName)) {
    fResult.signInsNeeded.push_back(needed.message);
    Note(needed.message);
    SetOnColour(needed.direction == MailDirection::Incoming ? fMailboxLamp : fAnswerLamp, kLampRed);
    if (SignInNoticeDue(Rule(), needed.direction))
      SendSupervisorMail(Rule(), "Brevora needs a new OAuth 2.0 sign-in",
                         needed.message + ".\r\nThe rule reads and answers no mail until then.");
  }
  TakeSignInsNeeded(fName);  // the notice's own log-in, if it needed one
}

WorkflowRunResult ProcessInstanceAction(TInstances& rules, TSupervisorStatistics& statistics,
                                        std::string_view sInstanceName, OutputLines* output,
                                        StatusLamp* mailboxLamp, StatusLamp* serviceLamp,
                                        StatusLamp* answerLamp, UiEventPump* pump) {
  WorkflowRun run(rules, statistics, sInstanceName, nullptr, output, mailboxLamp, serviceLamp,
                  answerLamp, pump);
  return run.Run();
}

WorkflowRunResult ProcessInstanceAction(TInstances& rules, TSupervisorStatistics& statistics,
                                        const TInstance& rule, OutputLines* output,
                                        StatusLamp* mailboxLamp, StatusLamp* serviceLamp,
                                        StatusLamp* answerLamp, UiEventPump* pump) {
  WorkflowRun run(rules, statistics, rule.GetInstanceComboName(), &rule, output, mailboxLamp,
                  serviceLamp, answerLamp, pump);
  return run.Run();
}

}  // namespace brevora
