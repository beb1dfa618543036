#pragma once
// Writers of request blocks, and of the synthetic test request mail around
// them, as protected software composes them: the version-4 block with all 31
// fields, the old form with the 7 fields of the basic request (read through
// the decoding library), random serials and installation codes, and the text
// of the test mail. The configurator's "Send a test E-Mail" and the command
// "brevora compose-request" use them.

#include <string>
#include <string_view>

#include "foundation/date_time.h"
#include "foundation/text_utils.h"
#include "request/activation_params.h"

namespace brevora {

class TQSIni;

// The version-4 block text: "ARAuto_4" and the 31 fields of request, each
// after "#-#", encrypted under the block key; the Base64 text cut into pieces
// of 65 characters joined by "%0D%0A" (one line). Empty, with an error line,
// when a field would run into the separator "#-#" or the encryption fails.
std::string GetAutoblock4(const TActivationParams& request);

// The old-form block text: fields 0 to 6 of request joined by "#-#", without a
// magic word, encrypted like GetAutoblock4; the Base64 text cut into lines of
// 65 characters joined by CR LF, none at the end. Empty, with an error line,
// on the failures of GetAutoblock4.
std::string GetOldAutoblock(const TActivationParams& request);

// count characters, each drawn at random from "0"-"9", "a"-"z", "A"-"Z".
std::string RandomAlnumText(int count);
// "Testserial_" and 9 random characters of RandomAlnumText.
std::string RandomSerial();

// The 13 installation codes of a test request: the two-digit number of the
// code (01 to 13), then six random upper-case hexadecimal digits (0 to
// FFFFFE), or without random the two-digit number three more times.
TextList InstallationCodes(bool random);
// Every code followed by ";".
std::string InstallationCodeList(const TextList& codes);
// One line per code: its two-digit number, ": " and the code.
TextList InstallationCodeLines(const TextList& codes);

// How much of the test customer's data a test request carries.
enum class CustomerInfoLevel { Basic, Medium, Full };

// Fills request's customer fields (7 to 28) from the test customer settings as
// level says, and the reseller and application version (every level).
void FillTestCustomerData(TQSIni& ini, CustomerInfoLevel level, TActivationParams& request);

// First name, a blank and last name, without blanks at the ends; "Micky Mouse"
// when that is empty.
std::string TestPlainName(const TActivationParams& request);

struct TestRequestMail {
  std::string sSenderAddress;
  std::string sSenderName;
  std::string sSubject;
  TextList slBody;  // the lines; a mail joins them with CR LF
};

// The test request mail for request, whose serial, project, e-mail address,
// module ID, language and customer data are set: its name and installation
// codes are set here (from the customer data and codes), then the body is
// written with the block of the chosen form, dated now. False, with an error
// line, when the block cannot be written.
bool ComposeTestRequestMail(TActivationParams& request, const TextList& codes, bool oldForm,
                            TDateTime now, TestRequestMail& mail);

}  // namespace brevora
