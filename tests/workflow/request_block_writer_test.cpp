/*
 * Tests for the writer of activation request blocks and of test request mails. A version 4 block
 * is one line whose pieces are split by an encoded line break, and an old form block uses real
 * line breaks. Either writer refuses a request when a field would run into the "#-#" field
 * separator and logs the field's name. The helpers for random texts, serials, installation codes
 * and test customer data feed ComposeTestRequestMail, whose mail must parse back through
 * TActivationParams::ParseMailMessage.
 */
#include "workflow/request_block_writer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "foundation/qs_ini.h"
#include "request_fixtures.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

using test_support::CaughtRequestLog;
using test_support::FullRequest;
using test_support::RegistrySandbox;

// Splits into a fresh list so each test can measure the length of every piece or line.
TextList Pieces(const std::string& text, const std::string& separator) {
  TextList pieces;
  SplitText(text, separator, pieces);
  return pieces;
}

TEST(RequestBlockWriterTest, AVersion4BlockIsOneLineOfPiecesOf65) {
  const std::string block = GetAutoblock4(FullRequest());
  ASSERT_FALSE(block.empty());
  // The version 4 block carries no raw CR or LF; its breaks exist only as the encoded "%0D%0A".
  EXPECT_EQ(block.find_first_of("\r\n"), std::string::npos);
  const TextList pieces = Pieces(block, "%0D%0A");
  ASSERT_GT(pieces.size(), 2u);
  // Every piece but the last is exactly 65 characters; the last one may be shorter but never
  // empty.
  for (size_t i = 0; i + 1 < pieces.size(); ++i)
    EXPECT_EQ(pieces[i].size(), 65u) << i;
  EXPECT_LE(pieces.back().size(), 65u);
  EXPECT_GT(pieces.back().size(), 0u);
  // With the breaks removed, the block's length must be a multiple of four, e.g. 65 + 65 + 2 =
  // 132.
  EXPECT_EQ(JoinText("", pieces).size() % 4, 0u);
}

TEST(RequestBlockWriterTest, AnOldFormBlockHasLinesOf65AndNoBreakAtTheEnd) {
  const std::string block = GetOldAutoblock(FullRequest());
  ASSERT_FALSE(block.empty());
  // An old form block ends on its last data line, not on a trailing CRLF.
  EXPECT_NE(block.substr(block.size() - 2), "\r\n");
  EXPECT_EQ(block.find("%0D%0A"), std::string::npos);
  const TextList lines = Pieces(block, "\r\n");
  ASSERT_GT(lines.size(), 1u);
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    EXPECT_EQ(lines[i].size(), 65u) << i;
  EXPECT_EQ(lines.back().find('\n'), std::string::npos);
}

// A field is refused only when the reader would find "#-#" earlier than the real separator. "x#-"
// followed by "#-#" gives "x#-#-#", whose first "#-#" starts inside the field. "x#" gives "x##-#",
// whose first match is the real separator. "-#x" after a separator gives "#-#-#x", whose first
// match is still at position 0. The last field has no separator after it, so a trailing "#-" there
// is kept.
TEST(RequestBlockWriterTest, FieldsThatWouldRunIntoTheSeparatorAreRefused) {
  struct Case {
    const char* name;
    void (*change)(TActivationParams&);
    const char* field;  // empty: the block is written
  };
  const Case cases[] = {
      {"separator inside", [](TActivationParams& r) { r.sProject = "a#-#b"; }, "sProject"},
      {"ends in #- before a separator", [](TActivationParams& r) { r.sName = "x#-"; }, "sName"},
      {"separator in the last field", [](TActivationParams& r) { r.sAppVersion = "1#-#2"; },
       "sAppVersion"},
      {"ends in # before a separator", [](TActivationParams& r) { r.sName = "x#"; }, ""},
      {"starts with -#", [](TActivationParams& r) { r.sEMail = "-#x"; }, ""},
      {"the last field ends in #-", [](TActivationParams& r) { r.sAppVersion = "1#-"; }, ""},
      {"an empty last field", [](TActivationParams& r) { r.sAppVersion = ""; }, ""},
  };
  for (const Case& c : cases) {
    TActivationParams request = FullRequest();
    c.change(request);
    CaughtRequestLog log;
    const std::string block = GetAutoblock4(request);
    // A named field means refusal: the block is empty and the log holds exactly one line naming
    // that field.
    if (*c.field) {
      EXPECT_EQ(block, "") << c.name;
      EXPECT_EQ(log.lines, std::vector<std::string>{"Error: Request block not written: field " +
                                                    std::string(c.field) +
                                                    " runs into the field separator \"#-#\""})
          << c.name;
      continue;
    }
    // Otherwise the block, wrapped in a mail, must read back with the same block fields.
    ASSERT_FALSE(block.empty()) << c.name << "\n" << log.All();
    TActivationParams read;
    ASSERT_TRUE(read.ParseMailMessage(test_support::MailAround(block))) << c.name;
    EXPECT_EQ(read.BlockFields(), request.BlockFields()) << c.name;
  }
  // The old form writer refuses the same way; only the start of its log message is checked.
  TActivationParams old = FullRequest();
  old.sModuleID = "m#-#";
  CaughtRequestLog log;
  EXPECT_EQ(GetOldAutoblock(old), "");
  EXPECT_TRUE(log.Has("Error: Request block not written: field sModuleID")) << log.All();
}

