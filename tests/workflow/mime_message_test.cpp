// Taking mails apart (MimeMessage) and choosing their plain text
// (TRequestMail::GetMessageText), on the mails under tests/fixtures/mails.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "mail/captured_log.h"
#include "request/activation_params.h"
#include "request_fixtures.h"
#include "workflow/mime_message.h"
#include "workflow/request_block_writer.h"
#include "workflow/request_mail.h"

namespace brevora {
namespace {

using mail_test::CapturedLog;

// Reads a fixture byte for byte, opened in binary so CRLF line ends reach the parser unchanged; a
// missing file throws and fails the test rather than parsing an empty text.
std::string Fixture(const std::string& name) {
  const auto path = std::filesystem::path(BREVORA_TEST_SOURCE_DIR) / "fixtures" / "mails" / name;
  std::ifstream file(path, std::ios::binary);
  if (!file.is_open())
    throw std::runtime_error("missing fixture " + path.string());
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The end of the debug line that GetMessageText logs when it finds no text/plain part; the tests
// look for it with or without the part count in front.
const std::string kNoTextPlain = "parts but no text/plain part...";

// One parameter row: the fixture, the plain text expected from it, and the part count that the
// no-text/plain debug line must name.
struct TextCase {
  const char* name;
  const char* fixture;
  const char* text;
  int parts;  // -1: a text/plain part was found, no diagnostics
};

class MessageTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(MessageTextTest, GivesThePlainTextOfTheMail) {
  const TextCase& c = GetParam();
  CapturedLog log;
  TRequestMail mail;
  // Only mail.msg is filled; GetMessageText takes its text from that parsed message.
  mail.msg.Parse(Fixture(c.fixture));
  EXPECT_EQ(mail.GetMessageText(), c.text);
  // With a negative count the diagnostic must be absent. Otherwise the line must name exactly that
  // count. Single-part mails such as plain.eml have 0 parts and still log the line, even though
  // their body is returned as the text.
  if (c.parts < 0)
    EXPECT_FALSE(log.Mentions(kNoTextPlain)) << log.All();
  else
    EXPECT_TRUE(log.HasDebug("Read message has " + std::to_string(c.parts) + " " + kNoTextPlain))
        << log.All();
}

// The lambda turns each row's name into the test's name, so the names must be unique and usable as
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, MessageTextTest,
    ::testing::Values(
        TextCase{"PlainSinglePart", "plain.eml",
                 "Hello,\r\n\r\nplease activate my copy.\r\n.a line that starts with a dot", 0},
        TextCase{"TextPlainWithOddCaseAfterHtml", "html_then_text_plain_blank.eml",
                 "The plain text\r\nsecond line", -1},
        TextCase{"FirstOfTwoTextParts", "two_text_parts.eml", "first text part", -1},
        TextCase{"NestedBase64Latin1", "nested_latin1_base64.eml",
                 "Grüße aus München\r\nzweite Zeile", -1},
        TextCase{"OnlyHtmlGivesTheEmptyBody", "html_only.eml", "", 2},
        TextCase{"BoundaryNeverClosed", "broken_boundary.eml", "text before the missing end", -1},
        TextCase{"UndeclaredEightBitText", "undeclared_8bit.eml", "München ohne Zeichensatz", 0},
        TextCase{"NoHeaderAtAll", "not_a_mail.txt", "just some text\r\nwithout any header", 0}),
    [](const ::testing::TestParamInfo<TextCase>& row) { return row.param.name; });

// Fixes the form and order of the dump for each part: first the line with the count, then per part
// its headers and an encoded or not-encoded line. A body line follows only the part reported as
// not encoded.
TEST(MessageTextTest, DescribesEveryPartWhenThereIsNoTextPlain) {
  CapturedLog log;
  TRequestMail mail;
  mail.msg.Parse(Fixture("html_only.eml"));
  mail.GetMessageText();
  const std::vector<std::string> expected = {
      "Read message has 2 parts but no text/plain part...",
      "Message Part 1:",
      "ContentType: text/html",
      "ContentDescription: the letter",
      "ContentTransfer: quoted-printable",
      "ContentID: ",
      "ContentLocation: ",
      " Is not encoded",
      "Body: <p>Grüße</p>",
      "Message Part 2:",
      "ContentType: image/png",
      "ContentDescription: the logo",
      "ContentTransfer: base64",
      "ContentID: <logo@customer.example>",
      "ContentLocation: logo.png",
      " Is encoded",
  };
  // Debugs gives every debug line in order, so an extra, missing or reordered line fails the
  // comparison.
  EXPECT_EQ(log.Debugs(), expected);
}

TEST(MessageTextTest, AnEmptyMessageGivesNothingAndSaysSo) {
  CapturedLog log;
  TRequestMail mail;
  // With nothing parsed there are zero parts, and the result is the empty text.
  EXPECT_EQ(mail.GetMessageText(), "");
  EXPECT_TRUE(log.HasDebug("Read message has 0 parts but no text/plain part...")) << log.All();
}

TEST(MimeMessageTest, ListsTheLeafPartsInMailOrder) {
  MimeMessage msg;
  msg.Parse(Fixture("nested_latin1_base64.eml"));
  ASSERT_TRUE(msg.IsMultipart());
  // A multipart message keeps no body of its own; its content is only in the leaf parts.
  EXPECT_TRUE(msg.Body().empty());
  struct Expected {
    const char* type;
    const char* transfer;
    bool text;
    bool encoded;
  };
  // IsEncoded is true only for the PDF here: the base64 text/plain part counts as text with
  // IsEncoded false, and the message/rfc822 part is neither text nor encoded.
  const std::vector<Expected> expected = {{"text/plain", "base64", true, false},
                                          {"text/html", "8bit", true, false},
                                          {"message/rfc822", "", false, false},
                                          {"application/pdf", "base64", false, true}};
  ASSERT_EQ(msg.Parts().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("part " + std::to_string(i + 1));
    const MimePart& part = msg.Parts()[i];
    EXPECT_EQ(part.ContentType, expected[i].type);
    EXPECT_EQ(part.ContentTransfer, expected[i].transfer);
    EXPECT_EQ(part.IsText, expected[i].text);
    EXPECT_EQ(part.IsEncoded, expected[i].encoded);
    // A part has a body exactly when it is text, so the attachment and the embedded message have
    // empty bodies.
    EXPECT_EQ(part.Body.empty(), !expected[i].text);
  }
  EXPECT_EQ(msg.Parts()[1].Body, "<p>Grüße</p>");  // charset converted
}

TEST(MimeMessageTest, KeepsTheTypeAsWrittenWithoutParameters) {
  MimeMessage msg;
  msg.Parse(Fixture("html_then_text_plain_blank.eml"));
  ASSERT_EQ(msg.Parts().size(), 2u);
  EXPECT_EQ(msg.Parts()[0].ContentType, "text/html");
  // The type is kept in its written letter case and without parameters; GetMessageText still picks
  // this part, as the TextPlainWithOddCaseAfterHtml row shows.
  EXPECT_EQ(msg.Parts()[1].ContentType, "Text/Plain");
}

TEST(MimeMessageTest, GivesHeadersDecodedAndTheHeaderBlockAsReceived) {
  MimeMessage msg;
  msg.Parse(Fixture("html_then_text_plain_blank.eml"));
  // Subject and Header give decoded values, a header name matches in any letter case, and an
  // absent header gives the empty text.
  EXPECT_EQ(msg.Subject(), "Freischaltung für Größe");
  EXPECT_EQ(msg.Header("to"), "activation@relay.example");
  EXPECT_EQ(msg.Header("X-Missing"), "");

  const std::string raw = Fixture("plain.eml");
  msg.Parse(raw);
  EXPECT_TRUE(msg.WellFormed());
  EXPECT_EQ(msg.Raw(), raw);
  // The header block is the raw text up to the first blank line, without the CRLF CRLF itself.
  EXPECT_EQ(msg.HeaderBlock(), raw.substr(0, raw.find("\r\n\r\n")));
  // The body is split into lines without their CRLF, and the leading dot of the last line stays as
  // written.
  EXPECT_EQ(msg.Body(),
            (TextList{"Hello,", "", "please activate my copy.", ".a line that starts with a dot"}));

  msg.Parse(Fixture("undeclared_8bit.eml"));
  EXPECT_EQ(msg.Subject(), "Grüße ohne Zeichensatz");
  // A header with 8-bit bytes and no declared charset comes back unchanged both in Subject and in
  // the header block.
  EXPECT_NE(msg.HeaderBlock().find("Subject: Grüße ohne Zeichensatz"), std::string::npos);

  msg.Parse(Fixture("not_a_mail.txt"));
  // A text with no header lines is not well formed, and it yields an empty header block and an
  // empty subject.
  EXPECT_FALSE(msg.WellFormed());
  EXPECT_EQ(msg.HeaderBlock(), "");
  EXPECT_EQ(msg.Subject(), "");

  // Clear resets the message, so Empty holds and Body and Parts are empty again.
  msg.Clear();
  EXPECT_TRUE(msg.Empty());
  EXPECT_TRUE(msg.Body().empty());
  EXPECT_TRUE(msg.Parts().empty());
}

// A request block survives the transfer encodings a mail program may choose.
std::string QuotedPrintable(const std::string& text) {
  // Encodes each line: every '=' and every byte from 0x80 upward becomes =XX in upper-case hex,
  // and other bytes stay. For example, the UTF-8 bytes C3 9F of 'ß' give =C3=9F. The encoded line
  // is then cut with soft breaks.
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const std::string& line : SplitMailLines(text)) {
    std::string encoded;
    for (const unsigned char c : line) {
      if (c == '=' || c >= 0x80)
        encoded += std::string("=") + hex[c >> 4] + hex[c & 15];
      else
        encoded += static_cast<char>(c);
    }
    size_t width = 0;
    // take is 3 at an escape, so the soft-break check below treats =XX as one unit and never
    // splits it.
    for (size_t i = 0; i < encoded.size();) {
      const size_t take = encoded[i] == '=' ? 3 : 1;
      // A break comes when the next unit would pass 75 characters, so a line plus its trailing '='
      // stays within 76.
      if (width + take > 75) {
        out += "=\r\n";
        width = 0;
      }
      out.append(encoded, i, take);
      width += take;
      i += take;
    }
    // Each source line ends with a hard CRLF after its soft-broken pieces.
    out += "\r\n";
  }
  return out;
}

// Turns each group of three bytes into four characters and pads with '=' when fewer remain: a last
// group of one byte gives two characters and "==". A CRLF follows every 76 characters.
std::string Base64(const std::string& text) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t column = 0;
  for (size_t i = 0; i < text.size(); i += 3) {
    // The group's bytes are packed big-endian into 24 bits, and each output character takes 6 of
    // them.
    unsigned value = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size())
      value |= static_cast<unsigned char>(text[i + 1]) << 8;
    if (i + 2 < text.size())
      value |= static_cast<unsigned char>(text[i + 2]);
    out += table[(value >> 18) & 63];
    out += table[(value >> 12) & 63];
    out += i + 1 < text.size() ? table[(value >> 6) & 63] : '=';
    out += i + 2 < text.size() ? table[value & 63] : '=';
    // 76 is a multiple of 4, so column reaches it exactly after 19 groups.
    if ((column += 4) == 76) {
      out += "\r\n";
      column = 0;
    }
  }
  // The closing CRLF is added even right after a break, which then leaves an empty line before the
  // boundary.
  return out + "\r\n";
}

