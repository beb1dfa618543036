/*
 * Writes and reads the service's SOAP envelopes with pugixml. Writers start a document holding the
 * declaration, the envelope and the body, add the operation element or its Response element in the
 * service namespace, and save it unindented. Readers first scan the raw text for references and
 * document type declarations that the parser would leave unexpanded, then parse it, check Envelope
 * and Body by local name and find the operation or result element. The operation table lists each
 * operation's parameter names in order.
 */
#include "service/soap_envelope.h"

#include <sstream>

#include "service/service_records.h"

namespace brevora {

namespace {

// parse_ws_pcdata keeps whitespace-only text nodes, so a result made only of blanks is read as
// written instead of being dropped.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata;
// format_no_declaration only stops pugixml from adding its own declaration; the declaration node
// from StartEnvelope is still written.
constexpr unsigned kSaveOptions = pugi::format_raw | pugi::format_no_declaration;

// A new document with the XML declaration and an envelope; returns the body.
pugi::xml_node StartEnvelope(pugi::xml_document& document) {
  pugi::xml_node declaration = document.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "utf-8";
  pugi::xml_node envelope = document.append_child("soap:Envelope");
  envelope.append_attribute("xmlns:soap") = std::string(kSoapEnvelopeNamespace).c_str();
  envelope.append_attribute("xmlns:xsi") = "http://www.w3.org/2001/XMLSchema-instance";
  envelope.append_attribute("xmlns:xsd") = "http://www.w3.org/2001/XMLSchema";
  return envelope.append_child("soap:Body");
}

pugi::xml_node AddServiceElement(pugi::xml_node parent, std::string_view name) {
  pugi::xml_node element = parent.append_child(std::string(name).c_str());
  // The default namespace set here also covers the unprefixed parameters and record elements
  // written beneath this element.
  element.append_attribute("xmlns") = std::string(kServiceNamespace).c_str();
  return element;
}

std::string SaveText(const pugi::xml_document& document) {
  std::ostringstream out;
  document.save(out, "", kSaveOptions, pugi::encoding_utf8);
  return out.str();
}

void SetElementText(pugi::xml_node element, std::string_view value) {
  // An empty value adds no text node and gives <name/>, which reads back as "".
  if (!value.empty())
    element.append_child(pugi::node_pcdata).set_value(std::string(value).c_str());
}

pugi::xml_node FirstChildElement(pugi::xml_node parent) {
  for (pugi::xml_node child : parent.children())
    if (child.type() == pugi::node_element)
      return child;
  return {};
}

// Keeps the first 60 characters, turns control characters into spaces and appends "..." only when
// text was cut.
std::string Excerpt(std::string_view text) {
  constexpr size_t kLength = 60;
  std::string excerpt(text.substr(0, kLength));
  for (char& c : excerpt)
    if (static_cast<unsigned char>(c) < 32)
      c = ' ';
  return text.size() > kLength ? excerpt + "..." : excerpt;
}

// Accepts the five predefined names and character references such as "#65" or "#x41". "#", "#x"
// and an uppercase "#X41" are refused.
bool IsDefinedReference(std::string_view name) {
  if (name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos")
    return true;
  if (name.size() < 2 || name[0] != '#')
    return false;
  const bool hex = name[1] == 'x';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty())
    return false;
  for (const char c : digits) {
    if (!(c >= '0' && c <= '9') && !(hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))))
      return false;
  }
  return true;
}

// The first reference the XML parser would leave as it stands ("&j;", a lone
// "&"), or a document type declaration (SOAP messages have none, and its
// entities would never be expanded); empty when there is none. Sections
// whose text is taken as written (CDATA, comments, processing instructions)
// are skipped.
std::string UnexpandedReference(std::string_view text) {
  constexpr std::pair<std::string_view, std::string_view> kVerbatim[] = {
      {"<![CDATA[", "]]>"}, {"<!--", "-->"}, {"<?", "?>"}};
  size_t i = 0;
  while (i < text.size()) {
    const size_t next = text.find_first_of("<&", i);
    if (next == std::string_view::npos)
      return {};
    i = next;
    if (text[i] == '<') {
      bool skipped = false;
      for (const auto& [open, close] : kVerbatim) {
        if (text.substr(i, open.size()) == open) {
          const size_t end = text.find(close, i + open.size());
          // An unclosed section is skipped to the end of the text.
          i = end == std::string_view::npos ? text.size() : end + close.size();
          skipped = true;
          break;
        }
      }
      if (!skipped && text.substr(i, 9) == "<!DOCTYPE")
        return "a document type declaration";
      if (!skipped)
        ++i;
      continue;
    }
    // The name must end at a ';' no more than 12 characters after the '&', else it is empty and
    // refused. In "a & b" no ';' follows, so "& b" is reported; "&amp;" passes and the scan
    // resumes after its ';'.
    const size_t semicolon = text.find(';', i + 1);
    const std::string_view name = semicolon == std::string_view::npos || semicolon - i > 12
                                      ? std::string_view()
                                      : text.substr(i + 1, semicolon - i - 1);
    if (!IsDefinedReference(name))
      return "the undefined reference \"" + Excerpt(text.substr(i, 12)) + "\"";
    i = semicolon + 1;
  }
  return {};
}

