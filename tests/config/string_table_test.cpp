#include "config/string_table.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace brevora {
namespace {

constexpr int kFirstText = 801;
constexpr int kLastText = 808;
constexpr int kEnglish = 20000;

constexpr std::string_view kBreak = "\\n";
constexpr std::string_view kHelpUrl =
    "https://help.brevora.example/activation/email-activation.html";
constexpr std::string_view kSupportAddress = "activation@brevora.example";

int TableId(int language, int text) {
  return text + language / 5;
}

std::string_view Text(int language, int text) {
  return StringTableEntry(TableId(language, text));
}

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsNameChar(char c) {
  return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_';
}

// Strict UTF-8: no stray continuation bytes, no overlong forms, no surrogates,
// nothing above U+10FFFF, no sequence cut short at the end.
bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
      return false;
    }
    if (text.size() - i < length)
      return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80)
        return false;
      code = (code << 6) | (next & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

// The names of the $$ placeholders in a text. A name runs over ASCII letters,
// digits and underscores; "$$" with no name after it yields an empty name.
std::multiset<std::string> Placeholders(std::string_view text) {
  std::multiset<std::string> names;
  for (std::size_t at = text.find("$$"); at != std::string_view::npos; at = text.find("$$", at)) {
    std::size_t end = at + 2;
    while (end < text.size() && IsNameChar(text[end]))
      ++end;
    names.emplace(text.substr(at + 2, end - at - 2));
    at = end;
  }
  return names;
}

std::set<std::string> Distinct(const std::multiset<std::string>& names) {
  return {names.begin(), names.end()};
}

// The lines of a text, split at the written breaks.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t at = text.find(kBreak); at != std::string_view::npos;
       at = text.find(kBreak, start)) {
    lines.push_back(text.substr(start, at - start));
    start = at + kBreak.size();
  }
  lines.push_back(text.substr(start));
  return lines;
}

// True when token occurs on one of the lines of text as a whole: not glued to
// further ASCII letters or digits on either side (a full stop after it is fine).
bool ContainsWhole(std::string_view text, std::string_view token) {
  for (const std::string_view line : Lines(text)) {
    for (std::size_t at = line.find(token); at != std::string_view::npos;
         at = line.find(token, at + 1)) {
      const std::size_t end = at + token.size();
      const bool startFree = at == 0 || !(IsNameChar(line[at - 1]) || line[at - 1] == '.');
      bool endFree = end == line.size() || !IsNameChar(line[end]);
      if (endFree && end < line.size() && line[end] == '.')
        endFree = end + 1 == line.size() || !IsNameChar(line[end + 1]);
      if (startFree && endFree)
        return true;
    }
  }
  return false;
}

struct LanguageCase {
  int number;
  const char* name;
};

constexpr LanguageCase kLanguages[] = {
    {10000, "German"},
    {20000, "English"},
    {30000, "French"},
    {40000, "Italian"},
    {50000, "PortugueseBrazilian"},
    {60000, "PortugueseEuropean"},
    {70000, "Dutch"},
    {80000, "Swedish"},
    {90000, "Spanish"},
    {100000, "NorwegianBokmal"},
    {110000, "Danish"},
    {120000, "SerbianLatin"},
    {130000, "Czech"},
    {140000, "Polish"},
    {150000, "Turkish"},
    {160000, "ChineseSimplified"},
    {170000, "ChineseTraditional"},
    {180000, "Greek"},
    {190000, "Lithuanian"},
    {200000, "Japanese"},
};

void PrintTo(const LanguageCase& language, std::ostream* out) {
  *out << language.name << " (" << language.number << ")";
}

std::string LanguageName(const testing::TestParamInfo<LanguageCase>& info) {
  return std::string(info.param.name) + "_" + std::to_string(info.param.number);
}

// Every language block is checked text by text against the English one, which
// is the reference for placeholders, line layout and the addresses.
class StringTableLanguageTest : public testing::TestWithParam<LanguageCase> {
 protected:
  int Language() const { return GetParam().number; }
};

