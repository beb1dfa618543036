/*
 * Runs POP3, IMAP and SMTP exchanges through libcurl's easy interface, one connection per
 * MailConnection. The constructor checks the settings, builds the base URL and sets every option:
 * callbacks, TLS level and version, CA sources, time-outs, credentials, plus an optional protocol
 * trace. Each Perform or SendMail is one step: BeginStep clears the step's state, libcurl runs the
 * transfer, and EndStep flushes the trace and warns once if explicit TLS fell back to plain text.
 * A log-in refused with an OAuth token is retried once with a renewed token. The callbacks fill
 * State, which the accessors and Failure read after the step.
 */
#include "workflow/mail_connection.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "foundation/keep_alive.h"
#include "foundation/qs_ini.h"
#include "foundation/text_utils.h"
#include "logging/app_log.h"
#include "logging/safe_file.h"
#include "workflow/mime_message.h"

namespace brevora {

namespace {

// Unset or empty means no trace is written.
constexpr const char* kTraceVariable = "BREVORA_MAIL_TRACE";
constexpr const char* kMask = "****";
// OpenSSL 3 refuses TLS 1.0 and 1.1 at its default security level.
constexpr const char* kLegacyCiphers = "DEFAULT:@SECLEVEL=0";

// curl_global_init must run before any easy handle is created; call_once makes sure it runs once
// per process, even when connections are built concurrently.
void GlobalInitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Implicit TLS chooses the "s" scheme. Explicit STARTTLS keeps the plain scheme and relies on
// CURLOPT_USE_SSL instead.
const char* SchemeOf(MailProtocol protocol, bool implicitTls) {
  switch (protocol) {
    case MailProtocol::Pop3:
      return implicitTls ? "pop3s" : "pop3";
    case MailProtocol::Imap:
      return implicitTls ? "imaps" : "imap";
    case MailProtocol::Smtp:
      return implicitTls ? "smtps" : "smtp";
  }
  return "";
}

// Only the three versions that can be pinned have a name; any other method gives "".
const char* TlsVersionName(SslMethod method) {
  switch (method) {
    case SslMethod::Tls1_0:
      return "TLS 1.0";
    case SslMethod::Tls1_1:
      return "TLS 1.1";
    case SslMethod::Tls1_2:
      return "TLS 1.2";
    default:
      return "";
  }
}

// ORing the minimum with the matching maximum pins exactly one version, for example TLS 1.1 and
// nothing else. Every other method leaves the choice to libcurl's default.
long CurlSslVersion(SslMethod method) {
  switch (method) {
    case SslMethod::Tls1_0:
      return static_cast<long>(CURL_SSLVERSION_TLSv1_0) |
             static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_0);
    case SslMethod::Tls1_1:
      return static_cast<long>(CURL_SSLVERSION_TLSv1_1) |
             static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_1);
    case SslMethod::Tls1_2:
      return static_cast<long>(CURL_SSLVERSION_TLSv1_2) |
             static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2);
    default:
      return CURL_SSLVERSION_DEFAULT;
  }
}

// A line without its line break.
std::string_view Chomp(std::string_view line) {
  // Strips any trailing run of CR and LF, so "A1 OK\r\n" becomes "A1 OK".
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  return line;
}

// Splits on single spaces and drops empty pieces, so "a  b" gives {"a","b"}. The views point into
// line, so line must outlive them.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t start = 0;
  while (start < line.size()) {
    const size_t end = line.find(' ', start);
    const size_t stop = end == std::string_view::npos ? line.size() : end;
    if (stop > start)
      words.push_back(line.substr(start, stop - start));
    start = stop + 1;
  }
  return words;
}

// The command word of a line we sent; IMAP lines start with a tag.
std::string CommandWord(MailProtocol protocol, std::string_view line) {
  // For IMAP, "A003 LOGIN u p" gives "LOGIN"; for POP3, "USER x" gives "USER". A line with too few
  // words gives "".
  const std::vector<std::string_view> words = Words(Chomp(line));
  const size_t index = protocol == MailProtocol::Imap ? 1 : 0;
  return words.size() > index ? UpperAscii(words[index]) : std::string();
}

