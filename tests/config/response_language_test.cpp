/*
 * Tests the list of response languages, where each entry pairs a language number with eight e-mail
 * texts: a subject and a body for success, denied or locked, not in list, and general error.
 * Entries are read from and written to pugixml nodes, and bodies change their CR LF line breaks to
 * a literal backslash-n on the way out and back on the way in. Init fills every missing language
 * with default texts taken from a translator, either passed in or installed for the whole process,
 * and puts the translator back afterwards. Lookups go by number, by position and by display name,
 * and LogAll writes a debug dump of every entry.
 */
#include "config/response_language.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "config/app_language.h"
#include "config/language.h"
#include "logging/app_log.h"
#include "logging/log.h"
#include "support/captured_log.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

using test_support::RegistrySandbox;
using test_support::TempFolder;

using test_support::CapturedLog;

// Installs a translator as the process-wide one for the life of the object.
class InstalledTranslator {
 public:
  InstalledTranslator() { InstallAppLanguage(&fLanguage); }
  // Uninstalling in the destructor leaves later tests with no translator, which
  // UsesTheInstalledTranslator checks. The destructor body runs before the member is destroyed.
  ~InstalledTranslator() { InstallAppLanguage(nullptr); }
  TLanguage& get() { return fLanguage; }

 private:
  TLanguage fLanguage;
};

pugi::xml_document Parse(const std::string& xml) {
  pugi::xml_document document;
  // Comments and processing instructions are kept as nodes, so the tests can show that the readers
  // skip them.
  const auto result = document.load_string(
      xml.c_str(), pugi::parse_default | pugi::parse_comments | pugi::parse_pi);
  // EXPECT rather than ASSERT, because the function returns a value; a failed parse gives back an
  // empty document.
  EXPECT_TRUE(result) << result.description();
  return document;
}

// Collects the names of every child node, not only elements; a text or comment node has an empty
// name.
std::vector<std::string> ChildNames(pugi::xml_node node) {
  std::vector<std::string> names;
  for (pugi::xml_node child : node.children())
    names.emplace_back(child.name());
  return names;
}

std::vector<int> Numbers(const TResponseLanguages& languages) {
  std::vector<int> numbers;
  for (int i = 0; i < languages.Count(); ++i)
    numbers.push_back(languages.GetItem(i).Language);
  return numbers;
}

// The order matches kElementOrder, the order in which SaveToXMLNode writes the children.
std::vector<std::string> Texts(const TResponseLanguage& entry) {
  return {entry.EMailSubjectSuccess,        entry.EMailSuccess,
          entry.EMailSubjectDeniedOrLocked, entry.EMailDeniedOrLocked,
          entry.EMailSubjectNotInList,      entry.EMailNotInList,
          entry.EMailSubjectGeneralError,   entry.EMailGeneralError};
}

// Needs at least eight strings; the indexes are not checked.
void SetTexts(TResponseLanguage& entry, const std::vector<std::string>& texts) {
  entry.EMailSubjectSuccess = texts[0];
  entry.EMailSuccess = texts[1];
  entry.EMailSubjectDeniedOrLocked = texts[2];
  entry.EMailDeniedOrLocked = texts[3];
  entry.EMailSubjectNotInList = texts[4];
  entry.EMailNotInList = texts[5];
  entry.EMailSubjectGeneralError = texts[6];
  entry.EMailGeneralError = texts[7];
}

const std::vector<std::string> kElementOrder = {
    "EMailSubjectSuccess",   "EMailSuccess",   "EMailSubjectDeniedOrLocked", "EMailDeniedOrLocked",
    "EMailSubjectNotInList", "EMailNotInList", "EMailSubjectGeneralError",   "EMailGeneralError"};

// ---------------------------------------------------------------- one entry in XML

