#pragma once
// TActivationParams: one activation request, read from the request block that
// the requester's program put into its mail.
//
// The block stands between the lines "--- STARTBLOCK ---" and "--- ENDBLOCK ---"
// (a reader looks for "STARTBLOCK ---" and "--- ENDBLOCK", the first of each).
// Between them stands the carrier: Base64 text, broken by line breaks anywhere
// or into pieces of 65 characters joined by "%0D%0A". It is the Blowfish
// ciphertext (EncryptBlowfish) under the block key of
//   version 4: "ARAuto_4" and the 31 fields, each after the separator "#-#";
//   version 3: decoded by the maker's library kelm3.so, which gives the fields
//              joined by "#-#" without a magic word.
// At least the 7 fields of the basic request (0 to 6) must be present; the 22
// registration fields (7 to 28) come all together or not at all; the reseller
// and the application version may follow. An empty last field does not count.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/text_utils.h"

namespace brevora {

inline constexpr std::string_view kBlockStartLine = "--- STARTBLOCK ---";
inline constexpr std::string_view kBlockEndLine = "--- ENDBLOCK ---";
inline constexpr std::string_view kBlockFieldSeparator = "#-#";
inline constexpr std::string_view kBlockMagicVersion4 = "ARAuto_4";
inline constexpr std::string_view kBlockMagicVersion3 = "ARAuto_3";
// The line-break stand-in between carrier pieces, and the piece length.
inline constexpr std::string_view kCarrierBreak = "%0D%0A";
inline constexpr size_t kCarrierPieceLength = 65;

class TActivationParams {
 public:
  static constexpr int kFieldCount = 31;
  static constexpr int kBasicFieldCount = 7;          // fields 0 to 6
  static constexpr int kRegistrationFieldCount = 29;  // fields 0 to 28
  // The language of a request whose language field is not a number.
  static constexpr int32_t kFallbackLanguage = 20000;

  // Block fields 0 to 30, in this order.
  std::string sEntryKey;  // the serial number the user entered
  std::string sProject;
  std::string sName;  // name or company
  std::string sEMail;
  std::string sModuleID;
  int32_t iLanguage = 0;
  std::string sInstcodes;
  std::string sCompanyID;
  std::string sCompanyName;
  std::string sFirstName;
  std::string sLastName;
  std::string sSalutation;
  std::string sAcademicTitle;
  std::string sJobTitle;
  std::string sStreetAddress1;
  std::string sStreetAddress2;
  std::string sZIP;
  std::string sCity;
  std::string sState;
  std::string sCountry;
  std::string sPhone1;
  std::string sPhone2;
  std::string sWebAddress;
  bool bNewsletter1 = false;
  bool bNewsletter2 = false;
  bool bNewsletter3 = false;
  bool bNewsletter4 = false;
  std::string sCustomer1;
  std::string sCustomer2;
  std::string sReseller;
  std::string sAppVersion;

  // Finds, decodes and reads the request block of a mail's text (plain or
  // HTML). True when a block of version 3 or 4 with at least 7 fields was
  // read; then every field is set, those the block lacks to their empty
  // values. False leaves every field as it was. Each outcome is logged.
  bool ParseMailMessage(std::string_view sMsgText);

  // The 31 fields in block order as a writer puts them into a block: the
  // language in decimal, the newsletter flags as "true" or "false".
  TextList BlockFields() const;
  // The field names in block order, "sEntryKey" to "sAppVersion".
  static const std::array<std::string_view, kFieldCount>& FieldNames();
};

// A mail's text, plain or HTML, as one line of plain text: line breaks, tags
// and blanks before blanks, tabs, line breaks and tags dropped; then the
// entities &quot; &apos; &gt; &lt; and &amp; replaced, in this order (so
// "&amp;lt;" gives "&lt;").
std::string StripMarkupText(std::string_view text);

// The carrier with the "%0D%0A" breaks removed that stand exactly after 0, 65,
// 130, ... characters (counted after the removals so far); the first break
// anywhere else ends the removal, and it and all later ones stay.
std::string UnwrapCarrierText(std::string_view carrier);

}  // namespace brevora
