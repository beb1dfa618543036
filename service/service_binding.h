#pragma once
// The SOAP client of the activation service: one method per operation, each
// building the request envelope, posting it and reading the result.
//
// Every method throws on failure, with a message fit for the log:
//   HttpTransportError  no HTTP answer, or an HTTP error status without fault;
//   SoapFault           the service answered with a SOAP fault;
//   SoapFormatError     the answer is not XML or not a SOAP response;
//   std::runtime_error  a result element whose text is not of its type.
// An answer whose response element holds no result gives nothing (nullopt).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/service_records.h"
#include "service/soap_envelope.h"
#include "service/soap_transport.h"

namespace brevora {

class ActivationServiceBinding {
 public:
  // Throws HttpTransportError when the HTTP client cannot be made.
  explicit ActivationServiceBinding(SoapHttpSettings settings);

  std::optional<ARResult> ActivateModule(const ARRequest& request);
  std::optional<ARAdvResult> CheckModule(const ARAdvRequest& request);
  std::optional<ARAdvResult> DeactivateModule(const ARAdvRequest& request);
  std::optional<int32_t> UploadLic(const ARAdvRequest& request);
  std::optional<ARAdvResult> DownloadLic(const ARAdvRequest& request);
  std::optional<int32_t> Acknowledge(std::string_view ticket, int32_t ackID, bool ok);
  std::optional<int32_t> Refresh(std::string_view ticket);
  std::optional<std::string> TestConfiguration(std::string_view project, std::string_view moduleID);
  std::optional<std::string> Version(bool fullInfo);
  std::optional<int32_t> SendCustomerinfo(const ARCustomerinfo& cust);
  std::optional<ALGCallResult> ALGCall(std::string_view projectname, std::string_view order,
                                       std::string_view config);

  const SoapHttpSettings& Settings() const { return fHttp.Settings(); }

  // The request envelopes as the methods send them (open for tests and the
  // benchmark).
  static std::string CheckModuleEnvelope(const ARAdvRequest& request);
  static std::string AcknowledgeEnvelope(std::string_view ticket, int32_t ackID, bool ok);
  static std::string SendCustomerinfoEnvelope(const ARCustomerinfo& cust);

 private:
  SoapResponseMessage Call(std::string_view operation, const std::string& envelope);
  template <class Record>
  std::optional<Record> RecordCall(std::string_view operation, const std::string& envelope);
  std::optional<int32_t> IntegerCall(std::string_view operation, const std::string& envelope);
  std::optional<std::string> TextCall(std::string_view operation, const std::string& envelope);

  SoapHttpClient fHttp;
};

}  // namespace brevora
