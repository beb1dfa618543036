// The SOAP messages of the activation service, without a network: the element
// rules of the records, the envelopes, the SOAPAction and reading answers.

#include <gtest/gtest.h>

#include <cmath>

#include "service/service_binding.h"
#include "service/service_records.h"
#include "service/soap_envelope.h"

namespace brevora {
namespace {

// The parsed request envelope and the children of its one parameter.
struct ParsedRequest {
  // Owns the parsed tree; operation and parameter are pugixml handles into it, so they stay valid
  // only as long as this document lives.
  pugi::xml_document document;
  pugi::xml_node operation;
  pugi::xml_node parameter;

  // Collects names in document order, so a test checks both which elements were written and in
  // what order. On a null parameter node, pugixml yields no children, so the list is empty.
  std::vector<std::string> ParameterChildNames() const {
    std::vector<std::string> names;
    for (pugi::xml_node child : parameter.children())
      names.emplace_back(child.name());
    return names;
  }
};

// Fills an out-parameter instead of returning a value because gtest's ASSERT macros return from
// the enclosing function and only compile in void functions. A failed assertion ends only this
// helper, and the test goes on with null nodes. Body is looked up by the qualified name
// "soap:Body", so the envelope must use that prefix.
void Parse(const std::string& envelope, ParsedRequest& parsed) {
  ASSERT_TRUE(parsed.document.load_string(envelope.c_str())) << envelope;
  pugi::xml_node body = parsed.document.document_element().child("soap:Body");
  ASSERT_TRUE(body) << envelope;
  // In a document/literal wrapped call, the operation element is the one child of Body.
  parsed.operation = body.first_child();
  // The operation's first child is the single wrapper parameter, such as the request record.
  parsed.parameter = parsed.operation.first_child();
}

// Gives a complete CheckModule response whose CheckModuleResult content is the caller's text, in
// the service namespace as default namespace. Tests therefore vary only the result part.
std::string ResponseText(const std::string& resultContent) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<soap:Body><CheckModuleResponse xmlns=\"" +
         std::string(kServiceNamespace) + "\">" + resultContent +
         "</CheckModuleResponse></soap:Body></soap:Envelope>";
}

// Only Requesttype is set. The seven listed elements are written anyway, the numeric ones as "0".
// Every optional text element is left out.
TEST(ServiceMessagesTest, RequestWithOnlyTheTypeHoldsTheSevenAlwaysWrittenElements) {
  ARAdvRequest request;
  request.Requesttype = 41;
  ParsedRequest parsed;
  Parse(ActivationServiceBinding::CheckModuleEnvelope(request), parsed);

  EXPECT_EQ(parsed.ParameterChildNames(),
            (std::vector<std::string>{"LicFileVersion", "Requesttype", "RunNo", "LicFileDate",
                                      "DownloadMode", "ActivationKeytype", "Actionmode"}));
  EXPECT_STREQ(parsed.parameter.child_value("Requesttype"), "41");
  for (const char* name :
       {"LicFileVersion", "RunNo", "DownloadMode", "ActivationKeytype", "Actionmode"})
    EXPECT_STREQ(parsed.parameter.child_value(name), "0") << name;
}

// An optional text set to "" is written as an empty element (no child node), unlike an unset one,
// which is omitted entirely.
TEST(ServiceMessagesTest, AssignedEmptyStringIsAnEmptyElementAndUnassignedIsLeftOut) {
  ARAdvRequest request;
  request.LicFileID = "";
  request.Special = "";
  request.EntryKey = "K-1";
  ParsedRequest parsed;
  Parse(ActivationServiceBinding::CheckModuleEnvelope(request), parsed);

  pugi::xml_node licFileID = parsed.parameter.child("LicFileID");
  ASSERT_TRUE(licFileID);
  EXPECT_FALSE(licFileID.first_child());
  EXPECT_TRUE(parsed.parameter.child("Special"));
  EXPECT_STREQ(parsed.parameter.child_value("EntryKey"), "K-1");
  for (const char* name : {"ARVersion", "Ticket", "Domain", "OS", "Additional"})
    EXPECT_FALSE(parsed.parameter.child(name)) << name;
}

// Filling every text rule makes all 28 elements appear, which checks the written order against the
// table order. Index 13, LicFileDate, is the last base element, and index 14, Domain, is the first
// one after them.
TEST(ServiceMessagesTest, ElementsFollowTheTableOrderBaseFirst) {
  ARAdvRequest request;
  // rule.text is a pointer to a data member; rules for non-text members have it null and are
  // skipped here.
  for (const auto& rule : ARAdvRequest::Elements())
    if (rule.text)
      request.*rule.text = std::string(rule.name) + "-value";
  ParsedRequest parsed;
  Parse(ActivationServiceBinding::CheckModuleEnvelope(request), parsed);

  std::vector<std::string> expected;
  for (const auto& rule : ARAdvRequest::Elements())
    expected.emplace_back(rule.name);
  ASSERT_EQ(expected.size(), 28u);
  EXPECT_EQ(expected.front(), "ARVersion");
  EXPECT_EQ(expected[13], "LicFileDate");
  EXPECT_EQ(expected[14], "Domain");
  EXPECT_EQ(expected.back(), "Additional");
  EXPECT_EQ(parsed.ParameterChildNames(), expected);
}

// Acknowledge has plain parameters: each is a direct child of the operation, in declaration order.
// The integer 1234 is written in decimal and the bool as the word "false".
TEST(ServiceMessagesTest, EnvelopeIsDocumentLiteralWrappedInTheServiceNamespace) {
  const std::string envelope = ActivationServiceBinding::AcknowledgeEnvelope("TICKET", 1234, false);
  EXPECT_TRUE(envelope.starts_with("<?xml version=\"1.0\" encoding=\"utf-8\"?>")) << envelope;
  ParsedRequest parsed;
  Parse(envelope, parsed);
  EXPECT_STREQ(parsed.document.document_element().attribute("xmlns:soap").value(),
               "http://schemas.xmlsoap.org/soap/envelope/");
  EXPECT_STREQ(parsed.operation.name(), "Acknowledge");
  EXPECT_EQ(std::string(parsed.operation.attribute("xmlns").value()), kServiceNamespace);
  std::vector<std::string> names;
  for (pugi::xml_node child : parsed.operation.children())
    names.push_back(std::string(child.name()) + "=" + child.child_value());
  EXPECT_EQ(names, (std::vector<std::string>{"ticket=TICKET", "ackID=1234", "ok=false"}));
}

// SoapAction is plain concatenation, so the namespace must end in "/"; otherwise the operation
// name would run into the last path segment.
TEST(ServiceMessagesTest, SoapActionIsTheNamespaceDirectlyFollowedByTheOperation) {
  EXPECT_EQ(SoapAction("CheckModule"), std::string(kServiceNamespace) + "CheckModule");
  EXPECT_TRUE(kServiceNamespace.starts_with("https://"));
  EXPECT_TRUE(kServiceNamespace.ends_with("/"));
  EXPECT_EQ(SoapAction("CheckModule"), "https://activation.brevora.example/service/CheckModule");
}

// The operation table is checked in its declared order. Lookup is case-sensitive: "checkmodule"
// finds nothing.
TEST(ServiceMessagesTest, TheElevenOperationsWithTheirParameters) {
  std::vector<std::string> names;
  for (const ServiceOperation& operation : ServiceOperations())
    names.emplace_back(operation.name);
  EXPECT_EQ(names, (std::vector<std::string>{"ActivateModule", "CheckModule", "DeactivateModule",
                                             "UploadLic", "DownloadLic", "Acknowledge", "Refresh",
                                             "TestConfiguration", "Version", "SendCustomerinfo",
                                             "ALGCall"}));
  EXPECT_EQ(FindServiceOperation("ALGCall")->parameters,
            (std::vector<std::string_view>{"projectname", "order", "config"}));
  EXPECT_EQ(FindServiceOperation("checkmodule"), nullptr);
}

// Language is text, not a number. All four Newsletter flags are written, unset ones as "false" and
// set ones as "true".
TEST(ServiceMessagesTest, CustomerinfoCarriesLanguageAsTextAndBooleansAsWords) {
  ARCustomerinfo info;
  info.Language = "20000";
  info.Newsletter2 = true;
  info.EntryKey = "K-1";
  ParsedRequest parsed;
  Parse(ActivationServiceBinding::SendCustomerinfoEnvelope(info), parsed);

  EXPECT_STREQ(parsed.operation.name(), "SendCustomerinfo");
  EXPECT_STREQ(parsed.parameter.name(), "cust");
  EXPECT_STREQ(parsed.parameter.child_value("Language"), "20000");
  EXPECT_EQ(parsed.ParameterChildNames(),
            (std::vector<std::string>{"Language", "Newsletter1", "Newsletter2", "Newsletter3",
                                      "Newsletter4", "EntryKey"}));
  EXPECT_STREQ(parsed.parameter.child_value("Newsletter1"), "false");
  EXPECT_STREQ(parsed.parameter.child_value("Newsletter2"), "true");

  // Read back, the language stays text: leading zeros and all.
  info.Language = "020000";
  ParsedRequest again;
  Parse(ActivationServiceBinding::SendCustomerinfoEnvelope(info), again);
  ARCustomerinfo read;
  read.ReadFrom(again.parameter);
  EXPECT_EQ(read.Language, "020000");
  EXPECT_TRUE(read.Newsletter2);
}

// An absent Keys element leaves the optional empty, which callers read as "" through value_or. An
// absent integer such as NewWebActivationState reads as 0.
TEST(ServiceMessagesTest, ResultWithoutKeysReadsAsEmptyKeys) {
  const SoapResponseMessage response(
      ResponseText("<CheckModuleResult><Ticket>T</Ticket><Ack>7</Ack><Returncode>0</Returncode>"
                   "</CheckModuleResult>"));
  ASSERT_TRUE(response.HasResult());
  ARAdvResult result;
  result.ReadFrom(response.Result());
  EXPECT_FALSE(result.Keys.has_value());
  EXPECT_EQ(result.Keys.value_or(""), "");
  EXPECT_EQ(result.Ack, 7);
  EXPECT_EQ(result.Ticket, "T");
  EXPECT_EQ(result.NewWebActivationState, 0);
}

// Elements are matched by local name, so "a:Returncode" counts. The blanks around 3015 are
// trimmed, the unknown Future element is skipped, and an xsi:nil Ticket stays unset.
TEST(ServiceMessagesTest, ResultElementsAreFoundByNameAndUnknownOnesIgnored) {
  // Another order, a prefix, an unknown element and an element of the
  // advanced result.
  const SoapResponseMessage response(ResponseText(
      "<CheckModuleResult xmlns:a=\"urn:x\"><Future>1</Future><a:Returncode> 3015 </a:Returncode>"
      "<Keys>K1;a</Keys><licData>L</licData><Errormessage>No key</Errormessage>"
      "<Ticket xsi:nil=\"true\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"/>"
      "</CheckModuleResult>"));
  ARAdvResult result;
  result.ReadFrom(response.Result());
  EXPECT_EQ(result.Returncode, 3015);
  EXPECT_EQ(result.Keys, "K1;a");
  EXPECT_EQ(result.licData, "L");
  EXPECT_EQ(result.Errormessage, "No key");
  EXPECT_FALSE(result.Ticket.has_value());
}

// An empty response element or a nil result parses without a result. A SOAP fault raises
// SoapFault, and anything that is not an envelope with a filled Body raises SoapFormatError.
TEST(ServiceMessagesTest, AnswersThatAreNoResult) {
  struct Case {
    const char* name;
    std::string text;
    bool fault;   // raises SoapFault
    bool format;  // raises SoapFormatError
    bool hasResult;
  };
  const Case cases[] = {
      {"empty response element", ResponseText(""), false, false, false},
      {"nil result",
       ResponseText("<CheckModuleResult xsi:nil=\"true\" "
                    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"/>"),
       false, false, false},
      {"fault",
       "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
       "<soap:Fault><faultcode>soap:Server</faultcode><faultstring>Database down</faultstring>"
       "</soap:Fault></soap:Body></soap:Envelope>",
       true, false, false},
      {"not XML", "Service temporarily unavailable", false, true, false},
      {"no envelope", "<html><body>Hello</body></html>", false, true, false},
      {"empty body",
       "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body/>"
       "</soap:Envelope>",
       false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const SoapResponseMessage response(c.text);
      // This line is reached only when the constructor did not throw, so the case must expect
      // neither exception.
      EXPECT_FALSE(c.fault || c.format);
      EXPECT_EQ(response.HasResult(), c.hasResult);
    } catch (const SoapFault& fault) {
      EXPECT_TRUE(c.fault) << fault.what();
      // These fixed texts hold because the single fault case carries exactly this faultstring and
      // faultcode.
      EXPECT_STREQ(fault.what(), "Database down");
      EXPECT_EQ(fault.Code(), "soap:Server");
    } catch (const SoapFormatError& error) {
      EXPECT_TRUE(c.format) << error.what();
    }
  }
}

// Each case must throw: letters, an empty text (which does not read as zero), 99999999999 (above
// the 2147483647 limit of a 32-bit int) and a fraction.
TEST(ServiceMessagesTest, ValuesThatDoNotReadAsTheirTypeRaiseAnError) {
  struct Case {
    const char* element;
    const char* text;
  };
  for (const Case& c : {Case{"Returncode", "abc"}, Case{"Returncode", ""},
                        Case{"Ack", "99999999999"}, Case{"Returncode", "1.5"}}) {
    SCOPED_TRACE(std::string(c.element) + "=" + c.text);
    const SoapResponseMessage response(ResponseText("<CheckModuleResult><" +
                                                    std::string(c.element) + ">" + c.text + "</" +
                                                    c.element + "></CheckModuleResult>"));
    ARAdvResult result;
    EXPECT_THROW(result.ReadFrom(response.Result()), std::runtime_error);
  }
  // Boolean elements accept "1" as true but reject the word "yes". Integer elements are trimmed
  // before reading, so " -42 " gives -42.
  EXPECT_THROW(ReadBooleanElement("ok", "yes"), std::runtime_error);
  EXPECT_TRUE(ReadBooleanElement("ok", "1"));
  EXPECT_EQ(ReadIntegerElement("n", " -42 "), -42);
}

// The written text is 29 characters: 23 for the date and time with milliseconds, then 6 for a zone
// offset of the form +hh:mm. TDateTime counts days, so 0.5/86400000 is half a millisecond.
TEST(ServiceMessagesTest, DateTimeCarriesTheZoneAndReadsBack) {
  const TDateTime moment = EncodeDate(2014, 5, 6) + EncodeTime(10, 11, 12, 345);
  const std::string text = DateTimeElementText(moment);
  ASSERT_EQ(text.size(), 29u) << text;
  EXPECT_EQ(text.substr(0, 23), "2014-05-06T10:11:12.345");
  EXPECT_NEAR(ReadDateTimeElement("d", text), moment, 0.5 / 86400000);

  // A UTC moment is read as the same moment in local time.
  const TDateTime utc = ReadDateTimeElement("d", "2014-05-06T10:11:12Z");
  // "Z" marks UTC. The result is in local time, so converting it back to UTC must give the written
  // wall clock, 10:11:12.
  EXPECT_NEAR(LocalTimeToUtc(utc), EncodeDate(2014, 5, 6) + EncodeTime(10, 11, 12, 0),
              0.5 / 86400000);
  // 12:11:12 at +02:00 is the same instant as 10:11:12Z, so both read to the same local moment.
  const TDateTime plusTwo = ReadDateTimeElement("d", "2014-05-06T12:11:12+02:00");
  EXPECT_NEAR(plusTwo, utc, 0.5 / 86400000);

  // Rejected texts: a date with no time, month 13, an offset without minutes, and a word.
  for (const char* bad :
       {"2014-05-06", "2014-13-06T10:00:00", "2014-05-06T10:00:00+2", "yesterday"})
    EXPECT_THROW(ReadDateTimeElement("d", bad), std::runtime_error) << bad;
}

// The emulator reads what the client writes: the CheckModule parameter element is found by the
// local name "request". A Ticket that was never set stays unset after the round trip.
TEST(ServiceMessagesTest, EmulatorSideRequestAndResponseRoundTrip) {
  ARAdvRequest request;
  request.EntryKey = "K-1";
  request.Requesttype = 41;
  request.LicFileDate = EncodeDate(2020, 1, 2);
  const SoapRequestMessage read =
      ReadSoapRequest(ActivationServiceBinding::CheckModuleEnvelope(request));
  EXPECT_EQ(read.operation, "CheckModule");
  ARAdvRequest back;
  back.ReadFrom(ChildByLocalName(read.element, "request"));
  EXPECT_EQ(back.EntryKey, "K-1");
  EXPECT_EQ(back.Requesttype, 41);
  EXPECT_NEAR(back.LicFileDate, request.LicFileDate, 0.5 / 86400000);
  EXPECT_FALSE(back.Ticket.has_value());

  // On the answer side, Keys set to "" is written as an empty element and reads back as "", not as
  // unset, unlike the missing Keys earlier. The result element is named after the operation plus
  // "Result".
  SoapResponseWriter writer("CheckModule");
  ARAdvResult result;
  result.Keys = "";
  result.Returncode = 3040;
  result.WriteTo(writer.Result());
  const SoapResponseMessage response(writer.Text());
  ARAdvResult answer;
  answer.ReadFrom(response.Result());
  EXPECT_EQ(answer.Returncode, 3040);
  EXPECT_EQ(answer.Keys, "");
  EXPECT_STREQ(response.Result().name(), "CheckModuleResult");
}

}  // namespace
}  // namespace brevora
