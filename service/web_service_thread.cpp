#include "service/web_service_thread.h"

#include <exception>
#include <string_view>

#include "foundation/keep_alive.h"
#include "logging/app_log.h"
#include "service/parked_worker.h"
#include "service/soap_transport.h"
#include "service/ui_event_pump.h"

namespace brevora {

namespace {

// The pattern of every call: the opening line, the call, the closing line
// with the value; a failure is logged and gives 3001.
// noAnswer: set when the service did not answer at all (no connection, no
// answer in time).
template <class Call>
int32_t RunLoggedCall(const std::string& opening, std::string_view closing,
                      std::string_view failure, bool& noAnswer, Call&& call) {
  applog::Debug(opening);
  int32_t value = kNoResult;
  try {
    value = call();
  } catch (const HttpTransportError& error) {
    noAnswer = error.NoAnswer();
    applog::Error(std::string(failure) + error.what());
    return kCallFailed;
  } catch (const std::exception& error) {
    applog::Error(std::string(failure) + error.what());
    return kCallFailed;
  } catch (...) {
    applog::Error(std::string(failure) + "unknown error");
    return kCallFailed;
  }
  applog::Debug(std::string(closing) + std::to_string(value));
  return value;
}

template <class Result>
int32_t ReturncodeOf(const std::optional<Result>& result) {
  return result ? result->Returncode : kNoResult;
}

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

}  // namespace

thrdWebService::~thrdWebService() {
  // The call must be over, and the worker done with this object: it wakes
  // the caller under fFinishLock, so once the lock is free it no longer
  // touches anything here.
  std::unique_lock lock(fFinishLock);
  fFinished.wait(lock, [this] { return !bIsRunning.load(std::memory_order_acquire); });
}

void thrdWebService::Start() {
  bIsRunning.store(true, std::memory_order_release);
  try {
    ParkedWorker::Instance().Post([this] { Execute(); }, [this] { Finish(); });
  } catch (...) {
    bIsRunning.store(false, std::memory_order_release);
    throw;
  }
}

void thrdWebService::WaitUntilFinished(UiEventPump* pump) {
  while (bIsRunning.load(std::memory_order_acquire)) {
    KeepAlive();  // a call may take minutes; a watchdog must not take it for a hang
    if (pump)
      pump->ProcessPendingEvents();
    std::unique_lock lock(fFinishLock);
    fFinished.wait_for(lock, kEventPumpInterval,
                       [this] { return !bIsRunning.load(std::memory_order_acquire); });
  }
}

void thrdWebService::Execute() {
  // Nothing to prepare per thread for the HTTP and XML layers here; Start()
  // already set bIsRunning.
  call_result = kNoResult;
  try {
    Dispatch();
  } catch (const std::exception& error) {
    call_result = kCallFailed;
    applog::Error("Web service thread failed", error);
  } catch (...) {
    call_result = kCallFailed;
    applog::Error("Web service thread failed with an unknown error");
  }
}

void thrdWebService::Dispatch() {
  switch (iRequesttype) {
    case 1:
    case 2:
    case 4:
    case 5:
      call_result = CallActivateModule();
      break;
    case 3:
      call_result = CallAcknowledge(sTicket, iAcknowledgeID, bAcknowledgeOk);
      break;
    case 6:
      call_result = CallSendCustomerinfo(ws_ci.Ticket.value_or(""));
      break;
    case 11:
      call_result = CallUploadLic();
      break;
    case 12:
      call_result = CallDownloadLic();
      break;
    case 21:
    case 41:
      call_result = CallCheckModule();
      break;
    case 22:
      call_result = CallDeactivateModule();
      break;
    default:
      break;  // unknown: the outcome stays 16384
  }
}

void thrdWebService::Finish() {
  // Under the lock, so a caller between its check and its wait cannot miss
  // the wake-up, and the object stays alive until the worker lets go of it.
  std::lock_guard lock(fFinishLock);
  bIsRunning.store(false, std::memory_order_release);
  fFinished.notify_all();
}

int32_t thrdWebService::CallActivateModule() {
  if (!arwsx)
    return kNoResult;
  return RunLoggedCall("Now calling WS method  " + Quoted("ActivateModule") + "...",
                       "  WS method ActivateModule returns ",
                       "CallActivateModule failed with error ", noAnswer, [this] {
                         ws_res = arwsx->ActivateModule(ws_req);
                         return ReturncodeOf(ws_res);
                       });
}

int32_t thrdWebService::CallAcknowledge(const std::string& ticket, int32_t iAckID, bool bAckOk) {
  if (!arwsx)
    return kNoResult;
  return RunLoggedCall(
      "Now calling WS method Acknowledge(" + ticket + ", " + std::to_string(iAckID) + ", " +
          (bAckOk ? "true" : "false") + ")...",
      "  WS method Acknowledge returns ", "CallAcknowledge failed with error ", noAnswer,
      [&] { return arwsx->Acknowledge(ticket, iAckID, bAckOk).value_or(kNoResult); });
}

int32_t thrdWebService::CallSendCustomerinfo(const std::string& ticket) {
  if (!arwsx)
    return kNoResult;
  return RunLoggedCall("Now calling WS method SendCustomerinfo(" + ticket + ")...",
                       "  WS method SendCustomerinfo returns ",
                       "CallSendCustomerinfo failed with error ", noAnswer,
                       [this] { return arwsx->SendCustomerinfo(ws_ci).value_or(kNoResult); });
}

int32_t thrdWebService::CallUploadLic() {
  if (!arwsx)
    return kNoResult;
  return RunLoggedCall("Now calling WS method UploadLic(" + ws_advreq.Ticket.value_or("") + ")...",
                       "  WS method UploadLic returns ", "UploadLic failed with error ", noAnswer,
                       [this] { return arwsx->UploadLic(ws_advreq).value_or(kNoResult); });
}

int32_t thrdWebService::CallDownloadLic() {
  if (!arwsx)
    return kNoResult;
  return RunLoggedCall(
      "Now calling WS method DownloadLic(" + ws_advreq.Ticket.value_or("") + ")...",
      "  WS method DownloadLic returns ", "DownloadLic failed with error ", noAnswer, [this] {
        ws_advres = arwsx->DownloadLic(ws_advreq);
        return ReturncodeOf(ws_advres);
      });
}

int32_t thrdWebService::CallCheckModule() {
  if (!arwsx)
    return kNoResult;
  return RunLoggedCall("Now calling WS method  " + Quoted("CheckModule") + "...",
                       "  WS method CheckModule returns ", "CallCheckModule failed with error ",
                       noAnswer, [this] {
                         ws_advres = arwsx->CheckModule(ws_advreq);
                         return ReturncodeOf(ws_advres);
                       });
}

int32_t thrdWebService::CallDeactivateModule() {
  if (!arwsx)
    return kNoResult;
  const std::string note =
      ws_advreq.LicData.value_or("").empty()
          ? std::string("no licence data is sent")
          : "licence data is sent under the LVS " + Quoted(ws_advreq.LVSName.value_or(""));
  return RunLoggedCall(
      "Now calling WS method  " + Quoted("DeactivateModule") + " (" + note + ") ...",
      "  WS method DeactivateModule returns ", "CallDeactivateModule failed with error ", noAnswer,
      [this] {
        ws_advres = arwsx->DeactivateModule(ws_advreq);
        return ReturncodeOf(ws_advres);
      });
}

}  // namespace brevora
