// The service emulator itself, where the client tests do not reach: its
// scenario file and the requests it refuses.

#include <gtest/gtest.h>

#include "service/activation_request.h"
#include "service/service_ticket.h"
#include "service/soap_transport.h"
#include "service_log_fixture.h"
#include "support/service_emulator.h"

namespace brevora {
namespace {

using test_support::ServiceEmulator;

TEST(ServiceEmulatorTest, BadScenarioFileIsRefusedAtStartNamingTheLine) {
  const struct {
    const char* scenario;
    const char* error;
  } cases[] = {
      {"* code=0\nK-1 colour=red\n", "scenario.txt line 2: unknown setting \"colour\""},
      {"K-1 code=abc\n", "scenario.txt line 1: \"abc\" is not a number"},
      {"K-1 ack-delay=soon\n", "scenario.txt line 1: \"soon\" is not a number"},
      {"K-1 mode=sleep\n", "scenario.txt line 1: unknown mode \"sleep\""},
      {"K-1 message=\"open\n", "scenario.txt line 1: a quote is not closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    try {
      // Construction alone has to throw; reaching the next line means the emulator accepted the
      // bad scenario.
      ServiceEmulator emulator(c.scenario, BREVORA_SERVICE_EMULATOR_FILE);
      ADD_FAILURE() << "started";
    } catch (const std::runtime_error& error) {
      // A substring match is used, so the message may carry text around the expected part.
      EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
    }
  }
}

// The SOAPAction header names CheckModule while the body is an Acknowledge envelope, so the
// emulator must answer with status 500 and a soap:Client fault.
TEST(ServiceEmulatorTest, SoapActionMustNameTheOperationOfTheBody) {
  ServiceEmulator emulator("", BREVORA_SERVICE_EMULATOR_FILE);
  SoapHttpClient client({emulator.Url(), false, "", ""});
  const SoapHttpAnswer answer =
      client.Post(SoapAction("CheckModule"),
                  ActivationServiceBinding::AcknowledgeEnvelope(MakeServiceTicket(), 1, true));
  EXPECT_EQ(answer.status, 500);
  try {
    // Parsing the fault body is expected to throw SoapFault; returning normally means the emulator
    // sent no fault.
    SoapResponseMessage response(answer.body);
    ADD_FAILURE() << "no fault: " << answer.body;
  } catch (const SoapFault& fault) {
    EXPECT_EQ(fault.Code(), "soap:Client");
    EXPECT_NE(std::string(fault.what()).find("does not name the operation Acknowledge"),
              std::string::npos)
        << fault.what();
  }
  // The refused request is still recorded once, under the operation taken from the body, with its
  // error text set.
  const auto calls = emulator.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].operation, "Acknowledge");
  EXPECT_FALSE(calls[0].error.empty());
}

class ServiceEmulatorClientTest : public test_support::ServiceLogTest {};

// Quoted values may hold spaces and semicolons, and a # outside quotes starts a comment. K-Q gets
// its own refusal, while any other key falls to the * line.
TEST_F(ServiceEmulatorClientTest, QuotedValuesAndCommentsInTheScenario) {
  ServiceEmulator emulator(
      "# refusals\n"
      "K-Q   code=3010 message=\"Locked for good\"   # a comment\n"
      "*     keys=\"A B;x\"\n",
      BREVORA_SERVICE_EMULATOR_FILE);
  TActivationRequest client;
  auto binding = client.GetAndPrepareConnection(emulator.Url());
  ARAdvRequest request;
  request.Requesttype = 41;
  request.EntryKey = "K-Q";
  EXPECT_EQ(client.ExecWSThread(41, nullptr, &request, nullptr, binding), 3010);
  EXPECT_EQ(client.call_Errormessage, "Locked for good");
  // The K-Q line sets no keys, and the * line's keys do not reach it.
  EXPECT_EQ(client.call_Keys, "");
  request.EntryKey = "K-OTHER";
  EXPECT_EQ(client.ExecWSThread(41, nullptr, &request, nullptr, binding), 0);
  EXPECT_EQ(client.call_Keys, "A B;x");
}

TEST_F(ServiceEmulatorClientTest, ScenarioIsReadAgainForEveryCall) {
  ServiceEmulator emulator("* code=3015\n", BREVORA_SERVICE_EMULATOR_FILE);
  TActivationRequest client;
  auto binding = client.GetAndPrepareConnection(emulator.Url());
  ARAdvRequest request;
  request.EntryKey = "K-1";
  EXPECT_EQ(client.ExecWSThread(41, nullptr, &request, nullptr, binding), 3015);
  // The changed scenario takes effect on the next call without restarting the emulator or
  // rebuilding the binding.
  emulator.SetScenario("* code=3018\n");
  EXPECT_EQ(client.ExecWSThread(41, nullptr, &request, nullptr, binding), 3018);
}

}  // namespace
}  // namespace brevora
