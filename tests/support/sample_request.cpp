/*
 * Builds the activation parameters the tests and benchmarks send for a given entry key, with every
 * other customer field filled from fixed sample values so runs stay comparable.
 */
#include "support/sample_request.h"

namespace brevora::test_support {

TActivationParams SampleRequest(const std::string& entryKey) {
  TActivationParams p;
  p.sEntryKey = entryKey;
  p.sProject = "Project-A";
  p.sName = "Jane Roe";
  p.sEMail = "jane@example.com";
  p.sModuleID = "Module-7";
  p.iLanguage = 20000;
  p.sInstcodes = "IC-1234";
  p.sCompanyID = "C-99";
  p.sCompanyName = "Roe & Sons";
  p.sFirstName = "Jane";
  p.sLastName = "Roe";
  p.sSalutation = "Ms.";
  p.sAcademicTitle = "";
  p.sJobTitle = "CTO";
  p.sStreetAddress1 = "1 Main St.";
  p.sStreetAddress2 = "";
  p.sZIP = "12345";
  // Stored as UTF-8 in the source, this multi-byte letter checks how the text is encoded on its
  // way to the service.
  p.sCity = "Köln";  // UTF-8 on the way
  p.sState = "IL";
  p.sCountry = "United States";
  p.sPhone1 = "555-0100";
  p.sPhone2 = "";
  p.sWebAddress = "https://roe.example";
  p.bNewsletter1 = true;
  p.bNewsletter3 = true;
  p.sCustomer1 = "c1";
  p.sCustomer2 = "";
  p.sReseller = "Reseller-R";
  p.sAppVersion = "2.1";
  return p;
}

}  // namespace brevora::test_support