TEST_P(StringTableLanguageTest, HasAllEightTexts) {
  for (int text = kFirstText; text <= kLastText; ++text) {
    SCOPED_TRACE("text " + std::to_string(text));
    EXPECT_FALSE(Text(Language(), text).empty()) << "ID " << TableId(Language(), text);
  }
}

TEST_P(StringTableLanguageTest, TextsAreValidUtf8) {
  for (int text = kFirstText; text <= kLastText; ++text) {
    SCOPED_TRACE("text " + std::to_string(text));
    EXPECT_TRUE(IsValidUtf8(Text(Language(), text)));
  }
}

TEST_P(StringTableLanguageTest, PlaceholdersMatchEnglish) {
  for (int text = kFirstText; text <= kLastText; ++text) {
    SCOPED_TRACE("text " + std::to_string(text));
    const auto english = Distinct(Placeholders(Text(kEnglish, text)));
    const auto own = Distinct(Placeholders(Text(Language(), text)));
    // Each English placeholder is present, none is added, and no "$$" is left
    // without a name.
    EXPECT_EQ(own, english) << Text(Language(), text);
  }
}

TEST_P(StringTableLanguageTest, PlaceholdersAreNotFollowedByLetters) {
  // Letters right after a placeholder would be read as part of its name, or
  // (outside ASCII) might be by a reader that takes any letter for one; so the
  // next character is a blank, punctuation or the end of the text.
  for (int text = kFirstText; text <= kLastText; ++text) {
    SCOPED_TRACE("text " + std::to_string(text));
    const std::string_view entry = Text(Language(), text);
    for (std::size_t at = entry.find("$$"); at != std::string_view::npos;
         at = entry.find("$$", at + 2)) {
      std::size_t end = at + 2;
      while (end < entry.size() && IsNameChar(entry[end]))
        ++end;
      if (end == entry.size())
        continue;
      EXPECT_LT(static_cast<unsigned char>(entry[end]), 0x80)
          << "non-ASCII character after placeholder at offset " << at << ": " << entry;
    }
  }
}

TEST_P(StringTableLanguageTest, LineLayoutMatchesEnglish) {
  for (int text = kFirstText; text <= kLastText; ++text) {
    SCOPED_TRACE("text " + std::to_string(text));
    const auto english = Lines(Text(kEnglish, text));
    const auto own = Lines(Text(Language(), text));
    ASSERT_EQ(own.size(), english.size()) << Text(Language(), text);
    for (std::size_t line = 0; line < english.size(); ++line) {
      SCOPED_TRACE("line " + std::to_string(line + 1));
      EXPECT_EQ(own[line].empty(), english[line].empty()) << own[line];
      // A line that is a single word in English (the key list, the help link)
      // stands unchanged in every language.
      if (!english[line].empty() && english[line].find(' ') == std::string_view::npos) {
        EXPECT_EQ(own[line], english[line]);
      }
      if (!own[line].empty()) {
        EXPECT_NE(own[line].front(), ' ') << own[line];
        EXPECT_NE(own[line].back(), ' ') << own[line];
      }
    }
  }
}

TEST_P(StringTableLanguageTest, BreaksAreWrittenAsBackslashN) {
  // Real control characters do not belong in the table, and a backslash only
  // ever starts a written break.
  for (int text = kFirstText; text <= kLastText; ++text) {
    SCOPED_TRACE("text " + std::to_string(text));
    const std::string_view entry = Text(Language(), text);
    for (std::size_t at = 0; at < entry.size(); ++at) {
      const auto c = static_cast<unsigned char>(entry[at]);
      EXPECT_FALSE(c < 0x20 || c == 0x7F) << "control character at offset " << at;
      if (c == '\\') {
        ASSERT_LT(at + 1, entry.size()) << "backslash at the end";
        EXPECT_EQ(entry[at + 1], 'n') << "backslash at offset " << at;
        ++at;
      }
    }
  }
}

