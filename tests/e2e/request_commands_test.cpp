/*
 * Runs the built command line as a child program and checks that compose-request writes an
 * activation mail whose block parse reads back field for field, in the current form and with
 * --old. Tests compose through Brevora() from the sandbox base, which gives the exit code and both
 * output streams. Write() saves text into a folder of the test so that parse gets a file path, and
 * ComposeThenParse() chains the two steps. Other tests feed parse a shell pipe, a quoted-printable
 * copy of a mail, broken or missing input and a folder of mixed files, and check each exit code
 * with the line that explains it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/sandbox.h"

namespace brevora {
namespace {

using test_support::CliProgram;
using test_support::ProgramResult;
using test_support::TempFolder;

// "brevora compose-request" and "brevora parse" as an operator runs them, in a
// settings store of their own. The built stand-in kelm3.so lies beside brevora.
class RequestCommandsTest : public ::testing::Test, protected test_support::ProgramSandbox {
 protected:
  // Writes in binary mode so the carriage returns of a composed mail reach parse unchanged, and
  // replaces any earlier file of that name; the path is returned for the command line.
  std::string Write(const std::string& name, const std::string& content) {
    const std::string path = files / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Composes a mail, saves it and parses the saved file.
  ProgramResult ComposeThenParse(std::vector<std::string> options) {
    // The subcommand goes first so callers pass only its options; options is taken by value, so
    // the caller's vector is left as it was.
    options.insert(options.begin(), "compose-request");
    const ProgramResult composed = Brevora(options);
    // ASSERT cannot return from a function that returns a value, so a failed compose is only
    // recorded and parse still runs on whatever was printed.
    EXPECT_EQ(composed.exitCode, 0) << composed.err;
    // The standard output of compose is the whole mail; it is saved as request.eml and parse reads
    // it back from that file.
    return Brevora({"parse", Write("request.eml", composed.out)});
  }

  // Holds the files the tests write, apart from the store and data folders of the sandbox.
  TempFolder files;
};

// Matches whole lines only: the leading newline lets the first line match, and the newline
// required after it keeps "sCity           = " from matching a line with a city. A last line
// without a trailing newline is never found.
bool HasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Shared by the round-trip tests; the project holds letters beyond ASCII and an ampersand, so the
// round trip must carry both unchanged.
const std::vector<std::string> kOptions = {
    "--serial", "SER-77",         "--project", "Grüße & Co Designer",    "--module",   "M-9",
    "--email",  "jd@example.org", "--to",      "activation@example.net", "--language", "fr",
    "--level",  "medium"};

// Fields with no option, such as the name, the install codes, the country, the newsletter flags,
// the reseller and the version, come back with the values compose fills in itself; --language fr
// comes back as 30000.
TEST_F(RequestCommandsTest, AVersion4RequestRoundTrips) {
  const ProgramResult parsed = ComposeThenParse(kOptions);
  ASSERT_EQ(parsed.exitCode, 0) << parsed.out << parsed.err;
  const std::string& out = parsed.out;
  for (const char* line :
       {"sEntryKey       = SER-77", "sProject        = Grüße & Co Designer",
        "sName           = John Doe / ABC Company", "sEMail          = jd@example.org",
        "sModuleID       = M-9", "iLanguage       = 30000",
        "sInstcodes      = 01010101;02020202;03030303;04040404;05050505;"
        "06060606;07070707;08080808;09090909;10101010;11111111;12121212;"
        "13131313;",
        "sCountry        = United States", "sCity           = ", "bNewsletter1    = true",
        "bNewsletter2    = false", "sReseller       = MyReseller", "sAppVersion     = 1.0.0"})
    EXPECT_TRUE(HasLine(out, line)) << line << "\n" << out;
}

TEST_F(RequestCommandsTest, AnOldFormRequestRoundTripsThroughTheDecodingLibrary) {
  std::vector<std::string> options = kOptions;
  // --old writes the older request form and --random-codes replaces the fixed install codes;
  // country, reseller and version then come back empty.
  options.insert(options.end(), {"--old", "--random-codes"});
  const ProgramResult parsed = ComposeThenParse(options);
  ASSERT_EQ(parsed.exitCode, 0) << parsed.out << parsed.err;
  const std::string& out = parsed.out;
  for (const char* line : {"sEntryKey       = SER-77", "sProject        = Grüße & Co Designer",
                           "sName           = John Doe / ABC Company", "iLanguage       = 30000",
                           "sCountry        = ", "sReseller       = ", "sAppVersion     = "})
    EXPECT_TRUE(HasLine(out, line)) << line << "\n" << out;
  // Only checks that the fixed sequence starting 01010101 is gone, not what the random codes are.
  EXPECT_EQ(out.find("sInstcodes      = 01010101;"), std::string::npos) << "random codes";
}

TEST_F(RequestCommandsTest, ComposeCanBePipedIntoParse) {
  // Both programs get the sandbox folders by env on their own command line, as std::system runs
  // them without Brevora().
  const std::string environment = "env BREVORA_REGISTRY_DIR='" + store.str() +
                                  "' BREVORA_COMMON_DATA_DIR='" + data.str() + "' ";
  const std::string out = files / "out.txt";
  // parse reads standard input when its file is "-", so the mail passes through a real pipe and
  // never touches a file.
  const std::string command = environment + "'" + CliProgram() +
                              "' compose-request --serial PIPE-1 --project P --old | " +
                              environment + "'" + CliProgram() + "' parse - >'" + out + "'";
  // The shell takes the status of a pipeline from its last command, parse, so a failing compose
  // shows only through the lines missing from the output.
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(out);
  // The extra parentheses keep the first iterator from being read as a function declaration.
  const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(HasLine(printed, "sEntryKey       = PIPE-1")) << printed;
  EXPECT_TRUE(HasLine(printed, "sProject        = P")) << printed;
}

TEST_F(RequestCommandsTest, TheComposedMailIsAMailWithTheBlockAsItStands) {
  // No serial and no project are given: the serial printed begins with Testserial_ and the body
  // line has two spaces after "for".
  const ProgramResult composed = Brevora({"compose-request", "--email", "jd@example.org", "--to",
                                          "activation@example.net", "--level", "basic"});
  ASSERT_EQ(composed.exitCode, 0) << composed.err;
  const std::string& mail = composed.out;
  // The display name is one compose puts in itself; only the address comes from --email. Every
  // header ends in CRLF, as in a mail.
  EXPECT_NE(mail.find("From: Micky Mouse <jd@example.org>\r\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("To: activation@example.net\r\n"), std::string::npos);
  EXPECT_NE(mail.find("Subject: Test Activation Request\r\n"), std::string::npos);
  // Three CRLFs in a row: the blank line that ends the headers and one empty body line before the
  // text.
  EXPECT_NE(mail.find("\r\n\r\n\r\nActivation-Request for  ("), std::string::npos)
      << "the body begins with an empty line";
  EXPECT_NE(mail.find("Serial Number: Testserial_"), std::string::npos);
  const size_t start = mail.find("--- STARTBLOCK ---\r\n");
  const size_t end = mail.find("\r\n--- ENDBLOCK ---\r\n");
  ASSERT_NE(start, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  // 20 is the length of "--- STARTBLOCK ---\r\n", so block is the text between the two markers
  // without their line ends.
  const std::string block = mail.substr(start + 20, end - start - 20);
  // The block is a single line with no CR or LF; a line break inside it is written as the escaped
  // %0D%0A, the first one at offset 65.
  EXPECT_EQ(block.find_first_of("\r\n"), std::string::npos) << block;
  EXPECT_EQ(block.find("%0D%0A"), 65u);
}

// A mail saved from a mail program: quoted-printable, so "=" reads "=3D" and
// long lines are broken with "=" at their ends.
std::string QuotedPrintable(const std::string& text) {
  std::string encoded;
  // Counts the characters of the current output line, so each soft-broken line holds at most 75
  // characters plus its trailing "=", 76 in all.
  size_t column = 0;
  for (char c : text) {
    const auto code = static_cast<unsigned char>(c);
    std::string piece(1, c);
    // Escapes "=" and every byte from 128 up as "=" and two upper-case hex digits; all other
    // bytes, spaces and line ends included, pass as they are. Example: ü is the UTF-8 bytes C3 BC
    // and is written =C3=BC.
    if (c == '=' || code >= 128) {
      const char* hex = "0123456789ABCDEF";
      piece = std::string("=") + hex[code >> 4] + hex[code & 15];
    }
    // A newline ends the output line and resets the count; otherwise the soft break comes before
    // any piece that would pass 75, so an escape is never split.
    if (c == '\n') {
      column = 0;
    } else if (column + piece.size() > 75) {
      encoded += "=\n";
      column = 0;
    }
    encoded += piece;
    // A newline adds no width, as it starts a new line.
    column += c == '\n' ? 0 : piece.size();
  }
  return encoded;
}

// parse is expected to undo the quoted-printable encoding the headers name before it looks for the
// block, while --raw searches the text as it is stored.
TEST_F(RequestCommandsTest, AnEncodedMailIsReadLikeTheRelayReadsIt) {
  const ProgramResult composed = Brevora(
      {"compose-request", "--serial", "QP-1", "--email", "jd@example.org", "--project", "Grüße"});
  ASSERT_EQ(composed.exitCode, 0);
  // Only the body after the first blank line is kept, with carriage returns dropped, so it matches
  // the new headers, which end their lines with plain newlines.
  std::string body = composed.out.substr(composed.out.find("\r\n\r\n") + 4);
  std::string plainBody;
  for (char c : body) {
    if (c != '\r')
      plainBody += c;
  }
  const std::string file = Write("qp.eml",
                                 "From: jd@example.org\nSubject: saved\nMIME-Version: 1.0\n"
                                 "Content-Type: text/plain; charset=utf-8\n"
                                 "Content-Transfer-Encoding: quoted-printable\n\n" +
                                     QuotedPrintable(plainBody));
  const ProgramResult parsed = Brevora({"parse", file});
  ASSERT_EQ(parsed.exitCode, 0) << parsed.out << parsed.err;
  EXPECT_TRUE(HasLine(parsed.out, "sEntryKey       = QP-1")) << parsed.out;
  EXPECT_TRUE(HasLine(parsed.out, "sProject        = Grüße")) << parsed.out;

  // Taken as it stands, the encoded text is no request.
  const ProgramResult raw = Brevora({"parse", "--raw", file});
  // 65 is EX_DATAERR in sysexits.h: the stored text holds no request that can be read.
  EXPECT_EQ(raw.exitCode, 65);
  // The debug line shows that parse got as far as trying the version 3 block on the encoded text.
  EXPECT_TRUE(HasLine(raw.out, "  Debug: Trying version 3 autoblock...")) << raw.out;
}

TEST_F(RequestCommandsTest, WhatIsNoRequestSaysWhy) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* expected;  // in the output (out for 0 and 65 of parse, err otherwise)
  };
  // One file without either marker, and one with both markers around text that is not Base64.
  const std::string noBlock = Write("plain.txt", "Dear support,\nplease help.\n");
  const std::string brokenBlock =
      Write("broken.txt", "--- STARTBLOCK ---\nnot!base64\n--- ENDBLOCK ---\n");
  // The codes follow sysexits.h: 64 for bad usage, 65 for data that is no request or cannot be
  // written as one, 66 for input that cannot be read.
  const Case cases[] = {
      {"a mail without a block",
       {"parse", noBlock},
       65,
       "Not an activation request:\n  Debug: No StartBlock and/or EndBlock found in message. This "
       "does not seem to be an Activation Request...\n"},
      {"standard input that is empty", {"parse", "-"}, 65, "No StartBlock and/or EndBlock found"},
      {"a block that does not decode",
       {"parse", brokenBlock},
       65,
       "Not an activation request:\n  Error: Error dec native.Blowfish Error: the text is not "
       "Base64"},
      {"a missing file", {"parse", files / "missing.eml"}, 66, "can not read"},
      {"no file", {"parse"}, 64, "Usage: brevora parse"},
      {"a field with the separator",
       {"compose-request", "--project", "a#-#b"},
       65,
       "Error: Request block not written: field sProject runs into the field separator"},
      {"an unknown language",
       {"compose-request", "--language", "xx"},
       64,
       "\"xx\" names no language"},
      {"an unknown option",
       {"compose-request", "--colour"},
       64,
       "unexpected argument \"--colour\""},
  };
  for (const Case& c : cases) {
    const ProgramResult result = Brevora(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.name << "\n" << result.out << result.err;
    // parse explains a non-request on standard output when it ends with 65; every other failure,
    // and every failure of compose-request, is looked for on the error output.
    const std::string& shown = c.exitCode == 65 && c.args[0] == "parse" ? result.out : result.err;
    EXPECT_NE(shown.find(c.expected), std::string::npos) << c.name << "\n" << shown;
  }
}

// A folder gets one line per .eml file, in name order; what is not a mail
// file is left out, and what cannot be read is named. Nothing aborts.
TEST_F(RequestCommandsTest, AFolderOfMailsGivesOneLinePerFile) {
  // The folder gets a request, a mail without one whose extension is upper case, a file that is
  // not .eml and a directory whose name ends in .eml.
  const ProgramResult composed = Brevora({"compose-request", "--serial", "SER-1", "--project", "P",
                                          "--module", "M", "--email", "jd@example.org"});
  ASSERT_EQ(composed.exitCode, 0) << composed.err;
  Write("b-request.eml", composed.out);
  Write("a-note.EML", "Subject: hello\n\nno request here\n");
  Write("readme.txt", "not a mail file");
  // A directory named like a mail file passes the name filter but cannot be read as a file.
  std::filesystem::create_directory(files / "c-folder.eml");

  const ProgramResult result = Brevora({"parse", files.str()});
  // One unreadable entry makes the whole run 66, even though the other files were read and one of
  // them holds no request.
  EXPECT_EQ(result.exitCode, 66) << result.err;
  // Lines come in name order, a-note, b-request, c-folder, and readme.txt gives no line; the read
  // error carries the library's message for a directory.
  EXPECT_EQ(result.out,
            "a-note.EML: not an activation request: Debug: No StartBlock and/or EndBlock found in "
            "message. This does not seem to be an Activation Request...\n"
            "b-request.eml: request sEntryKey=SER-1 sProject=P sModuleID=M sEMail=jd@example.org\n"
            "c-folder.eml: can not read: basic_filebuf::underflow error reading the file: Is a "
            "directory\n");

  // Without the folder that cannot be read, a mail without a request decides.
  std::filesystem::remove(files / "c-folder.eml");
  // With the directory gone, the mail without a request leaves 65; with that mail gone as well,
  // the one request left gives 0.
  EXPECT_EQ(Brevora({"parse", files.str()}).exitCode, 65);
  std::filesystem::remove(files / "a-note.EML");
  EXPECT_EQ(Brevora({"parse", files.str()}).exitCode, 0);
}

TEST_F(RequestCommandsTest, WhatCannotBeReadEndsWithAClearError) {
  const TempFolder empty;
  struct Case {
    const char* name;
    std::string file;
    std::string err;
  };
  // A trailing slash still names the folder, so it is read as an empty folder and not as a missing
  // file.
  const std::vector<Case> cases = {
      {"a folder without mail files", empty.str(), "holds no .eml file"},
      {"a missing file", files / "missing.eml", "can not read"},
      {"a folder path with a slash", files.str() + "/", "holds no .eml file"},
  };
  for (const Case& c : cases) {
    // Each case fails before any file is parsed, with 66 and nothing on standard output.
    SCOPED_TRACE(c.name);
    const ProgramResult result = Brevora({"parse", c.file});
    EXPECT_EQ(result.exitCode, 66) << result.err;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

}  // namespace
}  // namespace brevora
