#pragma once
// What the request tests share: the log lines of request reading caught on
// the test's thread, a request with every field set, and mails around blocks.

#include <string>
#include <vector>

#include "request/activation_params.h"
#include "request/request_log.h"

namespace brevora::test_support {

// Collects the request log lines ("Debug: ...", "Warn: ...", "Error: ...").
class CaughtRequestLog {
 public:
  CaughtRequestLog()
      : fListener([this](RequestLogLevel level, const std::string& text) {
          lines.push_back(std::string(RequestLogLevelName(level)) + ": " + text);
        }) {}

  // The lines that begin with prefix.
  std::vector<std::string> Starting(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
      if (line.rfind(prefix, 0) == 0)
        found.push_back(line);
    }
    return found;
  }
  bool Has(const std::string& prefix) const { return !Starting(prefix).empty(); }
  std::string All() const {
    std::string text;
    for (const std::string& line : lines)
      text += line + "\n";
    return text;
  }

  std::vector<std::string> lines;

 private:
  ScopedRequestLogListener fListener;
};

// A request with every field set, non-ASCII letters and an "&" among them.
inline TActivationParams FullRequest() {
  TActivationParams request;
  request.sEntryKey = "SER-1234-ABCD";
  request.sProject = "Lumen & Co Designer";
  request.sName = "Jürgen Größmann / Müller & Söhne";
  request.sEMail = "jg@example.org";
  request.sModuleID = "MOD7";
  request.iLanguage = 10000;
  request.sInstcodes = "01010101;02020202;03020202;";
  request.sCompanyID = "C-42";
  request.sCompanyName = "Müller & Söhne";
  request.sFirstName = "Jürgen";
  request.sLastName = "Größmann";
  request.sSalutation = "Herr";
  request.sAcademicTitle = "Dr.";
  request.sJobTitle = "Geschäftsführer";
  request.sStreetAddress1 = "Hauptstraße 1";
  request.sStreetAddress2 = "Hinterhaus";
  request.sZIP = "80331";
  request.sCity = "München";
  request.sState = "Bayern";
  request.sCountry = "Deutschland";
  request.sPhone1 = "+49 89 1234";
  request.sPhone2 = "+49 170 5678";
  request.sWebAddress = "https://example.org/?a=1&b=2";
  request.bNewsletter1 = true;
  request.bNewsletter2 = false;
  request.bNewsletter3 = true;
  request.bNewsletter4 = true;
  request.sCustomer1 = "<remark> one";
  request.sCustomer2 = "remark two";
  request.sReseller = "Reseller & Partner";
  request.sAppVersion = "5.2.1";
  return request;
}

// A plain mail text with block between the marker lines.
inline std::string MailAround(const std::string& block) {
  return "Hello,\r\nplease activate.\r\n\r\n" + std::string(kBlockStartLine) + "\r\n" + block +
         "\r\n" + std::string(kBlockEndLine) + "\r\nRegards\r\n";
}

}  // namespace brevora::test_support
