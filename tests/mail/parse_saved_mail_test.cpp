// "brevora parse" reads a saved mail the way a run reads the same mail from
// the mailbox: the same text reaches the request parser.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "mail/mail_test_support.h"
#include "request/activation_params.h"
#include "support/run_program.h"
#include "workflow/request_block_writer.h"
#include "workflow/request_mail.h"

namespace brevora {
namespace {

using namespace mail_test;
using test_support::ProgramResult;

class ParseSavedMailTest : public MailTest {};

TEST_F(ParseSavedMailTest, TheCommandSeesWhatTheRunSees) {
  TActivationParams request;
  request.sEntryKey = "SAVED-1";
  request.sProject = "Grüße";
  request.sName = "Jürgen";
  request.sEMail = "jd@example.org";
  request.sModuleID = "M1";
  request.iLanguage = 10000;
  request.sInstcodes = "01010101;";
  const std::string block = std::string(kBlockStartLine) + "\r\n" + GetAutoblock4(request) +
                            "\r\n" + std::string(kBlockEndLine) + "\r\n";
  const std::string head =
      "From: jd@example.org\r\nSubject: saved\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n--b\r\n";
  const std::string html = "Content-Type: text/html; charset=utf-8\r\n\r\n<p>" + block + "</p>\r\n";
  struct Case {
    const char* name;
    std::string mail;
    bool isRequest;
  };
  const std::vector<Case> cases = {
      {"block in the text/plain part after an HTML part",
       head + html + "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + block + "--b--\r\n",
       true},
      // The run reads no HTML part when there is no text/plain one: neither does the command.
      {"block only in an HTML part", head + html + "--b--\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestMailbox box(servers);
    box.PutMail(c.mail);
    TRequestMail mail;
    ASSERT_EQ(Read(mail, {1, "imap", false, "", ""}, box), 1) << log.All();
    TActivationParams read;
    EXPECT_EQ(read.ParseMailMessage(mail.GetMessageText()), c.isRequest);

    TempFolder folder;
    const std::string file = folder / "saved.eml";
    std::ofstream(file, std::ios::binary) << mail.msg.Raw();
    // In folders of its own: the command starts like every other one.
    const ProgramResult parsed = test_support::ProgramSandbox().Brevora({"parse", file});
    EXPECT_EQ(parsed.exitCode, c.isRequest ? 0 : 65) << parsed.out << parsed.err;
    if (c.isRequest) {
      EXPECT_NE(parsed.out.find("sProject        = Grüße"), std::string::npos) << parsed.out;
    }
  }
}

}  // namespace
}  // namespace brevora