// Adds the extra CA file to the store that libcurl filled from the system's
// CA bundle (used when libcurl knows no CA folder to combine with the file).
CURLcode AddExtraCAFile(CURL*, void* sslContext, void* file) {
  // libcurl calls this with the connection's SSL_CTX, and file points to State's
  // settings.extraCAFile. A failed load makes libcurl stop before the handshake.
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  const auto* path = static_cast<const std::string*>(file);
  if (!store || X509_STORE_load_file(store, path->c_str()) != 1)
    return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

// The protocol trace: every line of an exchange appended to the file that
// BREVORA_MAIL_TRACE names, with secrets masked.
class Trace {
 public:
  // The trace keeps a reference to the settings it is given, so these must outlive it; the
  // constructor passes State's own copy.
  static std::unique_ptr<Trace> FromEnvironment(const MailConnectionSettings& settings,
                                                const std::string& url) {
    const char* file = std::getenv(kTraceVariable);
    if (!file || !*file)
      return nullptr;
    auto trace = std::unique_ptr<Trace>(new Trace(settings));
    // Private to the owner: the trace shows mail addresses and contents.
    // Never through a link, never in a folder other users may write.
    std::string problem;
    // Mode 0600 leaves the file readable and writable by its owner only.
    const int fd = OpenAppendSafely(file, 0600, problem);
    // On success fdopen takes over the descriptor; on failure the descriptor is closed here so it
    // does not leak.
    trace->fFile = fd < 0 ? nullptr : ::fdopen(fd, "ab");
    if (!trace->fFile) {
      if (fd >= 0) {
        problem = std::strerror(errno);
        ::close(fd);
      }
      applog::Warn(std::string("Can not write the mail trace file \"") + file + "\": " + problem);
      return nullptr;
    }
    // The opening note records the URL and the user name, never the password.
    trace->Note("connection " + url + (settings.user.empty() ? "" : " user " + settings.user));
    return trace;
  }
  // The flush comes before the "closed" note, so pending data lines appear ahead of it.
  ~Trace() {
    Flush();
    Note("closed");
    std::fclose(fFile);
  }
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;

  void Note(std::string_view text) { Write("# ", Chomp(text)); }

  // Data that is not a command, such as an uploaded mail, is gathered into whole lines. Command
  // lines are split and masked one by one.
  void FromClient(std::string_view data, bool command) {
    if (!command) {
      Collect(fClientData, "C: ", data);
      return;
    }
    for (const std::string& line : SplitMailLines(data))
      Write("C: ", MaskCommand(line));
  }

  // During authentication, a continuation reply (SMTP "334", or "+" for the others) means the next
  // client line carries a secret and must be masked. Any other reply ends authentication.
  void FromServer(std::string_view data, bool reply) {
    if (!reply) {
      Collect(fServerData, "S: ", data);
      return;
    }
    for (const std::string& line : SplitMailLines(data)) {
      if (fInAuthentication) {
        const bool continuation = fSettings.protocol == MailProtocol::Smtp
                                      ? line.starts_with("334")
                                      : (line == "+" || line.starts_with("+ "));
        fMaskNextCommand = continuation;
        fInAuthentication = continuation;
      }
      Write("S: ", line);
    }
  }

  // Writes what is left of unfinished data lines.
  void Flush() {
    if (!fClientData.empty())
      Write("C: ", fClientData);
    if (!fServerData.empty())
      Write("S: ", fServerData);
    fClientData.clear();
    fServerData.clear();
    std::fflush(fFile);
  }

 private:
  explicit Trace(const MailConnectionSettings& settings) : fSettings(settings) {}

  // Writes each complete line and keeps the rest for the next call: pending "abc\nde" writes "abc"
  // and keeps "de".
  void Collect(std::string& pending, const char* direction, std::string_view data) {
    pending.append(data);
    size_t start = 0;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
      Write(direction, Chomp(std::string_view(pending).substr(start, end - start)));
    pending.erase(0, start);
  }

  // A mask marked by FromServer replaces the whole line. After that the mask depends on the verb.
  // "A1 LOGIN user pw" becomes "A1 LOGIN ****". "APOP user digest" becomes "APOP user ****". "AUTH
  // PLAIN xyz" becomes "AUTH PLAIN ****" and starts the authentication state. Any other line only
  // has the password and token text replaced.
  std::string MaskCommand(const std::string& line) {
    if (fMaskNextCommand) {
      fMaskNextCommand = false;
      return kMask;
    }
    const std::vector<std::string_view> words = Words(line);
    const size_t verbAt = fSettings.protocol == MailProtocol::Imap ? 1 : 0;
    if (words.size() <= verbAt)
      return MaskPassword(line);
    const std::string verb = UpperAscii(words[verbAt]);
    auto keep = [&](size_t count) {
      std::string kept;
      for (size_t i = 0; i < count && i < words.size(); ++i)
        kept += (i ? " " : "") + std::string(words[i]);
      return words.size() > count ? kept + " " + kMask : kept;
    };
    if (verb == "PASS" || verb == "LOGIN")
      return keep(verbAt + 1);
    if (verb == "APOP")
      return keep(verbAt + 2);
    if (verb == "AUTH" || verb == "AUTHENTICATE") {
      fInAuthentication = true;
      return keep(verbAt + 2);
    }
    return MaskPassword(line);
  }

  // Each occurrence of a non-empty password or bearer token is replaced with the mask.
  std::string MaskPassword(const std::string& line) const {
    std::string masked = line;
    for (const std::string* secret : {&fSettings.password, &fSettings.bearerToken}) {
      if (!secret->empty())
        masked = ReplaceAll(masked, *secret, kMask);
    }
    return masked;
  }

  // One static lock is shared by every Trace, so a line's prefix, text and break are never
  // interleaved with another connection's writes.
  void Write(const char* direction, std::string_view line) {
    static std::mutex lock;
    const std::lock_guard<std::mutex> guard(lock);
    std::fputs(direction, fFile);
    std::fwrite(line.data(), 1, line.size(), fFile);
    std::fputc('\n', fFile);
  }

  // Refers to the settings inside the owning State, which also owns this trace.
  const MailConnectionSettings& fSettings;
  std::FILE* fFile = nullptr;
  std::string fClientData;
  std::string fServerData;
  bool fInAuthentication = false;
  bool fMaskNextCommand = false;
};

}  // namespace

