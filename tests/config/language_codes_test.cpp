/*
 * Tests the language numbering, where a valid language is a multiple of 10000 from 0 (automatic)
 * to 230000 and 50000 has neither token nor name. Text turns into a number through
 * case-insensitive tokens, small numbers from 0 to 23 or full numbers, and anything else gives -1.
 * A second group checks a TLanguageCodes object holding a chosen and a detected language, where
 * choosing 0 hands the decision back to the detected one. The remaining groups cover
 * semicolon-separated language sets and the helpers that fill and search the name lists behind a
 * selection combo.
 */
#include "config/language_codes.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace brevora {
namespace {

using Strings = std::vector<std::string>;

// ---------------------------------------------------------------- conversions

TEST(LanguageCodesConversion, ValidNumbers) {
  // Each case pairs a number with whether IsAValid10kLanguage must accept it; the rejected ones
  // cover non-multiples of 10000 (5000, 10001, 1, 20), a negative value and 240000, one step past
  // the last language.
  struct Case {
    int number;
    bool valid;
  };
  const Case cases[] = {
      {0, true},     {10000, true},  {50000, true},   {230000, true}, {-10000, false},
      {5000, false}, {10001, false}, {240000, false}, {1, false},     {20, false},
  };
  for (const Case& c : cases) {
    // Labels any failure with the case's number, since all cases share one loop body.
    SCOPED_TRACE(c.number);
    EXPECT_EQ(TLanguageCodes::IsAValid10kLanguage(c.number), c.valid);
  }
}

TEST(LanguageCodesConversion, GetLanguage) {
  struct Case {
    const char* text;
    int expected;
  };
  // Blanks are not trimmed, so " de" and "de " fail. A leading plus is accepted but a bare plus is
  // not, and a small number above 23 or a full number off the grid gives -1.
  const Case cases[] = {
      // tokens, any ASCII case, any token of the list
      {"de", 10000},
      {"DT", 10000},
      {"UK", 20000},
      {"us", 20000},
      {"por", 60000},
      {"pt", 60000},
      {"bul", 230000},
      {"auto", 0},
      {"Auto", 0},
      // names and partial tokens are no tokens
      {"English", -1},
      {"e", -1},
      {"", -1},
      {" de", -1},
      {"de ", -1},
      // small numbers and language numbers
      {"0", 0},
      {"2", 20000},
      {"5", 50000},
      {"23", 230000},
      {"+3", 30000},
      {"20000", 20000},
      {"230000", 230000},
      {"24", -1},
      {"99", -1},
      {"100", -1},
      {"25000", -1},
      {"240000", -1},
      {"-5", -1},
      {"-20000", -1},
      {"2x", -1},
      {" 2", -1},
      {"+", -1},
      // huge numbers must not wrap round into a valid one
      {"99999999999999999999", -1},
      {"4294987296", -1},  // 2^32 + 20000
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TLanguageCodes::GetLanguage(c.text), c.expected);
    // IsAValidLanguage must agree with GetLanguage: valid exactly when the number is not negative,
    // so automatic (0) counts as valid.
    EXPECT_EQ(TLanguageCodes::IsAValidLanguage(c.text), c.expected >= 0);
  }
}

