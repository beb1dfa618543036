/*
 * Builds a SOAP envelope for each operation of the activation service and posts it through fHttp,
 * the HTTP client made from the settings the constructor receives. Every public call goes through
 * Call, which turns a 2xx answer into a parsed response and any other status into a SoapFault or
 * an HttpTransportError. RecordCall, IntegerCall and TextCall then read the result element as a
 * record, an integer or text. Each returns std::nullopt when the response holds no result element,
 * so callers can tell a missing result from a zero or empty one.
 */
#include "service/service_binding.h"

namespace brevora {

namespace {

// Writes the record as the single parameter of the operation, e.g. CheckModule sends its
// ARAdvRequest under "request".
template <class Record>
std::string RecordEnvelope(std::string_view operation, std::string_view parameter,
                           const Record& record) {
  SoapRequestWriter writer(operation);
  record.WriteTo(writer.AddParameter(parameter));
  return writer.Text();
}

}  // namespace

ActivationServiceBinding::ActivationServiceBinding(SoapHttpSettings settings)
    : fHttp(std::move(settings)) {}

SoapResponseMessage ActivationServiceBinding::Call(std::string_view operation,
                                                   const std::string& envelope) {
  // The SOAPAction header is derived from the operation name, so the operation given here must
  // match the one in the envelope.
  const SoapHttpAnswer answer = fHttp.Post(SoapAction(operation), envelope);
  if (answer.status >= 200 && answer.status < 300)
    return SoapResponseMessage(answer.body);
  // A fault comes with an error status; anything else there is an HTTP error.
  try {
    // Parsed only to find out whether the body is a fault: a SoapFault from the parser goes on to
    // the caller, any other parse error is dropped, and a body that parses cleanly still ends in
    // the HTTP error below.
    SoapResponseMessage ignored(answer.body);
  } catch (const SoapFault&) {
    throw;
  } catch (const std::exception&) {
  }
  // The server's status line is preferred; without one, the message is built from the number, e.g.
  // "HTTP status 500".
  throw HttpTransportError(answer.statusLine.empty()
                               ? "HTTP status " + std::to_string(answer.status)
                               : answer.statusLine);
}

template <class Record>
std::optional<Record> ActivationServiceBinding::RecordCall(std::string_view operation,
                                                           const std::string& envelope) {
  const SoapResponseMessage response = Call(operation, envelope);
  if (!response.HasResult())
    return std::nullopt;
  // Default-constructed, then filled by ReadFrom from the result element.
  Record result;
  result.ReadFrom(response.Result());
  return result;
}

std::optional<int32_t> ActivationServiceBinding::IntegerCall(std::string_view operation,
                                                             const std::string& envelope) {
  const SoapResponseMessage response = Call(operation, envelope);
  if (!response.HasResult())
    return std::nullopt;
  // Reads the result element's text as the integer and passes the element's local name along with
  // it.
  return ReadIntegerElement(LocalName(response.Result()), response.ResultText());
}

std::optional<std::string> ActivationServiceBinding::TextCall(std::string_view operation,
                                                              const std::string& envelope) {
  const SoapResponseMessage response = Call(operation, envelope);
  if (!response.HasResult())
    return std::nullopt;
  return response.ResultText();
}

std::string ActivationServiceBinding::CheckModuleEnvelope(const ARAdvRequest& request) {
  return RecordEnvelope("CheckModule", "request", request);
}

std::string ActivationServiceBinding::AcknowledgeEnvelope(std::string_view ticket, int32_t ackID,
                                                          bool ok) {
  // Written field by field because Acknowledge takes three plain parameters rather than a record,
  // in the order ticket, ackID, ok.
  SoapRequestWriter writer("Acknowledge");
  writer.AddText("ticket", ticket);
  writer.AddInteger("ackID", ackID);
  writer.AddBoolean("ok", ok);
  return writer.Text();
}

std::string ActivationServiceBinding::SendCustomerinfoEnvelope(const ARCustomerinfo& cust) {
  return RecordEnvelope("SendCustomerinfo", "cust", cust);
}

std::optional<ARResult> ActivationServiceBinding::ActivateModule(const ARRequest& request) {
  return RecordCall<ARResult>("ActivateModule",
                              RecordEnvelope("ActivateModule", "request", request));
}

std::optional<ARAdvResult> ActivationServiceBinding::CheckModule(const ARAdvRequest& request) {
  return RecordCall<ARAdvResult>("CheckModule", CheckModuleEnvelope(request));
}

std::optional<ARAdvResult> ActivationServiceBinding::DeactivateModule(const ARAdvRequest& request) {
  return RecordCall<ARAdvResult>("DeactivateModule",
                                 RecordEnvelope("DeactivateModule", "request", request));
}

std::optional<int32_t> ActivationServiceBinding::UploadLic(const ARAdvRequest& request) {
  return IntegerCall("UploadLic", RecordEnvelope("UploadLic", "request", request));
}

std::optional<ARAdvResult> ActivationServiceBinding::DownloadLic(const ARAdvRequest& request) {
  return RecordCall<ARAdvResult>("DownloadLic", RecordEnvelope("DownloadLic", "request", request));
}

std::optional<int32_t> ActivationServiceBinding::Acknowledge(std::string_view ticket, int32_t ackID,
                                                             bool ok) {
  return IntegerCall("Acknowledge", AcknowledgeEnvelope(ticket, ackID, ok));
}

std::optional<int32_t> ActivationServiceBinding::Refresh(std::string_view ticket) {
  // Refresh, TestConfiguration, Version and ALGCall have no separate envelope builder; each writes
  // its envelope inline.
  SoapRequestWriter writer("Refresh");
  writer.AddText("ticket", ticket);
  return IntegerCall("Refresh", writer.Text());
}

std::optional<std::string> ActivationServiceBinding::TestConfiguration(std::string_view project,
                                                                       std::string_view moduleID) {
  SoapRequestWriter writer("TestConfiguration");
  writer.AddText("project", project);
  writer.AddText("moduleID", moduleID);
  return TextCall("TestConfiguration", writer.Text());
}

std::optional<std::string> ActivationServiceBinding::Version(bool fullInfo) {
  SoapRequestWriter writer("Version");
  writer.AddBoolean("fullInfo", fullInfo);
  return TextCall("Version", writer.Text());
}

std::optional<int32_t> ActivationServiceBinding::SendCustomerinfo(const ARCustomerinfo& cust) {
  return IntegerCall("SendCustomerinfo", SendCustomerinfoEnvelope(cust));
}

std::optional<ALGCallResult> ActivationServiceBinding::ALGCall(std::string_view projectname,
                                                               std::string_view order,
                                                               std::string_view config) {
  SoapRequestWriter writer("ALGCall");
  writer.AddText("projectname", projectname);
  writer.AddText("order", order);
  writer.AddText("config", config);
  // The answer is read as a record even though the request is sent as plain text parameters.
  return RecordCall<ALGCallResult>("ALGCall", writer.Text());
}

}  // namespace brevora