// If the setting cannot be read, 0 is returned, which EffectiveMailTimeout turns into the default.
int MailTimeoutSetting() {
  try {
    return TQSIni().iTimeout.GetAsInteger();
  } catch (const std::exception& error) {
    applog::Error("Cannot read the setting Timeout", error);
    return 0;
  }
}

// A read failure gives "", which means there is no extra CA file.
std::string ExtraCAFileSetting() {
  try {
    return TrimControlAndBlank(TQSIni().sTLSCAFile.GetAsString());
  } catch (const std::exception& error) {
    applog::Error("Cannot read the setting TLSCAFile", error);
    return {};
  }
}

// Any value of 0 or below gives kDefaultMailTimeoutSeconds; 30 stays 30.
int EffectiveMailTimeout(int timeoutSetting) {
  return timeoutSetting > 0 ? timeoutSetting : kDefaultMailTimeoutSeconds;
}

// These are the setting's own words; the constructor passes them to RefusedSslMethodMessage and
// uses them in warnings.
std::string_view SslMethodWord(SslMethod method) {
  switch (method) {
    case SslMethod::Ssl2:
      return "SSL v2";
    case SslMethod::NegotiateHighest:
      return "SSL v2.3";
    case SslMethod::Ssl3:
      return "SSL v3";
    case SslMethod::Tls1_0:
      return "TLS v1";
    case SslMethod::Tls1_1:
      return "TLS v1.1";
    case SslMethod::Tls1_2:
      return "TLS v1.2";
  }
  return {};
}

