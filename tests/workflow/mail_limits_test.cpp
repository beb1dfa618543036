// The cheap count of MIME parts that decides, before a mail is taken apart,
// whether it is too large to be parsed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workflow/mime_message.h"

namespace brevora {
namespace {

// Builds a multipart mail with `parts` empty parts under one boundary: one opening delimiter line
// per part and a closing delimiter at the end, so it holds parts + 1 delimiter lines; for example,
// 3 parts give 4.
std::string ManyParts(const std::string& boundary, int parts) {
  std::string raw = "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  for (int i = 0; i < parts; ++i)
    raw += "--" + boundary + "\r\n\r\n";
  return raw + "--" + boundary + "--\r\n";
}

TEST(MimeDelimiters, CountsTheDelimiterLinesOfDeclaredBoundaries) {
  struct Case {
    const char* name;
    std::string raw;
    size_t count;
  };
  // Only boundaries that are declared count: the signature's "-- " and "--other" are ignored. The
  // nested case counts --out, three lines of in and --out--, which makes 5.
  const std::vector<Case> cases = {
      {"plain mail", "Subject: hi\r\n\r\n-- \r\nsignature\r\n", 0},
      {"three parts", ManyParts("b1", 3), 4},
      {"token boundary, LF only",
       "Content-Type: multipart/mixed; boundary=xyz\n\n--xyz\nA\n--other\n--xyz--\n", 2},
      {"boundary in any letter case",
       "Content-Type: multipart/mixed; BOUNDARY=\"q\"\r\n\r\n--q\r\n\r\n--q--\r\n", 2},
      {"nested",
       "Content-Type: multipart/mixed; boundary=\"out\"\r\n\r\n--out\r\n"
       "Content-Type: multipart/alternative; boundary=\"in\"\r\n\r\n--in\r\n\r\n--in\r\n\r\n"
       "--in--\r\n--out--\r\n",
       5},
      {"many empty parts", ManyParts("m", 5000), 5001},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CountMimeDelimiters(c.raw), c.count) << c.name;
}

TEST(MimeDelimiters, HeaderOnlyParseKeepsTheMailAndItsHeaders) {
  const std::string raw =
      "From: Jane <jane@customer.example>\r\nSubject: big\r\n\r\n" + ManyParts("b", 10).substr(0);
  MimeMessage message;
  // ParseHeaderOnly keeps the raw text and reads the headers, but it splits neither parts nor
  // body, so Parts and Body stay empty.
  message.ParseHeaderOnly(raw);
  EXPECT_EQ(message.Raw(), raw);
  EXPECT_EQ(message.Subject(), "big");
  EXPECT_EQ(message.Header("From"), "Jane <jane@customer.example>");
  EXPECT_TRUE(message.Parts().empty());
  EXPECT_TRUE(message.Body().empty());
}

}  // namespace
}  // namespace brevora