TEST(ResponseLanguageXml, NumberAttribute) {
  struct Case {
    const char* name;
    const char* attributes;
    int expected;
  };
  // Blanks around the number are accepted. Anything that is not a whole int, zero, a missing
  // attribute or a differently cased attribute name falls back to 20000, which the later tests use
  // as English. A negative number is kept as it is.
  const Case cases[] = {
      {"german", " number=\"10000\"", 10000},
      {"bulgarian", " number=\"230000\"", 230000},
      {"blanksAround", " number=\" 30000 \"", 30000},
      {"notANumber", " number=\"German\"", 20000},
      {"trailingText", " number=\"10000x\"", 20000},
      {"decimalFraction", " number=\"10000.0\"", 20000},
      {"empty", " number=\"\"", 20000},
      {"tooLarge", " number=\"99999999999\"", 20000},
      {"zero", " number=\"0\"", 20000},
      {"missing", "", 20000},
      {"otherLetterCase", " Number=\"10000\"", 20000},
      {"besideOtherAttributes", " id=\"7\" number=\"40000\"", 40000},
      {"negativeKept", " number=\"-10000\"", -10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto document = Parse(std::string("<Language") + c.attributes + "/>");
    TResponseLanguage entry;
    // The read returns 0 even when the number fell back to 20000.
    ASSERT_EQ(entry.ReadFromXMLNode(document.first_child()), 0);
    EXPECT_EQ(entry.Language, c.expected);
  }
}

TEST(ResponseLanguageXml, BodiesKeepTheirLinesSubjectsStayAsTheyAre) {
  TResponseLanguages languages;
  TResponseLanguage& written = languages.Add();
  written.Language = 10000;
  // Bodies are at the odd positions and have their CR LF written as backslash-n; subjects are
  // written unchanged, even when they already contain a backslash-n.
  SetTexts(written,
           {"Subject \\n with <&> marks", "Line one\r\nLine two", "s2",
            "\r\nStarts with a break\r\n\r\nand ends with one\r\n", "s3", "", "", "One line"});
  languages.Add().Language = 30000;

  pugi::xml_document document;
  pugi::xml_node node = document.append_child("Languages");
  ASSERT_EQ(languages.SaveToXMLNode(node), 0);
  ASSERT_EQ(ChildNames(node), (std::vector<std::string>{"Language", "Language"}));
  const pugi::xml_node first = node.first_child();
  EXPECT_STREQ(first.attribute("number").value(), "10000");
  EXPECT_EQ(ChildNames(first), kElementOrder);
  // The CR LF becomes the two characters backslash and n.
  EXPECT_STREQ(first.child("EMailSuccess").text().get(), "Line one\\nLine two");
  // The markup characters are escaped by the save and come back as they were.
  EXPECT_STREQ(first.child("EMailSubjectSuccess").text().get(), "Subject \\n with <&> marks");

  std::ostringstream text;
  document.save(text);
  auto reloaded = Parse(text.str());
  TResponseLanguages read;
  ASSERT_EQ(read.ReadFromXMLNode(reloaded.child("Languages")), 0);
  ASSERT_EQ(read.Count(), 2);
  EXPECT_EQ(read.GetItem(0).Language, 10000);
  // The subject's "\n" is no line break; it is stored and read unchanged.
  EXPECT_EQ(Texts(read.GetItem(0)), Texts(written));
  EXPECT_EQ(read.GetItem(1).Language, 30000);
  // An entry with empty texts still reads back as eight empty strings.
  EXPECT_EQ(Texts(read.GetItem(1)), std::vector<std::string>(8));
}

TEST(ResponseLanguageXml, MissingTextsAreEmpty) {
  // The lower-case element is not matched, and the body's backslash-n reads back as CR LF.
  auto document = Parse(
      "<Language number=\"10000\"><EMailSuccess>a\\nb</EMailSuccess>"
      "<emailsubjectsuccess>wrong case</emailsubjectsuccess></Language>");
  TResponseLanguage entry;
  // Filling with "old" shows that a missing element clears the field instead of keeping its value.
  SetTexts(entry, std::vector<std::string>(8, "old"));
  ASSERT_EQ(entry.ReadFromXMLNode(document.first_child()), 0);
  EXPECT_EQ(Texts(entry), (std::vector<std::string>{"", "a\r\nb", "", "", "", "", "", ""}));
}

TEST(ResponseLanguagesXml, ReadReplacesTheListInFileOrder) {
  // The existing 90000 entry is dropped. The comment, the lower-case element and Other are
  // skipped. "x" falls back to 20000 but the entry is kept, and duplicates stay.
  auto document = Parse(
      "<Languages><!-- first --><Language number=\"x\"><EMailSubjectSuccess>bad number"
      "</EMailSubjectSuccess></Language><language number=\"40000\"/><Other/>"
      "<Language number=\"20000\"><EMailSubjectSuccess>real English</EMailSubjectSuccess>"
      "</Language><Language number=\"10000\"/><Language number=\"10000\"/></Languages>");
  TResponseLanguages languages;
  languages.Add().Language = 90000;
  ASSERT_EQ(languages.ReadFromXMLNode(document.first_child()), 0);
  EXPECT_EQ(Numbers(languages), (std::vector<int>{20000, 20000, 10000, 10000}));
  // Index() equals the position after a read.
  for (int i = 0; i < languages.Count(); ++i)
    EXPECT_EQ(languages.GetItem(i).Index(), i);
  // Whichever English entry comes first is found.
  EXPECT_EQ(languages.FindLanguage(20000)->EMailSubjectSuccess, "bad number");
  // FindLanguage returns the first entry with the number.
  EXPECT_EQ(languages.FindLanguage(10000), &languages.GetItem(2));
}

TEST(ResponseLanguagesXml, WritingFailuresAreLoggedAndReported) {
  CapturedLog log;
  TResponseLanguages languages;
  languages.Add().Language = 10000;
  languages.Add().Language = 20000;

  // A null node gives -1 and one error.
  EXPECT_EQ(languages.SaveToXMLNode(pugi::xml_node()), -1);
  // A text node takes no children: each entry fails on its own.
  pugi::xml_document document;
  // Each entry tries to append to the text node, fails, and logs its own error with its number.
  EXPECT_EQ(languages.SaveToXMLNode(document.append_child(pugi::node_pcdata)), -1);

  EXPECT_EQ(log.Texts("*****Error"),
            (std::vector<std::string>{
                "Error saving Languages Error: no Languages element to fill",
                "Error saving text Header for language 10000 in XML Node: cannot append "
                "element Language",
                "Error saving text Header for language 20000 in XML Node: cannot append "
                "element Language",
            }));
}

// ---------------------------------------------------------------- default texts

TEST(ResponseLanguagesInit, CompletesInNumberOrderAfterTheFileOrder) {
  TLanguage translator;
  TResponseLanguages languages;
  TResponseLanguage& german = languages.Add();
  german.Language = 10000;
  SetTexts(german, std::vector<std::string>(8, "kept"));

  // Entries already in the list stay first with their texts; each missing number from 10000 to
  // 230000 in steps of 10000 is added.
  languages.Init(translator);

  std::vector<int> expected;
  // 23 numbers from 10000 to 230000.
  for (int i = 1; i <= 23; ++i)
    expected.push_back(i * 10000);
  EXPECT_EQ(Numbers(languages), expected);
  EXPECT_EQ(Texts(languages.GetItem(0)), std::vector<std::string>(8, "kept"));
  // Init may switch the translator while it works, but leaves it on the language it had.
  EXPECT_EQ(translator.GetLanguage(), 20000);  // the translator keeps its language

  // File order first: an English entry read before German stays first.
  TResponseLanguages fromFile;
  fromFile.Add().Language = 20000;
  fromFile.Add().Language = 10000;
  fromFile.Add().Language = 50000;
  // The three entries keep their order, and the missing numbers follow in ascending order,
  // beginning with 30000.
  fromFile.Init(translator);
  // 3 entries present plus 20 added makes 23.
  EXPECT_EQ(fromFile.Count(), 23);
  EXPECT_EQ(Numbers(fromFile)[0], 20000);
  EXPECT_EQ(Numbers(fromFile)[1], 10000);
  EXPECT_EQ(Numbers(fromFile)[2], 50000);
  EXPECT_EQ(Numbers(fromFile)[3], 30000);
}

TEST(ResponseLanguagesInit, DefaultTexts) {
  TLanguage translator;
  TResponseLanguages languages;
  languages.Init(translator);
  ASSERT_EQ(languages.Count(), 23);

  const TResponseLanguage& english = *languages.FindLanguage(20000);
  EXPECT_EQ(english.EMailSubjectSuccess, "Your Unlock Key for $$project");
  EXPECT_EQ(english.EMailSubjectDeniedOrLocked, "Activation Problem for $$project");
  // Placeholders such as $$project and $$serial stay as written.
  EXPECT_TRUE(english.EMailDeniedOrLocked.starts_with(
      "The Activation of $$project for the Serial Number $$serial has failed.\r\n"
      "This Serial Number was already used or has been locked.\r\n\r\nPlease contact"))
      << english.EMailDeniedOrLocked;
  EXPECT_EQ(languages.FindLanguage(10000)->EMailSubjectSuccess,
            "Ihr Freischaltschlüssel für $$project");
  EXPECT_EQ(languages.FindLanguage(30000)->EMailSubjectSuccess,
            "Votre clé de déblocage pour $$project");

  // Every text is filled and every line break is CR LF.
  for (int i = 0; i < languages.Count(); ++i) {
    for (const std::string& text : Texts(languages.GetItem(i))) {
      SCOPED_TRACE(languages.GetItem(i).Language);
      EXPECT_FALSE(text.empty());
      // Every line feed must follow a carriage return.
      for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1))
        EXPECT_TRUE(at > 0 && text[at - 1] == '\r') << text;
      // No literal backslash-n remains, so the default texts are already in their read form.
      EXPECT_EQ(text.find("\\n"), std::string::npos) << text;
    }
  }

  // The three languages without texts of their own answer in English.
  for (int number : {210000, 220000, 230000}) {
    SCOPED_TRACE(number);
    // 210000 to 230000 get the English texts.
    EXPECT_EQ(Texts(*languages.FindLanguage(number)), Texts(english));
  }
  // Japanese, 200000, has texts of its own.
  EXPECT_NE(Texts(*languages.FindLanguage(200000)), Texts(english));
}

