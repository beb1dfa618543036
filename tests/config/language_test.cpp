/*
 * Tests TLanguage, which holds one language number and returns its translated texts by index.
 * Table texts have escaped \n sequences, or else bare line feeds, turned into CR LF. A language
 * without texts of its own falls back to English. Bad indices, the automatic language and missing
 * entries yield an empty string. GetDefaultResponseText also switches to the given language when
 * it is valid.
 */
#include "config/language.h"

#include <climits>
#include <string>

#include <gtest/gtest.h>

namespace brevora {
namespace {

// English text at index 801; the $$project placeholder is returned unexpanded.
const char kEnglishKeySubject[] = "Your Unlock Key for $$project";

// ---------------------------------------------------------------- line breaks

TEST(LanguageLineBreaks, ExpandTableLineBreaks) {
  struct Case {
    const char* name;
    const char* text;
    const char* expected;
  };
  // A text with any escaped \n has only its escapes expanded, and its bare line feeds stay; a text
  // without escapes has each line feed widened. A backslash before any other character stays as it
  // is.
  const Case cases[] = {
      {"lineFeedsWidened", "a\nb", "a\r\nb"},
      {"everyLineFeed", "\na\n\nb\n", "\r\na\r\n\r\nb\r\n"},
      {"escapedBreaksExpanded", "a\\nb\\n\\nc", "a\r\nb\r\n\r\nc"},
      {"escapesWinOverLineFeeds", "a\\nb\nc", "a\r\nb\nc"},
      {"backslashAlone", "a\\b", "a\\b"},
      {"noBreaks", "plain", "plain"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExpandTableLineBreaks(c.text), c.expected);
  }
}

// ---------------------------------------------------------------- choosing the language

TEST(LanguageChoice, FreshTranslatorIsEnglish) {
  // Unlike TLanguageCodes, which starts automatic, a default TLanguage starts at English, 20000.
  const TLanguage language;
  EXPECT_EQ(language.GetLanguage(), 20000);
  EXPECT_EQ(language.Codes().GetMyLanguageToken(), "en");
}

TEST(LanguageChoice, ConstructorAcceptsAnyLanguageText) {
  struct Case {
    const char* text;
    int expected;
  };
  // The constructor falls back to 0 (automatic) for invalid text such as "xx", whereas SetLanguage
  // keeps the old language.
  const Case cases[] = {{"de", 10000}, {"3", 30000}, {"230000", 230000}, {"auto", 0}, {"xx", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TLanguage(c.text).GetLanguage(), c.expected);
  }
}

TEST(LanguageChoice, InvalidTextsLeaveTheLanguage) {
  TLanguage language;
  for (const char* text : {"xyz", "25000", "240000", "", "-3", "English"}) {
    SCOPED_TRACE(text);
    language.SetLanguage(text);
    EXPECT_EQ(language.GetLanguage(), 20000);
  }
}

TEST(LanguageChoice, ValidTextsSetTheLanguage) {
  struct Case {
    const char* text;
    int expected;
  };
  const Case cases[] = {{"3", 30000}, {"fr", 30000}, {"UK", 20000}, {"100000", 100000}, {"0", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TLanguage language("de");
    language.SetLanguage(c.text);
    EXPECT_EQ(language.GetLanguage(), c.expected);
  }
}

// ---------------------------------------------------------------- texts

TEST(LanguageTexts, EnglishSubject) {
  const TLanguage language;
  EXPECT_EQ(language.GetString(801), kEnglishKeySubject);
}

TEST(LanguageTexts, EscapedLineBreaksBecomeCrLf) {
  const TLanguage language;
  const std::string text = language.GetString(802);
  EXPECT_NE(text.find("\r\n\r\n$$keys\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\\n"), std::string::npos) << text;
}

// Languages without texts of their own get the English ones, yet keep
// reporting themselves.
TEST(LanguageTexts, MissingLanguageFallsBackToEnglish) {
  // Each of these numbers must get the English text at 801 while still reporting its own number.
  for (const char* lang : {"210000", "220000", "230000"}) {
    SCOPED_TRACE(lang);
    TLanguage language(lang);
    EXPECT_EQ(language.GetString(801), kEnglishKeySubject);
    EXPECT_EQ(language.GetLanguage(), std::stoi(lang));
  }
}

TEST(LanguageTexts, NoText) {
  struct Case {
    const char* name;
    const char* lang;
    int index;
  };
  // Negative and huge indices (down to INT_MIN and up to INT_MAX), the automatic language, and an
  // index without an entry in English or German all give an empty string.
  const Case cases[] = {
      {"negativeIndex", "20000", -1},      {"mostNegativeIndex", "20000", INT_MIN},
      {"hugeIndex", "20000", INT_MAX},     {"automaticHasNoTexts", "auto", 801},
      {"indexWithoutEntry", "20000", 999}, {"indexWithoutEntryInGerman", "10000", 999},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TLanguage language(c.lang);
    EXPECT_EQ(language.GetString(c.index), "");
  }
}

TEST(LanguageTexts, DefaultResponseTextSwitchesLanguage) {
  TLanguage language;
  // A valid number switches the current language to German before its text is looked up.
  EXPECT_EQ(language.GetDefaultResponseText(10000, 801), "Ihr Freischaltschlüssel für $$project");
  EXPECT_EQ(language.GetLanguage(), 10000);

  // An invalid language leaves the current one and its texts.
  EXPECT_EQ(language.GetDefaultResponseText(25000, 801), "Ihr Freischaltschlüssel für $$project");
  EXPECT_EQ(language.GetLanguage(), 10000);

  EXPECT_EQ(language.GetDefaultResponseText(20000, 801), kEnglishKeySubject);
  EXPECT_EQ(language.GetLanguage(), 20000);
}

}  // namespace
}  // namespace brevora