// Parses a message and finds its body.
pugi::xml_node ParseBody(pugi::xml_document& document, std::string_view text,
                         std::string_view what) {
  // The scan runs on the raw text before parsing, so text that pugixml would accept is still
  // refused here.
  const std::string unexpanded = UnexpandedReference(text);
  if (!unexpanded.empty())
    throw SoapFormatError(std::string(what) + " is not well-formed XML: it holds " + unexpanded);
  const pugi::xml_parse_result parsed =
      document.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_auto);
  if (!parsed)
    throw SoapFormatError(std::string(what) + " is not XML (" + parsed.description() + " at " +
                          std::to_string(parsed.offset) + "): \"" + Excerpt(text) + "\"");
  pugi::xml_node envelope = document.document_element();
  if (LocalName(envelope) != "Envelope")
    throw SoapFormatError(std::string(what) + " is no SOAP envelope but <" + envelope.name() + ">");
  // The body is the first child element of the envelope with local name Body; whatever element
  // prefix the sender used is accepted.
  pugi::xml_node body = ChildByLocalName(envelope, "Body");
  if (!body)
    throw SoapFormatError(std::string(what) + " has no SOAP body");
  return body;
}

}  // namespace

// Plain concatenation with no separator added between namespace and operation.
std::string SoapAction(std::string_view operation) {
  return std::string(kServiceNamespace) + std::string(operation);
}

// Each entry is an operation name with its parameter names in their order.
const std::array<ServiceOperation, 11>& ServiceOperations() {
  static const std::array<ServiceOperation, 11> operations = {{
      {"ActivateModule", {"request"}},
      {"CheckModule", {"request"}},
      {"DeactivateModule", {"request"}},
      {"UploadLic", {"request"}},
      {"DownloadLic", {"request"}},
      {"Acknowledge", {"ticket", "ackID", "ok"}},
      {"Refresh", {"ticket"}},
      {"TestConfiguration", {"project", "moduleID"}},
      {"Version", {"fullInfo"}},
      {"SendCustomerinfo", {"cust"}},
      {"ALGCall", {"projectname", "order", "config"}},
  }};
  return operations;
}

// A linear, case-sensitive search; an unknown name gives nullptr.
const ServiceOperation* FindServiceOperation(std::string_view name) {
  for (const ServiceOperation& operation : ServiceOperations())
    if (operation.name == name)
      return &operation;
  return nullptr;
}

// ---------------------------------------------------------------- requests

SoapRequestWriter::SoapRequestWriter(std::string_view operation) {
  // Parameters follow in the order the Add methods are called.
  fOperation = AddServiceElement(StartEnvelope(fDocument), operation);
}

pugi::xml_node SoapRequestWriter::AddParameter(std::string_view name) {
  return fOperation.append_child(std::string(name).c_str());
}

void SoapRequestWriter::AddText(std::string_view name, std::string_view value) {
  SetElementText(AddParameter(name), value);
}

void SoapRequestWriter::AddInteger(std::string_view name, int32_t value) {
  SetElementText(AddParameter(name), IntegerElementText(value));
}

void SoapRequestWriter::AddBoolean(std::string_view name, bool value) {
  SetElementText(AddParameter(name), BooleanElementText(value));
}

std::string SoapRequestWriter::Text() const {
  return SaveText(fDocument);
}

// The document sits behind a unique_ptr because pugixml nodes are handles into its memory; moving
// the message keeps message.element valid.
SoapRequestMessage ReadSoapRequest(std::string_view text) {
  SoapRequestMessage message;
  message.document = std::make_unique<pugi::xml_document>();
  pugi::xml_node body = ParseBody(*message.document, text, "The request");
  message.element = FirstChildElement(body);
  if (!message.element)
    throw SoapFormatError("The request's body is empty");
  // The operation is the local name of the body's first child element.
  message.operation = std::string(LocalName(message.element));
  return message;
}

// ---------------------------------------------------------------- responses

SoapResponseWriter::SoapResponseWriter(std::string_view operation, bool noResult) {
  // The result element is "<operation>Result" inside "<operation>Response"; with noResult it is
  // absent and SetText does nothing.
  pugi::xml_node response =
      AddServiceElement(StartEnvelope(fDocument), std::string(operation) + "Response");
  if (!noResult)
    fResult = response.append_child((std::string(operation) + "Result").c_str());
}

void SoapResponseWriter::SetText(std::string_view value) {
  if (fResult)
    SetElementText(fResult, value);
}

std::string SoapResponseWriter::Text() const {
  return SaveText(fDocument);
}

std::string SoapFaultText(std::string_view faultCode, std::string_view faultString) {
  pugi::xml_document document;
  pugi::xml_node fault = StartEnvelope(document).append_child("soap:Fault");
  // Empty code or reason values give empty faultcode and faultstring elements.
  SetElementText(fault.append_child("faultcode"), faultCode);
  SetElementText(fault.append_child("faultstring"), faultString);
  return SaveText(document);
}

SoapResponseMessage::SoapResponseMessage(std::string_view text)
    : fDocument(std::make_unique<pugi::xml_document>()) {
  pugi::xml_node body = ParseBody(*fDocument, text, "The answer");
  if (pugi::xml_node fault = ChildByLocalName(body, "Fault")) {
    // A missing faultcode or faultstring element is a null node, whose child_value is "". An empty
    // reason is replaced by "SOAP fault " followed by the code.
    const std::string code = ChildByLocalName(fault, "faultcode").child_value();
    const std::string reason = ChildByLocalName(fault, "faultstring").child_value();
    throw SoapFault(code, reason.empty() ? "SOAP fault " + code : reason);
  }
  pugi::xml_node response = FirstChildElement(body);
  if (!response)
    throw SoapFormatError("The answer's body is empty");
  // The result is the first element inside the response element. A nil result becomes a null node,
  // just like a missing one.
  fResult = FirstChildElement(response);
  if (fResult && IsNilElement(fResult))
    fResult = {};
}

std::string SoapResponseMessage::ResultText() const {
  // On a null result node the loop sees no children and the text is "". Nested elements are
  // skipped, as in ElementText.
  std::string text;
  for (pugi::xml_node child : fResult.children())
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
      text += child.value();
  return text;
}

}  // namespace brevora