TEST(LanguageCodesConversion, IsTokenInList) {
  struct Case {
    const char* text;
    const char* list;
    bool expected;
  };
  // Matching compares whole tokens without regard to case, so "e" does not match inside "en" and
  // "de" does not match inside "xde". A text holding a semicolon matches only as a contiguous run
  // of the list: "en;us" is found, but "en;uk" is not. A comma, with or without a blank after it,
  // also separates items, and an empty text never matches.
  const Case cases[] = {
      {"en", "en;us;uk", true},
      {"EN", "en;us;uk", true},
      {"en", "EN;US", true},
      {"uk", "en;us;uk", true},
      {"e", "en;us;uk", false},
      {"n", "en;us;uk", false},
      {"en;us", "en;us;uk", true},
      {"us;uk", "en;us;uk", true},
      {"en;uk", "en;us;uk", false},
      {"us", "en, us", true},
      {"us", "en,us", true},
      {"", "auto", false},
      {"", "", false},
      {"auto", "", false},
      {"por", "por;br;pt", true},
      {"or", "por;br;pt", false},
      {"po", "por;br;pt", false},
      {"de", "xde;de", true},
      {"de", "xde;dex", false},
      {"de", "de;x", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in " + c.list);
    EXPECT_EQ(TLanguageCodes::IsTokenInList(c.text, c.list), c.expected);
  }
}

TEST(LanguageCodesConversion, TokenToNumber) {
  struct Case {
    const char* token;
    int expected;
  };
  // Only tokens convert here, so "10000" gives -1 even though GetLanguage accepts it. Several
  // tokens can name one language, e.g. "nor" and "no" both give 100000.
  const Case cases[] = {
      {"auto", 0},      {"nor", 100000}, {"no", 100000}, {"dan", 110000}, {"cz", 130000},
      {"lith", 190000}, {"vie", 220000}, {"xx", -1},     {"", -1},        {"10000", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(TLanguageCodes::Get10kLanguageFromLangToken(c.token), c.expected);
  }
}

TEST(LanguageCodesConversion, NumberToTokenAndName) {
  struct Case {
    int number;
    const char* token;
    const char* name;
  };
  // Each number yields one canonical token even where several parse, e.g. 60000 gives "por"
  // although "pt" is also accepted. Numbers without a language (50000, off-grid, out of range)
  // give empty strings for both token and name.
  const Case cases[] = {
      {0, "auto", "Auto"},
      {10000, "de", "Deutsch"},
      {20000, "en", "English"},
      {30000, "fr", "Français"},
      {60000, "por", "Português"},
      {130000, "cs", "Ceština"},
      {150000, "tr", "Türkiye"},
      {160000, "chs", "Chinese simple"},
      {230000, "bg", "Bulgarian"},
      {50000, "", ""},
      {12345, "", ""},
      {240000, "", ""},
      {-10000, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(TLanguageCodes::GetLangTokenFrom10kLanguage(c.number), c.token);
    EXPECT_EQ(TLanguageCodes::GetLanguageTextFrom10kLanguage(c.number), c.name);
  }
}

// Every language with a token must find its way back from that token and
// from its name.
TEST(LanguageCodesConversion, RoundTripsForAllLanguages) {
  // Walks every language number from 10000 to 230000 in steps of 10000, where 50000 is the one
  // slot with neither token nor name. For each other number, its token, its name and its small
  // number (number / 10000, e.g. 230000 gives "23") must each convert back to the same number.
  for (int number = 10000; number <= 230000; number += 10000) {
    SCOPED_TRACE(number);
    const std::string token = TLanguageCodes::GetLangTokenFrom10kLanguage(number);
    const std::string name = TLanguageCodes::GetLanguageTextFrom10kLanguage(number);
    if (number == 50000) {
      EXPECT_TRUE(token.empty());
      EXPECT_TRUE(name.empty());
      continue;
    }
    EXPECT_EQ(TLanguageCodes::GetLanguage(token), number);
    EXPECT_EQ(TLanguageCodes::Get10kLanguageFromLanguageText(name), number);
    EXPECT_EQ(TLanguageCodes::GetLanguage(std::to_string(number / 10000)), number);
  }
}

TEST(LanguageCodesConversion, NameToNumber) {
  struct Case {
    const char* name;
    int expected;
  };
  // Names must match exactly, case included. Unlike tokens, an unknown name gives 0 rather than
  // -1, so "english", "en" and "" come out the same as the real name "Auto".
  const Case cases[] = {
      {"English", 20000}, {"english", 0},      {"ENGLISH", 0}, {"Auto", 0}, {"Português", 60000},
      {"Portugues", 0},   {"Ceština", 130000}, {"", 0},        {"en", 0},   {"Tieng Viet", 220000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TLanguageCodes::Get10kLanguageFromLanguageText(c.name), c.expected);
  }
}

TEST(LanguageCodesConversion, NameAndTokenOfText) {
  struct Case {
    const char* text;
    const char* name;
    const char* token;
  };
  // Any text that GetLanguage accepts works here, so "UK" and "2" both give English with token
  // "en". Invalid text, and "5" (50000), give empty strings.
  const Case cases[] = {
      {"UK", "English", "en"}, {"2", "English", "en"}, {"pt", "Português", "por"},
      {"0", "Auto", "auto"},   {"xx", "", ""},         {"5", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TLanguageCodes::GetLanguageText(c.text), c.name);
    EXPECT_EQ(TLanguageCodes::GetLanguageToken(c.text), c.token);
  }
}

// ---------------------------------------------------------------- current language

TEST(LanguageCodesCurrent, FreshObjectIsAutomatic) {
  // A default-constructed object has neither a chosen nor a detected language, so every form
  // reports automatic.
  const TLanguageCodes codes;
  EXPECT_EQ(codes.GetMy10kLanguage(), 0);
  EXPECT_EQ(codes.GetMy10kAutoLanguage(), 0);
  EXPECT_EQ(codes.GetMy2kLanguage(), 0);
  EXPECT_EQ(codes.GetMySmallLanguage(), 0);
  EXPECT_EQ(codes.GetMyLanguageToken(), "auto");
  EXPECT_EQ(codes.GetMyLanguageText(), "Auto");
}

TEST(LanguageCodesCurrent, ChosenLanguageWinsOverDetected) {
  TLanguageCodes codes;
  // With no chosen language, the detected one is reported: 30000 gives a 2k value of 30000 / 5 =
  // 6000 and a small value of 30000 / 10000 = 3.
  codes.SetAutoLanguage("fr");
  EXPECT_EQ(codes.GetMy10kLanguage(), 30000);
  EXPECT_EQ(codes.GetMy2kLanguage(), 6000);
  EXPECT_EQ(codes.GetMySmallLanguage(), 3);
  EXPECT_EQ(codes.GetMyLanguageToken(), "fr");

  // A chosen language overrides the detected one, which GetMy10kAutoLanguage still returns: 70000
  // gives 70000 / 5 = 14000 and 7.
  codes.SetLanguage("nl");
  EXPECT_EQ(codes.GetMy10kLanguage(), 70000);
  EXPECT_EQ(codes.GetMy10kAutoLanguage(), 30000);
  EXPECT_EQ(codes.GetMy2kLanguage(), 14000);
  EXPECT_EQ(codes.GetMySmallLanguage(), 7);
  EXPECT_EQ(codes.GetMyLanguageText(), "Nederlands");

  // Choosing "automatic" hands the decision back to the detected language.
  codes.SetLanguage("auto");
  EXPECT_EQ(codes.GetMy10kLanguage(), 30000);
}

TEST(LanguageCodesCurrent, InvalidTextsLeaveLanguagesUnchanged) {
  TLanguageCodes codes;
  codes.SetLanguage("de");
  codes.SetAutoLanguage("es");
  // Unknown tokens, empty text, negative or off-grid numbers and full names are rejected by both
  // setters, so "de" (10000) and "es" (90000) must survive each attempt.
  for (const char* text : {"xx", "", "-1", "25000", "English"}) {
    SCOPED_TRACE(text);
    codes.SetLanguage(text);
    codes.SetAutoLanguage(text);
    EXPECT_EQ(codes.GetMy10kLanguage(), 10000);
    EXPECT_EQ(codes.GetMy10kAutoLanguage(), 90000);
  }
}

// Conversions are queries; they must leave the current language alone.
TEST(LanguageCodesCurrent, ConversionsDoNotChangeTheLanguage) {
  TLanguageCodes codes;
  codes.SetLanguage("it");
  // Conversions called through the object must not touch the chosen language "it", which stays
  // 40000.
  EXPECT_EQ(codes.GetLanguage("de"), 10000);
  EXPECT_EQ(codes.GetLanguageText("ru"), "Russian");
  EXPECT_EQ(codes.GetSingle10kLanguage("jp"), 200000);
  EXPECT_EQ(codes.GetMy10kLanguage(), 40000);
}

// ---------------------------------------------------------------- language sets

TEST(LanguageCodesSet, NthLanguageCountsValidItemsOnly) {
  struct Case {
    int nth;
    const char* set;
    int expected;
  };
  // Positions count from 1 among valid items only, so the leading "xx" is skipped. Zero, negative
  // or past-the-end positions give 0. Empty items are skipped too, and a number counts as an item.
  const Case cases[] = {
      {1, "xx;de;en", 10000}, {2, "xx;de;en", 20000}, {3, "xx;de;en", 0},
      {0, "de", 0},           {-1, "de", 0},          {1, "", 0},
      {2, "de;;en", 20000},   {2, "de;2", 20000},     {1, "de; en", 10000},
      {2, "de; en", 0},  // items keep their blanks, so " en" is invalid
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nth) + " of " + c.set);
    EXPECT_EQ(TLanguageCodes::GetNthLanguageFromSet(c.nth, c.set), c.expected);
  }
}

TEST(LanguageCodesSet, Splitting) {
  struct Case {
    const char* set;
    Strings numbers;
  };
  // Each valid item becomes its number as decimal text, in set order with duplicates kept; invalid
  // and empty items are dropped.
  const Case cases[] = {
      {"de;;en", {"10000", "20000"}},
      {"de;en;", {"10000", "20000"}},
      {";de", {"10000"}},
      {"", {}},
      {";", {}},
      {"fr;xx;fr;3", {"30000", "30000", "30000"}},
      {"auto;5;23", {"0", "50000", "230000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    Strings numbers;
    TLanguageCodes::FillLangnoFromLanguagelist(c.set, numbers);
    EXPECT_EQ(numbers, c.numbers);
  }
}

TEST(LanguageCodesSet, IsLanguageInSet) {
  struct Case {
    int language;
    const char* set;
    bool expected;
  };
  // Items match by number, so "uk" matches 20000, and "5" matches 50000 even though 50000 has no
  // token.
  const Case cases[] = {
      {20000, "de;uk", true}, {20000, "de;fr", false}, {0, "de;auto", true},
      {0, "de;xx", false},    {20000, "", false},      {50000, "5", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.language) + " in " + c.set);
    EXPECT_EQ(TLanguageCodes::IsLanguageInSet(c.language, c.set), c.expected);
  }
}

TEST(LanguageCodesSet, SingleLanguage) {
  struct Case {
    const char* set;
    int expected;
  };
  // Exactly one valid item yields its language. Two valid items give 0, even when they are the
  // same one twice. A set with no valid item gives 20000.
  const Case cases[] = {
      {"de;xx", 10000}, {"xx;yy", 20000}, {"", 20000}, {"de;en", 0},
      {"de;de", 0},     {"fr", 30000},    {"auto", 0}, {";;it;", 40000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    EXPECT_EQ(TLanguageCodes::GetSingle10kLanguage(c.set), c.expected);
  }
}

TEST(LanguageCodesSet, FillLanguagesAppendsNames) {
  Strings names = {"kept"};
  // Both fillers append rather than clear, so "kept" stays in front. Invalid items are dropped,
  // while duplicates are kept.
  TLanguageCodes::FillLanguagesFromSet("fr;xx;de;fr", names);
  EXPECT_EQ(names, (Strings{"kept", "Français", "Deutsch", "Français"}));

  Strings numbers = {"kept"};
  TLanguageCodes::FillLangnoFromLanguagelist("ru;xx", numbers);
  EXPECT_EQ(numbers, (Strings{"kept", "210000"}));
}

TEST(LanguageCodesSet, FitLanguages) {
  struct Case {
    const char* set;
    const char* defaultLanguage;
    const char* expected;
  };
  // The result starts with the default, if valid, followed by each valid set item once, in
  // first-seen order. Each is written as its canonical token followed by a semicolon, e.g.
  // "PT;20000;xx" with default "auto" gives "auto;por;en;". An invalid or empty default is left
  // out.
  const Case cases[] = {
      {"fr;de;fr", "en", "en;fr;de;"},
      {"fr;de;fr", "xx", "fr;de;"},
      {"fr;de;fr", "", "fr;de;"},
      {"fr;UK;de", "2", "en;fr;de;"},  // default already in the set: listed once, first
      {"PT;20000;xx", "auto", "auto;por;en;"},
      {"", "de", "de;"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.set) + " / " + c.defaultLanguage);
    EXPECT_EQ(TLanguageCodes::FitLanguages(c.set, c.defaultLanguage), c.expected);
  }
}

TEST(LanguageCodesSet, CheckTarrowLanguage) {
  struct Case {
    const char* chosen;    // empty: none chosen
    const char* detected;  // empty: none detected
    const char* set;
    int expected;
  };
  // The current language is the chosen one, or the detected one when none is chosen. The result is
  // -1 when the current language is in the set; otherwise it is the set's first valid item, or 0
  // when the set has none. With neither chosen nor detected, the current language is 0, so "auto"
  // in the set counts as a match.
  const Case cases[] = {
      {"de", "", "fr;de", -1},    {"de", "", "xx;fr;it", 30000}, {"de", "", "xx;yy", 0},
      {"", "it", "fr;it", -1},  // the detected language counts when none is chosen
      {"", "it", "fr;de", 30000}, {"", "", "auto;de", -1},       {"", "", "de", 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chosen) + "/" + c.detected + " in " + c.set);
    TLanguageCodes codes;
    codes.SetLanguage(c.chosen);
    codes.SetAutoLanguage(c.detected);
    EXPECT_EQ(codes.CheckTarrowLanguage(c.set), c.expected);
  }
}

// ---------------------------------------------------------------- selection lists

TEST(LanguageCodesSelection, AllLanguages) {
  // The old entries are replaced by one name per named language in number order. The numbers from
  // 10000 to 230000 make 23 slots, and leaving out 50000 gives 22.
  Strings names = {"old", "entries"};
  TLanguageCodes::FillStringListWithAllLanguages(names);
  ASSERT_EQ(names.size(), 22u);
  EXPECT_EQ(names.front(), "Deutsch");
  EXPECT_EQ(names[1], "English");
  EXPECT_EQ(names[4], "Português");  // 50000 left out
  EXPECT_EQ(names.back(), "Bulgarian");
  for (const std::string& name : names)
    EXPECT_FALSE(name.empty());
}

TEST(LanguageCodesSelection, ComboFillsFromSetAndSelects) {
  struct Case {
    const char* name;
    int language;
    const char* set;
    Strings expectedItems;
    int expectedIdx;
  };
  // When sl starts empty, it is filled from the set and the items become its names, sorted, with
  // "stale" removed. The index points at the given language's name, else at English, else at 0,
  // and is -1 when nothing is listed.
  const Case cases[] = {
      {"selectsLanguage", 30000, "en;de;fr", {"Deutsch", "English", "Français"}, 2},
      {"fallsBackToEnglish", 50000, "de;en", {"Deutsch", "English"}, 1},
      {"noEnglishFallsBackToFirst", 90000, "fr;de", {"Deutsch", "Français"}, 0},
      {"automaticHasAName", 0, "de;auto", {"Auto", "Deutsch"}, 0},
      {"emptySet", 20000, "xx", {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Strings items = {"stale"};
    Strings sl;
    const int idx =
        TLanguageCodes::FillLanguageComboStringlistAndReturnIdx(items, c.language, sl, c.set);
    EXPECT_EQ(items, c.expectedItems);
    EXPECT_EQ(idx, c.expectedIdx);
    EXPECT_EQ(sl.size(), c.expectedItems.size());  // sl was filled from the set
  }
}

TEST(LanguageCodesSelection, ComboUsesGivenListAndSortsWithoutCase) {
  Strings sl = {"svenska", "English", "Deutsch", "abc"};
  Strings items;
  const int idx =
      TLanguageCodes::FillLanguageComboStringlistAndReturnIdx(items, 20000, sl, "fr;it");
  // Sorting ignores case, so "abc" precedes "Deutsch" and "svenska" comes last, putting English at
  // index 2.
  EXPECT_EQ(items, (Strings{"abc", "Deutsch", "English", "svenska"}));
  EXPECT_EQ(idx, 2);
  // sl was not empty, so the set is ignored and sl keeps its order.
  EXPECT_EQ(sl, (Strings{"svenska", "English", "Deutsch", "abc"}));
}

TEST(LanguageCodesSelection, SelectedLanguage) {
  const Strings sl = {"de", "20000", "English"};
  struct Case {
    int idx;
    int expected;
  };
  // An item may be a token or a number but not a name, so "English" gives -1. Indices outside the
  // list give 0.
  const Case cases[] = {{0, 10000}, {1, 20000}, {2, -1}, {3, 0}, {-1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.idx);
    EXPECT_EQ(TLanguageCodes::GetSelectedLanguage(sl, c.idx), c.expected);
  }
}

TEST(LanguageCodesSelection, IndexOfLanguage) {
  const Strings sl = {"Deutsch", "English", "Auto", "English", ""};
  struct Case {
    const char* lang;
    int expected;
  };
  // The first item equal to the language's name wins, so the second "English" at index 3 is never
  // returned. Unknown languages, and 50000, which has no name, give -1.
  const Case cases[] = {
      {"uk", 1},  {"2", 1},   {"de", 0}, {"auto", 2},
      {"fr", -1}, {"xx", -1}, {"5", -1},  // no name, even though the list holds an empty item
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    EXPECT_EQ(TLanguageCodes::GetIndexOfLanguage(c.lang, sl), c.expected);
  }
}

}  // namespace
}  // namespace brevora
