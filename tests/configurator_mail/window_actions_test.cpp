// The actions of the "Test Configuration" and "Hosting" pages through the
// window, against the real servers on 127.0.0.1: a test mail from the
// controls, "Run now..." with its output list and lamps (the activation
// service emulator answering), and the upload to an FTP server.

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTimer>

#include <pugixml.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/qs_ini.h"
#include "foundation/qs_reg.h"
#include "support/hosting_ftp_server.h"
#include "support/service_emulator.h"
#include "support/test_servers.h"
#include "support/window/window_fixture.h"
#include "workflow/configuration_upload.h"

namespace brevora {
namespace {

namespace fs = std::filesystem;
using test_support::HostingFtpServer;
using test_support::ReadWholeFile;
using test_support::ServiceEmulator;
using test_support::StoredMail;
using test_support::TestMailbox;
using test_support::TestServers;
using test_support::UniqueName;
using test_support::WindowFixture;

// How the emulator answers, by entry key (the test mail's serial number).
constexpr const char* kScenario =
    "*        keys=KEY-ONE;a;KEY-TWO;b\n"
    "K-3015   code=3015\n"
    "K-FAULT  mode=fault\n"
    "K-HANG   mode=hang\n";

constexpr const char* kSent = "Test Activation Request successfully sent.";
constexpr const char* kFinished = "Run has finished.";

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class WindowActionsTest : public WindowFixture {
 public:
  WindowActionsTest() : servers(TestServers::Get()), box(servers), emulator(kScenario) {}

  // A rule that reads the test's own mailbox over poType (0 POP3, 1 IMAP),
  // asks the emulator and answers over the plain SMTP listener.
  void WriteMailRule(int poType) {
    WriteRuleFile([&](TInstance& rule) {
      rule.IncEMailPOType = poType;
      rule.IncEMailServer = servers.host();
      rule.IncEMailPort = servers.port(poType == 0 ? "pop3" : "imap");
      rule.IncEMailAccount = box.user();
      rule.IncEMailPassword = box.password();
      rule.IncEMailUseSSL = false;
      rule.IgnoreNonActivationMessages = true;
      rule.WebServiceAddress = emulator.Url();
      rule.UseProjectFromRequest = true;
      rule.UseModuleFromRequest = true;
      rule.ForwardSuccessfullyProcessedMessages = false;
      rule.ForwardErroneousProcessedMessages = false;
      rule.ResponseSenderAddress = "activation@vendor.example";
      rule.ResponseSenderName = "Activation Desk";
      rule.InternalSenderAddress = "relay@vendor.example";
      rule.SupervisorAddress = supervisor;
      rule.SMTPServer = servers.host();
      rule.SMTPPort = servers.port("smtp");
      rule.SMTPUseSSL = false;
    });
  }

  void StartEditing() {
    Start();
    // Bounded waits on the service and the servers.
    process->Ini().iTimeout.SetAsInteger(20);
    Click("ButtonEditInstance");
    ASSERT_TRUE(window->IsEditing());
  }

  // The "Test Configuration" page as the operator fills it, serial given.
  void FillTestPage(const std::string& serial) {
    TypeInto("EditEMailAddressForActivation", QString::fromStdString(relayAddress));
    TypeInto("EditTestmailProjectname", "Lumen Designer");
    TypeInto("EditTestmailModuleID", "MOD7");
    SetChecked("CheckBoxTestmailRandomSerial", false);
    TypeInto("EditTestmailSerial", QString::fromStdString(serial));
    TypeInto("EditTestmailEMail", QString::fromStdString(requester));
  }

  // "Send a test E-Mail", then the mail moves from the SMTP server's store
  // into the rule's mailbox, as the real mail system would deliver it.
  void SendTestMailIntoBox(const std::string& serial) {
    FillTestPage(serial);
    Click("ButtonSendTestEMail");
    ASSERT_EQ(OutputLines().value(OutputLines().size() - 1).toStdString(), kSent)
        << OutputLines().join('\n').toStdString();
    const StoredMail mail = servers.WaitForStoredMail([&](const StoredMail& stored) {
      return !moved.contains(stored.id) && std::find(stored.rcptTos.begin(), stored.rcptTos.end(),
                                                     relayAddress) != stored.rcptTos.end();
    });
    moved.insert(mail.id);
    box.PutMail(mail.raw);
  }

  std::string Lamp(const char* name) {
    return W(name)->property("lampState").toString().toStdString();
  }

  std::vector<std::string> Lamps() {
    return {Lamp("JvLEDPOP"), Lamp("JvLEDWAS"), Lamp("JvLEDAnswer")};
  }

  std::string Output() { return OutputLines().join('\n').toStdString(); }

  TestServers servers;
  TestMailbox box;
  ServiceEmulator emulator;
  test_support::ScopedEnv noProxy{"http_proxy", nullptr};
  test_support::ScopedEnv noProxyUpper{"HTTP_PROXY", nullptr};
  const std::string relayAddress = UniqueName("relay") + "@vendor.example";
  const std::string requester = UniqueName("requester") + "@customer.example";
  const std::string supervisor = UniqueName("supervisor") + "@vendor.example";
  std::set<std::string> moved;
};

// ------------------------------------------------------------- whole chain

struct Protocol {
  const char* name;
  int poType;
};

class WindowChainTest : public WindowActionsTest, public ::testing::WithParamInterface<Protocol> {};

// From the operator's test mail to the requester's keys, through the window
// only: the SMTP settings are typed on the "Outgoing E-Mail" page.
TEST_P(WindowChainTest, TestMailIsAnsweredWithTheKeysByRunNow) {
  WriteMailRule(GetParam().poType);
  StartEditing();
  TypeInto("EditSMTPServer", QString::fromStdString(servers.host()));
  SetNumber("JvSpinEditSMTPPort", servers.port("smtp"));
  SetChecked("CheckBoxSMTPUseSSL", false);
  EXPECT_EQ(Lamps(), (std::vector<std::string>{"grey (dark)", "grey (dark)", "grey (dark)"}));

  SendTestMailIntoBox("K-CHAIN-1");
  EXPECT_EQ(OutputLines(), QStringList{kSent});
  Click("ButtonRunNow");

  const QStringList lines = OutputLines();
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.last(), kFinished) << Output();
  EXPECT_EQ(lines.count(kFinished), 1) << Output();
  EXPECT_FALSE(lines.contains(kSent)) << Output();
  EXPECT_TRUE(Contains(Output(), "was successfully processed")) << Output();
  EXPECT_EQ(Lamps(), (std::vector<std::string>{"green (lit)", "green (lit)", "green (lit)"}));
  // Assistive technology hears the same.
  EXPECT_EQ(W("JvLEDWAS")->accessibleName(), "Processing mail by Activation Server, lit green");
  const StoredMail answer = servers.WaitForStoredMailTo(requester);
  EXPECT_TRUE(Contains(answer.raw, "KEY-ONE")) << answer.raw;
  EXPECT_TRUE(Contains(answer.raw, "KEY-TWO")) << answer.raw;
  EXPECT_EQ(box.CountUnseen(), 0);
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(window->IsEditing());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  if (GetParam().poType == 1)
    SavePicture("RunSucceeded");
}

INSTANTIATE_TEST_SUITE_P(Mailboxes, WindowChainTest,
                         ::testing::Values(Protocol{"POP3", 0}, Protocol{"IMAP", 1}),
                         [](const auto& param) { return std::string(param.param.name); });

// ---------------------------------------------------------------- run now

// What goes wrong shows in the output list and on the lamps; the run still
// ends with exactly one "Run has finished.".
TEST_F(WindowActionsTest, FailuresShowInTheOutputAndOnTheLamps) {
  struct Case {
    const char* what;
    const char* serial;  // the test mail's; none: no mail is sent
    bool deniedAccount;
    const char* line;
    std::vector<std::string> lamps;
    bool answered;
  };
  const Case cases[] = {
      {"refusal code 3015",
       "K-3015",
       false,
       "denied because the key does not exist",
       {"green (lit)", "blue (lit)", "green (lit)"},
       true},
      {"service fault",
       "K-FAULT",
       false,
       "failed with error",
       {"green (lit)", "red (lit)", "green (lit)"},
       true},
      {"mailbox refuses the account",
       nullptr,
       true,
       "Error -1000 on reading messages from post box",
       {"red (lit)", "grey (lit)", "grey (lit)"},
       false},
  };
  WriteMailRule(1);
  StartEditing();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t answersBefore = servers.StoredMailsTo(requester).size();
    if (c.serial)
      SendTestMailIntoBox(c.serial);
    TypeInto("EditIncEMailAccount",
             QString::fromStdString(c.deniedAccount ? servers.deniedUser() : box.user()));
    Click("ButtonRunNow");
    const QStringList lines = OutputLines();
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), kFinished) << Output();
    EXPECT_EQ(lines.count(kFinished), 1) << Output();
    EXPECT_TRUE(Contains(Output(), c.line)) << Output();
    EXPECT_EQ(Lamps(), c.lamps) << Output();
    EXPECT_EQ(servers.StoredMailsTo(requester).size(), answersBefore + (c.answered ? 1 : 0));
    EXPECT_TRUE(errors.empty());
    if (c.deniedAccount)
      SavePicture("RunFailed");
  }
}

