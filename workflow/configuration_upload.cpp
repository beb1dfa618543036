/*
 * Uploads a rule file by FTP and probes the hosting server, both through FtpSession, which wraps
 * one libcurl easy handle reused for every step so the control connection stays open between them.
 * UploadRuleFile reads the whole file, builds the ftp URL, enters /ridir/, enters /ridir/mail/
 * (creating it when the server denies access), then stores the file. ProbeHostingServer runs the
 * same first two steps without creating or storing anything, and classifies how far a failure got.
 * Step failures are thrown as UploadError and turned into text at the top level. FtpPlainAllowed
 * reads the FTPTLS machine setting, which decides whether TLS is tried or required.
 */
#include "workflow/configuration_upload.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "config/instance.h"
#include "config/secret_source.h"
#include "foundation/qs_ini.h"
#include "foundation/qs_reg.h"
#include "foundation/text_utils.h"
#include "logging/app_log.h"
#include "workflow/mail_connection.h"

namespace brevora {

namespace {

constexpr const char* kUploadErrorText = "Error on uploading configuration file.";
// Used whenever the Timeout setting lies outside 1 to 599 seconds.
constexpr int kFallbackTimeoutSeconds = 60;

// A failure of the session, with the cause in words.
class UploadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The contents of the rule file and the name it gets on the server.
struct RuleFileContent {
  std::string name;
  std::string data;
};

RuleFileContent ReadRuleFile(const std::string& path) {
  // A blank or control-only path is rejected before the filesystem is touched.
  if (TrimControlAndBlank(path).empty())
    throw UploadError("the rule has no rule file (it was not read from a file)");
  const std::filesystem::path file(path);
  RuleFileContent content;
  // A path ending in a separator, such as "/tmp/rules/", has an empty filename() and is rejected
  // below.
  content.name = file.filename().string();
  if (content.name.empty())
    throw UploadError("the rule file \"" + path + "\" names no file");
  std::error_code error;
  // The error_code overload does not throw; a failed check counts the same as a directory or a
  // missing file.
  if (!std::filesystem::is_regular_file(file, error))
    throw UploadError("the rule file \"" + path + "\" does not exist or is no file");
  std::ifstream in(file, std::ios::binary);
  if (!in)
    throw UploadError("the rule file \"" + path + "\" cannot be read: " + std::strerror(errno));
  content.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Only bad() is checked, because reading up to the end with istreambuf_iterator is expected to
  // set eof.
  if (in.bad())
    throw UploadError("the rule file \"" + path + "\" cannot be read: " + std::strerror(errno));
  return content;
}

// "ftp://host:port" for a host name, an IPv4 address or an IPv6 address
// (bracketed or not); throws for anything that is no host name.
std::string ServerUrl(const std::string& server, int port) {
  const std::string host = TrimControlAndBlank(server);
  if (host.empty())
    throw UploadError("the rule names no FTP server");
  // The size > 2 test keeps "[]" from counting as bracketed; '[' is then rejected by the character
  // check.
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  const std::string_view inner =
      bracketed ? std::string_view(host).substr(1, host.size() - 2) : std::string_view(host);
  const bool good = std::all_of(inner.begin(), inner.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_' || c == ':';
  });
  if (!good)
    throw UploadError("the FTP server \"" + server + "\" is no host name");
  if (port < 1 || port > 65535)
    throw UploadError("the FTP port " + std::to_string(port) + " is no port number");
  const bool ipv6 = inner.find(':') != std::string_view::npos;
  return "ftp://" + (ipv6 ? "[" + std::string(inner) + "]" : std::string(inner)) + ":" +
         std::to_string(port);
}

// Read cursor for ReadUpload; data must stay alive until the perform that reads it returns.
struct Upload {
  const std::string* data = nullptr;
  size_t sent = 0;
};

size_t ReadUpload(char* buffer, size_t size, size_t count, void* userdata) {
  Upload& upload = *static_cast<Upload*>(userdata);
  // Copies what fits in libcurl's buffer from the unsent rest; once everything is sent it returns
  // 0, which libcurl takes as the end of the upload.
  const size_t n = std::min(size * count, upload.data->size() - upload.sent);
  std::memcpy(buffer, upload.data->data() + upload.sent, n);
  upload.sent += n;
  return n;
}

// Server bodies are swallowed; returning the full size tells libcurl all was consumed, since a
// shorter count would abort the transfer.
size_t DiscardBody(char*, size_t size, size_t count, void*) {
  return size * count;
}

// One FTP session: one libcurl handle, whose connection stays open between
// the steps and is closed (QUIT) when the object goes.
class FtpSession {
 public:
  // timeoutSeconds: the limit of each step; 0 for the "Timeout" setting's.
  FtpSession(const TInstance& rule, const std::string& serverUrl, int timeoutSeconds = 0)
      : fServerUrl(serverUrl) {
    // The password first: a throw after the handle is made would leave it
    // behind (the destructor does not run for a half-made session).
    const ResolvedSecret password = RuleSecret(rule, "HostingPassword");
    if (!password.ok)
      throw UploadError(password.problem);
    fPassword = password.value;
    static std::once_flag once;
    // curl_global_init runs once per process, even when sessions are made on several threads at
    // the same time.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    fCurl = curl_easy_init();
    if (!fCurl)
      throw UploadError("the FTP client cannot be created");
    fUser = "ar" + rule.HostingNumber;
    curl_easy_setopt(fCurl, CURLOPT_USERNAME, fUser.c_str());
    curl_easy_setopt(fCurl, CURLOPT_PASSWORD, fPassword.c_str());
    curl_easy_setopt(fCurl, CURLOPT_ERRORBUFFER, fErrorText);
    // Keeps libcurl from using signals for its timeouts, which matters when sessions run on
    // threads other than the main one.
    curl_easy_setopt(fCurl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(fCurl, CURLOPT_WRITEFUNCTION, DiscardBody);
    // Active mode: the server connects back to the address of our control
    // connection.
    if (!rule.FTPPassiveMode)
      curl_easy_setopt(fCurl, CURLOPT_FTPPORT, "-");
    // For example, a setting of 0 or 600 becomes 60, and a probe limit of 10 with a setting of 120
    // gives 10; a limit of 0 keeps the setting.
    int seconds = MailTimeoutSetting();
    if (seconds < 1 || seconds > 599)
      seconds = kFallbackTimeoutSeconds;
    if (timeoutSeconds > 0)
      seconds = std::min(seconds, timeoutSeconds);
    curl_easy_setopt(fCurl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(seconds));
    curl_easy_setopt(fCurl, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(seconds));
    // Bounds the wait for the server's connection back in active mode; the option is in
    // milliseconds.
    curl_easy_setopt(fCurl, CURLOPT_ACCEPTTIMEOUT_MS, seconds * 1000L);
    // Together with the next line, a transfer slower than 1 byte per second for the whole limit is
    // aborted as stalled.
    curl_easy_setopt(fCurl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(fCurl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(seconds));
    // TLS (AUTH TLS), verified like every other peer. Unless the machine
    // allows plain FTP, a server that refuses it ends the session before the
    // log-in: the password never goes in the clear (a man in the middle
    // would only have to refuse). Allowed, the upload goes on with a warning.
    const bool plainAllowed = FtpPlainAllowed();
    // With TRY libcurl goes on in plain text when AUTH TLS is refused; with ALL it fails with
    // CURLE_USE_SSL_FAILED, which Describe turns into kFtpTlsRefusedText.
    curl_easy_setopt(fCurl, CURLOPT_USE_SSL,
                     static_cast<long>(plainAllowed ? CURLUSESSL_TRY : CURLUSESSL_ALL));
    curl_easy_setopt(fCurl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(fCurl, CURLOPT_SSL_VERIFYHOST, 2L);
    fExtraCAFile = ExtraCAFileSetting();
    // Setting CAINFO replaces the default bundle file, so libcurl's default CA folder is read back
    // and set explicitly; the copy is kept in a member so its text outlives the option.
    if (!fExtraCAFile.empty()) {
      char* systemFolder = nullptr;
      curl_easy_getinfo(fCurl, CURLINFO_CAPATH, &systemFolder);
      if (systemFolder && *systemFolder) {
        fSystemCAFolder = systemFolder;
        curl_easy_setopt(fCurl, CURLOPT_CAPATH, fSystemCAFolder.c_str());
      }
      curl_easy_setopt(fCurl, CURLOPT_CAINFO, fExtraCAFile.c_str());
    }
    curl_easy_setopt(fCurl, CURLOPT_DEBUGFUNCTION, WatchTls);
    curl_easy_setopt(fCurl, CURLOPT_DEBUGDATA, this);
    // Verbose mode is what makes libcurl call WatchTls at all; without it LastCommand and
    // Encrypted would stay at their initial values.
    curl_easy_setopt(fCurl, CURLOPT_VERBOSE, 1L);
  }

  // Whether the server took AUTH TLS on the control connection.
  bool Encrypted() const { return fTlsAccepted; }
  // The first word of the last command sent ("USER", "CWD"); empty before
  // the first.
  const std::string& LastCommand() const { return fLastCommand; }
  const std::string& User() const { return fUser; }
  ~FtpSession() { curl_easy_cleanup(fCurl); }
  FtpSession(const FtpSession&) = delete;
  FtpSession& operator=(const FtpSession&) = delete;

  // Changes into the folder path ("/ridir/"); with create, a last folder
  // that cannot be entered is created and then entered.
  CURLcode EnterFolder(const std::string& path, bool create) {
    // Because the path ends in a slash and NOBODY is set, libcurl only changes into the folder and
    // fetches no listing.
    curl_easy_setopt(fCurl, CURLOPT_URL, (fServerUrl + path).c_str());
    curl_easy_setopt(fCurl, CURLOPT_NOBODY, 1L);
    // Options stay on the reused handle across performs, so each step sets NOBODY, UPLOAD and
    // folder creation itself rather than inheriting them from the previous step.
    curl_easy_setopt(fCurl, CURLOPT_UPLOAD, 0L);
    // With CURLFTP_CREATE_DIR libcurl sends MKD for a folder it cannot enter and then tries to
    // enter it again.
    curl_easy_setopt(fCurl, CURLOPT_FTP_CREATE_MISSING_DIRS,
                     create ? static_cast<long>(CURLFTP_CREATE_DIR)
                            : static_cast<long>(CURLFTP_CREATE_DIR_NONE));
    return Perform();
  }

  // Stores data as the file path ("/ridir/mail/Brevora.xml").
  CURLcode Store(const std::string& path, const std::string& data) {
    // upload lives on the stack only during this call; the next Store points READDATA at a new
    // one.
    Upload upload{&data, 0};
    curl_easy_setopt(fCurl, CURLOPT_URL, (fServerUrl + path).c_str());
    curl_easy_setopt(fCurl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(fCurl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(fCurl, CURLOPT_FTP_CREATE_MISSING_DIRS,
                     static_cast<long>(CURLFTP_CREATE_DIR_NONE));
    curl_easy_setopt(fCurl, CURLOPT_READFUNCTION, ReadUpload);
    curl_easy_setopt(fCurl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(fCurl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(data.size()));
    return Perform();
  }

  // The cause of a failed step, for the log and the operator.
  std::string Describe(CURLcode code, const std::string& what) const {
    std::string text = what + ": ";
    switch (code) {
      case CURLE_LOGIN_DENIED:
        text += "the server refused the log-in as user \"" + fUser + "\"";
        break;
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_CONNECT:
        text += "the server cannot be reached";
        break;
      case CURLE_USE_SSL_FAILED:
        text += std::string(kFtpTlsRefusedText);
        break;
      default:
        text += curl_easy_strerror(code);
        break;
    }
    // libcurl's detail is added only when it says more than the generic text of the code.
    if (fErrorText[0] != '\0' && std::strcmp(fErrorText, curl_easy_strerror(code)) != 0)
      text += std::string(" (") + fErrorText + ")";
    return text;
  }

 private:
  CURLcode Perform() {
    // Cleared so that a message left by an earlier step is not attached to this one's result.
    fErrorText[0] = '\0';
    return curl_easy_perform(fCurl);
  }

  static int WatchTls(CURL*, curl_infotype type, char* data, size_t size, void* self) {
    auto* session = static_cast<FtpSession*>(self);
    const std::string_view text(data, size);
    // Only the first word of each outgoing command is kept, so "PASS secret" is stored as "PASS"
    // and the password is not.
    if (type == CURLINFO_HEADER_OUT)
      session->fLastCommand = UpperAscii(text.substr(0, text.find_first_of(" \r\n")));
    // Reply 234 counts as TLS accepted only after an AUTH command was seen going out.
    if (type == CURLINFO_HEADER_OUT && text.starts_with("AUTH "))
      session->fAuthSent = true;
    else if (type == CURLINFO_HEADER_IN && session->fAuthSent && text.starts_with("234"))
      session->fTlsAccepted = true;
    return 0;
  }

  CURL* fCurl = nullptr;
  std::string fServerUrl;
  std::string fUser;
  std::string fPassword;
  std::string fExtraCAFile;
  std::string fSystemCAFolder;
  std::string fLastCommand;
  bool fAuthSent = false;
  bool fTlsAccepted = false;
  char fErrorText[CURL_ERROR_SIZE] = {};
};

std::string EscapedFileName(const std::string& name) {
  // Percent-encodes the name so that blanks or '#' stay part of the path; "My Rules.xml" becomes
  // "My%20Rules.xml".
  char* escaped = curl_easy_escape(nullptr, name.data(), static_cast<int>(name.size()));
  if (!escaped)
    throw UploadError("the file name \"" + name + "\" cannot be put into an address");
  std::string text = escaped;
  curl_free(escaped);
  return text;
}

}  // namespace

bool FtpPlainAllowed() {
  std::string word;
  try {
    word = TQSReg::String(kMainSettingsKey, kFtpTlsSettingName, kFtpTlsRequire,
                          RegistryRoot::LocalMachine)
               .GetAsString();
  } catch (const std::exception& error) {
    applog::Error("Cannot read the setting FTPTLS; TLS is required", error);
    return false;
  }
  // Compared after trimming and lowercasing, so " Allow Plain " also allows plain FTP.
  const std::string normalized = LowerAscii(TrimControlAndBlank(word));
  if (normalized == kFtpTlsAllowPlain)
    return true;
  // Any other word, the empty one included, is logged and TLS stays required.
  if (normalized != kFtpTlsRequire)
    applog::Warn("The setting FTPTLS holds \"" + word + "\", neither \"" +
                 std::string(kFtpTlsRequire) + "\" nor \"" + std::string(kFtpTlsAllowPlain) +
                 "\"; TLS is required");
  return false;
}

ConfigurationUploadResult UploadRuleFile(const TInstance& rule, int port) {
  ConfigurationUploadResult result;
  try {
    const RuleFileContent file = ReadRuleFile(rule.Configfile);
    const std::string serverUrl = ServerUrl(rule.FTPServer, port);
    applog::Debug("Uploading " + rule.Configfile + " to " + serverUrl + " as user ar" +
                  rule.HostingNumber + (rule.FTPPassiveMode ? " (passive)" : " (active)"));
    FtpSession session(rule, serverUrl);

    // Logs in and enters "ridir".
    if (const CURLcode code = session.EnterFolder("/ridir/", false); code != CURLE_OK)
      throw UploadError(session.Describe(code, code == CURLE_REMOTE_ACCESS_DENIED
                                                   ? "the folder ridir cannot be entered"
                                                   : "connecting to the FTP server failed"));
    // Read only after the first step, because WatchTls sets the flag while that step runs.
    if (!session.Encrypted())
      applog::Warn("The FTP server " + serverUrl +
                   " offers no TLS (AUTH TLS): the log-in as user ar" + rule.HostingNumber +
                   ", its password and the rule file went in the clear.");
    // Enters "mail", creating it first when it cannot be entered.
    if (const CURLcode code = session.EnterFolder("/ridir/mail/", false); code != CURLE_OK) {
      // Only a denied change counts as a missing folder; any other failure ends the upload.
      if (code != CURLE_REMOTE_ACCESS_DENIED)
        throw UploadError(session.Describe(code, "the folder mail cannot be entered"));
      // Returns without throwing, so only the debug line is logged, while result.problem still
      // gives the operator the cause.
      if (session.EnterFolder("/ridir/mail/", true) != CURLE_OK) {
        applog::Debug("mail already exists");
        result.problem = "the folder mail below ridir can neither be entered nor created";
        return result;
      }
    }
    if (const CURLcode code = session.Store("/ridir/mail/" + EscapedFileName(file.name), file.data);
        code != CURLE_OK)
      throw UploadError(session.Describe(code, "storing " + file.name + " failed"));
    result.uploaded = true;
  } catch (const std::exception& error) {
    applog::Error(kUploadErrorText, error);
    result.problem = error.what();
  }
  return result;
}

HostingServerProbe ProbeHostingServer(const TInstance& rule, int port, int timeoutSeconds) {
  using Stage = HostingServerProbe::Stage;
  HostingServerProbe probe;
  // Set first so the log-in name is reported even when the address is unusable.
  probe.user = "ar" + rule.HostingNumber;
  std::string serverUrl;
  try {
    serverUrl = ServerUrl(rule.FTPServer, port);
  } catch (const UploadError& error) {
    probe.failedAt = Stage::Connect;
    probe.unusable = true;
    probe.problem = error.what();
    return probe;
  }
  try {
    FtpSession session(rule, serverUrl, timeoutSeconds);
    // How far a failed step got: the code first, then the last command sent.
    auto fail = [&](CURLcode code, const std::string& what) {
      probe.curlCode = code;
      probe.problem = session.Describe(code, what);
      const std::string& last = session.LastCommand();
      // For example, a failure right after PASS was sent is a Login failure, one before any
      // command or right after AUTH is a Connect failure, and a refused change of folder after
      // log-in is a Folder failure.
      if (code == CURLE_LOGIN_DENIED || last == "USER" || last == "PASS")
        probe.failedAt = Stage::Login;
      else if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
               last.empty() || last == "AUTH")
        probe.failedAt = Stage::Connect;
      else
        probe.failedAt = Stage::Folder;
      return probe;
    };
    const CURLcode entered = session.EnterFolder("/ridir/", false);
    // Recorded before the result is checked, so a failed folder step still reports whether TLS was
    // in use.
    probe.encrypted = session.Encrypted();
    if (entered != CURLE_OK)
      return fail(entered, "entering the folder ridir");
    const CURLcode code = session.EnterFolder("/ridir/mail/", false);
    // A denied mail folder is not a failure, because the first upload creates it; the probe then
    // ends at Done with mailFolderExists false.
    probe.mailFolderExists = code == CURLE_OK;
    if (code != CURLE_OK && code != CURLE_REMOTE_ACCESS_DENIED)
      return fail(code, "entering the folder mail");
  } catch (const std::exception& error) {
    probe.failedAt = Stage::Connect;
    probe.problem = error.what();
  }
  return probe;
}

bool UploadConfiguration(const TInstance& rule, int port) {
  // Only the success flag is passed on; the cause of a failure is already logged by
  // UploadRuleFile.
  return UploadRuleFile(rule, port).uploaded;
}

}  // namespace brevora
