/*
 * Tests how TActivationParams::ParseMailMessage finds, decrypts and reads an activation block in a
 * mail, and two text helpers, StripMarkupText and UnwrapCarrierText. Some blocks come from the
 * program's own writers (GetAutoblock4, GetOldAutoblock) applied to FullRequest. Others are built
 * here by BlockOf from hand-made plaintext, and MailAround wraps each block into a mail. Outcomes
 * are checked through the returned flag, the parsed fields and the exact log lines caught by
 * CaughtRequestLog. Each test builds fresh objects, except one that reuses a single
 * TActivationParams to see which fields survive a failed parse.
 */
#include "request/activation_params.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "logging/app_log.h"
#include "logging/log.h"
#include "request/key_material.h"
#include "request/legacy_decoder.h"
#include "request/request_cipher.h"
#include "request_fixtures.h"
#include "support/sandbox.h"
#include "workflow/request_block_writer.h"

namespace brevora {
namespace {

using test_support::CaughtRequestLog;
using test_support::FullRequest;
using test_support::MailAround;
using test_support::TempFolder;

// Exact log lines the parser writes. kNotCorrect is followed by the decrypted text when there is
// any, so tests compare against it as the whole line or as the line's start.
constexpr const char* kNoBlockLine =
    "Debug: No StartBlock and/or EndBlock found in message. This does not seem to be an "
    "Activation Request...";
constexpr const char* kNotCorrect = "Warn: Activation Info does not seem correct: ";
constexpr const char* kTryingVersion3 = "Debug: Trying version 3 autoblock...";

// A version-4 style block of any plaintext: encrypted under the block key and
// cut into pieces of 65 joined by "%0D%0A", as the writer does.
std::string BlockOf(const std::string& plaintext, size_t piece = 65) {
  // Pieces of 65 are what UnwrapCarrierText removes breaks after; other sizes, such as 64 below,
  // leave breaks that stay. A 130-character carrier becomes 65 characters, "%0D%0A", then 65
  // characters, with no break in front since at is 0 there.
  const std::string carrier = EncryptBlowfish(plaintext, BlockKey());
  std::string block;
  for (size_t at = 0; at < carrier.size(); at += piece)
    block += (at ? "%0D%0A" : "") + carrier.substr(at, piece);
  return block;
}

// "ARAuto_4" and count fields named f0, f1, ... (field 5 a language number).
std::string PlaintextOfFields(int count) {
  // Example: count 6 gives "ARAuto_4#-#f0#-#f1#-#f2#-#f3#-#f4#-#30000", so field 5 always parses
  // as a language number.
  std::string text = "ARAuto_4";
  for (int i = 0; i < count; ++i)
    text += "#-#" + (i == 5 ? std::string("30000") : "f" + std::to_string(i));
  return text;
}

void ExpectSameRequest(const TActivationParams& read, const TActivationParams& written) {
  // Compares the whole field lists as BlockFields gives them, so every field of the request
  // counts, not only a few named ones.
  EXPECT_EQ(read.BlockFields(), written.BlockFields());
}

// ---------------------------------------------------------------- StripMarkupText

TEST(StripMarkupTextTest, Cases) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  };
  // Entities are decoded after tags are removed, so escaped tags survive as text; &amp; is decoded
  // last, so "&amp;lt;" becomes "&lt;" and not "<".
  const Case cases[] = {
      {"empty", "", ""},
      {"plain text stays", "abc def", "abc def"},
      {"line breaks go", "a\r\nb\nc\rd", "abcd"},
      {"tags go with their content", "<p class=\"x\">para</p><br/>next", "paranext"},
      {"an unclosed tag hides the rest", "before<p after", "before"},
      {"a lone closing bracket goes", "a>b", "ab"},
      {"blank before blank, tab, break or tag goes", "a  b \tc \r\nd <i>e", "a b\tcde"},
      {"the last blank stays", "a ", "a "},
      {"entities", "&quot;q&quot; &apos;a&apos; &lt;b&gt;", "\"q\" 'a' <b>"},
      {"&amp; comes last", "&amp;lt; &amp;amp; &amp;", "&lt; &amp; &"},
      {"escaped tags become text", "&lt;p&gt;x&lt;/p&gt;", "<p>x</p>"},
      {"non-ASCII stays", "Grüße, <b>Jürgen</b>!", "Grüße,Jürgen!"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StripMarkupText(c.in), c.out) << c.name;
}

// ---------------------------------------------------------------- UnwrapCarrierText

// The unwrapping as the rule states it: search from the start after every removal.
std::string UnwrapByTheRule(std::string text) {
  // Each pass restarts the search at the start and removes a break only at a multiple of 65; the
  // first break found elsewhere stops everything. Example: 65 characters, a break, "q", a break.
  // The first break at 65 goes, then the next one is found at 66 and ends the loop.
  while (true) {
    const size_t c = text.find("%0D%0A");
    if (c == std::string::npos || c % 65 != 0)
      return text;
    text.erase(c, 6);
  }
}

TEST(UnwrapCarrierTextTest, Cases) {
  const std::string p65(65, 'a');
  const std::string p64(64, 'b');
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // In the last case the break at 65 is removed, which joins "%0D%0" and "A" into a new break at
  // 60; that break stays since 60 is no multiple of 65.
  const Case cases[] = {
      {"no break", "abc", "abc"},
      {"breaks after every 65", p65 + "%0D%0A" + p65 + "%0D%0A" + "xy", p65 + p65 + "xy"},
      {"a break at the very start", "%0D%0A" + p65, p65},
      {"breaks after 64 all stay", p64 + "%0D%0A" + p64 + "%0D%0A" + "z",
       p64 + "%0D%0A" + p64 + "%0D%0A" + "z"},
      {"the first misplaced break ends the removal",
       p65 + "%0D%0A" + "q" + "%0D%0A" + p64 + "%0D%0A" + "r",
       p65 + "q" + "%0D%0A" + p64 + "%0D%0A" + "r"},
      {"a break at the end", p65 + "%0D%0A", p65},
      {"lower case is not a break", p65 + "%0d%0a" + "x", p65 + "%0d%0a" + "x"},
      {"a break formed across a removal stays", std::string(60, 'c') + "%0D%0" + "%0D%0A" + "A",
       std::string(60, 'c') + "%0D%0A"},
  };
  for (const Case& c : cases) {
    // Each case is checked against both the function and the reference loop, so the table also
    // pins down the rule itself.
    EXPECT_EQ(UnwrapCarrierText(c.in), c.out) << c.name;
    EXPECT_EQ(UnwrapByTheRule(c.in), c.out) << c.name << " (the rule itself)";
  }
}

TEST(UnwrapCarrierTextTest, AgreesWithTheRuleOnMixedPieces) {
  // Halves of a break and lengths near 65 make random joins produce breaks split across pieces,
  // breaks formed by a removal, and breaks just off a multiple of 65.
  const std::vector<std::string> pieces = {"%0D%0A",
                                           "%0D%0A",
                                           "%0D%",
                                           "0D%0A",
                                           "%0D%0",
                                           "A",
                                           "0A",
                                           "%",
                                           "x",
                                           std::string(59, 'y'),
                                           std::string(60, 'w'),
                                           std::string(65, 'v')};
  // A fixed seed gives the same 3000 texts on every run, so a failure reproduces from the printed
  // text.
  std::mt19937 random(20240501);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int count = std::uniform_int_distribution<int>(0, 12)(random);
    for (int i = 0; i < count; ++i)
      text += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(random)];
    ASSERT_EQ(UnwrapCarrierText(text), UnwrapByTheRule(text)) << text;
  }
}