// The second run's output replaces the first's, test mail line included.
TEST_F(WindowActionsTest, SecondRunShowsOnlyItsOwnLines) {
  WriteMailRule(0);
  StartEditing();
  SendTestMailIntoBox("K-FIRST");
  Click("ButtonRunNow");
  const QStringList first = OutputLines();
  ASSERT_EQ(first.last(), kFinished) << Output();
  SendTestMailIntoBox("K-3015");
  ASSERT_EQ(OutputLines().size(), first.size() + 1);
  Click("ButtonRunNow");

  const QStringList second = OutputLines();
  EXPECT_EQ(second.last(), kFinished) << Output();
  EXPECT_EQ(second.count(kFinished), 1) << Output();
  EXPECT_FALSE(second.contains(kSent)) << Output();
  EXPECT_TRUE(Contains(Output(), "denied because the key does not exist")) << Output();
  EXPECT_FALSE(Contains(Output(), "was successfully processed")) << Output();
  EXPECT_EQ(servers.StoredMailsTo(requester).size(), 2u);
}

// While the run waits on the service, the window repaints but takes no
// input: no button reacts and it cannot be closed. The test releases the
// hanging call by stopping the service.
TEST_F(WindowActionsTest, WindowIsBusyWhileTheRunWaitsOnTheService) {
  WriteMailRule(1);
  StartEditing();
  SendTestMailIntoBox("K-HANG");

  struct DuringTheWait {
    bool called = false;
    bool busy = false;
    bool closed = true;
    bool cursorBusy = false;
    bool stillEditing = false;
    QStringList lines;
  } seen;
  QTimer::singleShot(0, window.get(), [&] {
    seen.called = true;
    seen.busy = window->IsBusy();
    seen.cursorBusy =
        QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    seen.closed = window->close();
    // Every button of the window, by keyboard and by mouse.
    for (const char* name : {"ButtonCancelInstance", "ButtonSaveInstance", "ButtonCheckInstance",
                             "ButtonRunNow", "ButtonSendTestEMail", "ButtonUploadConfig"}) {
      auto* button = W<QAbstractButton>(name);
      QTest::keyClick(button, Qt::Key_Space);
      QTest::mouseClick(button, Qt::LeftButton);
    }
    seen.stillEditing = window->IsEditing();
    seen.lines = OutputLines();
    emulator.Stop();
  });
  Click("ButtonRunNow");

  ASSERT_TRUE(seen.called);
  EXPECT_TRUE(seen.busy);
  EXPECT_TRUE(seen.cursorBusy);
  EXPECT_FALSE(seen.closed);
  EXPECT_TRUE(seen.stillEditing);
  // The lines so far were painted, and the clicks added none.
  EXPECT_FALSE(seen.lines.isEmpty());
  EXPECT_FALSE(seen.lines.contains(kSent));
  EXPECT_FALSE(seen.lines.contains(kFinished));
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->IsEditing());
  EXPECT_FALSE(window->IsBusy());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(OutputLines().last(), kFinished) << Output();
  EXPECT_EQ(OutputLines().count(kFinished), 1) << Output();
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(informations.empty());
  // The clicks on "Send a test E-Mail" sent nothing.
  EXPECT_EQ(servers.StoredMailsTo(relayAddress).size(), 1u);
  // Once the run is over, the window closes: the run saved the rule first,
  // so there is nothing to ask.
  EXPECT_TRUE(window->close());
  EXPECT_TRUE(questions.empty());
}

