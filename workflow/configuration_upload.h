#pragma once
// The upload of a rule's rule file to the hosting server by FTP. The account
// is the rule's: server FTPServer, user "ar" followed by HostingNumber (used
// as stored, blanks and all), password HostingPassword, passive transfers
// when FTPPassiveMode is set, active ones otherwise. The session logs in,
// changes into "ridir", then into its sub-folder "mail" (created when it
// cannot be entered), stores the rule file Configfile there under its file
// name (binary, replacing an earlier upload) and quits.
//
// The whole file is read before the server is contacted, so a missing rule
// file costs no connection. The "Timeout" setting (1 to 599 seconds) limits
// connecting, each server answer and a stalled transfer; otherwise 60
// seconds do.

#include <string>
#include <string_view>

namespace brevora {

class TInstance;

inline constexpr int kFtpDefaultPort = 21;

// The machine setting "FTPTLS": "require" (the default) ends a session whose
// server refuses AUTH TLS before the log-in; "allow plain" logs in without
// TLS then, password and rule file in the clear, for a hosting server that
// has no TLS.
inline constexpr std::string_view kFtpTlsSettingName = "FTPTLS";
inline constexpr std::string_view kFtpTlsRequire = "require";
inline constexpr std::string_view kFtpTlsAllowPlain = "allow plain";
inline constexpr std::string_view kFtpTlsRefusedText =
    "the server refused TLS (AUTH TLS), so the log-in and its password were not sent; the "
    "machine setting FTPTLS requires TLS (for a hosting server without TLS: brevora settings "
    "set machine 'Software\\Tolvane\\Brevora\\FTPTLS' string 'allow plain')";

// Whether the machine allows FTP without TLS (the setting FTPTLS).
bool FtpPlainAllowed();

// What the configurator reports after an upload.
inline constexpr std::string_view kUploadSucceededText = "Configuration successfully uploaded.";
inline constexpr std::string_view kUploadFailedText = "Configuration Upload failed";

struct ConfigurationUploadResult {
  bool uploaded = false;
  // Why it failed, in words for the operator (never a password); empty on
  // success.
  std::string problem;
};

// Uploads rule's rule file to the FTP server of the rule on port (the FTP
// default unless a test or an operator names another). Failures are logged:
// "Error on uploading configuration file." with the cause, or at debug level
// "mail already exists" when the folder "mail" can neither be entered nor
// created.
ConfigurationUploadResult UploadRuleFile(const TInstance& rule, int port = kFtpDefaultPort);

// How far a visit to the hosting server got, for the connection doctor: the
// session logs in as the upload does and enters ridir and ridir/mail, but
// stores nothing and creates no folder.
struct HostingServerProbe {
  enum class Stage { Connect, Login, Folder, Done };
  Stage failedAt = Stage::Done;
  // The rule's FTP settings cannot work (no server, no host name, no port);
  // nothing was contacted.
  bool unusable = false;
  int curlCode = 0;     // the libcurl result of the failed step
  std::string problem;  // why it failed, in words; empty when all went well
  std::string user;     // the log-in name
  bool encrypted = false;
  bool mailFolderExists = false;  // else the first upload creates it
};

// Visits the hosting server of rule on port; each step waits at most
// timeoutSeconds (0: the "Timeout" setting's limit alone). Nothing is logged
// at error level: the caller reports.
HostingServerProbe ProbeHostingServer(const TInstance& rule, int port, int timeoutSeconds);

// True exactly when the file was stored on the server.
bool UploadConfiguration(const TInstance& rule, int port = kFtpDefaultPort);

}  // namespace brevora