// libcurl receives State's address as callback data. Keeping it behind a unique_ptr keeps that
// address fixed for the whole life of the connection.
struct MailConnection::State {
  MailConnectionSettings settings;
  CURL* curl = nullptr;
  std::string baseUrl;
  // libcurl writes its message here. It is cleared at every step, so Failure can tell whether the
  // current step wrote one.
  char error[CURL_ERROR_SIZE] = {};
  CURLcode code = CURLE_OK;
  std::string body;
  // stepReplies gathers every reply line of the step. commandReplies and commandReplyBytes are
  // cleared by Debug at each command sent, so they hold only the latest command's reply.
  std::vector<std::string> stepReplies;
  std::vector<std::string> commandReplies;
  std::string commandReplyBytes;
  std::string lastCommand;
  std::vector<std::string> commandsSent;
  std::string command;  // the custom request of the current step
  // Points into the mail passed to SendMail, which stays alive because the transfer finishes
  // before SendMail returns.
  std::string_view upload;
  size_t uploaded = 0;
  curl_slist* recipients = nullptr;
  // True for every method except NegotiateHighest; Failure uses it.
  bool pinned = false;
  bool startTlsSent = false;
  bool plainWarned = false;
  bool tokenRenewed = false;
  std::unique_ptr<Trace> trace;

  ~State() {
    if (curl)
      curl_easy_cleanup(curl);  // QUIT or LOGOUT on an open connection
    curl_slist_free_all(recipients);
  }

  template <class T>
  void Set(CURLoption option, T value, const char* what) {
    const CURLcode result = curl_easy_setopt(curl, option, value);
    if (result != CURLE_OK)
      throw MailError(std::string("The mail connection can not be set up (") + what +
                      "): " + curl_easy_strerror(result));
  }

  // lastCommand and commandsSent are left alone, so they cover the whole connection rather than
  // one step.
  void BeginStep() {
    body.clear();
    stepReplies.clear();
    commandReplies.clear();
    commandReplyBytes.clear();
    error[0] = '\0';
    code = CURLE_OK;
  }

  void EndStep() {
    if (trace)
      trace->Flush();
    WarnOfPlainFallback();
  }

  // A server that refused the token gets one new token, once per
  // connection; true when the step is to be tried again with it.
  bool RenewRefusedToken() {
    // tokenRenewed is set before the renewal is asked for, so a renewal that returns nothing is
    // not tried again either.
    if (code != CURLE_LOGIN_DENIED || settings.bearerToken.empty() || !settings.renewBearerToken ||
        tokenRenewed)
      return false;
    tokenRenewed = true;
    std::string token = settings.renewBearerToken();
    if (token.empty())
      return false;
    applog::Info(settings.logPrefix + "The server " + settings.host + ":" +
                 std::to_string(settings.port) +
                 " refused the OAuth 2.0 access token; the log-in is tried again with a new one.");
    settings.bearerToken = std::move(token);
    Set(CURLOPT_XOAUTH2_BEARER, settings.bearerToken.c_str(), "OAuth 2.0 token");
    return true;
  }

  // "Explicit TLS" goes on without encryption when the server offers no
  // STARTTLS; the operator should know that the log-in went in the clear.
  void WarnOfPlainFallback() {
    // Warns only once, only after a successful step, only in explicit mode, and only if Debug
    // never saw STARTTLS or STLS being sent.
    if (plainWarned || code != CURLE_OK || !settings.useSSL ||
        settings.tlsMode != TlsMode::Explicit || startTlsSent)
      return;
    plainWarned = true;
    applog::Warn(
        settings.logPrefix + "The server " + settings.host + ":" + std::to_string(settings.port) +
        " offers no STARTTLS: with \"Explicit TLS\" the connection went on without "
        "encryption" +
        (settings.user.empty() ? std::string(".") : ", and the password was sent in the clear."));
  }

