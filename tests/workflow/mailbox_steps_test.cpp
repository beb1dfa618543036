// The literal of an IMAP FETCH answer, taken from the server's lines as they
// came: exactly its size in bytes, never more, never a short one.

#include "workflow/mailbox_steps.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brevora {
namespace {

TEST(FetchLiteral, TakesExactlyTheAnnouncedBytes) {
  struct Case {
    const char* name;
    std::string replies;
    std::optional<std::string> literal;
  };
  // The number in braces is the literal's size in bytes. {12} takes "Subject: a" plus CRLF, 10 + 2
  // bytes, and {6} keeps three bare LFs inside its six. The {40} case has only 13 bytes after its
  // line and must give nullopt rather than a short literal; sizes that are not numbers or that
  // overflow are refused the same way.
  const std::vector<Case> cases = {
      {"whole mail", "* 3 FETCH (BODY[] {12}\r\nSubject: a\r\n)\r\nA5 OK done\r\n",
       "Subject: a\r\n"},
      {"bare line feeds kept", "* 1 FETCH (BODY[] {6}\r\na\nb\nc\n)\r\nA5 OK done\r\n",
       "a\nb\nc\n"},
      {"no line break at the end", "* 1 FETCH (BODY[] {3}\r\nabc)\r\nA5 OK done\r\n", "abc"},
      {"flags ahead of the body", "* 1 FETCH (FLAGS (\\Recent) BODY[] {2}\r\nok)\r\n", "ok"},
      {"empty mail", "* 1 FETCH (BODY[] {0}\r\n)\r\nA5 OK done\r\n", ""},
      {"a line of the mail looked like the answer", "* 1 FETCH (BODY[] {40}\r\nline\r\nA5 OK\r\n",
       std::nullopt},
      {"no literal", "* 1 FETCH (BODY[] \"\")\r\nA5 OK done\r\n", std::nullopt},
      {"size is no number", "* 1 FETCH (BODY[] {x2}\r\nab)\r\n", std::nullopt},
      {"size too large for any number", "* 1 FETCH (BODY[] {99999999999999999999999}\r\nab)\r\n",
       std::nullopt},
      {"tagged answer only", "A5 NO no such message\r\n", std::nullopt},
      {"cut in the announcing line", "* 1 FETCH (BODY[] {5", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two optionals compare equal only when both are empty or both hold the same text, so a case
    // that expects nullopt fails if any literal comes back.
    EXPECT_EQ(FetchLiteralOf(c.replies), c.literal);
  }
}

}  // namespace
}  // namespace brevora
