/*
 * Checks the base-62 time stamp tokens step by step and end to end. A moment is split into seven
 * fields written as base-62 digits in a fixed order (Payload). Filler characters, random or given,
 * are woven into that payload (Interleave, Mix). The result is then shifted character by character
 * by the values of a key (EncodeWithKey). Decoding needs the same key and filler count; any token,
 * key or field that does not lead back to a real moment decodes as 0, and an encoding that cannot
 * proceed returns an empty string.
 */
#include "foundation/time_stamp_token.h"

#include <gtest/gtest.h>

#include <string>

namespace brevora {
namespace {

namespace detail = time_stamp_token_detail;

// Builds a moment from calendar parts, so the expected values in the tables read as dates rather
// than as day fractions.
TDateTime At(int year, int month, int day, int hour, int minute, int second, int ms) {
  return ComposeDateTime(EncodeDate(year, month, day), EncodeTime(hour, minute, second, ms));
}

// CharValue returns -1 for any character outside the alphabet, so this is true only when the token
// holds nothing but digits and ASCII letters.
bool AllInAlphabet(const std::string& text) {
  for (char c : text)
    if (detail::CharValue(c) < 0)
      return false;
  return true;
}

// ---------------------------------------------------------------- fields

TEST(TimeStampTokenSteps, CharacterValues) {
  // Digits take 0 to 9, lowercase letters 10 to 35 and uppercase letters 36 to 61; a character's
  // index in this string is its value, and ValueChar is the inverse.
  const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int value = 0; value < 62; ++value) {
    EXPECT_EQ(detail::CharValue(alphabet[value]), value) << alphabet[value];
    EXPECT_EQ(detail::ValueChar(value), alphabet[value]);
  }
  // The explicit length 11 keeps the trailing NUL character in the set; each of these characters
  // sits next to an alphabet range and must have no value.
  for (char c : std::string("#-_ /:@[`{\0", 11))
    EXPECT_EQ(detail::CharValue(c), -1) << c;
}

TEST(TimeStampTokenSteps, FieldText) {
  struct Case {
    const char* name;
    int number, width;
    const char* expected;
  };
  // Numbers are written in base 62 and only the lowest `width` digits are kept: 2014 = 32 * 62 +
  // 30 gives "w" (32) and "u" (30), and 3844 + 2014 wraps modulo 62 * 62 = 3844 back to "wu".
  const Case cases[] = {
      {"zero", 0, 1, "0"},
      {"padded", 5, 2, "05"},
      {"largest one-digit", 61, 1, "Z"},
      {"cut to the last digit", 62, 1, "0"},
      {"two digits", 62, 2, "10"},
      {"a year", 2014, 2, "wu"},
      {"milliseconds", 999, 2, "g7"},
      {"largest two-digit", 3843, 2, "ZZ"},
      {"cut to the last two digits", 3844 + 2014, 2, "wu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::FieldText(c.number, c.width), c.expected);
  }
  // ReadField is the inverse for valid digits and returns -1 as soon as one character has no
  // value.
  EXPECT_EQ(detail::ReadField("wu"), 2014);
  EXPECT_EQ(detail::ReadField("0Z"), 61);
  EXPECT_EQ(detail::ReadField("ZZ"), 3843);
  EXPECT_EQ(detail::ReadField("w#"), -1);
}

// The payload is always nine characters: one digit each for second, day, month, hour and minute,
// and two each for milliseconds and year. In the second call 59 is "X", 31 "v", 12 "c", 999 "g7",
// 23 "n" and 2013 "wt".
TEST(TimeStampTokenSteps, PayloadFieldOrder) {
  // second 30 "u", day 6, month 5, ms 456 "7m", hour 10 "a", year 2014 "wu", minute 20 "k"
  EXPECT_EQ(detail::Payload(2014, 5, 6, 10, 20, 30, 456), "u657mawuk");
  EXPECT_EQ(detail::Payload(2013, 12, 31, 23, 59, 59, 999), "Xvcg7nwtX");
}

// ---------------------------------------------------------------- mixing

TEST(TimeStampTokenSteps, Interleave) {
  struct Case {
    const char* name;
    const char* main;
    const char* extra;
    const char* expected;
  };
  // The longer string is the base and the shorter one is spread through it. The cases fit a
  // spacing of base length / (inserts + 1), at least 1: nine characters with two inserts get one
  // after every third, equal lengths alternate, and leftover base characters stay at the end.
  const Case cases[] = {
      {"shorter extra, every third", "abcdefghi", "XY", "abcXdefYghi"},
      {"longer extra becomes the base", "ab", "XYZ", "XaYbZ"},
      {"equal length, last extra at the end", "abc", "XYZ", "aXbYcZ"},
      {"one insert in the middle", "abcd", "X", "abXcd"},
      {"equal length one", "a", "X", "aX"},
      {"remainder stays at the end", "abcdefghij", "XY", "abcXdefYghij"},
      {"no extra", "abc", "", "abc"},
      {"no main", "", "XYZ", "XYZ"},
      {"both empty", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::Interleave(c.main, c.extra), c.expected);
  }
}

TEST(TimeStampTokenSteps, Mix) {
  struct Case {
    const char* name;
    const char* filler;
    const char* expected;
  };
  // The payload is always "abcdefghi" here.
  const Case cases[] = {
      {"no filler", "", "abcdefghi"},
      {"short filler interleaved once", "XYZ", "abXcdYefZghi"},
      {"eight filler characters", "ABCDEFGH", "aAbBcCdDeEfFgGhHi"},
      // First "ABCDEFGH" one by one, then "IJKL" after every third character.
      {"twelve filler characters", "ABCDEFGHIJKL", "aAbIBcCJdDeKEfFLgGhHi"},
      {"nine filler characters", "ABCDEFGHI", "aAbBcCdDIeEfFgGhHi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::Mix("abcdefghi", c.filler), c.expected);
  }
}

// ---------------------------------------------------------------- key

TEST(TimeStampTokenSteps, KeyedShift) {
  struct Case {
    const char* name;
    const char* text;
    const char* key;
    const char* expected;
  };
  // Each text character gets the value of one key character added modulo 62, and characters
  // without value are dropped from the key first. "ZZ" plus "1" gives 61 + 1 = 62, which wraps to
  // "0"; "z" plus "2" gives 35 + 2 = 37, which is "B".
  const Case cases[] = {
      // Length 5 starts at position 5 and walks back, wrapping to 5.
      {"key of five", "000000", "12345", "543215"},
      // Length 3 starts at 3 - (5 mod 3) = 1, then wraps to 3.
      {"key of three", "00000", "abc", "acbac"},
      {"key of two", "000", "ab", "aba"},
      {"key of six", "000", "abcdef", "afe"},
      // Length 7 starts at 7 - 5 = 2.
      {"key of seven", "0000", "abcdefg", "bagf"},
      {"characters without value leave the key", "000", "a-b#c", "acb"},
      {"wraps past the end of the alphabet", "ZZ", "1", "00"},
      {"adds to non-zero values", "zY", "2", "B0"},
      {"empty text", "", "abc", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::EncodeWithKey(c.text, c.key), c.expected);
    // Decoding subtracts the same key values, so every row must also lead back to its original
    // text.
    EXPECT_EQ(detail::DecodeWithKey(c.expected, c.key), c.text);
  }
}

// Both directions refuse an empty key, a key whose characters all lack a value, and text with a
// character outside the alphabet, returning nullopt rather than a partly shifted string.
TEST(TimeStampTokenSteps, KeyedShiftFailures) {
  EXPECT_EQ(detail::EncodeWithKey("abc", ""), std::nullopt);
  EXPECT_EQ(detail::EncodeWithKey("abc", "#-!"), std::nullopt);
  EXPECT_EQ(detail::DecodeWithKey("abc", ""), std::nullopt);
  EXPECT_EQ(detail::EncodeWithKey("a#c", "key"), std::nullopt);
  EXPECT_EQ(detail::DecodeWithKey("a c", "key"), std::nullopt);
}

// ---------------------------------------------------------------- tokens

// Worked by hand: payload "u657mawuk" mixed with "ABC" is "u6A57BmaCwuk"; the
// key "12345" adds 5,4,3,2,1,5,4,3,2,1,5,4.
TEST(TimeStampToken, HandWorkedToken) {
  // The mixed text "u6A57BmaCwuk" plus 5, 4, 3, ... gives "u" 30 + 5 = 35 "z", "6" 6 + 4 = 10 "a"
  // and "A" 36 + 3 = 39 "D", the start of the expected token.
  const TDateTime moment = At(2014, 5, 6, 10, 20, 30, 456);
  EXPECT_EQ(EncodeTimeStampTokenWithFiller("12345", "ABC", moment), "zaD78GqdExzo");
  // The filler count 3 tells the decoder where the filler sits, so it can be taken out once the
  // key has been removed.
  EXPECT_EQ(DecodeTimeStampToken("zaD78GqdExzo", "12345", 3), moment);
}

TEST(TimeStampToken, RoundTrips) {
  struct Moment {
    const char* name;
    TDateTime value;
  };
  // The moments cover year boundaries, a leap day, a year before the TDateTime day zero, and 3843,
  // the largest year two base-62 digits hold (61 * 62 + 61).
  const Moment moments[] = {
      {"with milliseconds", At(2014, 5, 6, 10, 20, 30, 456)},
      {"last moment of a year", At(2013, 12, 31, 23, 59, 59, 999)},
      {"first moment of a year", At(2014, 1, 1, 0, 0, 0, 0)},
      {"leap day", At(2024, 2, 29, 12, 0, 0, 1)},
      {"before day zero", At(1850, 6, 15, 18, 45, 7, 300)},
      {"largest year that fits", At(3843, 12, 31, 23, 59, 59, 999)},
  };
  // The filler counts fall below, at and above eight, so both stages of Mix are used. The keys
  // include blanks, a dash and "!", which are skipped as characters without value.
  const int fillerCounts[] = {12, 3, 0, 8, 9, 20};
  const char* const keys[] = {"Brevora2014", "k", "a-key with blanks!"};
  for (const Moment& m : moments) {
    for (int fillerCount : fillerCounts) {
      for (const char* key : keys) {
        SCOPED_TRACE(std::string(m.name) + ", filler " + std::to_string(fillerCount) + ", key " +
                     key);
        const std::string token = EncodeTimeStampToken(key, fillerCount, m.value);
        // Nine payload characters plus one per filler character.
        EXPECT_EQ(token.size(), 9u + static_cast<unsigned>(fillerCount));
        EXPECT_TRUE(AllInAlphabet(token)) << token;
        EXPECT_EQ(DecodeTimeStampToken(token, key, fillerCount), m.value) << token;
      }
    }
  }
}

TEST(TimeStampToken, RoundsTheMomentToTheMillisecond) {
  // 0.7 / 86400000 of a day is 0.7 ms, so the encoded moment rounds up to 457 ms rather than being
  // cut to 456.
  const TDateTime moment = At(2014, 5, 6, 10, 20, 30, 456) + 0.7 / 86400000.0;
  const std::string token = EncodeTimeStampToken("key", 12, moment);
  EXPECT_EQ(DecodeTimeStampToken(token, "key", 12), At(2014, 5, 6, 10, 20, 30, 457));
}

// Two tokens of the same moment differ in their filler only.
TEST(TimeStampToken, FillerIsRandom) {
  const TDateTime moment = At(2014, 5, 6, 10, 20, 30, 456);
  // Same key, count and moment: the two tokens can differ only through the filler that
  // EncodeTimeStampToken draws itself.
  EXPECT_NE(EncodeTimeStampToken("key", 12, moment), EncodeTimeStampToken("key", 12, moment));
}

TEST(TimeStampToken, InvalidTokensDecodeAsZero) {
  const TDateTime moment = At(2014, 5, 6, 10, 20, 30, 456);
  const std::string token = EncodeTimeStampTokenWithFiller("12345", "abcdefghijkl", moment);
  // The given 12-character filler makes the token 9 + 12 = 21 characters and fixed in advance. The
  // valid round trip is asserted first, so each case below fails only through its one change.
  ASSERT_EQ(token.size(), 21u);
  ASSERT_EQ(DecodeTimeStampToken(token, "12345", 12), moment);
  struct Case {
    const char* name;
    std::string token;
    const char* key;
    int fillerCount;
  };
  const Case cases[] = {
      // Shifts the month field to an invalid month.
      {"wrong key", token, "zzzzz", 12},
      {"token one character short", token.substr(1), "12345", 12},
      {"token one character long", token + "0", "12345", 12},
      {"other filler count", token, "12345", 3},
      {"empty key", token, "", 12},
      {"key without valued characters", token, "#-!", 12},
      {"character without value", "#" + token.substr(1), "12345", 12},
      {"empty token", "", "12345", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every kind of mismatch, whether in length, filler count, key or alphabet, yields 0 rather
    // than an exception or some other moment.
    EXPECT_EQ(DecodeTimeStampToken(c.token, c.key, c.fillerCount), 0);
  }
}

// Characters that decode but name no real moment: 31 February, hour 24.
TEST(TimeStampToken, InvalidMomentsDecodeAsZero) {
  // The detail functions accept fields no calendar has, so tokens for 31 February, hour 24 and
  // year 0 can be built by hand; only decoding checks the moment.
  const std::string february31 = detail::Payload(2014, 2, 31, 10, 20, 30, 456);
  const std::string hour24 = detail::Payload(2014, 5, 6, 24, 20, 30, 456);
  const std::string year0 = detail::Payload(0, 5, 6, 10, 20, 30, 456);
  for (const std::string& payload : {february31, hour24, year0}) {
    SCOPED_TRACE(payload);
    // These are the public encoder's steps with the fixed filler "xyz"; dereferencing is fine
    // because the key and all payload characters have values.
    const std::string token = *detail::EncodeWithKey(detail::Mix(payload, "xyz"), "key");
    EXPECT_EQ(DecodeTimeStampToken(token, "key", 3), 0);
  }
}

TEST(TimeStampToken, EncodingFailsWithoutKeyOrValidInput) {
  const TDateTime moment = At(2014, 5, 6, 10, 20, 30, 456);
  EXPECT_EQ(EncodeTimeStampToken("", 12, moment), "");
  EXPECT_EQ(EncodeTimeStampToken("#!", 12, moment), "");
  EXPECT_EQ(EncodeTimeStampTokenWithFiller("key", "ab#", moment), "");
  // One day before 1 January of year 1 cannot be split into a valid date, so no token is made.
  EXPECT_EQ(EncodeTimeStampToken("key", 12, EncodeDate(1, 1, 1) - 1), "");
}

}  // namespace
}  // namespace brevora
