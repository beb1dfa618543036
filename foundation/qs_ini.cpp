/*
 * Binds each program-wide setting to its key, entry, default and root in the settings store. The
 * service description sits under the service key and DebugMode and Timeout under the main key, all
 * of the machine root; every other setting is under the user root, the test customer data in the
 * test key. StartupValues and AllValues return pointers to these members, which stay valid only
 * while this object lives.
 */
#include "foundation/qs_ini.h"

namespace brevora {

namespace {
constexpr RegistryRoot kMachine = RegistryRoot::LocalMachine;
constexpr RegistryRoot kUser = RegistryRoot::CurrentUser;
// K and T are the main and test keys that the initializer list below names.
constexpr std::string_view K = kMainSettingsKey;
constexpr std::string_view T = kTestSettingsKey;
}  // namespace

// Members are built in declaration order, which this list follows. Each starts with its default
// cached and touches the store only on its first get, set or IniAction.
TQSIni::TQSIni()
    : sServiceDescription(TQSReg::String(kServiceSettingsKey, "Description",
                                         "Processes Activation E-Mails for Arvendel and Solvane",
                                         kMachine)),
      iDebugMode(TQSReg::Integer(K, "DebugMode", 0, kMachine)),
      iTimeout(TQSReg::Integer(K, "Timeout", 0, kMachine)),
      SelectFolderNewDialogStyle(TQSReg::Boolean(K, "SelectFolderNewDialogStyle", true, kUser)),
      HelpLanguage(TQSReg::Integer(K, "HelpLanguage", 20000, kUser)),
      HelpForProduct(TQSReg::String(K, "HelpForProduct", "ar", kUser)),
      iConfigCheckInSeconds(TQSReg::Integer(K, "ConfigCheckInSeconds", 60, kUser)),
      sTestCompanyID(TQSReg::String(T, "TestCompanyID", "12345", kUser)),
      sTestCompanyName(TQSReg::String(T, "TestCompanyName", "ABC Company", kUser)),
      sTestFirstName(TQSReg::String(T, "TestFirstName", "John", kUser)),
      sTestLastName(TQSReg::String(T, "TestLastName", "Doe", kUser)),
      sTestSalutation(TQSReg::String(T, "TestSalutation", "Dear Mr.", kUser)),
      sTestAcademicTitle(TQSReg::String(T, "TestAcademicTitle", "", kUser)),
      sTestJobTitle(TQSReg::String(T, "TestJobTitle", "CEO", kUser)),
      sTestStreetAddress1(TQSReg::String(T, "TestStreetAddress1", "876 Lowland Ave.", kUser)),
      sTestStreetAddress2(TQSReg::String(T, "TestStreetAddress2", "", kUser)),
      sTestZIP(TQSReg::String(T, "TestZIP", "60608", kUser)),
      sTestCity(TQSReg::String(T, "TestCity", "Chicago", kUser)),
      sTestState(TQSReg::String(T, "TestState", "Illinois", kUser)),
      sTestCountry(TQSReg::String(T, "TestCountry", "United States", kUser)),
      sTestPhone1(TQSReg::String(T, "TestPhone1", "1-234-567890", kUser)),
      sTestPhone2(TQSReg::String(T, "TestPhone2", "", kUser)),
      sTestWebAddress(
          TQSReg::String(T, "TestWebAddress", "https://www.abc-company.example", kUser)),
      bTestNewsletter1(TQSReg::Boolean(T, "TestNewsletter1", true, kUser)),
      bTestNewsletter2(TQSReg::Boolean(T, "TestNewsletter2", false, kUser)),
      bTestNewsletter3(TQSReg::Boolean(T, "TestNewsletter3", true, kUser)),
      bTestNewsletter4(TQSReg::Boolean(T, "TestNewsletter4", false, kUser)),
      sTestCustomer1(TQSReg::String(T, "TestCustomer1", "", kUser)),
      sTestCustomer2(TQSReg::String(T, "TestCustomer2", "", kUser)),
      sTestReseller(TQSReg::String(T, "TestReseller", "MyReseller", kUser)),
      sTestAppVersion(TQSReg::String(T, "TestAppVersion", "1.0.0", kUser)),
      iMaxErrorsReadingMails(TQSReg::Integer(K, "MaxErrorsReadingMails", 3, kUser)),
      sTLSCAFile(TQSReg::String(K, "TLSCAFile", "", kUser)) {}

// Holds DebugMode, Timeout and the 24 test values, 26 in all. The service description, the
// folder-dialog and help settings, the config check interval, the error limit and the CA file are
// left out, so IniAction neither reads nor writes them.
std::vector<TQSReg*> TQSIni::StartupValues() {
  return {&iDebugMode,          &iTimeout,
          &sTestCompanyID,      &sTestCompanyName,
          &sTestFirstName,      &sTestLastName,
          &sTestSalutation,     &sTestAcademicTitle,
          &sTestJobTitle,       &sTestStreetAddress1,
          &sTestStreetAddress2, &sTestZIP,
          &sTestCity,           &sTestState,
          &sTestCountry,        &sTestPhone1,
          &sTestPhone2,         &sTestWebAddress,
          &bTestNewsletter1,    &bTestNewsletter2,
          &bTestNewsletter3,    &bTestNewsletter4,
          &sTestCustomer1,      &sTestCustomer2,
          &sTestReseller,       &sTestAppVersion};
}

// Each value's own result is ignored, and the answer is always true. With mode 0, a TestCity entry
// missing from the store is read as not found, which leaves "Chicago" cached; that value is then
// written back.
bool TQSIni::IniAction(int iMode) {
  for (TQSReg* value : StartupValues())
    value->IniAction(iMode);
  return true;
}

// Holds 33 values: the 26 of StartupValues in the same order, plus the seven that IniAction skips,
// each at its declared place.
std::vector<TQSReg*> TQSIni::AllValues() {
  return {&sServiceDescription,
          &iDebugMode,
          &iTimeout,
          &SelectFolderNewDialogStyle,
          &HelpLanguage,
          &HelpForProduct,
          &iConfigCheckInSeconds,
          &sTestCompanyID,
          &sTestCompanyName,
          &sTestFirstName,
          &sTestLastName,
          &sTestSalutation,
          &sTestAcademicTitle,
          &sTestJobTitle,
          &sTestStreetAddress1,
          &sTestStreetAddress2,
          &sTestZIP,
          &sTestCity,
          &sTestState,
          &sTestCountry,
          &sTestPhone1,
          &sTestPhone2,
          &sTestWebAddress,
          &bTestNewsletter1,
          &bTestNewsletter2,
          &bTestNewsletter3,
          &bTestNewsletter4,
          &sTestCustomer1,
          &sTestCustomer2,
          &sTestReseller,
          &sTestAppVersion,
          &iMaxErrorsReadingMails,
          &sTLSCAFile};
}

}  // namespace brevora
