// The answers a rule mails back, previewed: the checker on its own, the
// window's "Preview..." on the texts on show, and "brevora rules preview" on
// the saved rule, which must agree with the window.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/answer_preview.h"
#include "config/response_language.h"
#include "support/run_program.h"
#include "support/window/window_fixture.h"

namespace brevora {
namespace {

namespace fs = std::filesystem;
using test_support::ReadWholeFile;
using test_support::WindowFixture;

// PreviewAnswer fills the names from SampleRequest. Traced: "Dear $$name,\r\n$$keys\r\nSerial"
// becomes "Dear Jane Sample,\r\nKEY-SAMPLE-ONE\r\nKEY-SAMPLE-TWO\r\n\r\nSerial", so each key is
// followed by its own CRLF, and the text's own CRLF then adds the blank line.
TEST(AnswerPreview, FillsTheNamesAsTheOutgoingMailDoes) {
  TResponseLanguage language;
  language.EMailSubjectSuccess = "Keys for $$project";
  language.EMailSuccess = "Dear $$name,\r\n$$keys\r\nSerial $$serial, module $$moduleid ($$email)";
  language.EMailSubjectDeniedOrLocked = "Refused: $$project";
  language.EMailDeniedOrLocked = "No keys: $$keys";
  SampleRequest request;
  const AnswerPreview success = PreviewAnswer(language, AnswerKind::Success, request);
  EXPECT_EQ(success.subject, "Keys for Lumen Designer");
  EXPECT_EQ(success.body,
            "Dear Jane Sample,\r\nKEY-SAMPLE-ONE\r\nKEY-SAMPLE-TWO\r\n\r\nSerial SN-0001-SAMPLE, "
            "module MOD7 (requester@example.com)");
  // A refusal has no keys: the name stays as written, as in the mail.
  EXPECT_EQ(PreviewAnswer(language, AnswerKind::Denied, request).body, "No keys: $$keys");
}

// CheckAnswerTexts returns its findings in order, subject before body. "$$projects" raises nothing
// because the known name project is filled and the trailing s stays; "$$Project" is unknown
// because letter case counts; "$$ 5" has no name and is not reported; a body of blanks and line
// ends counts as empty.
TEST(AnswerPreview, CheckerFindsWhatWouldReachTheRequesterUnfilled) {
  struct Case {
    const char* what;
    AnswerKind kind;
    const char* subject;
    const char* body;
    std::vector<std::string> findings;
  };
  const Case cases[] = {
      {"clean success", AnswerKind::Success, "Keys for $$project", "$$keys", {}},
      {"a name filled as a prefix", AnswerKind::Error, "$$projects", "Serial $$serial.", {}},
      {"unknown name",
       AnswerKind::NotInList,
       "About $$product",
       "Text",
       {"the subject names \"$$product\", which is no name the answer fills (project, name, "
        "email, moduleid, serial, keys)"}},
      {"letter case counts",
       AnswerKind::Success,
       "$$Project",
       "x",
       {"the subject names \"$$Project\", which is no name the answer fills (project, name, "
        "email, moduleid, serial, keys)"}},
      {"keys outside the success answer",
       AnswerKind::Denied,
       "Refused",
       "Your keys: $$keys",
       {"the body names \"$$keys\", which only the success answer fills"}},
      {"empty subject and blank body",
       AnswerKind::Error,
       "",
       " \r\n ",
       {"the subject is empty", "the body is empty"}},
      {"a lone marker is no name", AnswerKind::Success, "Cost: $$ 5", "ok", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TResponseLanguage language;
    // The same subject and body go into all four answer kinds, so whichever kind c.kind selects
    // reads exactly these texts.
    language.EMailSubjectSuccess = language.EMailSubjectDeniedOrLocked =
        language.EMailSubjectNotInList = language.EMailSubjectGeneralError = c.subject;
    language.EMailSuccess = language.EMailDeniedOrLocked = language.EMailNotInList =
        language.EMailGeneralError = c.body;
    EXPECT_EQ(CheckAnswerTexts(language, c.kind), c.findings);
  }
  // AnswerKindFromWord maps a kind's name to the enum and gives nullopt for a word that names no
  // kind.
  EXPECT_EQ(AnswerKindFromWord("NotInList"), AnswerKind::NotInList);
  EXPECT_EQ(AnswerKindFromWord("refused"), std::nullopt);
}

class AnswerPreviewWindowTest : public WindowFixture {};

// The window previews the texts on show, saved or not; the command line the
// saved rule. After a save both say the same.
TEST_F(AnswerPreviewWindowTest, WindowAndCommandLineShowTheSameAnswer) {
  WriteRuleFile([](TInstance&) {});
  Start();
  Click("ButtonEditInstance");
  // The preview takes its kind from the response tab on show: selecting the not-in-list tab makes
  // it preview the subject just typed, unsaved.
  TypeInto("EditEMailSubjectNotInList", "Not listed: $$project ($$serial) $$keys");
  W<QTabWidget>("PageControlResponse")->setCurrentWidget(W("TabSheetNotInListResponse"));
  Click("ButtonPreviewAnswer");
  ASSERT_EQ(informations.size(), 1u);
  const std::string shown = informations[0];
  // The message starts with "Subject: ", the filled subject and a blank line. $$keys stays
  // unfilled in a not-in-list answer, and the finding follows as a line starting with "- ".
  EXPECT_TRUE(shown.starts_with("Subject: Not listed: Lumen Designer (SN-0001-SAMPLE) $$keys\n\n"))
      << shown;
  EXPECT_NE(shown.find("- the subject names \"$$keys\", which only the success answer fills"),
            std::string::npos)
      << shown;
  // Previewing changes nothing.
  EXPECT_EQ(ReadWholeFile(RuleFile()).find("Not listed"), std::string::npos);
  // The command line reads the saved rule, so only after this save can its output match the
  // window's.
  Click("ButtonSaveInstance");
  ASSERT_TRUE(errors.empty());

  // The command line prints a header with kind and language (20000, English), the subject, and
  // each finding as a "warning:" line.
  const test_support::ProgramResult result =
      Brevora({"rules", "preview", "Standard", "--kind", "notinlist"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("== notinlist answer, language 20000 (English)\n"
                            "Subject: Not listed: Lumen Designer (SN-0001-SAMPLE) $$keys\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("warning: the subject names \"$$keys\", which only the success "
                            "answer fills"),
            std::string::npos)
      << result.out;
  // The body is the window's, line for line.
  const std::string body =
      shown.substr(shown.find("\n\n") + 2, shown.find("\n\nTo look at:") - shown.find("\n\n") - 2);
  // The body is the part of the window's message between the first blank line and "\n\nTo look
  // at:"; it must appear word for word in the command line's output.
  EXPECT_NE(result.out.find(body), std::string::npos) << body;

  // A saved request mail gives the names and the language.
  const test_support::ProgramResult composed = test_support::RunProgram(
      test_support::CliProgram(),
      {"compose-request", "--project", "Prism Suite", "--serial", "SN-MAIL-7", "--module", "PRM2",
       "--email", "buyer@customer.example", "--to", "relay@vendor.example", "--language", "10000"});
  // compose-request writes a request mail to standard output; saved as request.eml, it gives
  // "--mail" the project, serial and language 10000.
  ASSERT_EQ(composed.exitCode, 0) << composed.err;
  const fs::path mail = fs::path(common.str()) / "request.eml";
  { std::ofstream(mail, std::ios::binary) << composed.out; }
  // hello.eml is a mail that holds no request, used below for the refused "--mail" case.
  const fs::path noRequest = fs::path(common.str()) / "hello.eml";
  { std::ofstream(noRequest, std::ios::binary) << "Subject: hello\r\n\r\nJust saying hello.\r\n"; }
  const test_support::ProgramResult fromMail = test_support::RunProgram(
      test_support::CliProgram(),
      {"rules", "preview", "Standard", "--kind", "denied", "--mail", mail.string()});
  ASSERT_EQ(fromMail.exitCode, 0) << fromMail.err;
  // With "--mail" the names and the language come from the mail, so the answer is the German one,
  // filled with Prism Suite and SN-MAIL-7.
  EXPECT_NE(fromMail.out.find("== denied answer, language 10000 (Deutsch)\n"
                              "Subject: Aktivierungsproblem für Prism Suite\n"),
            std::string::npos)
      << fromMail.out;
  EXPECT_NE(fromMail.out.find("SN-MAIL-7"), std::string::npos) << fromMail.out;

  struct Usage {
    std::vector<std::string> args;
    int exitCode;
  };
  // 64 answers a missing rule name or an unknown kind, 66 an unknown rule or a language the rule
  // lacks, 65 a mail that is no request or cannot be read, like the usage, no-input and data-error
  // codes of sysexits.h; each refusal writes to the error output.
  for (const Usage& usage :
       {Usage{{"rules", "preview"}, 64},
        Usage{{"rules", "preview", "Standard", "--kind", "late"}, 64},
        Usage{{"rules", "preview", "Nobody"}, 66},
        Usage{{"rules", "preview", "Standard", "--language", "4711"}, 66},
        Usage{{"rules", "preview", "Standard", "--mail", noRequest}, 65},
        Usage{{"rules", "preview", "Standard", "--mail", "/nonexistent.eml"}, 65}}) {
    const test_support::ProgramResult refused = Brevora(usage.args);
    EXPECT_EQ(refused.exitCode, usage.exitCode) << usage.args.back() << ": " << refused.err;
    EXPECT_FALSE(refused.err.empty());
  }
}

}  // namespace
}  // namespace brevora

namespace brevora {
namespace {

// A rule file of one's own, named where the operator types it: before or
// after "preview", never one the search would find.
TEST(AnswerPreviewCommand, PreviewsTheRulesOfTheRuleFileItIsGiven) {
  // The common folder also serves as config home and HOME, while the rule file lives in another
  // folder, so the program only reaches it when it is named.
  test_support::RegistrySandbox registry;
  test_support::TempFolder common;
  test_support::TempFolder elsewhere;
  const std::string file = elsewhere / "shop.xml";
  // The file holds one rule, "Shop", with only an English success subject; "from the shop" in the
  // output shows that this file was read.
  std::ofstream(file, std::ios::binary)
      << "<?xml version=\"1.0\"?>\n<Brevora><Instances><Instance name=\"Shop\"><Languages>"
         "<Language number=\"20000\"><EMailSubjectSuccess>Keys for $$project from "
         "the shop</EMailSubjectSuccess></Language></Languages></Instance></Instances>"
         "</Brevora>\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* found;  // in the output, or in the error output on failure
  };
  // "--rule-file" may follow the rule name, or its short form "-c" may come before "preview". A
  // rule absent from the named file and a missing file both give 66, and naming both a rule file
  // and a manager file is a usage error, 64.
  const Case cases[] = {
      {"AfterTheName",
       {"rules", "preview", "Shop", "--rule-file", file, "--kind", "success"},
       0,
       "Subject: Keys for Lumen Designer from the shop\n"},
      {"ShortFormBeforePreview",
       {"rules", "-c", file, "preview", "Shop", "--kind", "success"},
       0,
       "Subject: Keys for Lumen Designer from the shop\n"},
      {"RuleOfAnotherFile",
       {"rules", "preview", "Standard", "--rule-file", file},
       66,
       "no rule \"Standard\""},
      {"MissingFile",
       {"rules", "preview", "Shop", "--rule-file", elsewhere / "none.xml"},
       66,
       "does not exist"},
      {"BothFiles",
       {"rules", "preview", "Shop", "--rule-file", file, "--manager-file", file},
       64,
       "excludes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The environment points the registry, common data, configuration and home folders into the
    // sandbox folders.
    const test_support::ProgramResult result =
        test_support::RunProgram(test_support::CliProgram(), c.args,
                                 {{"BREVORA_REGISTRY_DIR", registry.folder().str()},
                                  {"BREVORA_COMMON_DATA_DIR", common.str()},
                                  {"XDG_CONFIG_HOME", (fs::path(common.str()) / "config").string()},
                                  {"HOME", common.str()}});
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    // A success is checked on standard output, a failure on the error output.
    const std::string& said = c.exitCode == 0 ? result.out : result.err;
    EXPECT_NE(said.find(c.found), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace brevora
