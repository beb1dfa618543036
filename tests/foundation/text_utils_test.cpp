/*
 * Pins down the string helpers by example: truth words, replacement, line-break escaping,
 * splitting and joining, padding, path delimiters, a simple e-mail check and ASCII-only case
 * handling. Most tests run tables of inputs and expected results and print the input on failure.
 * The splitting helpers write into an output list that the tests pre-fill with "stale" to show it
 * is cleared first.
 */
#include "foundation/text_utils.h"

#include <gtest/gtest.h>

namespace brevora {
namespace {

TEST(TextToBool, AcceptsOnlyTheTrueWords) {
  struct Case {
    const char* text;
    bool expected;
  };
  // Blanks and control characters around the text are trimmed before matching; only the listed
  // true words count, in any letter case, so +1 and "yes please" are false.
  const Case cases[] = {
      {" Yes ", true},  {"-1", true},  {"JA", true},          {"j", true},       {"y", true},
      {"TRUE", true},   {"on", true},  {"1", true},           {"\t1\r\n", true}, {"no", false},
      {"0", false},     {"2", false},  {"yes please", false}, {"", false},       {"   ", false},
      {"false", false}, {"+1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TextToBool(c.text), c.expected) << '"' << c.text << '"';
  EXPECT_EQ(BoolToText(true), "true");
  EXPECT_EQ(BoolToText(false), "false");
}

TEST(ReplaceAll, LeftToRightWithoutOverlapOrRescan) {
  // Matches are taken left to right without reusing characters: aaaa gives bb and aaa gives ba.
  EXPECT_EQ(ReplaceAll("aaaa", "aa", "b"), "bb");
  EXPECT_EQ(ReplaceAll("aaa", "aa", "b"), "ba");
  EXPECT_EQ(ReplaceAll("ab", "a", "aa"), "aab");  // the replacement is not searched again
  EXPECT_EQ(ReplaceAll("Abc", "a", "x"), "Abc");  // case-sensitive
  // An empty pattern leaves the text unchanged.
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
}

TEST(LineBreaks, EscapeAndUnescape) {
  const std::string crlf = "first\r\nsecond\r\n\r\nfourth";
  EXPECT_EQ(EscapeLineBreaks(crlf), "first\\nsecond\\n\\nfourth");
  EXPECT_EQ(UnescapeLineBreaks(EscapeLineBreaks(crlf)), crlf);
  // Lone CR becomes a break too; lone LF is dropped, so its lines are joined.
  EXPECT_EQ(EscapeLineBreaks("a\rb"), "a\\nb");
  // "one\ntwo\n" escapes to "onetwo", so unescaping cannot restore the line feeds.
  EXPECT_EQ(UnescapeLineBreaks(EscapeLineBreaks("one\ntwo\n")), "onetwo");
}

TEST(TextBeforeAfter, FirstSeparatorOnly) {
  EXPECT_EQ(TextBefore("key=value=x", "="), "key");
  EXPECT_EQ(TextAfter("key=value=x", "="), "value=x");
  // Without the separator both sides are empty, not the whole text.
  EXPECT_EQ(TextBefore("novalue", "="), "");
  EXPECT_EQ(TextAfter("novalue", "="), "");
}

TEST(PosNth, CountsOverlappingOccurrences) {
  // Positions are 1-based and matches may overlap: "aa" occurs in "aaaa" at 1, 2 and 3, so a
  // fourth match gives 0.
  EXPECT_EQ(PosNth("aa", "aaaa", 1), 1);
  EXPECT_EQ(PosNth("aa", "aaaa", 3), 3);
  EXPECT_EQ(PosNth("aa", "aaaa", 4), 0);
  // An empty pattern is never found.
  EXPECT_EQ(PosNth("", "aaaa", 1), 0);
}

struct SplitCase {
  const char* name;
  std::string text;
  std::string separator;
  TextList expected;
};

TEST(SplitText, KeepsInnerEmptyPiecesButNoEmptyRest) {
  // A trailing separator adds no empty piece, yet a lone separator yields one empty piece: "a;;b;"
  // gives a, empty, b.
  const SplitCase cases[] = {
      {"inner empty", "a;;b;", ";", {"a", "", "b"}},
      {"empty text", "", ";", {}},
      {"lone separator", ";", ";", {""}},
      {"rest kept", "a;b", ";", {"a", "b"}},
      {"long separator", "a--b--", "--", {"a", "b"}},
  };
  for (const auto& c : cases) {
    TextList list = {"stale"};
    SplitText(c.text, c.separator, list);
    EXPECT_EQ(list, c.expected) << c.name;
  }
}

TEST(SplitLines, BreaksAtCrLfAndLoneCrOnly) {
  // SplitLines takes no separator, so this field stays empty.
  const SplitCase cases[] = {
      {"crlf", "a\r\nb", "", {"a", "b"}},
      {"lone cr", "a\rb", "", {"a", "b"}},
      {"lone lf is a character", "a\nb", "", {"a\nb"}},
      {"empty lines kept", "a\r\n\r\nb", "", {"a", "", "b"}},
      {"break at end adds nothing", "a\r\n", "", {"a"}},
      {"only a break", "\r\n", "", {""}},
      {"empty", "", "", {}},
  };
  for (const auto& c : cases) {
    TextList list = {"stale"};
    SplitLines(c.text, list);
    EXPECT_EQ(list, c.expected) << c.name;
  }
}

TEST(JoinText, EveryEntryFollowedBySeparator) {
  // Every entry is followed by the separator, the last one too.
  EXPECT_EQ(JoinText(";", {"a", "b"}), "a;b;");
  EXPECT_EQ(JoinText(";", {}), "");
  TextList list;
  // The trailing separator is dropped by SplitText, so the round trip keeps the inner empty entry.
  SplitText(JoinText(";", {"x", "", "y"}), ";", list);
  EXPECT_EQ(list, (TextList{"x", "", "y"}));
}

TEST(SplitPairs, AlternatesKeysAndValues) {
  struct Case {
    const char* name;
    std::string text;
    TextList keys;
    TextList values;
    bool ok;
  };
  // A key without a value makes the call return false, but that key is still added to the keys.
  const Case cases[] = {
      {"pairs", "k1=v1=k2=v2", {"k1", "k2"}, {"v1", "v2"}, true},
      {"key without partner", "k1=v1=k2", {"k1", "k2"}, {"v1"}, false},
      {"empty value", "k1=", {"k1"}, {""}, true},
      {"empty", "", {}, {}, true},
  };
  for (const auto& c : cases) {
    TextList keys, values;
    EXPECT_EQ(SplitPairs(c.text, "=", keys, values), c.ok) << c.name;
    EXPECT_EQ(keys, c.keys) << c.name;
    EXPECT_EQ(values, c.values) << c.name;
  }
}

TEST(Padding, ZeroPadAndPadText) {
  // The width counts the minus sign, so -7 at width 3 gives -07; wider numbers are not cut.
  EXPECT_EQ(ZeroPad(7, 2), "07");
  EXPECT_EQ(ZeroPad(123, 2), "123");
  EXPECT_EQ(ZeroPad(-7, 3), "-07");
  // True pads on the left; text longer than the width is left whole.
  EXPECT_EQ(PadText("ab", '.', 5, true), "...ab");
  EXPECT_EQ(PadText("ab", '.', 5, false), "ab...");
  EXPECT_EQ(PadText("abcdef", '.', 5, false), "abcdef");
  EXPECT_TRUE(IsPrintableChar(' '));
  EXPECT_TRUE(IsPrintableChar('~'));
  // 127 lies outside the printable range, and line breaks are not printable.
  EXPECT_FALSE(IsPrintableChar(127));
  EXPECT_FALSE(IsPrintableChar('\n'));
}

TEST(WithTrailingPathDelimiter, ExactlyOneDelimiter) {
  EXPECT_EQ(WithTrailingPathDelimiter("/var/lib"), "/var/lib/");
  EXPECT_EQ(WithTrailingPathDelimiter(" /var/lib/ "), " /var/lib/ /");
  EXPECT_EQ(WithTrailingPathDelimiter(" /var/lib/"), "/var/lib/");
  EXPECT_EQ(WithTrailingPathDelimiter(""), "");
  // Blank-only text gives an empty result, not a lone delimiter.
  EXPECT_EQ(WithTrailingPathDelimiter("  "), "");
}

TEST(IsValidEMailAddress, Table) {
  struct Case {
    const char* address;
    bool valid;
  };
  // A dot is needed somewhere in the address, but not right after the @ or at the end; exactly one
  // @ with text on both sides, and no blanks, non-ASCII letters or the listed punctuation.
  const Case cases[] = {
      {"user@example.com", true},
      {"first.last@localhost", true},  // the only dot is in the local part
      {"a_b-c@x.y", true},
      {"user@localhost", false},  // no dot at all
      {"user@.example.com", false},
      {"user@example.com.", false},
      {"a@b@example.com", false},
      {"user name@example.com", false},
      {"user@exa mple.com", false},
      {"jürgen@example.com", false},
      {"@example.com", false},
      {"user.name@", false},
      {"", false},
      {"user;x@example.com", false},
      {"user[1]@example.com", false},
      {"user/x@example.com", false},
      {"user`x@example.com", false},
      {"user{x@example.com", false},
      {"user\tx@example.com", true},  // control characters are not forbidden
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsValidEMailAddress(c.address), c.valid) << '"' << c.address << '"';
}

TEST(AsciiCase, LeavesOtherCharactersAlone) {
  // Only ASCII letters change case; other bytes pass through unchanged.
  EXPECT_EQ(LowerAscii("ÄBC"), "Äbc");
  EXPECT_TRUE(SameTextAscii("Hello", "hELLO"));
  EXPECT_FALSE(SameTextAscii("Hello", "Hello!"));
  EXPECT_EQ(TrimControlAndBlank("\t x \r\n"), "x");
}

}  // namespace
}  // namespace brevora
