/*
 * Builds encrypted request blocks and the test activation request mail that carries one.
 * JoinFields joins the fields after a magic word and checks that splitting the result gives them
 * back. EncryptBlock encrypts under BlockKey and wipes key and plaintext, and CutIntoPieces breaks
 * the carrier into pieces of kCarrierPieceLength. ComposeTestRequestMail sets the request's name
 * and installation codes, builds the block in the chosen form and lays out the body around it.
 */
#include "workflow/request_block_writer.h"

#include <cstdio>
#include <random>

#include "foundation/digits.h"
#include "foundation/qs_ini.h"
#include "request/key_material.h"
#include "request/request_cipher.h"
#include "request/request_log.h"

namespace brevora {

namespace {

constexpr int kInstallationCodeCount = 13;
constexpr std::string_view kSerialPrefix = "Testserial_";
constexpr int kSerialRandomLength = 9;

// There is one generator per thread, seeded once from std::random_device, so threads never share
// its state.
std::mt19937& RandomGenerator() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return generator;
}

int RandomNumber(int lowest, int highest) {
  return std::uniform_int_distribution<int>(lowest, highest)(RandomGenerator());
}

// The plaintext of fields after prefix (each field after a separator, or, with
// an empty prefix, joined by separators), provided a reader splits it back
// into the same fields; otherwise empty, with an error line naming the field.
bool JoinFields(std::string_view prefix, const TextList& fields, std::string& plaintext) {
  // Example with separator "#-#": fields {"a","b"} after prefix P give "P#-#a#-#b", and with an
  // empty prefix "a#-#b".
  std::string joined(prefix);
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0 || !prefix.empty())
      joined += kBlockFieldSeparator;
    joined += fields[i];
  }
  // A reader puts a magic word in front of a block without one.
  const std::string read =
      prefix.empty() ? std::string(kBlockMagicVersion3) + std::string(kBlockFieldSeparator) + joined
                     : joined;
  // Splitting and dropping the first item, the magic word, lines the items up with the fields for
  // both forms.
  TextList items;
  SplitText(read, kBlockFieldSeparator, items);
  if (!items.empty())
    items.erase(items.begin());
  // The reader drops an empty last field; it reads it as empty all the same.
  if (items.size() + 1 == fields.size() && fields.back().empty())
    items.emplace_back();
  // A field that holds the separator splits into extra items and shifts those after it. Example:
  // fields {"a#-#b","c"} read back as "a","b","c". Item 0 is "a", not "a#-#b", so field 0 is
  // named.
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i >= items.size() || items[i] != fields[i]) {
      requestlog::Error(
          "Request block not written: field " + std::string(TActivationParams::FieldNames()[i]) +
          " runs into the field separator \"" + std::string(kBlockFieldSeparator) + "\"");
      return false;
    }
  }
  plaintext = std::move(joined);
  return true;
}

// The plaintext is wiped whether or not encryption worked, so the caller's text is gone
// afterwards. An empty key skips encryption and gives the same empty result as a failure.
std::string EncryptBlock(std::string& plaintext) {
  std::string key = BlockKey();
  std::string carrier = key.empty() ? std::string() : EncryptBlowfish(plaintext, key);
  WipeText(key);
  WipeText(plaintext);
  if (carrier.empty())
    requestlog::Error("Request block not written: it can not be encrypted under the block key");
  return carrier;
}

std::string CutIntoPieces(const std::string& text, std::string_view joint) {
  std::string result;
  // Example with pieces of 65: a 150-character carrier gives pieces of 65, 65 and 20 characters,
  // with the joint only between pieces and never at the end.
  for (size_t at = 0; at < text.size(); at += kCarrierPieceLength) {
    if (at > 0)
      result += joint;
    result += text.substr(at, kCarrierPieceLength);
  }
  return result;
}

}  // namespace

std::string GetAutoblock4(const TActivationParams& request) {
  std::string plaintext;
  if (!JoinFields(kBlockMagicVersion4, request.BlockFields(), plaintext))
    return {};
  const std::string carrier = EncryptBlock(plaintext);
  return CutIntoPieces(carrier, kCarrierBreak);
}