  // Returning the full byte count tells libcurl that all of the data was accepted.
  static size_t CollectBody(char* data, size_t size, size_t count, void* self) {
    auto* state = static_cast<State*>(self);
    state->body.append(data, size * count);
    // The answer to a command of our own is in the server's lines already.
    if (state->trace && state->command.empty())
      state->trace->FromServer(std::string_view(data, size * count), false);
    return size * count;
  }

  // libcurl delivers one reply line per call; each line is kept chomped and also as raw bytes.
  static size_t CollectReply(char* data, size_t size, size_t count, void* self) {
    auto* state = static_cast<State*>(self);
    const std::string line(Chomp(std::string_view(data, size * count)));
    state->stepReplies.push_back(line);
    state->commandReplies.push_back(line);
    state->commandReplyBytes.append(data, size * count);
    return size * count;
  }

  // Copies as much of the remaining mail as fits. A 100-byte mail with a 64-byte buffer yields 64,
  // then 36, then 0, and the 0 ends the upload.
  static size_t Feed(char* buffer, size_t size, size_t count, void* self) {
    auto* state = static_cast<State*>(self);
    const size_t length = std::min(size * count, state->upload.size() - state->uploaded);
    std::memcpy(buffer, state->upload.data() + state->uploaded, length);
    if (state->trace)
      state->trace->FromClient(state->upload.substr(state->uploaded, length), false);
    state->uploaded += length;
    return length;
  }

  // Called about once a second while a transfer waits: a sign of life.
  static int Progress(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Returning 0 lets the transfer continue; a non-zero value would abort it.
    KeepAlive();
    return 0;
  }

  // HEADER_OUT is a command line being sent. It records the verb, notes STARTTLS or STLS, and
  // clears the per-command replies so they belong to this command.
  static int Debug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
    auto* state = static_cast<State*>(self);
    const std::string_view text(data, size);
    switch (type) {
      case CURLINFO_HEADER_OUT:
        state->lastCommand = CommandWord(state->settings.protocol, text);
        state->commandsSent.push_back(state->lastCommand);
        if (state->lastCommand == "STARTTLS" || state->lastCommand == "STLS")
          state->startTlsSent = true;
        state->commandReplies.clear();
        state->commandReplyBytes.clear();
        if (state->trace)
          state->trace->FromClient(text, true);
        break;
      case CURLINFO_HEADER_IN:
        if (state->trace)
          state->trace->FromServer(text, true);
        break;
      case CURLINFO_TEXT:
        if (state->trace)
          state->trace->Note(text);
        break;
      default:
        break;
    }
    return 0;
  }
};