// ---------------------------------------------------------------- ParseMailMessage

TEST(ParseMailMessageTest, AVersion4BlockWithEveryFieldRoundTrips) {
  // A mail from the program's own version-4 writer must read back to the same fields with no log
  // line at all.
  const TActivationParams written = FullRequest();
  const std::string block = GetAutoblock4(written);
  ASSERT_FALSE(block.empty());
  CaughtRequestLog log;
  TActivationParams read;
  ASSERT_TRUE(read.ParseMailMessage(MailAround(block))) << log.All();
  ExpectSameRequest(read, written);
  EXPECT_TRUE(log.lines.empty()) << log.All();
}

TEST(ParseMailMessageTest, TheBlockIsFoundInEveryWrapping) {
  const TActivationParams written = FullRequest();
  const std::string block = GetAutoblock4(written);
  // A CR LF every 7 characters also cuts through the "%0D%0A" breaks, yet every field must still
  // come back.
  std::string brokenEverywhere;  // CR LF after every 7 characters, inside breaks too
  for (size_t at = 0; at < block.size(); at += 7)
    brokenEverywhere += block.substr(at, 7) + "\r\n";
  struct Case {
    const char* name;
    std::string mail;
  };
  // The markers must be found inside HTML, without their outer dashes, and on one line with the
  // block; each case must parse to the same fields as the plain mail.
  const Case cases[] = {
      {"plain", MailAround(block)},
      {"HTML paragraphs", "<html><body>\r\n<p>Hello,</p>\r\n<p>--- STARTBLOCK ---</p>\r\n<p>" +
                              block + "</p>\r\n<p>--- ENDBLOCK ---</p>\r\n</body></html>"},
      {"HTML with line breaks and blanks",
       "<div>--- STARTBLOCK ---<br>\r\n   " + block + "  <br>\n--- ENDBLOCK ---</div>"},
      {"CR LF anywhere", MailAround(brokenEverywhere)},
      {"markers without their outer dashes", "xSTARTBLOCK ---" + block + "--- ENDBLOCKx"},
      {"one line", "--- STARTBLOCK --- " + block + " --- ENDBLOCK ---"},
  };
  for (const Case& c : cases) {
    CaughtRequestLog log;
    TActivationParams read;
    EXPECT_TRUE(read.ParseMailMessage(c.mail)) << c.name << "\n" << log.All();
    ExpectSameRequest(read, written);
  }
}