// The run makes each request's language the rule's active one; the editor
// keeps showing and saving the language it showed. German texts edited, a
// request in English answered by "Run now...", then saved: German holds the
// edit, English is as it was.
TEST_F(WindowActionsTest, RunNowLeavesTheEditorsLanguageAsItWas) {
  constexpr int kGerman = 10000;
  WriteMailRule(1);
  StartEditing();
  TInstance& rule = *window->EditedRule();
  const std::string englishBefore = rule.ResponseLanguages.FindLanguage(20000)->EMailSubjectSuccess;
  const std::string germanBefore =
      rule.ResponseLanguages.FindLanguage(kGerman)->EMailSubjectSuccess;
  ASSERT_NE(englishBefore, germanBefore);
  auto* languages = W<QComboBox>("ComboBoxLanguages");
  const int german = languages->findData(kGerman);
  ASSERT_GE(german, 0);
  ShowPageOf(languages);
  languages->setCurrentIndex(german);
  emit languages->activated(german);
  ASSERT_EQ(Text("EditEMailSubjectSuccess").toStdString(), germanBefore);
  TypeInto("EditEMailSubjectSuccess", "Ihre Freischaltung (neu)");

  SendTestMailIntoBox("K-LANGUAGE");
  ASSERT_EQ(process->Language().GetLanguage(), 20000);
  Click("ButtonRunNow");
  ASSERT_EQ(OutputLines().last(), kFinished) << Output();
  const StoredMail answer = servers.WaitForStoredMailTo(requester);
  EXPECT_TRUE(Contains(answer.raw, "KEY-ONE")) << answer.raw;

  // The editor still shows German, with the edit.
  EXPECT_EQ(languages->currentData().toInt(), kGerman);
  EXPECT_EQ(Text("EditEMailSubjectSuccess"), QString("Ihre Freischaltung (neu)"));
  EXPECT_EQ(rule.GetActiveLanguage()->Language, kGerman);
  Click("ButtonSaveInstance");
  ASSERT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(rule.ResponseLanguages.FindLanguage(kGerman)->EMailSubjectSuccess,
            "Ihre Freischaltung (neu)");
  EXPECT_EQ(rule.ResponseLanguages.FindLanguage(20000)->EMailSubjectSuccess, englishBefore);
  // And so does the file.
  pugi::xml_document saved;
  ASSERT_TRUE(saved.load_file(RuleFile().c_str()));
  auto subjectOf = [&saved](int language) {
    const pugi::xml_node entry = saved.find_node([language](const pugi::xml_node& node) {
      return std::string_view(node.name()) == "Language" &&
             node.attribute("number").as_int() == language;
    });
    return std::string(entry.child("EMailSubjectSuccess").text().get());
  };
  EXPECT_EQ(subjectOf(kGerman), "Ihre Freischaltung (neu)");
  EXPECT_EQ(subjectOf(20000), englishBefore);
  EXPECT_TRUE(questions.empty());
}

