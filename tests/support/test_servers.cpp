/*
 * Finds the running mail test servers through the ports.json file in their run folder, and manages
 * per-test mailboxes and the SMTP server's mail store. TestServers reads ports.json once, as a
 * flat JSON map, and checks that every listed process is still the one that was started. Its
 * accessors return entries of that map, and StoredMails reads the SMTP store's .json envelope
 * files with their .eml companions. TestMailbox creates a Maildir under the mail root, owned by
 * the mail user when running as root, and writes files into tmp before renaming them into new or
 * cur.
 */
#include "support/test_servers.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/read_file.h"

#ifndef BREVORA_TEST_SERVERS_DIR
// With neither this definition nor the environment variable set, the run folder is empty and
// TestServers::Get throws a message saying how to set it.
#define BREVORA_TEST_SERVERS_DIR ""
#endif

namespace brevora::test_support {

namespace fs = std::filesystem;

// ------------------------------------------------------------------ flat JSON

namespace {

// A JSON value of a flat object as text: a string's characters, or a
// scalar as written.
std::string ScalarText(const nlohmann::json& value) {
  // Non-strings keep their JSON spelling: 42 becomes "42", true becomes "true" and null becomes
  // "null".
  return value.is_string() ? value.get<std::string>() : value.dump();
}

std::string ReadFile(const fs::path& path) {
  // Checks that the file opens first, so a missing file throws with its path in the message.
  if (!std::ifstream(path, std::ios::binary))
    throw std::runtime_error("cannot read " + path.string());
  return ReadWholeFile(path);
}

// The start time of a live process (field 22 of /proc/PID/stat), empty when it is gone or a
// zombie.
std::string ProcessStartTime(const std::string& pid) {
  // A missing process yields an empty stat string, with no ')' in it, so the function returns
  // empty.
  std::ifstream in("/proc/" + pid + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name sits in parentheses and may itself hold spaces or ')', so splitting begins
  // after the last ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos)
    return {};
  std::istringstream fields(stat.substr(close + 1));
  std::vector<std::string> values;
  std::string field;
  while (fields >> field)
    values.push_back(field);
  // values[0] is field 3 (the state), so values[19] is field 22. A zombie ("Z") or dead ("X")
  // process counts as gone.
  if (values.size() < 20 || values[0] == "Z" || values[0] == "X")
    return {};
  return values[19];
}

std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

fs::path RunFolderOfThisBuild() {
  // A non-empty environment setting overrides the folder compiled into the build.
  if (const char* folder = std::getenv("BREVORA_TEST_SERVERS"); folder && *folder)
    return folder;
  return BREVORA_TEST_SERVERS_DIR;
}

}  // namespace

std::map<std::string, JsonField> ParseFlatJson(std::string_view text) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    throw std::runtime_error(std::string("flat JSON: ") + error.what());
  }
  if (!document.is_object())
    throw std::runtime_error("flat JSON: an object expected");
  std::map<std::string, JsonField> fields;
  for (const auto& [key, value] : document.items()) {
    // The entry is created before its value is checked; a throw then abandons the whole map.
    JsonField& field = fields[key];
    if (value.is_object())
      throw std::runtime_error("flat JSON: nested object at \"" + key + "\"");
    if (value.is_array()) {
      // A list's items are scalars converted as in ScalarText; text and isString are left at their
      // defaults.
      field.isList = true;
      for (const nlohmann::json& item : value) {
        if (item.is_structured())
          throw std::runtime_error("flat JSON: nested value at \"" + key + "\"");
        field.items.push_back(ScalarText(item));
      }
      continue;
    }
    field.isString = value.is_string();
    field.text = ScalarText(value);
  }
  return fields;
}