TEST(ParseMailMessageTest, PiecesOf64KeepTheirBreaksAndFailCleanly) {
  CaughtRequestLog log;
  TActivationParams read;
  // With pieces of 64 the breaks stay in the carrier, so Base64 decoding fails and the version-3
  // path is tried. The run ends with the bare warning and no field set.
  EXPECT_FALSE(read.ParseMailMessage(MailAround(BlockOf(PlaintextOfFields(31), 64))));
  EXPECT_TRUE(log.Has("Error: Error dec native.Blowfish Error: the text is not Base64"))
      << log.All();
  EXPECT_TRUE(log.Has(kTryingVersion3));
  EXPECT_EQ(log.lines.back(), kNotCorrect);
  EXPECT_EQ(read.sEntryKey, "");
}

TEST(ParseMailMessageTest, MarkerPlacement) {
  const TActivationParams first = FullRequest();
  TActivationParams second = FullRequest();
  second.sEntryKey = "SECOND";
  const std::string blockA = GetAutoblock4(first);
  const std::string blockB = GetAutoblock4(second);
  {
    SCOPED_TRACE("two blocks: the first start and the first end bound the carrier");
    TActivationParams read;
    // The carrier runs from the first start marker to the first end marker, so the second block is
    // never read and the first entry key is the one kept.
    EXPECT_TRUE(read.ParseMailMessage(MailAround(blockA) + MailAround(blockB)));
    EXPECT_EQ(read.sEntryKey, "SER-1234-ABCD");
  }
  struct Case {
    const char* name;
    std::string mail;
  };
  // An end marker that stands before the start marker counts as no block, even when a proper pair
  // follows it, and markers are matched case-sensitively. Each case logs only the no-block line.
  const Case notRequests[] = {
      {"no markers", "Just a mail.\r\nBye"},
      {"empty mail", ""},
      {"start marker only", "--- STARTBLOCK ---\r\n" + blockA},
      {"end marker only", blockA + "\r\n--- ENDBLOCK ---"},
      {"an end marker quoted above the block",
       "> --- ENDBLOCK ---\r\n> old reply\r\n" + MailAround(blockA)},
      {"markers in the wrong case", "--- startblock ---\r\n" + blockA + "\r\n--- endblock ---"},
  };
  for (const Case& c : notRequests) {
    CaughtRequestLog log;
    TActivationParams read;
    EXPECT_FALSE(read.ParseMailMessage(c.mail)) << c.name;
    EXPECT_EQ(log.lines, std::vector<std::string>{kNoBlockLine}) << c.name;
  }
}

