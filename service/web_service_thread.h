#pragma once
// thrdWebService: one SOAP call on the process's parked worker thread
// (service/parked_worker.h), so that the window's thread keeps handling its
// events while the service answers.
//
// The caller fills the inputs, sets the request type and starts the worker;
// until the worker clears bIsRunning the caller touches nothing of it. The
// worker writes call_result, ws_res and ws_advres and then clears bIsRunning
// as its very last action, with release order, so a caller that sees the flag
// cleared (with acquire order) sees those results. A condition variable beside
// the flag wakes the waiting caller the moment the worker finishes. No
// exception ever leaves the worker's thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "service/service_binding.h"
#include "service/service_records.h"

namespace brevora {

class UiEventPump;

// Outcomes of the client side.
inline constexpr int32_t kCallFailed = 3001;  // the call raised an error
inline constexpr int32_t kNoResult = 16384;   // no binding, no result, unknown type

// The longest the waiting thread goes without handling its events.
inline constexpr std::chrono::milliseconds kEventPumpInterval{40};

class thrdWebService {
 public:
  // Made without starting.
  thrdWebService() = default;
  // Waits for a started call to end.
  ~thrdWebService();
  thrdWebService(const thrdWebService&) = delete;
  thrdWebService& operator=(const thrdWebService&) = delete;

  void SetRequesttype(int32_t iType) { iRequesttype = iType; }
  // Sets bIsRunning and hands the call to the worker.
  void Start();
  // Returns once bIsRunning is cleared; meanwhile lets the pump handle the
  // pending events at least every kEventPumpInterval. No time limit.
  void WaitUntilFinished(UiEventPump* pump);

  // The calls, on the worker's thread: 16384 without binding, 3001 (logged)
  // when the call raised an error, else the service's value.
  int32_t CallActivateModule();
  int32_t CallAcknowledge(const std::string& ticket, int32_t iAckID, bool bAckOk);
  int32_t CallSendCustomerinfo(const std::string& ticket);
  int32_t CallUploadLic();
  int32_t CallDownloadLic();
  int32_t CallCheckModule();
  int32_t CallDeactivateModule();

  int32_t iRequesttype = 0;
  std::atomic<bool> bIsRunning{false};
  ARRequest ws_req;
  ARAdvRequest ws_advreq;
  std::optional<ARResult> ws_res;
  std::optional<ARAdvResult> ws_advres;
  ARCustomerinfo ws_ci;
  int32_t call_result = kNoResult;
  // The call failed because the service did not answer at all (published
  // like call_result).
  bool noAnswer = false;
  int32_t iAcknowledgeID = 0;
  bool bAcknowledgeOk = false;
  std::string sTicket;
  std::shared_ptr<ActivationServiceBinding> arwsx;

 private:
  // The thread body.
  void Execute();
  void Dispatch();
  void Finish();

  std::mutex fFinishLock;
  std::condition_variable fFinished;
};

}  // namespace brevora