TEST(RequestBlockWriterTest, RandomTextsAndSerials) {
  const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // A zero or negative length yields an empty text.
  EXPECT_EQ(RandomAlnumText(0), "");
  EXPECT_EQ(RandomAlnumText(-3), "");
  std::set<char> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string text = RandomAlnumText(40);
    ASSERT_EQ(text.size(), 40u);
    ASSERT_EQ(text.find_first_not_of(alphabet), std::string::npos) << text;
    seen.insert(text.begin(), text.end());
  }
  // The test draws 50 × 40 = 2000 characters and needs more than 55 distinct ones to pass.
  EXPECT_GT(seen.size(), 55u) << "all 62 characters turn up";
  const std::string serial = RandomSerial();
  EXPECT_EQ(serial.size(), 20u);
  // rfind at position 0 is a prefix test; the 11-character prefix leaves 9 further characters in
  // the 20.
  EXPECT_EQ(serial.rfind("Testserial_", 0), 0u);
  EXPECT_NE(RandomSerial(), RandomSerial());
}

// Fixed codes are a two-digit index written four times, from "01010101" to "13131313". The list
// form ends every code with ";", and the line form prefixes "NN: ".
TEST(RequestBlockWriterTest, InstallationCodes) {
  const TextList fixed = InstallationCodes(false);
  ASSERT_EQ(fixed.size(), 13u);
  EXPECT_EQ(fixed[0], "01010101");
  EXPECT_EQ(fixed[12], "13131313");
  const std::string list = InstallationCodeList(fixed);
  EXPECT_EQ(list.substr(0, 18), "01010101;02020202;");
  EXPECT_EQ(list.substr(list.size() - 9), "13131313;");
  const TextList lines = InstallationCodeLines(fixed);
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], "01: 01010101");
  EXPECT_EQ(lines[12], "13: 13131313");

  const TextList random = InstallationCodes(true);
  ASSERT_EQ(random.size(), 13u);
  for (size_t i = 0; i < random.size(); ++i) {
    EXPECT_EQ(random[i].size(), 8u);
    // A random code keeps its one-based index as its first two digits; the other six are uppercase
    // hex.
    EXPECT_EQ(random[i].substr(0, 2), ZeroPad(static_cast<long long>(i) + 1, 2));
    EXPECT_EQ(random[i].find_first_not_of("0123456789ABCDEF"), std::string::npos) << random[i];
  }
  EXPECT_NE(InstallationCodes(true), random);
}

// Customer data is filled by level. Basic leaves company, country, city and sCustomer1 empty,
// Medium adds company and country, and Full also adds the city and the ini's sTestCustomer1.
TEST(RequestBlockWriterTest, CustomerDataByLevel) {
  RegistrySandbox sandbox;
  TQSIni ini;
  ini.sTestCustomer1.SetAsString("remark one");
  struct Case {
    CustomerInfoLevel level;
    const char* company;
    const char* country;
    const char* city;
    const char* customer1;
  };
  const Case cases[] = {
      {CustomerInfoLevel::Basic, "", "", "", ""},
      {CustomerInfoLevel::Medium, "ABC Company", "United States", "", ""},
      {CustomerInfoLevel::Full, "ABC Company", "United States", "Chicago", "remark one"},
  };
  for (const Case& c : cases) {
    TActivationParams request;
    FillTestCustomerData(ini, c.level, request);
    EXPECT_EQ(request.sCompanyName, c.company);
    EXPECT_EQ(request.sCountry, c.country);
    EXPECT_EQ(request.sCity, c.city);
    EXPECT_EQ(request.sCustomer1, c.customer1);
    // Every level: the newsletter flags, the reseller and the application version.
    EXPECT_TRUE(request.bNewsletter1);
    EXPECT_FALSE(request.bNewsletter2);
    EXPECT_EQ(request.sReseller, "MyReseller");
    EXPECT_EQ(request.sAppVersion, "1.0.0");
    // Only Basic uses the name "Micky Mouse"; Medium and Full use "John Doe".
    EXPECT_EQ(TestPlainName(request),
              c.level == CustomerInfoLevel::Basic ? "Micky Mouse" : "John Doe");
  }
}