TEST_P(StringTableLanguageTest, HelpUrlAndSupportAddressAreKept) {
  for (int text = kFirstText; text <= kLastText; ++text) {
    SCOPED_TRACE("text " + std::to_string(text));
    const std::string_view english = Text(kEnglish, text);
    const std::string_view own = Text(Language(), text);
    for (const std::string_view token : {kHelpUrl, kSupportAddress}) {
      EXPECT_EQ(ContainsWhole(own, token), ContainsWhole(english, token))
          << token << " in: " << own;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, StringTableLanguageTest, testing::ValuesIn(kLanguages),
                         LanguageName);

// English is the reference the other languages are compared with, so this
// check runs over the other nineteen only.
TEST(StringTableTest, OtherLanguagesAreTranslated) {
  for (const auto& language : kLanguages) {
    if (language.number == kEnglish)
      continue;
    for (int text = kFirstText; text <= kLastText; ++text) {
      SCOPED_TRACE(std::string(language.name) + " text " + std::to_string(text));
      EXPECT_NE(Text(language.number, text), Text(kEnglish, text));
    }
  }
}

TEST(StringTableTest, ExactTexts) {
  struct Case {
    int id;
    std::string_view text;
  };
  const Case cases[] = {
      {2801, "Ihr Freischaltschlüssel für $$project"},
      {6801, "Votre clé de déblocage pour $$project"},
      {4801, "Your Unlock Key for $$project"},
      {4802,
       "Find below the Unlock Key(s) for $$project. The Unlock Key is associated with the "
       "Serial Number $$serial.\\n\\nPlease type in the key(s) in the following order\\n\\n"
       "$$keys\\n\\nFor help how to apply the Unlock Key click on the following link\\n\\n"
       "https://help.brevora.example/activation/email-activation.html"},
      {4803, "Activation Problem for $$project"},
      {4804,
       "The Activation of $$project for the Serial Number $$serial has failed.\\nThis Serial "
       "Number was already used or has been locked.\\n\\nPlease contact our Activation Center "
       "at activation@brevora.example if you believe that this is a valid Serial Number."},
      {4805, "Activation Problem for $$project"},
      {4806,
       "The Activation of $$project for the Serial Number $$serial has failed.\\nThis is an "
       "unknown Serial Number.\\n\\nPlease contact our Activation Center at "
       "activation@brevora.example if you believe that this is a valid Serial Number."},
      {4807, "Activation Problem for $$project"},
      {4808,
       "An error occured during the Activation of $$project for the Serial Number $$serial."
       "\\nWe try to fix the problem as soon as possible.\\n\\nPlease resend your E-Mail later "
       "or contact our Activation Center at activation@brevora.example."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StringTableEntry(c.id), c.text) << "ID " << c.id;
  }
}

TEST(StringTableTest, IdsWithoutEntryAreEmpty) {
  struct Case {
    int id;
    const char* where;
  };
  std::vector<Case> cases = {
      {INT_MIN, "lowest ID"},
      {-4801, "negative English text"},
      {-1, "negative"},
      {0, "zero"},
      {801, "language 0"},
      {808, "language 0"},
      {2800, "just before German"},
      {2809, "just after German"},
      {3801, "language 5000"},
      {4800, "just before English"},
      {4809, "just after English"},
      {4900, "text 900 of English"},
      {5801, "language 25000"},
      {40800, "just before Japanese"},
      {40809, "just after Japanese"},
      {INT_MAX, "highest ID"},
  };
  // These languages have no texts of their own; English stands in for them elsewhere.
  for (const int language : {210000, 220000, 230000}) {
    for (int text = kFirstText; text <= kLastText; ++text)
      cases.push_back({TableId(language, text), "language without texts"});
  }
  for (const Case& c : cases) {
    EXPECT_TRUE(StringTableEntry(c.id).empty())
        << "ID " << c.id << " (" << c.where << "): " << StringTableEntry(c.id);
  }
}

}  // namespace
}  // namespace brevora