MailConnection::MailConnection(const MailConnectionSettings& settings)
    : fState(std::make_unique<State>()) {
  State& s = *fState;
  s.settings = settings;
  // TLS is off when useSSL is false or the mode is NoTls.
  const bool tls = settings.useSSL && settings.tlsMode != TlsMode::NoTls;
  if (tls) {
    if (auto refused = RefusedSslMethodMessage(SslMethodWord(settings.sslMethod)))
      throw MailError(*refused);
  }
  // These characters would change the meaning of the URL built below, so such a name is refused.
  if (settings.host.empty() || settings.host.find_first_of("/?#@ \t\r\n") != std::string::npos)
    throw MailError("\"" + settings.host + "\" is not a server name");

  GlobalInitOnce();
  s.curl = curl_easy_init();
  if (!s.curl)
    throw MailError("libcurl could not make a mail connection");

  const bool implicitTls = tls && settings.tlsMode == TlsMode::Implicit;
  const char* scheme = SchemeOf(settings.protocol, implicitTls);
  const std::string host =
      settings.host.find(':') != std::string::npos ? "[" + settings.host + "]" : settings.host;
  s.baseUrl = std::string(scheme) + "://" + host + ":" + std::to_string(settings.port);

  s.Set(CURLOPT_ERRORBUFFER, s.error, "error buffer");
  s.Set(CURLOPT_NOSIGNAL, 1L, "no signals");
  s.Set(CURLOPT_PROTOCOLS_STR, scheme, "protocol");
  s.Set(CURLOPT_PROXY, "", "no proxy");  // mail never goes through a proxy
  s.Set(CURLOPT_WRITEFUNCTION, &State::CollectBody, "body");
  s.Set(CURLOPT_WRITEDATA, &s, "body");
  s.Set(CURLOPT_HEADERFUNCTION, &State::CollectReply, "replies");
  s.Set(CURLOPT_HEADERDATA, &s, "replies");
  s.Set(CURLOPT_DEBUGFUNCTION, &State::Debug, "protocol lines");
  s.Set(CURLOPT_DEBUGDATA, &s, "protocol lines");
  s.Set(CURLOPT_VERBOSE, 1L, "protocol lines");  // the debug function needs it
  s.Set(CURLOPT_XFERINFOFUNCTION, &State::Progress, "sign of life");
  // 0 turns on the progress callback that gives the sign of life.
  s.Set(CURLOPT_NOPROGRESS, 0L, "sign of life");
  if (!settings.user.empty()) {
    s.Set(CURLOPT_USERNAME, settings.user.c_str(), "user");
    // A bearer token takes precedence; the password is handed over only when there is no token.
    if (settings.bearerToken.empty())
      s.Set(CURLOPT_PASSWORD, settings.password.c_str(), "password");
    else
      s.Set(CURLOPT_XOAUTH2_BEARER, settings.bearerToken.c_str(), "OAuth 2.0 token");
  }

  if (!tls) {
    s.Set(CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE), "plain connection");
  } else {
    // Require gives ALL, which fails without STARTTLS. Explicit gives TRY, which can fall back to
    // plain text and is warned about later. Implicit gives NONE, since the scheme already starts
    // TLS.
    const long level = settings.tlsMode == TlsMode::Require    ? CURLUSESSL_ALL
                       : settings.tlsMode == TlsMode::Explicit ? CURLUSESSL_TRY
                                                               : CURLUSESSL_NONE;
    s.Set(CURLOPT_USE_SSL, level, "STARTTLS");
    s.Set(CURLOPT_SSLVERSION, CurlSslVersion(settings.sslMethod), "TLS version");
    s.pinned = settings.sslMethod != SslMethod::NegotiateHighest;
    if (settings.sslMethod == SslMethod::Tls1_0 || settings.sslMethod == SslMethod::Tls1_1) {
      s.Set(CURLOPT_SSL_CIPHER_LIST, kLegacyCiphers, "ciphers of old TLS versions");
      applog::Warn(settings.logPrefix + "The SSL method \"" +
                   std::string(SslMethodWord(settings.sslMethod)) + "\" pins " +
                   TlsVersionName(settings.sslMethod) +
                   ", which is obsolete and insecure; choose \"TLS v1.2\" or \"SSL v2.3\" "
                   "as soon as the server allows it.");
    }
    s.Set(CURLOPT_SSL_VERIFYPEER, 1L, "peer verification");
    s.Set(CURLOPT_SSL_VERIFYHOST, 2L, "host name verification");
    // Checking up front gives a clear message for an unreadable file instead of a TLS error later.
    if (!settings.extraCAFile.empty()) {
      if (!std::ifstream(settings.extraCAFile).is_open())
        throw MailError("The CA file \"" + settings.extraCAFile +
                        "\" of the setting TLSCAFile can not be read");
      char* systemFolder = nullptr;
      // If libcurl has a CA folder, the folder keeps the system CAs and CAINFO names the extra
      // file. Otherwise the SSL_CTX callback adds the file to the store built from the bundle.
      curl_easy_getinfo(s.curl, CURLINFO_CAPATH, &systemFolder);
      if (systemFolder && *systemFolder) {
        // The system's CAs from their hashed folder, looked up as needed, and
        // the extra file.
        const std::string folder = systemFolder;
        s.Set(CURLOPT_CAPATH, folder.c_str(), "system CA folder");
        s.Set(CURLOPT_CAINFO, settings.extraCAFile.c_str(), "extra CA file");
      } else {
        // 0 turns off libcurl's caching of the CA store.
        s.Set(CURLOPT_CA_CACHE_TIMEOUT, 0L, "CA store");
        s.Set(CURLOPT_SSL_CTX_FUNCTION, &AddExtraCAFile, "extra CA file");
        s.Set(CURLOPT_SSL_CTX_DATA, &s.settings.extraCAFile, "extra CA file");
      }
    }
  }

  {
    // The same number of seconds limits connecting and each server response. A transfer below 1
    // byte per second for that long is also aborted.
    const long seconds = EffectiveMailTimeout(settings.timeoutSeconds);
    s.Set(CURLOPT_CONNECTTIMEOUT, seconds, "connect time-out");
    s.Set(CURLOPT_SERVER_RESPONSE_TIMEOUT, seconds, "response time-out");
    s.Set(CURLOPT_LOW_SPEED_LIMIT, 1L, "read time-out");
    s.Set(CURLOPT_LOW_SPEED_TIME, seconds, "read time-out");
  }

  // Only a positive value changes libcurl's buffer size.
  if (settings.receiveBufferBytes > 0)
    s.Set(CURLOPT_BUFFERSIZE, settings.receiveBufferBytes, "receive buffer");

  s.trace = Trace::FromEnvironment(s.settings, s.baseUrl);
}