TEST(ResponseLanguagesInit, CompleteListAddsNothingAndLeavesTheTranslatorAlone) {
  TLanguage translator;
  TResponseLanguages languages;
  languages.Init(translator);
  translator.SetLanguage("10000");
  // The list is already complete, so nothing is added and the translator stays on 10000.
  languages.Init(translator);
  EXPECT_EQ(languages.Count(), 23);
  EXPECT_EQ(translator.GetLanguage(), 10000);
}

TEST(ResponseLanguagesInit, UsesTheInstalledTranslator) {
  {
    InstalledTranslator installed;
    TResponseLanguages languages;
    // Without an argument, Init uses the installed translator.
    languages.Init();
    EXPECT_EQ(languages.Count(), 23);
    EXPECT_EQ(installed.get().GetLanguage(), 20000);
  }
  // Without one the texts come all the same.
  ASSERT_EQ(AppLanguage(), nullptr);
  TResponseLanguages languages;
  languages.Init();
  ASSERT_EQ(languages.Count(), 23);
  // From an empty list the entries run in ascending order, so position 1 is 20000.
  EXPECT_EQ(languages.GetItem(1).EMailSubjectSuccess, "Your Unlock Key for $$project");
}

// ---------------------------------------------------------------- lookups

TEST(ResponseLanguagesLookup, EnglishOrFirstAndFind) {
  struct Case {
    const char* name;
    std::vector<int> numbers;
    int englishOrFirst;  // position; -1 for none
    int findGerman;      // position; -1 for none
  };
  // GetEnglishOrFirst gives the first 20000 entry, or else the first entry, or null when the list
  // is empty.
  const Case cases[] = {
      {"empty", {}, -1, -1},
      {"noEnglish", {30000, 10000}, 0, 1},
      {"englishLater", {10000, 30000, 20000}, 2, 0},
      {"twoEnglish", {20000, 20000}, 0, -1},
      {"twoGerman", {10000, 10000}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TResponseLanguages languages;
    for (int number : c.numbers)
      languages.Add().Language = number;
    const TResponseLanguage* english = languages.GetEnglishOrFirst();
    EXPECT_EQ(english ? english->Index() : -1, c.englishOrFirst);
    const TResponseLanguage* german = languages.FindLanguage(10000);
    EXPECT_EQ(german ? german->Index() : -1, c.findGerman);
  }
}

TEST(ResponseLanguagesList, AddGetClear) {
  TResponseLanguages languages;
  TResponseLanguage& entry = languages.Add();
  // A new entry has number 0 and eight empty texts.
  EXPECT_EQ(entry.Language, 0);
  EXPECT_EQ(Texts(entry), std::vector<std::string>(8));
  EXPECT_EQ(&languages.GetItem(0), &entry);
  // GetItem checks bounds and throws for negative or too-large positions.
  EXPECT_THROW(languages.GetItem(1), std::out_of_range);
  EXPECT_THROW(languages.GetItem(-1), std::out_of_range);
  // A copy assigned into the list keeps the target's position.
  TResponseLanguage copy = languages.Add();
  copy.Language = 40000;
  languages.GetItem(0) = copy;
  EXPECT_EQ(languages.GetItem(0).Language, 40000);
  EXPECT_EQ(languages.GetItem(0).Index(), 0);
  languages.Clear();
  EXPECT_EQ(languages.Count(), 0);
}

TEST(ResponseLanguageNames, BothWays) {
  const std::pair<int, const char*> named[] = {
      {10000, "Deutsch"},         {20000, "English"},
      {30000, "Français"},        {40000, "Italiano"},
      {60000, "Português"},       {70000, "Nederlands"},
      {80000, "Svenska"},         {90000, "Español"},
      {100000, "Norsk"},          {110000, "Dansk"},
      {120000, "Srpski"},         {130000, "Ceština"},
      {140000, "Polski"},         {150000, "Türkiye"},
      {160000, "Chinese simple"}, {170000, "Chinese traditional"},
      {180000, "Greek"},          {190000, "Lithuanian"},
      {200000, "Japanese"},
  };
  for (const auto& [number, name] : named) {
    SCOPED_TRACE(name);
    EXPECT_EQ(LanguageNameFromNumber(number), name);
    EXPECT_EQ(LanguageNumberFromName(name), number);
  }
  // Numbers with no name, including 50000, numbers above 200000, and near misses, give an empty
  // string.
  for (int number : {0, 50000, 210000, 220000, 230000, 240000, 20001, -20000}) {
    SCOPED_TRACE(number);
    EXPECT_EQ(LanguageNameFromNumber(number), "");
  }
  // Name lookup is exact: letter case, a trailing blank or a missing accent all give 0.
  for (const char* name : {"english", "ENGLISH", "English ", "Portugues", "", "Bulgarian"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(LanguageNumberFromName(name), 0);
  }
}

// ---------------------------------------------------------------- dump

TEST(ResponseLanguagesDump, ExactLines) {
  CapturedLog log;
  TResponseLanguages languages;
  languages.Add().Language = 20000;
  TResponseLanguage& second = languages.Add();
  second.Language = 10000;
  SetTexts(second, {"S1", "B1", "S2", "B2", "S3", "B3", "S4", "two\r\nlines"});

  languages.LogAll();

  // After the heading, each block is labelled by position rather than language number, and the
  // texts are printed raw, CR LF included.
  EXPECT_EQ(log.Texts("Debug"), (std::vector<std::string>{
                                    "ARLanguages:",
                                    "Content of Language 0:",
                                    "  EMailSubjectSuccess        = ",
                                    "  EMailSuccess               = ",
                                    "  EMailSubjectDeniedOrLocked = ",
                                    "  EMailDeniedOrLocked        = ",
                                    "  EMailSubjectNotInList      = ",
                                    "  EMailNotInList             = ",
                                    "  EMailSubjectGeneralError   = ",
                                    "  EMailGeneralError          = ",
                                    "Content of Language 1:",
                                    "  EMailSubjectSuccess        = S1",
                                    "  EMailSuccess               = B1",
                                    "  EMailSubjectDeniedOrLocked = S2",
                                    "  EMailDeniedOrLocked        = B2",
                                    "  EMailSubjectNotInList      = S3",
                                    "  EMailNotInList             = B3",
                                    "  EMailSubjectGeneralError   = S4",
                                    "  EMailGeneralError          = two\r\nlines",
                                }));
}

}  // namespace
}  // namespace brevora