std::string GetOldAutoblock(const TActivationParams& request) {
  TextList fields = request.BlockFields();
  // resize drops every field past the basic ones, so the old form carries fields 0 to
  // kBasicFieldCount - 1.
  fields.resize(TActivationParams::kBasicFieldCount);
  std::string plaintext;
  // An empty prefix makes JoinFields check the text the way a reader sees it after putting the
  // version-3 magic word in front.
  if (!JoinFields("", fields, plaintext))
    return {};
  const std::string carrier = EncryptBlock(plaintext);
  return CutIntoPieces(carrier, "\r\n");
}

std::string RandomAlnumText(int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += Base62Char(RandomNumber(0, 61));
  return text;
}

std::string RandomSerial() {
  return std::string(kSerialPrefix) + RandomAlnumText(kSerialRandomLength);
}

TextList InstallationCodes(bool random) {
  TextList codes;
  for (int i = 1; i <= kInstallationCodeCount; ++i) {
    const std::string number = ZeroPad(i, 2);
    if (random) {
      char digits[8] = {};
      // Example: code 3 with draw 255 gives "03" and "0000FF", so "030000FF". The 8-byte buffer
      // holds six hex digits and the terminator, and the upper bound keeps every draw to six
      // digits.
      std::snprintf(digits, sizeof digits, "%06X", RandomNumber(0, 16777214));
      codes.push_back(number + digits);
    } else {
      // Without random, code 7 is "07070707".
      codes.push_back(number + number + number + number);
    }
  }
  return codes;
}

std::string InstallationCodeList(const TextList& codes) {
  return JoinText(";", codes);
}

TextList InstallationCodeLines(const TextList& codes) {
  TextList lines;
  for (size_t i = 0; i < codes.size(); ++i)
    lines.push_back(ZeroPad(static_cast<long long>(i) + 1, 2) + ": " + codes[i]);
  return lines;
}

void FillTestCustomerData(TQSIni& ini, CustomerInfoLevel level, TActivationParams& request) {
  // medium holds for Medium and Full, full only for Full. A field above the level is set to empty,
  // replacing whatever the request held.
  const bool medium = level != CustomerInfoLevel::Basic;
  const bool full = level == CustomerInfoLevel::Full;
  // A setting is read only when its level allows it. The newsletter flags, reseller and version
  // below are taken at every level.
  const auto take = [](bool given, TQSReg& setting) {
    return given ? setting.GetAsString() : std::string();
  };
  request.sCompanyID = take(medium, ini.sTestCompanyID);
  request.sCompanyName = take(medium, ini.sTestCompanyName);
  request.sFirstName = take(medium, ini.sTestFirstName);
  request.sLastName = take(medium, ini.sTestLastName);
  request.sSalutation = take(medium, ini.sTestSalutation);
  request.sAcademicTitle = take(full, ini.sTestAcademicTitle);
  request.sJobTitle = take(full, ini.sTestJobTitle);
  request.sStreetAddress1 = take(full, ini.sTestStreetAddress1);
  request.sStreetAddress2 = take(full, ini.sTestStreetAddress2);
  request.sZIP = take(full, ini.sTestZIP);
  request.sCity = take(full, ini.sTestCity);
  request.sState = take(full, ini.sTestState);
  request.sCountry = take(medium, ini.sTestCountry);
  request.sPhone1 = take(full, ini.sTestPhone1);
  request.sPhone2 = take(full, ini.sTestPhone2);
  request.sWebAddress = take(full, ini.sTestWebAddress);
  request.sCustomer1 = take(full, ini.sTestCustomer1);
  request.sCustomer2 = take(full, ini.sTestCustomer2);
  request.bNewsletter1 = ini.bTestNewsletter1.GetAsBoolean();
  request.bNewsletter2 = ini.bTestNewsletter2.GetAsBoolean();
  request.bNewsletter3 = ini.bTestNewsletter3.GetAsBoolean();
  request.bNewsletter4 = ini.bTestNewsletter4.GetAsBoolean();
  request.sReseller = ini.sTestReseller.GetAsString();
  request.sAppVersion = ini.sTestAppVersion.GetAsString();
}

