#include "workflow/workflow_run.h"

#include <functional>
#include <map>
#include <string>
#include <utility>

#include "config/instance.h"
#include "logging/app_log.h"
#include "logging/log.h"
#include "service/activation_request.h"
#include "service/service_proxy.h"
#include "workflow/activation_params.h"
#include "workflow/outgoing_mail.h"
#include "workflow/request_mail.h"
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

void Light(StatusLamp* lamp) {
  if (lamp)
    lamp->SetLit(true);
}

class WorkflowRun {
 public:
  WorkflowRun(TInstances& rules, TSupervisorStatistics& statistics, std::string_view name,
              OutputLines* output, StatusLamp* mailboxLamp, StatusLamp* serviceLamp,
              StatusLamp* answerLamp, UiEventPump* pump)
      : fRules(rules),
        fStatistics(statistics),
        fName(name),
        fOutput(output),
        fMailboxLamp(mailboxLamp),
        fServiceLamp(serviceLamp),
        fAnswerLamp(answerLamp),
        fPump(pump) {}

  WorkflowRunResult Run();

 private:
  // Every rule field is read from the active rule when it is needed.
  TInstance& Rule() { return fRules.GetActiveInstance(); }

  // A step: a debug line after the rule name, and a line for the operator.
  void Report(std::string_view text);
  // A line for the operator only.
  void Note(std::string_view text);

  bool Start();
  // One read of the mailbox and the handling of its mail; false when no
  // further read follows.
  bool ReadPass();
  void ReportFailedRead(int result, const std::string& info);
  bool IsRepeatedMail(const TRequestMail& mail, int candidates);
  void ReportRepeatedMail(const std::string& info);
  void HandleRequest(TRequestMail& mail, TActivationRequest& service,
                     const TActivationParams& request);
  void HandleOtherMail(TRequestMail& mail, const std::string& info);
  void RecordResponse(bool sent);
  void Forward(TRequestMail& mail, const std::string& address, std::string_view annotation);
  void End();

  TInstances& fRules;
  TSupervisorStatistics& fStatistics;
  const std::string fName;
  OutputLines* fOutput;
  StatusLamp* fMailboxLamp;
  StatusLamp* fServiceLamp;
  StatusLamp* fAnswerLamp;
  UiEventPump* fPump;
  WorkflowRunResult fResult;
  // The mails handled in this run, by the hash of their text: the candidate
  // count of the read that gave each.
  std::map<std::pair<size_t, size_t>, int> fHandledMails;
};

void WorkflowRun::Report(std::string_view text) {
  applog::Debug(fName + ": " + std::string(text));
  Note(text);
}

void WorkflowRun::Note(std::string_view text) {
  if (fOutput)
    fOutput->Add(text);
}

WorkflowRunResult WorkflowRun::Run() {
  LogPrefixScope prefix(fName);
  if (!Start())
    return fResult;
  bool goOn = true;
  while (goOn)
    goOn = ReadPass();
  End();
  return fResult;
}

bool WorkflowRun::Start() {
  // Without this check the rule that happens to be active would run in its
  // place, with another mailbox and other answers.
  if (!fRules.SetActiveInstance(fName)) {
    const std::string text = "There is no workflow rule " + Quoted(fName) + ", nothing was run";
    applog::Error(text);
    if (fOutput) {
      fOutput->Clear();
      fOutput->Add(text);
    }
    fResult.ruleFound = false;
    return false;
  }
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
  return true;
}

