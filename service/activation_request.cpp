/*
 * Sends one activation request to the activation service and reports what came back.
 * ProcessRequest builds the CheckModule record and gets a binding through GetAndPrepareConnection
 * and CreateServiceBinding. It then runs each call through ExecWSThread, which fills a
 * thrdWebService in PrepareWorker, waits for it and copies its result into the call fields.
 * FinishCalls then makes Acknowledge and SendCustomerinfo, and ContinueRequest enters at that
 * point with a saved ServiceProgress. serviceDidNotAnswer and the call fields are state shared
 * across these calls, and the keys are taken from the call fields right after CheckModule because
 * the later SendCustomerinfo call clears them.
 */
#include "service/activation_request.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "foundation/date_time.h"
#include "foundation/folders.h"
#include "foundation/qs_ini.h"
#include "foundation/qs_reg.h"
#include "foundation/registry.h"
#include "foundation/version_info.h"
#include "logging/app_log.h"
#include "request/activation_params.h"
#include "service/service_ticket.h"

namespace brevora {

namespace {

// The request types that PrepareWorker and ExecWSThread switch on; 41 is also written into the
// CheckModule record's Requesttype.
constexpr int32_t kCheckModuleType = 41;
constexpr int32_t kAcknowledgeType = 3;
constexpr int32_t kSendCustomerinfoType = 6;
constexpr int32_t kKeysDenied = 3040;               // acknowledged with ok false
// The difference compared against it is measured in days, so one minute is 1/1440 of a day.
constexpr TDateTime kTicketTolerance = 1.0 / 1440;  // one minute

// %.15g keeps up to 15 significant digits and drops trailing zeros, e.g. a difference of 90
// seconds (90/86400 day) prints as 0.00104166666666667; 40 characters hold any double in this
// format.
std::string DecimalText(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

// A setting read through an open store: one opening of the store serves
// every setting of its root (each opening reads the store's schema anew,
// which costs more than a call to a service nearby).
template <class Read>
auto ReadThrough(TRegistry& store, TQSReg setting, Read read) {
  // Reading fills the setting from the already open store, and the read lambda then converts it,
  // so one helper serves both string and integer settings.
  setting.Read(&store);
  if (setting.dtLastRead == 0)
    setting.dtLastRead = NowDateTime();  // no key: the default stands
  return read(setting);
}

// Gives an empty text both when the setting is missing (its default is empty) and when reading
// throws, so a store failure loses only the extra CA file and the binding is still made.
std::string ExtraCAFile(TRegistry& userStore) {
  try {
    return ReadThrough(
        userStore, TQSReg::String(kMainSettingsKey, "TLSCAFile", "", RegistryRoot::CurrentUser, -1),
        [](TQSReg& setting) { return setting.GetAsString(); });
  } catch (const std::exception& error) {
    applog::Error("Cannot read the setting TLSCAFile", error);
    return {};
  }
}

// A time-out (or limit) setting; the default when it is not above 0.
int TimeoutSetting(TRegistry& machineStore, std::string_view name, int fallback) {
  try {
    const int value = ReadThrough(
        machineStore,
        TQSReg::Integer(kMainSettingsKey, name, fallback, RegistryRoot::LocalMachine, -1),
        [](TQSReg& setting) { return setting.GetAsInteger(); });
    // A stored 0 or a negative value counts as unset: e.g. with a fallback of 30, a stored 0 gives
    // 30 and a stored 45 gives 45.
    return value > 0 ? value : fallback;
  } catch (const std::exception& error) {
    // A failing read is logged and the fallback is used, so the binding is still made.
    applog::Error("Cannot read the setting " + std::string(name), error);
    return fallback;
  }
}

// Turns a null input for a request type that needs it into std::invalid_argument, e.g. "Request
// type 6 needs customer information"; ExecWSThread catches this and returns kCallFailed.
template <class T>
const T& Required(const T* input, int32_t iReqtype, std::string_view what) {
  if (!input)
    throw std::invalid_argument("Request type " + std::to_string(iReqtype) + " needs " +
                                std::string(what));
  return *input;
}

// Warns when the service's ticket is more than a minute off our clock (or
// cannot be read at all).
void CheckServiceTicket(const std::string& ticket) {
  const TDateTime moment = ReadTicketTime(ticket);
  // The absolute value makes the check work both ways: a ticket 90 seconds ahead and one 90
  // seconds behind both warn.
  const double difference = std::fabs(NowDateTime() - moment);
  if (difference > kTicketTolerance)
    applog::Warn("Ticket is invalid: " + DecimalText(difference));
}

}  // namespace

const std::string& ProgramVersionText() {
  // A function-local static is initialised once, on first use, with thread-safe initialisation,
  // and is then reused by every CheckModule request.
  static const std::string text = TQSInfo().ProgramVersionText();
  return text;
}

TextList KeysOfKeysText(std::string_view keys) {
  TextList items;
  SplitText(keys, ";", items);
  // With three items a, x and b, an empty fourth is added so the pair loop never indexes past the
  // end, and the result is a and b.
  if (items.size() % 2 == 1)
    items.emplace_back();
  TextList result;
  // Steps by two and keeps only the even positions, which are the first item of each pair.
  for (size_t i = 0; i < items.size(); i += 2)
    result.push_back(items[i]);
  return result;
}

TActivationRequest::TActivationRequest(ServiceProxySettings proxy, UiEventPump* pump)
    : fProxy(std::move(proxy)), fPump(pump) {}

int32_t TActivationRequest::ProcessRequest(std::string_view sInstanceName,
                                           std::string_view sWebServiceURL,
                                           std::string_view sOverrideProject,
                                           std::string_view sOverrideModule,
                                           const TActivationParams& activationParams) {
  const std::string name(sInstanceName);
  applog::Debug(name + ": Processing request to " + std::string(sWebServiceURL) + "...");
  // Both are per-run state, cleared here so the keys or the silent service of an earlier run never
  // show up in this run's result.
  slKeysForResponse.clear();
  serviceDidNotAnswer = false;
  int32_t result = kNoResult;
  try {
    const ARAdvRequest request =
        MakeCheckModuleRequest(activationParams, sOverrideProject, sOverrideModule);

    std::shared_ptr<ActivationServiceBinding> binding = GetAndPrepareConnection(sWebServiceURL);
    // A null binding means nothing is sent, not even SendCustomerinfo, and the run returns
    // kNoResult.
    if (!binding)
      return kNoResult;

    applog::Debug(name + ":Preparing SOAP call...");
    // The return code is the worker's call_result; the answer itself lands in call_Keys, call_Ack
    // and the other call fields.
    result = ExecWSThread(kCheckModuleType, nullptr, &request, nullptr, binding);
    // Returning here also skips Acknowledge and SendCustomerinfo, so a silent service costs one
    // time-out rather than three.
    if (stopAfterNoAnswer && serviceDidNotAnswer) {
      applog::Error(name + ": The service did not answer; no further call is made");
      return result;
    }
    ServiceProgress progress;
    progress.code = result;
    progress.ackId = call_Ack;
    // Acknowledge follows both a success and the keys-denied code, with ok true only for code 0
    // (see FinishCalls); any other code skips it.
    progress.acknowledgePending = result == 0 || result == kKeysDenied;
    // SendCustomerinfo is due after CheckModule whatever code it returned.
    progress.customerinfoPending = true;
    if (result == 0)
      slKeysForResponse = KeysOfKeysText(call_Keys);
    progress.keys = slKeysForResponse;
    // An answer changed the service's state: recorded before the next call.
    if (onProgress && result != kCallFailed && result != kNoResult)
      onProgress(progress);
    // progress is passed by value: FinishCalls updates its own copy, and the caller learns of the
    // change only through onProgress.
    FinishCalls(name, progress, activationParams, sOverrideProject, binding);
    return result;
  } catch (const std::exception& error) {
    applog::Error(name + ": Error processing request to " + std::string(sWebServiceURL), error);
    return kNoResult;
  }
}

void TActivationRequest::FinishCalls(const std::string& name, ServiceProgress progress,
                                     const TActivationParams& activationParams,
                                     std::string_view sOverrideProject,
                                     const std::shared_ptr<ActivationServiceBinding>& binding) {
  if (progress.acknowledgePending) {
    if (progress.code == 0)
      applog::Debug(name + ": Acknowledge this call...");
    // The Acknowledge result is not checked; its ok flag is true only for code 0, so kKeysDenied
    // is acknowledged with false.
    ExecWSThread(kAcknowledgeType, nullptr, nullptr, nullptr, binding, progress.ackId,
                 progress.code == 0);
    // Cleared before the report, so a progress saved from it and later handed to ContinueRequest
    // does not acknowledge a second time.
    progress.acknowledgePending = false;
    // A silent Acknowledge ends the run without a report, so the last saved progress still has
    // Acknowledge pending and a later ContinueRequest makes that call again.
    if (stopAfterNoAnswer && serviceDidNotAnswer)
      return;
    if (onProgress)
      onProgress(progress);
  }
  if (!progress.customerinfoPending)
    return;
  const ARCustomerinfo info = MakeCustomerinfo(activationParams, sOverrideProject);
  applog::Debug(name + ":Preparing SOAP call for CI...");
  // Type 6 resets the call fields, and unlike CheckModule its result is not copied back; only the
  // code is logged.
  const int32_t infoResult = ExecWSThread(kSendCustomerinfoType, nullptr, nullptr, &info, binding);
  if (infoResult != 0)
    applog::Error(name + ": SendCustomerinfo failed with Error " + std::to_string(infoResult));
  else
    applog::Debug(name + ": SendCustomerinfo successful.");
}

void TActivationRequest::ContinueRequest(std::string_view sInstanceName,
                                         std::string_view sWebServiceURL,
                                         std::string_view sOverrideProject,
                                         const TActivationParams& activationParams,
                                         const ServiceProgress& progress) {
  const std::string name(sInstanceName);
  // Reset so that stopAfterNoAnswer reacts only to calls of this run; slKeysForResponse is left as
  // it is, since no keys are asked for here.
  serviceDidNotAnswer = false;
  try {
    std::shared_ptr<ActivationServiceBinding> binding = GetAndPrepareConnection(sWebServiceURL);
    if (!binding)
      return;
    // progress decides what is sent: with acknowledgePending false, only SendCustomerinfo is made.
    FinishCalls(name, progress, activationParams, sOverrideProject, binding);
  } catch (const std::exception& error) {
    applog::Error(name + ": Error processing request to " + std::string(sWebServiceURL), error);
  }
}

ARAdvRequest TActivationRequest::MakeCheckModuleRequest(const TActivationParams& p,
                                                        std::string_view sOverrideProject,
                                                        std::string_view sOverrideModule) {
  // An empty override means the project from the parameters; MakeCustomerinfo applies the same
  // rule, so both records name the same project.
  const std::string project = sOverrideProject.empty() ? p.sProject : std::string(sOverrideProject);

  // Ticket is left unset here: PrepareWorker gives type 41 a fresh ticket right before the call.
  ARAdvRequest request;
  request.LicFileVersion = 4000;
  request.LicFileID = "";
  request.ARVersion = "Email:" + ProgramVersionText();
  request.RunNo = 1;
  request.Customername = p.sName;
  request.InstCodes = p.sInstcodes;
  request.OEMName = "-+##.#" + GetComputerNameText();
  request.Projectname = project;
  // The time at which the record is built, not the time it is sent.
  request.LicFileDate = NowDateTime();
  request.Requesttype = kCheckModuleType;
  request.EMailAdr = p.sEMail;
  request.EntryKey = p.sEntryKey;
  // The module follows the same override rule as the project.
  request.Modulename = sOverrideModule.empty() ? p.sModuleID : std::string(sOverrideModule);
  request.Reseller = p.sReseller;
  request.AppVersion = p.sAppVersion;
  request.LicData = "";
  request.Special = "";
  request.LVSName = "";
  request.Code = "";
  return request;
}

ARCustomerinfo TActivationRequest::MakeCustomerinfo(const TActivationParams& p,
                                                    std::string_view sOverrideProject) {
  const std::string project = sOverrideProject.empty() ? p.sProject : std::string(sOverrideProject);
  ARCustomerinfo info;
  info.CompanyName = p.sCompanyName;
  info.FirstName = p.sFirstName;
  info.LastName = p.sLastName;
  info.Salutation = p.sSalutation;
  info.AcademicTitle = p.sAcademicTitle;
  info.JobTitle = p.sJobTitle;
  info.StreetAddress1 = p.sStreetAddress1;
  info.StreetAddress2 = p.sStreetAddress2;
  info.ZIP = p.sZIP;
  info.City = p.sCity;
  info.State = p.sState;
  info.Country = p.sCountry;
  info.Phone1 = p.sPhone1;
  info.Phone2 = p.sPhone2;
  info.EMail = p.sEMail;
  // Sent as decimal text, e.g. iLanguage 7 becomes "7".
  info.Language = std::to_string(p.iLanguage);
  info.WebAddress = p.sWebAddress;
  info.Newsletter1 = p.bNewsletter1;
  info.Newsletter2 = p.bNewsletter2;
  info.Newsletter3 = p.bNewsletter3;
  info.Newsletter4 = p.bNewsletter4;
  info.Customer1 = p.sCustomer1;
  info.Customer2 = p.sCustomer2;
  info.EntryKey = p.sEntryKey;
  info.Projectname = project;
  return info;
}

std::shared_ptr<ActivationServiceBinding> TActivationRequest::GetAndPrepareConnection(
    std::string_view sWebServiceURL) {
  applog::Debug("Get and prepare SOAP Connection...");
  // Starts from the rule's explicit proxy values; when the system proxy is wanted, GetSystemProxy
  // receives these three variables, and the log line and binding use whatever they hold
  // afterwards.
  bool useProxy = fProxy.UseLocalProxy;
  std::string server = fProxy.LocalProxyServer;
  int32_t port = fProxy.LocalProxyPort;
  std::string proxy;
  if (useProxy) {
    applog::Debug("Use a proxy...");
    if (fProxy.UseLocalIEProxy) {
      applog::Debug("  Get values from IE proxy...");
      GetSystemProxy(useProxy, server, port);
    } else {
      applog::Debug("  Use explicit set proxy values...");
    }
    // Without a proxy this text stays empty, and the empty text is what the log line and the
    // binding receive.
    proxy = ProxyText(server, port);
  }
  applog::Debug("Requesting SOAP interface for URL=" + std::string(sWebServiceURL) +
                ", UseLocalProxy=" + BoolToText(useProxy) + ", Proxy=\"" + proxy + "\"...");
  return CreateServiceBinding(sWebServiceURL, useProxy, proxy);
}

std::shared_ptr<ActivationServiceBinding> TActivationRequest::CreateServiceBinding(
    std::string_view url, bool useProxy, std::string_view proxy) {
  SoapHttpSettings settings;
  settings.url = std::string(url);
  settings.useProxy = useProxy;
  settings.proxy = std::string(proxy);
  {
    // This store is closed at the end of the block, before the machine store is opened;
    // CurrentUser and LocalMachine settings each get one store, so each store is opened once for
    // all its settings.
    TRegistry userStore(false);
    settings.extraCAFile = ExtraCAFile(userStore);
  }
  TRegistry machineStore(false);
  settings.connectTimeoutSeconds =
      TimeoutSetting(machineStore, "SoapConnectTimeout", settings.connectTimeoutSeconds);
  settings.totalTimeoutSeconds =
      TimeoutSetting(machineStore, "SoapTotalTimeout", settings.totalTimeoutSeconds);
  // The limit is stored in kilobytes: the default byte count divided by 1024 is the fallback, and
  // the result is multiplied back, e.g. a stored 2048 gives 2,097,152 bytes.
  settings.maxAnswerBytes =
      size_t(TimeoutSetting(machineStore, "SoapMaxAnswerKB", int(settings.maxAnswerBytes / 1024))) *
      1024;
  // Only the construction is guarded here; the setting reads above handle their own failures.
  try {
    return std::make_shared<ActivationServiceBinding>(std::move(settings));
  } catch (const std::exception& error) {
    applog::Error("Cannot create the SOAP interface for URL=" + std::string(url), error);
    return nullptr;
  }
}

// -1 and empty strings mark fields that no answer has filled; cleared before every call except
// Acknowledge, so a call that returns no result record leaves none of the previous call's values
// behind.
void TActivationRequest::ResetCallFields() {
  call_Ticket.clear();
  call_Ack = -1;
  call_Keys.clear();
  call_Errormessage.clear();
  call_Returncode = -1;
  call_NewWebActivationState = -1;
}

template <class Result>
void TActivationRequest::CopyCallFields(const Result& result) {
  // Optional text fields missing from the answer become empty strings.
  call_Ticket = result.Ticket.value_or("");
  call_Ack = result.Ack;
  call_Keys = result.Keys.value_or("");
  call_Errormessage = result.Errormessage.value_or("");
  call_Returncode = result.Returncode;
  call_NewWebActivationState = result.NewWebActivationState;
  // A ticket more than a minute off only causes a warning; the result is kept.
  CheckServiceTicket(call_Ticket);
}

void TActivationRequest::PrepareWorker(thrdWebService& worker, int32_t iReqtype,
                                       const ARRequest* req, const ARAdvRequest* advreq,
                                       const ARCustomerinfo* cireq, int32_t iAcknowledgeID,
                                       bool bAcknowledgeOk) {
  // Each group fills only the input its type sends; Required throws for a null one, which
  // ExecWSThread turns into kCallFailed before the worker starts.
  switch (iReqtype) {
    case 1:
    case 2:
    case 4:
    case 5:
      worker.ws_req = Required(req, iReqtype, "a basic request");
      worker.ws_req.Ticket = MakeServiceTicket();
      break;
    case 3:
      // Acknowledge carries no record, just a fresh ticket, the ack ID from CheckModule and the ok
      // flag.
      worker.sTicket = MakeServiceTicket();
      worker.iAcknowledgeID = iAcknowledgeID;
      worker.bAcknowledgeOk = bAcknowledgeOk;
      break;
    case 6:
      worker.ws_ci = Required(cireq, iReqtype, "customer information");
      worker.ws_ci.Ticket = MakeServiceTicket();
      break;
    case 11:
    case 12:
    case 21:
      // Sent as given, without a fresh ticket.
      if (advreq)
        worker.ws_advreq = *advreq;
      break;
    case 22:
    case 41:
      worker.ws_advreq = Required(advreq, iReqtype, "an advanced request");
      worker.ws_advreq.Ticket = MakeServiceTicket();
      break;
    // Other types start the worker with nothing set but the request type.
    default:
      break;
  }
}

int32_t TActivationRequest::ExecWSThread(int32_t iReqtype, const ARRequest* req,
                                         const ARAdvRequest* advreq, const ARCustomerinfo* cireq,
                                         std::shared_ptr<ActivationServiceBinding> arwsx,
                                         int32_t iAcknowledgeID, bool bAcknowledgeOk) {
  applog::Debug("Executing call-thread(Requesttype=" + std::to_string(iReqtype) + ")...");
  // Acknowledge keeps the call fields of the CheckModule it confirms; every other type starts from
  // reset fields.
  if (iReqtype != kAcknowledgeType) {
    ResetCallFields();
    if (advreq)
      applog::Debug(" ActivateModule type=" + std::to_string(advreq->Requesttype) + ".");
    if (req)
      applog::Debug(" ActivateModule type=" + std::to_string(req->Requesttype) + ".");
  }

  int32_t outcome = kNoResult;
  std::unique_ptr<thrdWebService> worker;
  try {
    // Created inside the try, so a failing allocation also comes back as kCallFailed.
    worker = std::make_unique<thrdWebService>();
    worker->SetRequesttype(iReqtype);
    PrepareWorker(*worker, iReqtype, req, advreq, cireq, iAcknowledgeID, bAcknowledgeOk);
    worker->arwsx = std::move(arwsx);
    worker->Start();
    // fPump keeps the caller's events flowing while the worker runs.
    worker->WaitUntilFinished(fPump);
    outcome = worker->call_result;
    // Only ever set here, never cleared: one silent call marks the whole run until ProcessRequest
    // or ContinueRequest resets the flag.
    if (worker->noAnswer)
      serviceDidNotAnswer = true;

    // Results are copied only for the types that return a result record; for the others, the call
    // fields stay as ResetCallFields (or, for Acknowledge, the previous call) left them.
    if (outcome != kCallFailed) {
      switch (iReqtype) {
        case 1:
        case 2:
        case 4:
        case 5:
          if (worker->ws_res)
            CopyCallFields(*worker->ws_res);
          break;
        case 22:
        case 41:
          if (worker->ws_advres)
            CopyCallFields(*worker->ws_advres);
          break;
        default:
          break;
      }
    }
  } catch (const std::exception& error) {
    applog::Error("Error in ExecWSThread", error);
    outcome = kCallFailed;
  } catch (...) {
    applog::Error("Error in ExecWSThread Error: unknown error");
    outcome = kCallFailed;
  }
  worker.reset();  // waits for the thread to end
  applog::Debug("ExecWSThread returns " + std::to_string(outcome));
  return outcome;
}

}  // namespace brevora