TEST(ParseMailMessageTest, OverlappingMarkersGiveAnEmptyCarrier) {
  CaughtRequestLog log;
  TActivationParams read;
  // The markers share their dashes, so the carrier between them is empty and decryption fails on
  // its length rather than on Base64.
  EXPECT_FALSE(read.ParseMailMessage("STARTBLOCK --- ENDBLOCK"));
  EXPECT_TRUE(log.Has("Error: Error dec native.Blowfish Error: the ciphertext has a wrong length"))
      << log.All();
  EXPECT_EQ(log.lines.back(), kNotCorrect);
}

TEST(ParseMailMessageTest, FieldCounts) {
  struct Case {
    const char* name;
    std::string plaintext;
    bool read;
    bool registration;  // fields 7 to 28 read
    const char* reseller;
    const char* appVersion;
  };
  const std::string seven = PlaintextOfFields(7);
  // The thresholds: fewer than 7 fields fail with the plaintext in the warning, and 7 to 28 fill
  // only the basic fields. 29 add the registration fields 7 to 28, 30 the reseller and 31 the app
  // version; fields past 31 are ignored. The magic word is checked on its first 8 characters only.
  const Case cases[] = {
      {"no fields", "ARAuto_4", false, false, "", ""},
      {"6 fields", PlaintextOfFields(6), false, false, "", ""},
      {"6 fields and an empty tail", PlaintextOfFields(6) + "#-#", false, false, "", ""},
      {"exactly 7", seven, true, false, "", ""},
      {"7 and an empty tail", seven + "#-#", true, false, "", ""},
      {"8 fields read like 7", PlaintextOfFields(8), true, false, "", ""},
      {"28 fields read like 7", PlaintextOfFields(28), true, false, "", ""},
      {"29 fields", PlaintextOfFields(29), true, true, "", ""},
      {"30 fields", PlaintextOfFields(30), true, true, "f29", ""},
      {"31 fields", PlaintextOfFields(31), true, true, "f29", "f30"},
      {"31 with an empty last", PlaintextOfFields(30) + "#-#", true, true, "f29", ""},
      {"33 fields, the rest ignored", PlaintextOfFields(33), true, true, "f29", "f30"},
      {"the magic word only needs its first 8 characters", "ARAuto_4.1" + seven.substr(8), true,
       false, "", ""},
  };
  for (const Case& c : cases) {
    CaughtRequestLog log;
    TActivationParams read;
    ASSERT_EQ(read.ParseMailMessage(MailAround(BlockOf(c.plaintext))), c.read) << c.name << "\n"
                                                                               << log.All();
    if (!c.read) {
      EXPECT_EQ(log.lines, std::vector<std::string>{kNotCorrect + c.plaintext}) << c.name;
      continue;
    }
    EXPECT_EQ(read.sEntryKey, "f0") << c.name;
    EXPECT_EQ(read.sModuleID, "f4") << c.name;
    EXPECT_EQ(read.iLanguage, 30000) << c.name;
    EXPECT_EQ(read.sInstcodes, "f6") << c.name;
    EXPECT_EQ(read.sCompanyID, c.registration ? "f7" : "") << c.name;
    EXPECT_EQ(read.sWebAddress, c.registration ? "f22" : "") << c.name;
    EXPECT_FALSE(read.bNewsletter1 || read.bNewsletter2 || read.bNewsletter3 || read.bNewsletter4)
        << c.name;
    EXPECT_EQ(read.sCustomer2, c.registration ? "f28" : "") << c.name;
    EXPECT_EQ(read.sReseller, c.reseller) << c.name;
    EXPECT_EQ(read.sAppVersion, c.appVersion) << c.name;
    // The debug line "Activation Info has ..." is expected only for 8 to 28 fields, that is, more
    // than the basic 7 but too few for registration.
    const bool between = !c.registration && read.sCompanyID.empty() &&
                         c.plaintext.find("#-#f7") != std::string::npos;
    EXPECT_EQ(log.Has("Debug: Activation Info has "), between) << c.name << "\n" << log.All();
  }
}