MailConnection::~MailConnection() = default;

// The path is appended to the base URL. An empty command means the scheme's default request.
// withBody false sets NOBODY. The retry reuses every option and changes only the token.
bool MailConnection::Perform(std::string_view path, std::string_view command, bool withBody) {
  State& s = *fState;
  s.BeginStep();
  s.command = std::string(command);
  s.Set(CURLOPT_URL, (s.baseUrl + std::string(path)).c_str(), "address");
  // nullptr brings back the default request that the URL implies.
  s.Set(CURLOPT_CUSTOMREQUEST, s.command.empty() ? nullptr : s.command.c_str(), "command");
  s.Set(CURLOPT_NOBODY, withBody ? 0L : 1L, "answer");
  s.code = curl_easy_perform(s.curl);
  s.EndStep();
  if (s.RenewRefusedToken()) {
    s.BeginStep();
    s.code = curl_easy_perform(s.curl);
    s.EndStep();
  }
  return s.code == CURLE_OK;
}

bool MailConnection::SendMail(std::string_view from, const std::vector<std::string>& recipients,
                              std::string_view mail) {
  State& s = *fState;
  s.BeginStep();
  curl_slist_free_all(s.recipients);
  s.recipients = nullptr;
  // The recipient list is rebuilt on each call, with every address wrapped in angle brackets.
  for (const std::string& recipient : recipients) {
    curl_slist* next = curl_slist_append(s.recipients, ("<" + recipient + ">").c_str());
    if (!next)
      throw MailError("Out of memory for the recipients");
    s.recipients = next;
  }
  s.upload = mail;
  s.uploaded = 0;
  // The name we greet the server with (EHLO) is the path.
  char name[256] = {};
  // The size passed leaves room for a terminator. A failing or empty host name, or one containing
  // URL characters, falls back to "localhost".
  if (gethostname(name, sizeof name - 1) != 0 || !*name ||
      std::string_view(name).find_first_of("/?#@ ") != std::string_view::npos)
    std::strcpy(name, "localhost");
  s.Set(CURLOPT_URL, (s.baseUrl + "/" + name).c_str(), "address");
  s.Set(CURLOPT_MAIL_FROM, ("<" + std::string(from) + ">").c_str(), "sender");
  s.Set(CURLOPT_MAIL_RCPT, s.recipients, "recipients");
  s.Set(CURLOPT_UPLOAD, 1L, "mail");
  s.Set(CURLOPT_READFUNCTION, &State::Feed, "mail");
  s.Set(CURLOPT_READDATA, &s, "mail");
  s.Set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(mail.size()), "mail size");
  s.code = curl_easy_perform(s.curl);
  s.EndStep();
  if (s.RenewRefusedToken()) {
    s.BeginStep();
    // The retry starts the upload again from the first byte.
    s.uploaded = 0;
    s.code = curl_easy_perform(s.curl);
    s.EndStep();
  }
  return s.code == CURLE_OK;
}

