// HTTPS to the activation service: the peer is verified against the system's
// CA store and the extra CA file of the application settings.

#include <gtest/gtest.h>

#include <fstream>

#include "foundation/qs_ini.h"
#include "request/activation_params.h"
#include "service/activation_request.h"
#include "service_log_fixture.h"
#include "support/run_program.h"
#include "support/service_emulator.h"

namespace brevora {
namespace {

using test_support::RunProgram;
using test_support::ServiceEmulator;
using test_support::TempFolder;

// A CA of our own and a certificate for 127.0.0.1 signed by it.
class TestCertificates {
 public:
  // Runs openssl three times, in an order each step needs. First a self-signed CA with a P-256
  // key, valid two days. Then a server key and signing request for 127.0.0.1. Finally the request
  // is signed by that CA, with san.cnf adding the IP subjectAltName, which is the name a client
  // matches an IP address against.
  TestCertificates() {
    std::ofstream(folder / "san.cnf") << "subjectAltName=IP:127.0.0.1\n";
    Run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-days", "2", "-subj", "/CN=Brevora Test CA", "-keyout", folder / "ca.key", "-out", CA()});
    Run({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-subj",
         "/CN=127.0.0.1", "-keyout", Key(), "-out", folder / "server.csr"});
    Run({"x509", "-req", "-in", folder / "server.csr", "-CA", CA(), "-CAkey", folder / "ca.key",
         "-CAcreateserial", "-days", "2", "-extfile", folder / "san.cnf", "-out", Certificate()});
  }
  std::string CA() const { return folder / "ca.crt"; }
  std::string Certificate() const { return folder / "server.crt"; }
  std::string Key() const { return folder / "server.key"; }

 private:
  // An ASSERT failure returns only from Run, so the constructor goes on with the next openssl
  // call.
  void Run(const std::vector<std::string>& args) {
    const auto result = RunProgram("/usr/bin/openssl", args);
    ASSERT_EQ(result.exitCode, 0) << result.err;
  }
  TempFolder folder;
};

class ServiceTlsTest : public test_support::ServiceLogTest {
 protected:
  // Writes the extra CA file path into the settings store through a fresh TQSIni, which is where
  // the HTTPS client is expected to look for it.
  void SetExtraCAFile(const std::string& path) { TQSIni().sTLSCAFile.SetAsString(path); }

  // Runs one "Standard" request for entry key K-TLS against the given URL and returns its return
  // code, 0 when the service call succeeded.
  int32_t Process(const std::string& url) {
    TActivationParams params;
    params.sEntryKey = "K-TLS";
    TActivationRequest request;
    return request.ProcessRequest("Standard", url, "", "", params);
  }

  TestCertificates certificates;
};

// Without the extra CA, the handshake fails with 3001 and one log line mentioning the certificate,
// and the emulator records no call. With the CA set, the same request succeeds and the emulator
// sees three calls.
TEST_F(ServiceTlsTest, PeerSignedByTheExtraCAIsTrusted) {
  ServiceEmulator emulator(
      "", BREVORA_SERVICE_EMULATOR_FILE,
      {"--tls-cert", certificates.Certificate(), "--tls-key", certificates.Key()});
  const std::string url = "https://127.0.0.1:" + std::to_string(emulator.Port()) + "/service";

  // Not in the system's store: refused.
  EXPECT_EQ(Process(url), 3001);
  const auto refused = LinesWith("CallCheckModule failed with error ");
  ASSERT_EQ(refused.size(), 1u) << AllLines();
  EXPECT_NE(refused[0].find("certificate"), std::string::npos) << refused[0];
  EXPECT_TRUE(emulator.Calls().empty());

  // Trusted through the setting.
  SetExtraCAFile(certificates.CA());
  // Clears the captured lines so AllLines in the next failure message shows only the second run.
  ClearLines();
  EXPECT_EQ(Process(url), 0) << AllLines();
  EXPECT_EQ(emulator.Calls().size(), 3u);
}

// A configured CA file that does not exist also ends in 3001, and the error quotes the missing
// path.
TEST_F(ServiceTlsTest, MissingExtraCAFileIsNamedInTheError) {
  ServiceEmulator emulator(
      "", BREVORA_SERVICE_EMULATOR_FILE,
      {"--tls-cert", certificates.Certificate(), "--tls-key", certificates.Key()});
  const std::string missing = logs / "no-such-ca.pem";
  SetExtraCAFile(missing);
  EXPECT_EQ(Process("https://127.0.0.1:" + std::to_string(emulator.Port()) + "/service"), 3001);
  const auto errors = LinesWith("CallCheckModule failed with error ");
  ASSERT_EQ(errors.size(), 1u) << AllLines();
  EXPECT_NE(errors[0].find("Cannot read the extra CA file \"" + missing + "\""), std::string::npos)
      << errors[0];
}

}  // namespace
}  // namespace brevora
