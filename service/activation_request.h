#pragma once
// TActivationRequest: one decoded activation request passed to the activation
// service. ProcessRequest makes up to three calls, each on a worker thread of
// its own (thrdWebService) while the calling thread keeps its events flowing:
//   1. CheckModule (request type 41), which asks for the unlock keys;
//   2. Acknowledge, when CheckModule returned 0 (ok true) or 3040 (ok false);
//   3. SendCustomerinfo with the requester's registration data, whenever the
//      service binding could be made.
// It keeps the unlock keys of a success for the response mail and returns the
// return code of CheckModule, 3001 when that call raised an error, or 16384
// when there was no binding or no result.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/text_utils.h"
#include "service/service_binding.h"
#include "service/service_proxy.h"
#include "service/service_records.h"
#include "service/web_service_thread.h"

namespace brevora {

class TActivationParams;
class UiEventPump;

// Major.minor.release.build of the running program, read once.
const std::string& ProgramVersionText();

// The keys of a Keys text "key;extra;key;extra...": the first item of every
// pair (an odd count gets an empty partner, an empty last item is dropped).
TextList KeysOfKeysText(std::string_view keys);

// Where a request stands with the service after a call that changed the
// service's state: CheckModule answered (its code and keys), Acknowledge
// made. The calls still to make follow from it, so a run that was stopped
// in between can make them without asking for the keys again.
struct ServiceProgress {
  int32_t code = 0;
  TextList keys;
  int32_t ackId = 0;
  bool acknowledgePending = false;
  bool customerinfoPending = false;
};

class TActivationRequest {
 public:
  // proxy: the active rule's proxy fields; pump: the caller's events while a
  // worker runs (may be null).
  explicit TActivationRequest(ServiceProxySettings proxy = {}, UiEventPump* pump = nullptr);

  int32_t ProcessRequest(std::string_view sInstanceName, std::string_view sWebServiceURL,
                         std::string_view sOverrideProject, std::string_view sOverrideModule,
                         const TActivationParams& activationParams);

  // The records ProcessRequest sends (all but their tickets): the
  // CheckModule request and the customer information.
  static ARAdvRequest MakeCheckModuleRequest(const TActivationParams& activationParams,
                                             std::string_view sOverrideProject,
                                             std::string_view sOverrideModule);
  static ARCustomerinfo MakeCustomerinfo(const TActivationParams& activationParams,
                                         std::string_view sOverrideProject);

  // The binding for the URL with the proxy of the rule; null when it cannot
  // be made.
  std::shared_ptr<ActivationServiceBinding> GetAndPrepareConnection(
      std::string_view sWebServiceURL);
  // The binding with the extra CA file of the application settings; null
  // (logged) when it cannot be made.
  static std::shared_ptr<ActivationServiceBinding> CreateServiceBinding(std::string_view url,
                                                                        bool useProxy,
                                                                        std::string_view proxy);

  // Runs one call of the request type on a worker and waits for it. Inputs
  // that the type does not use may be null. Types 1, 2, 4, 5, 22 and 41 fill
  // the call fields from the result and check its ticket.
  int32_t ExecWSThread(int32_t iReqtype, const ARRequest* req, const ARAdvRequest* advreq,
                       const ARCustomerinfo* cireq, std::shared_ptr<ActivationServiceBinding> arwsx,
                       int32_t iAcknowledgeID = 0, bool bAcknowledgeOk = false);

  // A workflow run sets this: after a call the service did not answer at all
  // (no connection, no answer in time), ProcessRequest makes no further call,
  // so a silent service holds a request for one time-out, not one per call.
  bool stopAfterNoAnswer = false;
  // A call of the last ProcessRequest found the service silent (see above).
  bool serviceDidNotAnswer = false;
  // Called by ProcessRequest after CheckModule answered and after
  // Acknowledge, before the next call, so the caller can record the keys
  // first (may be empty).
  std::function<void(const ServiceProgress&)> onProgress;

  // Makes the calls progress says are still due (Acknowledge, then
  // SendCustomerinfo) for a request whose keys the service already gave.
  void ContinueRequest(std::string_view sInstanceName, std::string_view sWebServiceURL,
                       std::string_view sOverrideProject, const TActivationParams& activationParams,
                       const ServiceProgress& progress);

  TextList slKeysForResponse;
  // The call fields: the last result copied from the service.
  std::string call_Ticket;
  int32_t call_Ack = -1;
  std::string call_Keys;
  std::string call_Errormessage;
  int32_t call_Returncode = -1;
  int32_t call_NewWebActivationState = -1;

 private:
  void ResetCallFields();
  // Acknowledge (when due) and SendCustomerinfo, reporting progress.
  void FinishCalls(const std::string& name, ServiceProgress progress,
                   const TActivationParams& activationParams, std::string_view sOverrideProject,
                   const std::shared_ptr<ActivationServiceBinding>& binding);
  template <class Result>
  void CopyCallFields(const Result& result);
  void PrepareWorker(thrdWebService& worker, int32_t iReqtype, const ARRequest* req,
                     const ARAdvRequest* advreq, const ARCustomerinfo* cireq,
                     int32_t iAcknowledgeID, bool bAcknowledgeOk);

  ServiceProxySettings fProxy;
  UiEventPump* fPump = nullptr;
};

}  // namespace brevora