// ------------------------------------------------------------- test mail

// The test mail takes what the controls show, saved or not, and the
// translator's language; it never empties the output list.
TEST_F(WindowActionsTest, TestMailComesFromTheControlsAndAddsItsLine) {
  WriteMailRule(1);
  StartEditing();
  FillTestPage("K-CONTROLS");
  Click("RadioButtonBasic");
  Click("ButtonSendTestEMail");
  TypeInto("EditSMTPServer", "127.0.0.1");
  SetNumber("JvSpinEditSMTPPort", servers.port("refused"));
  Click("ButtonSendTestEMail");

  EXPECT_EQ(OutputLines(),
            (QStringList{kSent,
                         "Error sending Test Activation Request. Please check your SMTP "
                         "data."}));
  const std::vector<StoredMail> mails = servers.StoredMailsTo(relayAddress);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].mailFrom, requester);
  EXPECT_TRUE(Contains(mails[0].raw, "K-CONTROLS")) << mails[0].raw;
  EXPECT_TRUE(Contains(mails[0].raw, "Micky Mouse")) << mails[0].raw;
  EXPECT_EQ(process->Language().GetLanguage(), 20000);
  // Nothing was saved: the rule file still holds no test mail settings.
  EXPECT_FALSE(Contains(ReadWholeFile(RuleFile()), "K-CONTROLS"));
}

// ---------------------------------------------------------------- upload

class WindowUploadTest : public WindowFixture {
 public:
  // The test FTP server has no TLS.
  WindowUploadTest() { test_support::AllowPlainFtp(); }

  void FillHostingPage(const std::string& password) {
    TypeInto("EditFTPServer", "127.0.0.1");
    TypeInto("EditHostingNr", QString::fromStdString(test_support::kHostingNumber));
    TypeInto("EditHostingPassword", QString::fromStdString(password));
  }

  fs::path Uploaded() const { return server.ridir() / "mail" / kRuleFileName; }