TEST(ParseMailMessageTest, LanguageAndNewsletterTexts) {
  struct Case {
    const char* language;
    int32_t expected;
  };
  // Only a whole decimal number, with at most one leading sign, that fits is taken. Every other
  // text, the empty one included, gives 20000.
  const Case languages[] = {
      {"10000", 10000}, {"230000", 230000},     {"+40000", 40000}, {"-5", -5},
      {"0", 0},         {"abc", 20000},         {"", 20000},       {"10000x", 20000},
      {"1e4", 20000},   {"99999999999", 20000}, {"+", 20000},      {"+-5", 20000}};
  for (const Case& c : languages) {
    TActivationParams read;
    ASSERT_TRUE(read.ParseMailMessage(
        MailAround(BlockOf(std::string("ARAuto_4#-#s#-#p#-#n#-#e#-#m#-#") + c.language + "#-#i"))))
        << c.language;
    EXPECT_EQ(read.iLanguage, c.expected) << "\"" << c.language << "\"";
  }

  struct Words {
    const char* words[4];
    bool expected;
  };
  // The four newsletter fields sit at positions 23 to 26 of BlockFields. The first two rows read
  // as set, including " on " with its blanks; anything else, an empty text or a longer phrase
  // included, reads as unset.
  const Words newsletters[] = {{{"Yes", "j", "1", "-1"}, true},
                               {{"TRUE", " on ", "ja", "Y"}, true},
                               {{"false", "no", "0", ""}, false},
                               {{"2", "nein", "yes please", "off"}, false}};
  for (const Words& w : newsletters) {
    TActivationParams request = FullRequest();
    TextList fields = request.BlockFields();
    std::copy(std::begin(w.words), std::end(w.words), fields.begin() + 23);
    TActivationParams read;
    ASSERT_TRUE(
        read.ParseMailMessage(MailAround(BlockOf("ARAuto_4#-#" + JoinText("#-#", fields)))));
    for (bool flag : {read.bNewsletter1, read.bNewsletter2, read.bNewsletter3, read.bNewsletter4})
      EXPECT_EQ(flag, w.expected) << w.words[0] << " " << w.words[1];
  }
}

TEST(ParseMailMessageTest, CarriersThatAreNotBlocks) {
  // Encrypted under a key other than BlockKey, so the block key cannot give back a request from
  // it.
  const std::string otherKey = EncryptBlowfish(PlaintextOfFields(31), "some other key 0123456789");
  struct Case {
    const char* name;
    std::string carrier;
    // The carrier has a random IV: under a wrong key about one in 256 still
    // ends in valid padding, and the warning then shows what it decrypted to.
    bool textMayFollow = false;
  };
  // Every case ends in the version-3 fallback and the warning; only the wrong-key case may carry
  // decrypted text after it.
  const Case cases[] = {
      {"not Base64", "this is !!! not a carrier"},
      {"empty", ""},
      {"under another key", otherKey, true},
      {"Base64 of plain text", "QVJBdXRvXzQjLSNhYmMjLSNkZWYjLSM="},
  };
  for (const Case& c : cases) {
    CaughtRequestLog log;
    TActivationParams read;
    EXPECT_FALSE(read.ParseMailMessage(MailAround(c.carrier))) << c.name;
    // The version-3 path is tried, and the stand-in library cannot decode it either.
    EXPECT_TRUE(log.Has(kTryingVersion3)) << c.name << "\n" << log.All();
    if (c.textMayFollow)
      EXPECT_TRUE(log.lines.back().starts_with(kNotCorrect)) << c.name << "\n" << log.All();
    else
      EXPECT_EQ(log.lines.back(), kNotCorrect) << c.name << "\n" << log.All();
  }
}

TEST(ParseMailMessageTest, AnOldFormBlockIsReadThroughTheDecodingLibrary) {
  const TActivationParams written = FullRequest();
  const std::string block = GetOldAutoblock(written);
  CaughtRequestLog log;
  TActivationParams read;
  ASSERT_TRUE(read.ParseMailMessage(MailAround(block))) << log.All();
  // Exactly these two lines: the failed version-4 attempt logs no error for an old-form block.
  EXPECT_EQ(log.lines, (std::vector<std::string>{kTryingVersion3,
                                                 "Debug: Seems to be a valid version 3 "
                                                 "autoblock..."}));
  // The old form carries only these seven fields, so the expected request holds just them and
  // defaults everywhere else.
  TActivationParams basic;
  basic.sEntryKey = written.sEntryKey;
  basic.sProject = written.sProject;
  basic.sName = written.sName;
  basic.sEMail = written.sEMail;
  basic.sModuleID = written.sModuleID;
  basic.iLanguage = written.iLanguage;
  basic.sInstcodes = written.sInstcodes;
  ExpectSameRequest(read, basic);
}

