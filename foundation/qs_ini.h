#pragma once
// TQSIni: the program-wide settings that belong to no workflow rule: switches
// for hidden features, the mailbox time-out, the error limit of the workflow
// run, the help product, the default customer data of the synthetic test
// request, and the extra CA file that TLS connections trust. Every value is
// read again on every get, so a change made elsewhere takes effect at once.

#include <vector>

#include "foundation/qs_reg.h"

namespace brevora {

inline constexpr std::string_view kMainSettingsKey = "\\Software\\Tolvane\\Brevora";
inline constexpr std::string_view kTestSettingsKey = "\\Software\\Tolvane\\Brevora\\Test";
inline constexpr std::string_view kLogSettingsKey = "\\Software\\Tolvane\\Brevora\\Log";
inline constexpr std::string_view kServiceSettingsKey =
    "\\SYSTEM\\CurrentControlSet\\Services\\BrevoraSrv";

class TQSIni {
 public:
  TQSIni();
  TQSIni(const TQSIni&) = delete;
  TQSIni& operator=(const TQSIni&) = delete;

  // Applies the mode (see TQSReg::IniAction) to DebugMode, Timeout and the 24
  // test values, in this order. Start-up passes 0, shutdown 2.
  bool IniAction(int iMode);

  // Every value this object holds, in declaration order (for listings).
  std::vector<TQSReg*> AllValues();

  TQSReg sServiceDescription;
  TQSReg iDebugMode;
  TQSReg iTimeout;
  TQSReg SelectFolderNewDialogStyle;
  TQSReg HelpLanguage;
  TQSReg HelpForProduct;
  TQSReg iConfigCheckInSeconds;
  TQSReg sTestCompanyID;
  TQSReg sTestCompanyName;
  TQSReg sTestFirstName;
  TQSReg sTestLastName;
  TQSReg sTestSalutation;
  TQSReg sTestAcademicTitle;
  TQSReg sTestJobTitle;
  TQSReg sTestStreetAddress1;
  TQSReg sTestStreetAddress2;
  TQSReg sTestZIP;
  TQSReg sTestCity;
  TQSReg sTestState;
  TQSReg sTestCountry;
  TQSReg sTestPhone1;
  TQSReg sTestPhone2;
  TQSReg sTestWebAddress;
  TQSReg bTestNewsletter1;
  TQSReg bTestNewsletter2;
  TQSReg bTestNewsletter3;
  TQSReg bTestNewsletter4;
  TQSReg sTestCustomer1;
  TQSReg sTestCustomer2;
  TQSReg sTestReseller;
  TQSReg sTestAppVersion;
  TQSReg iMaxErrorsReadingMails;
  // Our own: an extra CA file (PEM) that TLS connections trust besides the
  // system's store; for servers with a self-signed certificate.
  TQSReg sTLSCAFile;

 private:
  // The values IniAction touches.
  std::vector<TQSReg*> StartupValues();
};

}  // namespace brevora