  // Starts the window on the test server and uploads the rule as the
  // operator does: edit, fill in the hosting page, press the button.
  void StartAndUpload(const std::string& password) {
    Start();
    window->SetUploadPort(server.port());
    Click("ButtonEditInstance");
    FillHostingPage(password);
    Click("ButtonUploadConfig");
  }

  HostingFtpServer server;
};

// The default rule was never saved: the save before the upload writes its
// file and names it, so the upload sends what the operator typed.
TEST_F(WindowUploadTest, UnsavedRuleIsSavedAndUploaded) {
  fs::create_directories(server.ridir());
  Start();
  window->SetUploadPort(server.port());
  ASSERT_EQ(process->Instances().GetItem(0).Configfile, "");
  Click("ButtonEditInstance");
  FillHostingPage(test_support::kHostingPassword);
  Click("ButtonUploadConfig");

  EXPECT_EQ(informations, std::vector<std::string>{"Configuration successfully uploaded."});
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(process->Instances().GetItem(0).Configfile, RuleFile());
  ASSERT_TRUE(fs::exists(Uploaded()));
  EXPECT_EQ(ReadWholeFile(Uploaded()), ReadWholeFile(RuleFile()));
  EXPECT_TRUE(Contains(ReadWholeFile(Uploaded()), "<HostingNumber>4711</HostingNumber>"));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(window->IsEditing());
}

TEST_F(WindowUploadTest, WrongPasswordGivesTheErrorBox) {
  fs::create_directories(server.ridir());
  StartAndUpload("not the password");

  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("Configuration Upload failed")) << errors[0];
  EXPECT_TRUE(informations.empty());
  EXPECT_FALSE(fs::exists(Uploaded()));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// On the machine's default (FTPTLS never set: TLS required) a server that
// refuses AUTH TLS gets no log-in: the error box says why and names the
// setting that allows a server without TLS. The password never reaches it.
TEST_F(WindowUploadTest, ServerWithoutTlsGivesTheErrorBoxNamingTheSetting) {
  TQSReg::String(kMainSettingsKey, kFtpTlsSettingName, kFtpTlsRequire, RegistryRoot::LocalMachine)
      .Delete();
  fs::create_directories(server.ridir());
  StartAndUpload(test_support::kHostingPassword);

  ASSERT_EQ(errors.size(), 1u);
  const std::string& box = errors[0];
  EXPECT_TRUE(box.starts_with("Configuration Upload failed\n\n")) << box;
  EXPECT_TRUE(Contains(box,
                       "the server refused TLS (AUTH TLS), so the log-in and its password "
                       "were not sent"))
      << box;
  EXPECT_TRUE(Contains(box, "FTPTLS")) << box;
  EXPECT_TRUE(Contains(box, "'allow plain'")) << box;
  EXPECT_TRUE(informations.empty());
  EXPECT_FALSE(fs::exists(Uploaded()));
  const std::string seen = server.LogText();
  EXPECT_TRUE(Contains(seen, "C: AUTH TLS")) << seen;
  EXPECT_FALSE(Contains(seen, "C: PASS")) << seen;
  EXPECT_FALSE(Contains(seen, test_support::kHostingPassword)) << seen;

  // The box as the window shows it, over the window, as a picture.
  QMessageBox shown(QMessageBox::Critical, window->windowTitle(), QString::fromStdString(box),
                    QMessageBox::Ok, window.get());
  shown.show();
  QDir().mkpath(BREVORA_SCREENSHOT_DIR);
  const QString file = QString(BREVORA_SCREENSHOT_DIR) + "/UploadWithoutTls.png";
  EXPECT_TRUE(shown.grab().save(file)) << file.toStdString();
}

// A save that fails stops the upload: the file on the server would not be
// what the operator sees.
TEST_F(WindowUploadTest, FailedSaveStopsTheUpload) {
  fs::create_directories(server.ridir());
  const std::string broken = "<Brevora><Instances><Instance name=\"Main\">";
  fs::create_directories(Folder());
  { std::ofstream(RuleFile(), std::ios::binary) << broken; }
  StartAndUpload(test_support::kHostingPassword);

  ASSERT_EQ(errors.size(), 1u);
  EXPECT_FALSE(errors[0].starts_with("Configuration Upload failed")) << errors[0];
  EXPECT_TRUE(Contains(errors[0], RuleFile())) << errors[0];
  EXPECT_TRUE(informations.empty());
  EXPECT_FALSE(fs::exists(server.ridir() / "mail"));
  EXPECT_EQ(ReadWholeFile(RuleFile()), broken);
}

}  // namespace
}  // namespace brevora
