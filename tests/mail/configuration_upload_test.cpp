// The upload of a rule file to the hosting server, against the FTP server of
// tests/servers/. The shared instance has one account that no hosting number
// can name ("ar" + number), so each test starts the same server program with
// an "ar..." account and a home of its own; that also lets a test shape the
// folders ("ridir" missing, "mail" a file) without disturbing other tests.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/instance.h"
#include "config/instance_mgr.h"
#include "foundation/qs_ini.h"
#include "foundation/qs_reg.h"
#include "support/captured_log.h"
#include "support/hosting_ftp_server.h"
#include "support/read_file.h"
#include "support/run_program.h"
#include "support/sandbox.h"
#include "support/test_servers.h"
#include "workflow/configuration_upload.h"

extern char** environ;

namespace brevora {
namespace {

namespace fs = std::filesystem;
using test_support::CapturedLog;
using test_support::HostingFtpServer;
using test_support::kHostingNumber;
using test_support::kHostingPassword;
using test_support::ProgramResult;
using test_support::ReadWholeFile;
using test_support::TempFolder;
using test_support::TestServers;

// Binary mode with trunc writes the text byte for byte and replaces any earlier content. The
// temporary stream closes at the end of the statement, so the file is complete before the next
// line reads or uploads it.
void WriteWholeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class ConfigurationUploadTest : public ::testing::Test {
 public:
  // Members are built in declaration order (log, server, local, ruleFile, rule) before this body
  // runs, so rule can take its values from them. AllowPlainFtp is needed because the test server
  // offers no TLS; a later test shows that without it the upload stops before the log-in.
  ConfigurationUploadTest() {
    fs::create_directories(local.path() / "rules");
    ruleFile = local.path() / "rules" / "Brevora rules.xml";
    WriteWholeFile(ruleFile, "<Brevora><Instances/></Brevora>\n");
    rule.FTPServer = "127.0.0.1";
    rule.HostingNumber = kHostingNumber;
    rule.HostingPassword = kHostingPassword;
    rule.Configfile = ruleFile.string();
    test_support::AllowPlainFtp();
  }

  // The stored name is the local file's base name, blank included, placed in ridir/mail.
  fs::path Uploaded() const { return server.ridir() / "mail" / "Brevora rules.xml"; }

  CapturedLog log;
  // The account is "ar" followed by the hosting number, which is "ar4711" in the failure messages
  // below.
  HostingFtpServer server{"ar" + kHostingNumber, kHostingPassword};
  TempFolder local;
  fs::path ruleFile;
  TInstance rule;
};

TEST_F(ConfigurationUploadTest, CreatesMailThenReplacesTheFile) {
  // Each pass removes "mail" first, so the first upload of a pass must create it, in both active
  // and passive data modes.
  for (const bool passive : {false, true}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    fs::remove_all(server.ridir() / "mail");
    rule.FTPPassiveMode = passive;

    // "mail" does not exist yet: it is created and the file stored in it.
    ASSERT_TRUE(UploadConfiguration(rule, server.port())) << log.All();
    EXPECT_EQ(ReadWholeFile(Uploaded()), "<Brevora><Instances/></Brevora>\n");

    // "mail" exists: the new file replaces the old one.
    const std::string changed(70000, 'x');
    // A far larger content than before, so equality shows the whole transfer arrived and replaced
    // the old file.
    WriteWholeFile(ruleFile, changed);
    ASSERT_TRUE(UploadConfiguration(rule, server.port())) << log.All();
    EXPECT_EQ(ReadWholeFile(Uploaded()), changed);
    // Exactly one entry, so the replacement left no second or temporary file behind.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(server.ridir() / "mail"), fs::directory_iterator()),
        1);
    // Restores the short text so that the next pass's first check still expects it.
    WriteWholeFile(ruleFile, "<Brevora><Instances/></Brevora>\n");
  }
  EXPECT_TRUE(log.Errors().empty()) << log.All();
  // The password must appear in none of the four uploads' log lines.
  EXPECT_EQ(log.Count(kHostingPassword), 0) << log.All();
  // The test server offers no TLS: the operator is told what went in the clear.
  EXPECT_EQ(log.Count("offers no TLS (AUTH TLS): the log-in as user ar"), 4) << log.All();
}

// Configfile is never set on fresh here. The rule must therefore carry the file that SaveToXML
// wrote, which the check expects under mail as Brevora.xml.
TEST_F(ConfigurationUploadTest, AFreshDefaultRuleIsUploadedOnceSaved) {
  // A fresh installation: no rule file, so start-up makes "Standard" in
  // memory; the operator fills in the hosting account and saves.
  const fs::path file = local.path() / "Brevora.xml";
  TInstanceMgrs mgrs;
  mgrs.InitEmpty(file.string());
  TInstances list;
  list.Init();
  TInstance& fresh = list.GetItem(0);
  fresh.FTPServer = "127.0.0.1";
  fresh.HostingNumber = kHostingNumber;
  fresh.HostingPassword = kHostingPassword;
  ASSERT_TRUE(list.SaveToXML(mgrs)) << log.All();

  ASSERT_TRUE(UploadConfiguration(fresh, server.port())) << log.All();
  EXPECT_EQ(ReadWholeFile(server.ridir() / "mail" / "Brevora.xml"), ReadWholeFile(file));
}

// The arrange step may change the fixture (for example the server's folders), the rule copy, or
// the port to connect to.
struct FailureCase {
  const char* name;
  std::function<void(ConfigurationUploadTest&, TInstance&, int& port)> arrange;
  const char* problem;  // part of the reported cause
};

TEST_F(ConfigurationUploadTest, FailuresAreLoggedAndReported) {
  // The blank in " 4711" reaches the log-in unchanged as "ar 4711", so the hosting number is not
  // trimmed.
  const FailureCase cases[] = {
      {"wrong password", [](auto&, TInstance& r, int&) { r.HostingPassword = "wrong"; },
       "refused the log-in as user \"ar4711\""},
      {"hosting number with blanks", [](auto&, TInstance& r, int&) { r.HostingNumber = " 4711"; },
       "refused the log-in as user \"ar 4711\""},
      {"connection refused",
       [](auto&, TInstance&, int& port) { port = TestServers::Get().port("refused"); },
       "the server cannot be reached"},
      {"ridir missing", [](auto& t, TInstance&, int&) { fs::remove_all(t.server.ridir()); },
       "the folder ridir cannot be entered"},
      {"no rule file", [](auto&, TInstance& r, int&) { r.Configfile = ""; },
       "the rule has no rule file"},
      {"rule file missing",
       [](auto& t, TInstance& r, int&) { r.Configfile = (t.local.path() / "gone.xml").string(); },
       "does not exist"},
      {"rule file is a folder",
       [](auto& t, TInstance& r, int&) { r.Configfile = (t.local.path() / "rules").string(); },
       "does not exist or is no file"},
      {"no server", [](auto&, TInstance& r, int&) { r.FTPServer = " "; },
       "the rule names no FTP server"},
      {"server with a path", [](auto&, TInstance& r, int&) { r.FTPServer = "127.0.0.1/ridir"; },
       "is no host name"},
  };
  for (const FailureCase& failure : cases) {
    SCOPED_TRACE(failure.name);
    // A new TInstance with only the four fields copied, so that no arrange step can alter the
    // fixture's rule for later cases. Its other fields keep their defaults.
    TInstance copy;
    copy.FTPServer = rule.FTPServer;
    copy.HostingNumber = rule.HostingNumber;
    copy.HostingPassword = rule.HostingPassword;
    copy.Configfile = rule.Configfile;
    int port = server.port();
    // Recreated each time because the "ridir missing" case removes it and later cases need it
    // back.
    fs::create_directories(server.ridir());
    failure.arrange(*this, copy, port);
    // Cleared after arranging, so that only the upload's own lines are counted.
    log.Clear();

    // UploadRuleFile reports both the outcome and the cause as text, whereas UploadConfiguration
    // returns only a bool.
    const ConfigurationUploadResult result = UploadRuleFile(copy, port);

    EXPECT_FALSE(result.uploaded);
    EXPECT_NE(result.problem.find(failure.problem), std::string::npos) << result.problem;
    // Exactly one error line per failure, with the cause carried after the fixed prefix checked
    // next.
    ASSERT_EQ(log.Errors().size(), 1u) << log.All();
    EXPECT_TRUE(log.Errors()[0].starts_with("Error on uploading configuration file. Error: "))
        << log.Errors()[0];
    EXPECT_EQ(log.Count(kHostingPassword), 0) << log.All();
    EXPECT_FALSE(fs::exists(Uploaded()));
  }
}

// The failure is reported in result.problem without an error line. The server's "mail already
// exists" reply is logged once, and the file itself must stay as it was.
TEST_F(ConfigurationUploadTest, MailThatCannotBeEnteredNorCreatedStoresNothing) {
  // A file named "mail" below ridir: neither CWD nor MKD works.
  WriteWholeFile(server.ridir() / "mail", "not a folder");

  const ConfigurationUploadResult result = UploadRuleFile(rule, server.port());

  EXPECT_FALSE(result.uploaded);
  EXPECT_NE(result.problem.find("can neither be entered nor created"), std::string::npos);
  EXPECT_TRUE(log.Errors().empty()) << log.All();
  EXPECT_EQ(log.Count("mail already exists"), 1) << log.All();
  EXPECT_EQ(ReadWholeFile(server.ridir() / "mail"), "not a folder");
}

TEST_F(ConfigurationUploadTest, ServerWithoutTlsNeverSeesThePasswordUnlessPlainIsAllowed) {
  // A server (or a man in the middle) that refuses AUTH TLS ends the session
  // before USER and PASS, unless the machine allows plain FTP.
  struct Case {
    const char* name;
    const char* setting;  // FTPTLS; nullptr: never set
    bool uploaded;
  };
  // Only "Allow Plain" permits the upload. An unset value, "require" and an unrecognised word all
  // refuse it, and so does the default.
  const Case cases[] = {
      {"never set", nullptr, false},
      {"require", "require", false},
      {"an unknown word", "maybe", false},
      {"allow plain", "Allow Plain", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A server of its own for each case, so its LogText holds only this session's commands.
    HostingFtpServer own{"ar" + kHostingNumber, kHostingPassword};
    // This overrides the fixture's AllowPlainFtp for the case. Delete removes the value entirely
    // so the "never set" path is what gets tested.
    TQSReg setting = TQSReg::String(kMainSettingsKey, kFtpTlsSettingName, kFtpTlsRequire,
                                    RegistryRoot::LocalMachine);
    if (c.setting)
      setting.SetAsString(c.setting);
    else
      setting.Delete();
    log.Clear();

    const ConfigurationUploadResult result = UploadRuleFile(rule, own.port());

    EXPECT_EQ(result.uploaded, c.uploaded) << result.problem << log.All();
    EXPECT_EQ(fs::exists(own.ridir() / "mail" / "Brevora rules.xml"), c.uploaded);
    const std::string seen = own.LogText();
    // AUTH TLS is sent first in every case, including the one where plain FTP is then allowed.
    EXPECT_NE(seen.find("C: AUTH TLS"), std::string::npos) << seen;
    if (c.uploaded)
      continue;
    EXPECT_NE(result.problem.find("the server refused TLS (AUTH TLS), so the log-in and its "
                                  "password were not sent"),
              std::string::npos)
        << result.problem;
    EXPECT_NE(result.problem.find("FTPTLS"), std::string::npos) << result.problem;
    // Neither USER nor PASS, nor the password text itself, may reach the server when TLS is
    // refused.
    EXPECT_EQ(seen.find("C: USER"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("C: PASS"), std::string::npos) << seen;
    EXPECT_EQ(seen.find(kHostingPassword), std::string::npos) << seen;
  }
}

// "brevora upload" with the rule file that start-up finds.
class UploadCommandTest : public ::testing::Test, protected test_support::ProgramSandbox {
 protected:
  // Sets FTPTLS through the program's own settings command in the sandbox. The lowercase "allow
  // plain" is accepted here, just as "Allow Plain" is above.
  UploadCommandTest() {
    // The test FTP server has no TLS.
    const ProgramResult allowed =
        Brevora({"settings", "set", "machine", "Software\\Tolvane\\Brevora\\FTPTLS", "string",
                 "allow plain"});
    EXPECT_EQ(allowed.exitCode, 0) << allowed.err;
  }

  // Writes the rule file where start-up looks for it, under data/Tolvane/Brevora. The extra text
  // goes inside the Instance after FTPPassiveMode, and password is inserted as raw XML text.
  fs::path WriteRuleFile(const std::string& password, const std::string& extra = "") {
    const fs::path folder = data.path() / "Tolvane/Brevora";
    fs::create_directories(folder);
    const fs::path file = folder / "Brevora.xml";
    WriteWholeFile(file,
                   "<Brevora><Instances><Instance name=\"Hosted\">"
                   "<FTPServer>127.0.0.1</FTPServer><HostingNumber>" +
                       kHostingNumber + "</HostingNumber><HostingPassword>" + password +
                       "</HostingPassword><FTPPassiveMode>true</FTPPassiveMode>" + extra +
                       "</Instance></Instances></Brevora>");
    return file;
  }

  HostingFtpServer server{"ar" + kHostingNumber, kHostingPassword};
};

TEST_F(UploadCommandTest, UploadsTheRuleFile) {
  const fs::path file = WriteRuleFile(kHostingPassword);
  const ProgramResult result =
      Brevora({"upload", "Hosted", "--port", std::to_string(server.port())});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The whole of stdout is compared, so any extra output also fails the test.
  EXPECT_EQ(result.out, "Configuration successfully uploaded.\n");
  EXPECT_EQ(ReadWholeFile(server.ridir() / "mail" / "Brevora.xml"), ReadWholeFile(file));
}

TEST_F(UploadCommandTest, FailureIsReportedWithoutThePassword) {
  WriteRuleFile("wrong-secret");
  const ProgramResult result =
      Brevora({"upload", "Hosted", "--port", std::to_string(server.port())});
  // Exit 69 matches EX_UNAVAILABLE in sysexits.h. Stdout stays empty, and the cause goes to stderr
  // without the wrong password.
  EXPECT_EQ(result.exitCode, 69);
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("brevora upload: Configuration Upload failed: connecting to the FTP "
                            "server failed: the server refused the log-in as user \"ar4711\""),
            std::string::npos)
      << result.err;
  EXPECT_EQ(result.err.find("wrong-secret"), std::string::npos);
}

// Secrets kept out of the rule file stay out of the upload: the file goes as it is, while the
// log-in uses the hosting password its command, file or credential gives. A secret that cannot
// be had fails the upload with the field's name.
TEST_F(UploadCommandTest, SecretsKeptOutOfTheRuleFileStayOutOfTheUpload) {
  const fs::path folder = home.path() / "secrets";
  fs::create_directories(folder / "credentials");
  // The trailing newline must be dropped from the secret, because the log-in with this file's
  // contents succeeds.
  WriteWholeFile(folder / "hosting", kHostingPassword + "\n");
  WriteWholeFile(folder / "mailbox", "mailbox-secret-from-command\n");
  WriteWholeFile(folder / "credentials/smtp", "smtp-secret-from-credential\n");
  // HostingPassword is left empty, and each secret comes from a different source: a command for
  // the mailbox, a credential for SMTP, a file for hosting.
  const fs::path file = WriteRuleFile(
      "", "<IncEMailPasswordFrom>command: cat " + (folder / "mailbox").string() +
              "</IncEMailPasswordFrom><SMTPPasswordFrom>credential: smtp</SMTPPasswordFrom>"
              "<HostingPasswordFrom>file: " +
              (folder / "hosting").string() + "</HostingPasswordFrom>");
  // Makes "credential: smtp" read credentials/smtp from this folder.
  const test_support::EnvironmentList credentials = {
      {"CREDENTIALS_DIRECTORY", (folder / "credentials").string()}};

  const ProgramResult result =
      Brevora({"upload", "Hosted", "--port", std::to_string(server.port())}, credentials);

  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::string uploaded = ReadWholeFile(server.ridir() / "mail" / "Brevora.xml");
  // The upload is byte-identical to the local file, so none of the fetched secrets were written
  // into it.
  EXPECT_EQ(uploaded, ReadWholeFile(file));
  for (const std::string& secret : {kHostingPassword, std::string("mailbox-secret-from-command"),
                                    std::string("smtp-secret-from-credential")})
    EXPECT_EQ(uploaded.find(secret), std::string::npos) << secret;

  // The command false exits 1, so the hosting password cannot be had and the upload fails before
  // connecting.
  WriteRuleFile("", "<HostingPasswordFrom>command: false</HostingPasswordFrom>");
  const ProgramResult failed =
      Brevora({"upload", "Hosted", "--port", std::to_string(server.port())});
  EXPECT_EQ(failed.exitCode, 69);
  EXPECT_NE(failed.err.find("the command of HostingPasswordFrom failed (exit code 1)"),
            std::string::npos)
      << failed.err;
}

TEST_F(UploadCommandTest, UsageErrorsAndUnknownRule) {
  WriteRuleFile(kHostingPassword);
  const ProgramResult missing =
      Brevora({"upload", "Nowhere", "--port", std::to_string(server.port())});
  // 66 matches EX_NOINPUT in sysexits.h, for a rule name the file does not hold.
  EXPECT_EQ(missing.exitCode, 66);
  EXPECT_NE(missing.err.find("brevora upload: no rule \"Nowhere\""), std::string::npos)
      << missing.err;

  // Port 0, a --port without a value, and two rule names are each usage errors, answered with
  // EX_USAGE (64).
  for (const std::vector<std::string>& args : {std::vector<std::string>{"upload", "--port", "0"},
                                               std::vector<std::string>{"upload", "--port"},
                                               std::vector<std::string>{"upload", "a", "b"}}) {
    const ProgramResult usage = Brevora(args);
    EXPECT_EQ(usage.exitCode, 64) << usage.err;
  }
  // No one of these runs got far enough to create "mail" on the server.
  EXPECT_FALSE(fs::exists(server.ridir() / "mail"));
}

}  // namespace
}  // namespace brevora