std::string TestPlainName(const TActivationParams& request) {
  // Trimming drops the joining blank when either name is missing, so empty first and last names
  // give empty text and the fallback name.
  const std::string name = TrimControlAndBlank(request.sFirstName + " " + request.sLastName);
  return name.empty() ? "Micky Mouse" : name;
}

bool ComposeTestRequestMail(TActivationParams& request, const TextList& codes, bool oldForm,
                            TDateTime now, TestRequestMail& mail) {
  const std::string plainName = TestPlainName(request);
  // Example: first name F, last name L and company C give "F L / C"; without a company, just "F
  // L".
  request.sName =
      request.sCompanyName.empty() ? plainName : plainName + " / " + request.sCompanyName;
  request.sInstcodes = InstallationCodeList(codes);
  const std::string block = oldForm ? GetOldAutoblock(request) : GetAutoblock4(request);
  // An empty block means JoinFields or EncryptBlock failed and has logged why; no mail is
  // composed.
  if (block.empty())
    return false;

  TextList body = {"",
                   "Activation-Request for " + request.sProject + " (" + DateTimeToText(now) + ")",
                   "Please do not change the following information",
                   "Name/Company: " + request.sName,
                   "Serial Number: " + request.sEntryKey,
                   "E-Mail-Address: " + request.sEMail,
                   "Instcodes: "};
  for (std::string& line : InstallationCodeLines(codes))
    body.push_back(std::move(line));
  body.insert(body.end(), {"",
                           "User Info: ",
                           "(here you can write comments to the Activation Center)",
                           "",
                           "Registration Data: ",
                           "Customer Number: " + request.sCompanyID,
                           "Company: " + request.sCompanyName,
                           "Salutation: " + request.sSalutation,
                           "First Name: " + request.sFirstName,
                           "Last Name: " + request.sLastName,
                           "Academic Title: " + request.sAcademicTitle,
                           "Job Title: " + request.sJobTitle,
                           "Address 1: " + request.sStreetAddress1,
                           "Address 2: " + request.sStreetAddress2,
                           "Postal Code: " + request.sZIP,
                           "City: " + request.sCity,
                           "State: " + request.sState,
                           "Country: " + request.sCountry,
                           "Phone: " + request.sPhone1,
                           "Mobile: " + request.sPhone2,
                           "Website: " + request.sWebAddress,
                           "Remark: " + request.sCustomer1,
                           ": " + request.sCustomer2,
                           "Newsletter: "});
  const bool flags[] = {request.bNewsletter1, request.bNewsletter2, request.bNewsletter3,
                        request.bNewsletter4};
  for (int n = 1; n <= 4; ++n) {
    body.push_back(" Newsletter" + std::to_string(n) +
                   (flags[n - 1] ? " - Yes, I want to receive the newsletter" : " - NO"));
  }
  body.insert(body.end(),
              {"",
               "The following block contains the information of this email in an automatically "
               "processable form. Please do not change the information, since otherwise the "
               "processing will not be possible or will be delayed.",
               std::string(kBlockStartLine)});
  // The old form spans several lines; each becomes a line of its own.
  TextList blockLines;
  // The version-4 block is a single line with escaped breaks and stays one line. The old form is
  // cut at its CR LF into separate lines, which the mail's own CR LF joins rebuild.
  SplitLines(block, blockLines);
  body.insert(body.end(), blockLines.begin(), blockLines.end());
  body.emplace_back(kBlockEndLine);

  // The sender is the requester's address and plain name, without the company.
  mail.sSenderAddress = request.sEMail;
  mail.sSenderName = plainName;
  mail.sSubject = "Test Activation Request";
  mail.slBody = std::move(body);
  return true;
}

}  // namespace brevora
