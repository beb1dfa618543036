#pragma once
// SOAP 1.1 envelopes of the activation service, document/literal wrapped:
// the request body holds one element named after the operation, in the
// service namespace, with one child element per parameter in the order of the
// operation; the response body holds the operation's response element, whose
// child element carries the result. Both sides of the conversation (our client
// and the local service emulator) build and read messages here.

#include <pugixml.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brevora {

// The service namespace: every operation and record lives in it.
inline constexpr std::string_view kServiceNamespace = "https://activation.brevora.example/service/";
inline constexpr std::string_view kSoapEnvelopeNamespace =
    "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr std::string_view kSoapContentType = "text/xml; charset=utf-8";

// The namespace followed directly by the operation name.
std::string SoapAction(std::string_view operation);

// The operations of the service, in the order of its interface.
struct ServiceOperation {
  std::string_view name;
  std::vector<std::string_view> parameters;
};
const std::array<ServiceOperation, 11>& ServiceOperations();
// nullptr for a name that is no operation (case-sensitive).
const ServiceOperation* FindServiceOperation(std::string_view name);

// A SOAP fault from the other side; what() is its fault string.
class SoapFault : public std::runtime_error {
 public:
  SoapFault(std::string code, const std::string& text)
      : std::runtime_error(text), fCode(std::move(code)) {}
  const std::string& Code() const { return fCode; }

 private:
  std::string fCode;
};

// A message that is not the SOAP the other side expects (not XML, no
// envelope, no body, ...).
class SoapFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------- requests

// Builds the request envelope of one operation.
class SoapRequestWriter {
 public:
  explicit SoapRequestWriter(std::string_view operation);

  // A parameter element for a record to fill (record.WriteTo(...)).
  pugi::xml_node AddParameter(std::string_view name);
  // A parameter with a simple value as text.
  void AddText(std::string_view name, std::string_view value);
  void AddInteger(std::string_view name, int32_t value);
  void AddBoolean(std::string_view name, bool value);

  // The envelope, UTF-8, with the XML declaration.
  std::string Text() const;

 private:
  pugi::xml_document fDocument;
  pugi::xml_node fOperation;
};

// A request envelope as the service reads it.
struct SoapRequestMessage {
  std::unique_ptr<pugi::xml_document> document;
  std::string operation;   // local name of the body's element
  pugi::xml_node element;  // that element; its children are the parameters
};
// Throws SoapFormatError when the text is not a SOAP request.
SoapRequestMessage ReadSoapRequest(std::string_view text);

// ---------------------------------------------------------------- responses

// The response of an operation: "<operation>Response" holding
// "<operation>Result". The writer fills the result element, or leaves it out
// (noResult) for an answer that carries no result at all.
class SoapResponseWriter {
 public:
  SoapResponseWriter(std::string_view operation, bool noResult = false);
  // The result element (null when noResult).
  pugi::xml_node Result() { return fResult; }
  void SetText(std::string_view value);
  std::string Text() const;

 private:
  pugi::xml_document fDocument;
  pugi::xml_node fResult;
};

// The fault envelope.
std::string SoapFaultText(std::string_view faultCode, std::string_view faultString);

// A response as the client reads it. The result is the first child element of
// the body's first element, whatever their names; it is null when the
// response element holds no element or the result is marked nil.
class SoapResponseMessage {
 public:
  // Throws SoapFault for a fault and SoapFormatError for anything that is not
  // a SOAP response.
  explicit SoapResponseMessage(std::string_view text);
  SoapResponseMessage(SoapResponseMessage&&) = default;

  pugi::xml_node Result() const { return fResult; }
  bool HasResult() const { return static_cast<bool>(fResult); }
  // The result's text (simple results).
  std::string ResultText() const;

 private:
  std::unique_ptr<pugi::xml_document> fDocument;
  pugi::xml_node fResult;
};

}  // namespace brevora