bool WorkflowRun::ReadPass() {
  ++fResult.readAttempts;
  bool goOn = true;
  {
    TRequestMail mail(fRules);
    TInstance& rule = Rule();
    const int result = mail.ReadFromMailServer(
        fName, rule.IncEMailPOType, rule.IncEMailServer, rule.IncEMailPort, rule.IncEMailAccount,
        rule.IncEMailPassword, rule.IncEMailUseSSL, rule.IncEMailSSLMethod, rule.IncEMailTLS);
    fResult.lastReadResult = result;
    const std::string info = Rule().GetIncEMailInfoString();
    if (result < 0) {
      ReportFailedRead(result, info);
      goOn = false;
    } else if (result == 0) {
      if (fResult.readAttempts == 1) {
        Report("The post box on " + info + " is empty");
        SetOnColour(fMailboxLamp, kLampBlue);
      }
      goOn = false;
    } else {
      Report("An E-Mail could be read from the post box on " + info);
      if (IsRepeatedMail(mail, result)) {
        ReportRepeatedMail(info);
        goOn = false;
      } else {
        ++fResult.mailsRead;
        SetOnColour(fMailboxLamp, kLampGreen);
        Light(fMailboxLamp);
        fStatistics.IncReadCounter(fName);
        TActivationRequest service(ServiceProxySettings::FromRule(Rule()), fPump);
        TActivationParams request;
        if (request.ParseMailMessage(mail.GetMessageText()))
          HandleRequest(mail, service, request);
        else
          HandleOtherMail(mail, info);
      }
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
// end. The same text from a read that found no fewer candidates than the read
// that first gave it is that case; the same text found with fewer candidates
// is a second copy of the mail and is handled.
bool WorkflowRun::IsRepeatedMail(const TRequestMail& mail, int candidates) {
  const std::string& raw = mail.msg.Raw();
  const std::pair<size_t, size_t> key{std::hash<std::string>{}(raw), raw.size()};
  const auto [at, inserted] = fHandledMails.try_emplace(key, candidates);
  if (inserted)
    return false;
  if (candidates < at->second) {
    at->second = candidates;
    return false;
  }
  return true;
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

void WorkflowRun::HandleRequest(TRequestMail& mail, TActivationRequest& service,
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
  const int32_t code = service.ProcessRequest(fName, ws, project, module, request);
  const std::string codeText = std::to_string(code);
  const std::string deniedOrLocked = Quoted("Denied or Locked");

  if (code == 0) {
    SetOnColour(fServiceLamp, kLampGreen);
    Report("Activation Server Request to " + ws + " was successfully processed");
    fStatistics.IncSuccessCounter(fName);
    RecordResponse(mail.ReturnSuccessResponse(fName, service.slKeysForResponse, request));
    if (Rule().ForwardSuccessfullyProcessedMessages)
      Forward(mail, Rule().ForwardSuccessfullyAddress,
              "This Activation Request was successfully processed");
    return;
  }

  if (code == kCodeDenied || code == kCodeLocked) {
    SetOnColour(fServiceLamp, kLampBlue);
    Report("Activation Server Request to " + ws + " denied due to a " + deniedOrLocked +
           " condition");
    fStatistics.IncDeniedCounter(fName);
    RecordResponse(mail.ReturnDeniedOrLockedResponse(fName, request));
    if (Rule().ForwardErroneousProcessedMessages)
      Forward(mail, Rule().ForwardErroneousAddress,
              "This Activation Request could not be processed due to a " + deniedOrLocked +
                  " condition");
    return;
  }

  if (code == kCodeNotInList) {
    SetOnColour(fServiceLamp, kLampBlue);
    Report("Activation Server Request to " + ws + " denied because the key does not exist");
    fStatistics.IncDeniedCounter(fName);
    RecordResponse(mail.ReturnNotInListResponse(fName, request));
    if (Rule().ForwardErroneousProcessedMessages)
      Forward(mail, Rule().ForwardErroneousAddress,
              "This Activation Request could not be processed because the key does not exist");
    return;
  }

  // Every other code, the client's own 3001 (call failed) and 16384 (no
  // binding or no result) included.
  SetOnColour(fServiceLamp, kLampRed);
  Report("Activation Server Request to " + ws + " failed with error " + codeText);
  fStatistics.IncServerErrorCounter(fName);
  RecordResponse(mail.ReturnGeneralErrorResponse(fName, request));
  mail.ErrorMailToSupervisor(code);
  if (Rule().ForwardErroneousProcessedMessages)
    Forward(
        mail, Rule().ForwardErroneousAddress,
        "This Activation Request could not be processed due to general server error " + codeText);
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

void WorkflowRun::End() {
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

}  // namespace

WorkflowRunResult ProcessInstanceAction(TInstances& rules, TSupervisorStatistics& statistics,
                                        std::string_view sInstanceName, OutputLines* output,
                                        StatusLamp* mailboxLamp, StatusLamp* serviceLamp,
                                        StatusLamp* answerLamp, UiEventPump* pump) {
  WorkflowRun run(rules, statistics, sInstanceName, output, mailboxLamp, serviceLamp, answerLamp,
                  pump);
  return run.Run();
}

}  // namespace brevora