TEST(MessageTextTest, FindsTheRequestBlockOfAnEncodedMail) {
  const TActivationParams request = test_support::FullRequest();
  const std::string block = GetAutoblock4(request);
  ASSERT_FALSE(block.empty());
  // The block sits between its start and end lines, after a line with non-ASCII letters that both
  // encodings must carry intact.
  const std::string text = "Guten Tag,\r\nbitte schalten Sie frei (Größe).\r\n" +
                           std::string(kBlockStartLine) + "\r\n" + block + "\r\n" +
                           std::string(kBlockEndLine) + "\r\n";
  const std::string qp = QuotedPrintable(text);
  ASSERT_NE(qp.find("=\r\n"), std::string::npos);  // the block is cut by soft breaks

  struct Encoded {
    const char* name;
    std::string mail;
  };
  // The same text is sent twice: once as a quoted-printable single part, and once as a base64 part
  // inside a multipart mail.
  const std::vector<Encoded> mails = {
      {"quoted-printable single part",
       "From: a@customer.example\r\nSubject: request\r\nMIME-Version: 1.0\r\n"
       "Content-Type: text/plain; charset=utf-8\r\n"
       "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
           qp},
      {"base64 part of a multipart",
       "From: a@customer.example\r\nSubject: request\r\nMIME-Version: 1.0\r\n"
       "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
       "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           Base64(text) + "--b--\r\n"},
  };
  for (const Encoded& encoded : mails) {
    SCOPED_TRACE(encoded.name);
    TRequestMail mail;
    mail.msg.Parse(encoded.mail);
    const std::string plain = mail.GetMessageText();
    // Finding "(Größe)" shows that the transfer encoding was undone back to the original bytes.
    EXPECT_NE(plain.find("(Größe)"), std::string::npos) << plain;
    TActivationParams read;
    // ParseMailMessage must find the block in the decoded text, and its fields must equal those
    // written.
    ASSERT_TRUE(read.ParseMailMessage(plain)) << plain;
    EXPECT_EQ(read.BlockFields(), request.BlockFields());
  }
}

}  // namespace
}  // namespace brevora