// Composing the mail overwrites the request's sName, so the value set here must not survive.
TEST(RequestBlockWriterTest, TheTestMailCarriesItsBlockAndReadsBack) {
  for (bool oldForm : {false, true}) {
    SCOPED_TRACE(oldForm ? "old form" : "version 4");
    TActivationParams request = FullRequest();
    request.sName = "to be replaced";
    TestRequestMail mail;
    ASSERT_TRUE(ComposeTestRequestMail(request, InstallationCodes(false), oldForm,
                                       EncodeDate(2024, 5, 6) + EncodeTime(10, 0, 0, 0), mail));
    EXPECT_EQ(request.sName, "Jürgen Größmann / Müller & Söhne");
    EXPECT_EQ(mail.sSenderAddress, "jg@example.org");
    EXPECT_EQ(mail.sSenderName, "Jürgen Größmann");
    EXPECT_EQ(mail.sSubject, "Test Activation Request");
    const TextList& body = mail.slBody;
    ASSERT_GE(body.size(), 53u);
    EXPECT_EQ(body[0], "");
    EXPECT_EQ(body[1], "Activation-Request for Lumen & Co Designer (2024-05-06 10:00:00)");
    EXPECT_EQ(body[3], "Name/Company: Jürgen Größmann / Müller & Söhne");
    EXPECT_EQ(body[4], "Serial Number: SER-1234-ABCD");
    EXPECT_EQ(body[6], "Instcodes: ");
    EXPECT_EQ(body[7], "01: 01010101");
    EXPECT_EQ(body[19], "13: 13131313");
    EXPECT_EQ(body[20], "");
    EXPECT_EQ(body[21], "User Info: ");
    EXPECT_EQ(body[25], "Customer Number: C-42");
    EXPECT_EQ(body[42], ": remark two");
    EXPECT_EQ(body[43], "Newsletter: ");
    EXPECT_EQ(body[44], " Newsletter1 - Yes, I want to receive the newsletter");
    EXPECT_EQ(body[45], " Newsletter2 - NO");
    EXPECT_EQ(body[48], "");
    EXPECT_EQ(body[50], "--- STARTBLOCK ---");
    EXPECT_EQ(body.back(), "--- ENDBLOCK ---");
    // Rows 0 to 50 and the end marker make 52 fixed rows, so the rest is the block. That is one
    // row in version 4, and one row per old form line otherwise.
    EXPECT_EQ(body.size() - 52, oldForm ? Pieces(GetOldAutoblock(request), "\r\n").size() : 1u);

    TActivationParams read;
    ASSERT_TRUE(read.ParseMailMessage(JoinText("\r\n", body)));
    EXPECT_EQ(read.sEntryKey, "SER-1234-ABCD");
    EXPECT_EQ(read.sName, request.sName);
    EXPECT_EQ(read.sInstcodes, InstallationCodeList(InstallationCodes(false)));
    // The application version reads back only from a version 4 block; the old form yields it
    // empty.
    EXPECT_EQ(read.sAppVersion, oldForm ? "" : "5.2.1");
  }
}

// A request with no name gets the Basic sender; a date of 0 is accepted, and the company row stays
// empty.
TEST(RequestBlockWriterTest, ABasicTestMailIsFromMickyMouse) {
  TActivationParams request;
  request.sEMail = "x@example.org";
  request.sReseller = "R";
  TestRequestMail mail;
  ASSERT_TRUE(ComposeTestRequestMail(request, InstallationCodes(true), false, 0, mail));
  EXPECT_EQ(mail.sSenderName, "Micky Mouse");
  EXPECT_EQ(request.sName, "Micky Mouse");
  EXPECT_EQ(mail.slBody[26], "Company: ");
  TActivationParams read;
  ASSERT_TRUE(read.ParseMailMessage(JoinText("\r\n", mail.slBody)));
  EXPECT_EQ(read.sReseller, "R");
}

}  // namespace
}  // namespace brevora