std::string UniqueName(const std::string& prefix) {
  static std::atomic<int> counter{0};
  // The counter is incremented before use, so numbering starts at 1: prefix "Box" in process 1234
  // gives "box-1234-1", then "box-1234-2".
  return Lowered(prefix + "-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
}

// ------------------------------------------------------------------ servers

TestServers TestServers::Get() {
  const fs::path folder = RunFolderOfThisBuild();
  if (folder.empty())
    throw std::runtime_error(
        "the test servers' run folder is unknown: set BREVORA_TEST_SERVERS (CTest does)");
  return TestServers(folder);
}

// Reads ports.json once, in the constructor; later accessors only look up fValues and never reread
// the file.
TestServers::TestServers(const fs::path& runFolder) : fRunFolder(runFolder) {
  const fs::path portsFile = runFolder / "ports.json";
  const std::string howToStart =
      "; the CTest fixture mail_servers starts them (ctest -L mail), or by hand: "
      "bash tests/servers/servers.sh start " +
      runFolder.string();
  std::error_code error;
  if (!fs::exists(portsFile, error))
    throw std::runtime_error("the test servers are not running (no " + portsFile.string() + ")" +
                             howToStart);
  fValues = ParseFlatJson(ReadFile(portsFile));
  const auto processes = fValues.find("processes");
  if (processes == fValues.end() || processes->second.items.empty())
    throw std::runtime_error(portsFile.string() + " lists no server processes" + howToStart);
  // Each entry reads "name pid start". Comparing the recorded start time with the live one catches
  // both a process that has exited and a pid reused by a different process.
  for (const std::string& entry : processes->second.items) {
    std::istringstream fields(entry);
    std::string name, pid, start;
    fields >> name >> pid >> start;
    if (ProcessStartTime(pid) != start)
      throw std::runtime_error("the test server \"" + name + "\" (process " + pid +
                               ") is no longer running; see its log in " + logs().string() +
                               howToStart);
  }
}

std::string TestServers::value(const std::string& key) const {
  const auto found = fValues.find(key);
  // List entries also count as missing, since only a scalar has text.
  if (found == fValues.end() || found->second.isList)
    throw std::runtime_error("no \"" + key + "\" in " + (fRunFolder / "ports.json").string());
  return found->second.text;
}

int TestServers::port(const std::string& listener) const {
  // std::stoi throws std::invalid_argument when the entry is not a number.
  return std::stoi(value(listener));
}

std::string TestServers::url(const std::string& scheme, const std::string& listener,
                             const std::string& path) const {
  return scheme + "://" + host() + ":" + std::to_string(port(listener)) + path;
}

std::vector<StoredMail> TestServers::StoredMails() const {
  std::vector<fs::path> envelopes;
  // Only .json files are envelopes; each one's raw mail is the .eml file with the same stem.
  for (const auto& entry : fs::directory_iterator(smtpStore()))
    if (entry.path().extension() == ".json")
      envelopes.push_back(entry.path());
  // Sorting by path gives arrival order, because the ids are zero-padded numbers of equal width.
  std::sort(envelopes.begin(), envelopes.end());
  std::vector<StoredMail> mails;
  for (const fs::path& envelopeFile : envelopes) {
    const auto fields = ParseFlatJson(ReadFile(envelopeFile));
    auto text = [&fields](const char* key) {
      const auto found = fields.find(key);
      // A missing or non-string value (null, say) reads as empty text.
      return found == fields.end() || !found->second.isString ? std::string() : found->second.text;
    };
    auto flag = [&fields](const char* key) {
      const auto found = fields.find(key);
      // True when the value's text is "true", as the JSON literal true writes it.
      return found != fields.end() && found->second.text == "true";
    };
    StoredMail mail;
    mail.id = envelopeFile.stem().string();
    mail.listener = text("listener");
    mail.mailFrom = text("mail_from");
    // A scalar rcpt_tos, rather than a list, leaves rcptTos empty.
    if (const auto found = fields.find("rcpt_tos"); found != fields.end())
      mail.rcptTos = found->second.items;
    mail.helo = text("helo");
    mail.authenticated = flag("authenticated");
    mail.authLogin = text("auth_login");
    mail.authMechanism = text("auth_mechanism");
    mail.tls = flag("tls");
    mail.tlsVersion = text("tls_version");
    fs::path rawFile = envelopeFile;
    rawFile.replace_extension(".eml");
    // ReadFile throws if the .eml companion is missing, so one incomplete pair fails the whole
    // listing.
    mail.raw = ReadFile(rawFile);
    mails.push_back(std::move(mail));
  }
  return mails;
}

std::vector<StoredMail> TestServers::StoredMailsTo(const std::string& recipient) const {
  std::vector<StoredMail> result;
  // Recipients are compared as exact, case-sensitive strings.
  for (StoredMail& mail : StoredMails())
    if (std::find(mail.rcptTos.begin(), mail.rcptTos.end(), recipient) != mail.rcptTos.end())
      result.push_back(std::move(mail));
  return result;
}

StoredMail TestServers::WaitForStoredMail(const std::function<bool(const StoredMail&)>& match,
                                          std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The store is rescanned in full on each pass, and matches are tested before the deadline
    // check, so a mail already present is returned even with a zero timeout.
    std::vector<StoredMail> mails = StoredMails();
    for (StoredMail& mail : mails)
      if (match(mail))
        return std::move(mail);
    if (std::chrono::steady_clock::now() >= deadline) {
      // The error lists the store as of the last scan.
      std::string listing;
      for (const StoredMail& mail : mails) {
        listing += "\n  " + mail.id + " via " + mail.listener + " from <" + mail.mailFrom + "> to";
        for (const std::string& to : mail.rcptTos)
          listing += " <" + to + ">";
      }
      throw std::runtime_error("no matching mail reached the SMTP server's store " +
                               smtpStore().string() + " within " + std::to_string(timeout.count()) +
                               " ms; it holds " + std::to_string(mails.size()) +
                               " mail(s):" + listing);
    }
    // Polls every 20 ms until the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

StoredMail TestServers::WaitForStoredMailTo(const std::string& recipient,
                                            std::chrono::milliseconds timeout) const {
  return WaitForStoredMail(
      [&recipient](const StoredMail& mail) {
        return std::find(mail.rcptTos.begin(), mail.rcptTos.end(), recipient) != mail.rcptTos.end();
      },
      timeout);
}

// ------------------------------------------------------------------ mailboxes

TestMailbox::TestMailbox(const TestServers& servers) : TestMailbox(servers, UniqueName("box")) {}

// Member initialisation runs before the body, so MakeFolders and Clear see the final paths. The
// mail uid and gid must be numeric entries of ports.json.
TestMailbox::TestMailbox(const TestServers& servers, const std::string& user)
    : fUser(Lowered(user)),
      fPassword(servers.password()),
      fMaildir(servers.mailRoot() / user / "Maildir"),
      fMailUid(std::stoi(servers.value("mail_uid"))),
      fMailGid(std::stoi(servers.value("mail_gid"))) {
  MakeFolders();
  Clear();
}

void TestMailbox::Own(const fs::path& path) const {
  // Files are handed over only when running as root. A non-root test keeps its own ownership, and
  // chown is never tried.
  if (geteuid() == 0 &&
      chown(path.c_str(), static_cast<uid_t>(fMailUid), static_cast<gid_t>(fMailGid)) != 0)
    throw std::runtime_error("cannot hand " + path.string() + " to the mail user");
}

void TestMailbox::MakeFolders() const {
  for (const fs::path& folder :
       {fMaildir.parent_path(), fMaildir, fMaildir / "new", fMaildir / "cur", fMaildir / "tmp"}) {
    fs::create_directories(folder);
    Own(folder);
  }
}

void TestMailbox::Clear() {
  // Empties new, cur and tmp so that the counts start at zero; the folders themselves remain.
  for (const char* sub : {"new", "cur", "tmp"})
    for (const auto& entry : fs::directory_iterator(fMaildir / sub))
      fs::remove(entry.path());
}

fs::path TestMailbox::PutMail(const std::string& raw, bool seen) {
  // Dovecot numbers new mails by the time in their file names, so a sequence number stands
  // in for the microseconds: mails keep the order in which they were put.
  static std::atomic<unsigned> sequence{0};
  const unsigned n = ++sequence;
  char micro[8];
  // n % 1000000 keeps the field at six digits: n = 7 gives "000007", and char[8] holds six digits
  // plus the terminator.
  std::snprintf(micro, sizeof micro, "%06u", n % 1000000);
  const std::string name = std::to_string(std::time(nullptr)) + ".M" + micro + "P" +
                           std::to_string(getpid()) + "Q" + std::to_string(n) + ".brevora-test";
  // The mail is written into tmp and then renamed into new or cur, so the server never sees a
  // partly written file.
  const fs::path temporary = fMaildir / "tmp" / name;
  {
    std::ofstream out(temporary, std::ios::binary);
    out << raw;
    // Flushing inside the scope reports a write failure here instead of losing it when the stream
    // closes.
    if (!out.flush())
      throw std::runtime_error("cannot write " + temporary.string());
  }
  Own(temporary);
  // A seen mail goes to cur with the info suffix ":2,S"; an unseen one goes to new with no suffix.
  const fs::path target = seen ? fMaildir / "cur" / (name + ":2,S") : fMaildir / "new" / name;
  fs::rename(temporary, target);
  return target;
}

std::string TestMailbox::SampleMail(int n) const {
  const std::string number = std::to_string(n);
  // Lines end in CRLF, and the line that starts with a dot tests dot-stuffing in transfer.
  return "From: Sender " + number + " <sender" + number + "@example.test>\r\n" + "To: " + fUser +
         "@localhost\r\n" + "Subject: test mail " + number + "\r\n" + "Message-ID: <" + number +
         "." + fUser + "@brevora.test>\r\n" + "Date: Thu, 01 Jan 2026 00:00:00 +0000\r\n" +
         "MIME-Version: 1.0\r\n" + "Content-Type: text/plain; charset=us-ascii\r\n" + "\r\n" +
         "line one of mail " + number + "\r\n" + ".line that starts with a dot\r\n" +
         "last line\r\n";
}

void TestMailbox::PutMails(int count, int unseen) {
  // fNumber carries on across calls, so numbering continues. With count 5 and unseen 2, mails 1 to
  // 3 are seen and 4 to 5 unseen; unseen at or above count leaves all of them unseen.
  for (int i = 1; i <= count; ++i)
    PutMail(SampleMail(++fNumber), i <= count - unseen);
}

int TestMailbox::Count() const {
  int count = 0;
  // Files in tmp are not counted, since they are not yet delivered.
  for (const char* sub : {"new", "cur"})
    for (const auto& entry : fs::directory_iterator(fMaildir / sub))
      count += entry.is_regular_file() ? 1 : 0;
  return count;
}

// Every file in new counts as unseen; a file in cur counts unless the flags after ":2," contain S,
// so "x:2,RS" is seen while "x:2,R" and a name with no ":2," are unseen.
int TestMailbox::CountUnseen() const {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(fMaildir / "new"))
    count += entry.is_regular_file() ? 1 : 0;
  for (const auto& entry : fs::directory_iterator(fMaildir / "cur")) {
    const std::string name = entry.path().filename().string();
    const size_t info = name.rfind(":2,");
    const std::string flags = info == std::string::npos ? "" : name.substr(info + 3);
    count += entry.is_regular_file() && flags.find('S') == std::string::npos ? 1 : 0;
  }
  return count;
}

}  // namespace brevora::test_support