TEST(ParseMailMessageTest, AnOldFormBlockWithoutTheLibraryIsNoRequest) {
  TempFolder empty;
  // An empty library folder makes loading fail; that must cost exactly three log lines and leave
  // the mail unread.
  const ScopedLegacyLibraryFolder folder(empty.str());
  CaughtRequestLog log;
  TActivationParams read;
  EXPECT_FALSE(read.ParseMailMessage(MailAround(GetOldAutoblock(FullRequest()))));
  ASSERT_EQ(log.lines.size(), 3u) << log.All();
  EXPECT_EQ(log.lines[0], kTryingVersion3);
  EXPECT_EQ(log.lines[1].rfind("Error: Can not find kelm3.so", 0), 0u) << log.lines[1];
  EXPECT_EQ(log.lines[2], kNotCorrect);
}

TEST(ParseMailMessageTest, ALibraryAnswerWithoutSeparatorIsLoggedOnOneLine) {
  // The stand-in decodes any carrier under the block key; this one holds no "#-#".
  CaughtRequestLog log;
  TActivationParams read;
  EXPECT_FALSE(read.ParseMailMessage(MailAround(BlockOf("first line\r\nsecond line"))));
  // CR and LF in the decrypted text are each logged as "?", so the warning stays on one line.
  EXPECT_EQ(log.lines.back(), std::string(kNotCorrect) + "first line??second line");
}

TEST(ParseMailMessageTest, AFailedParseKeepsTheFieldsAndASuccessfulOneSetsThemAll) {
  TActivationParams read;
  // Failed parses after a full read must leave every field as it was. The next successful read of
  // only 7 fields must clear the registration, newsletter and reseller fields left from before.
  ASSERT_TRUE(read.ParseMailMessage(MailAround(GetAutoblock4(FullRequest()))));
  EXPECT_FALSE(read.ParseMailMessage(MailAround(BlockOf(PlaintextOfFields(5)))));
  EXPECT_FALSE(read.ParseMailMessage("no block"));
  ExpectSameRequest(read, FullRequest());

  ASSERT_TRUE(read.ParseMailMessage(MailAround(BlockOf(PlaintextOfFields(7)))));
  EXPECT_EQ(read.sEntryKey, "f0");
  EXPECT_EQ(read.sCompanyName, "") << "no registration data stays from the request before";
  EXPECT_FALSE(read.bNewsletter1);
  EXPECT_EQ(read.sReseller, "");
}

// The lines reach the program's log as they are.
TEST(ParseMailMessageTest, TheLinesGoToTheLog) {
  // The registry is sandboxed for TLog's settings, and the lines are looked for in the written
  // files together with their CR LF endings.
  test_support::RegistrySandbox sandbox;
  TempFolder logs;
  {
    TLog log(RegistryRoot::LocalMachine, "\\Software\\Tolvane\\Brevora\\Log", "Brevora test", "");
    log.SetLogPath(logs.str());
    log.SetLoggingEnabled(true);
    // Routes the parser's lines to this log; it is uninstalled before EndLog and before the stack
    // object goes out of scope.
    InstallAppLog(&log);
    TActivationParams read;
    EXPECT_FALSE(read.ParseMailMessage("no block here"));
    // "%%%" is not Base64, which yields the decryption error and then the version-3 fallback.
    EXPECT_FALSE(read.ParseMailMessage(MailAround("%%%")));
    InstallAppLog(nullptr);
    log.EndLog();
  }
  std::string content;
  // The log file's name is not known here, so every file in the folder is read and joined.
  for (const auto& entry : std::filesystem::directory_iterator(logs.path())) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    content += text.str();
  }
  EXPECT_NE(content.find("No StartBlock and/or EndBlock found in message. This does not seem to "
                         "be an Activation Request...\r\n"),
            std::string::npos)
      << content;
  EXPECT_NE(content.find("Error dec native.Blowfish Error: the text is not Base64"),
            std::string::npos);
  EXPECT_NE(content.find("Trying version 3 autoblock...\r\n"), std::string::npos);
  EXPECT_NE(content.find("Activation Info does not seem correct: \r\n"), std::string::npos);
}

}  // namespace
}  // namespace brevora