// These accessors describe the latest step and are overwritten by the next one.
const std::string& MailConnection::Body() const {
  return fState->body;
}
const std::vector<std::string>& MailConnection::StepReplies() const {
  return fState->stepReplies;
}
const std::vector<std::string>& MailConnection::CommandReplies() const {
  return fState->commandReplies;
}
const std::string& MailConnection::CommandReplyBytes() const {
  return fState->commandReplyBytes;
}
const std::string& MailConnection::LastCommand() const {
  return fState->lastCommand;
}

// This is the last numeric reply libcurl parsed; 0 if it cannot be read.
int MailConnection::ReplyCode() const {
  long code = 0;
  if (curl_easy_getinfo(fState->curl, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK)
    return 0;
  return static_cast<int>(code);
}

int MailConnection::ResultCode() const {
  return static_cast<int>(fState->code);
}

const std::vector<std::string>& MailConnection::CommandsSent() const {
  return fState->commandsSent;
}

// Uses libcurl's buffer if this step wrote it, and the generic text otherwise. A hint is then
// added per code. For server refusals it is the latest command's last reply line. For a time-out
// it names the limit: with a Timeout of 0, the default seconds.
std::string MailConnection::Failure() const {
  const State& s = *fState;
  std::string text = s.error[0] ? std::string(s.error) : curl_easy_strerror(s.code);
  switch (s.code) {
    case CURLE_LOGIN_DENIED:
    case CURLE_QUOTE_ERROR:
    case CURLE_REMOTE_FILE_NOT_FOUND:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_WEIRD_SERVER_REPLY:
      if (!s.commandReplies.empty() && !s.commandReplies.back().empty())
        text += " (server: " + s.commandReplies.back() + ")";
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
      text +=
          ". The server's certificate is not trusted: its CA is neither in the system's "
          "store nor in the file of the setting TLSCAFile";
      if (!s.settings.extraCAFile.empty())
        text += " (\"" + s.settings.extraCAFile + "\")";
      break;
    case CURLE_OPERATION_TIMEDOUT:
      if (s.settings.timeoutSeconds > 0)
        text += " (no answer within the " + std::to_string(s.settings.timeoutSeconds) +
                " s of the setting \"Timeout\")";
      else
        text += " (no answer within " + std::to_string(kDefaultMailTimeoutSeconds) +
                " s, the limit while the setting \"Timeout\" is 0)";
      break;
    case CURLE_SSL_CONNECT_ERROR:
      // This message in implicit mode suggests the port expects plain text or STARTTLS.
      if (text.find("wrong version number") != std::string::npos &&
          s.settings.tlsMode == TlsMode::Implicit)
        text +=
            " (the server does not speak TLS on this port; a port for plain text or "
            "STARTTLS needs the mode \"Require TLS\" or \"Explicit TLS\")";
      else if (s.pinned)
        text += " (the SSL method \"" + std::string(SslMethodWord(s.settings.sslMethod)) +
                "\" allows " + TlsVersionName(s.settings.sslMethod) + " only)";
      break;
    default:
      break;
  }
  return text;
}

}  // namespace brevora
