/*
 * Reads one mail from a file or standard input, or every .eml file in a folder, and runs the
 * activation-request reader on it. ParseMail decides whether the input is a whole mail, in which
 * case MailText extracts the text the relay would read, or text to take as it stands. It also
 * collects the request log lines emitted during the parse. RunParseCommand prints every field for
 * a single input, while ParseFolder prints one Summary line per file.
 */
#include "app/parse_command.h"

#include <sysexits.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "foundation/text_utils.h"
#include "request/activation_params.h"
#include "request/request_log.h"
#include "workflow/request_mail.h"

namespace brevora {

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "Usage: brevora parse [--raw] [--verbose] FILE|FOLDER|-\n"
    "  Reads a mail (FILE, or - for standard input) and prints the activation request\n"
    "  in it, one field per line, or why it is not an activation request. For a FOLDER,\n"
    "  each .eml file in it gets one line: its request's key fields, or why it has none.\n"
    "  A mail with a header is read like the relay reads it: its first text/plain part\n"
    "  (else its body), with transfer encoding and character set undone.\n"
    "  --raw      take the input as the mail's text as it stands\n"
    "  --verbose  also print the log lines of a request that was read\n";

// A header line "Name: value" (or an mbox "From " line) at the very start.
bool LooksLikeMail(std::string_view text) {
  // rfind with position 0 tests for a prefix only.
  if (text.rfind("From ", 0) == 0)
    return true;
  // "Subject: hi" counts as a mail. "hello world: hi" does not, since the space fails the check
  // below, and neither does text that starts with a colon.
  const size_t colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos)
    return false;
  for (char c : text.substr(0, colon)) {
    // Rejects a space, control bytes and anything outside printable ASCII in the header name.
    if (c <= 32 || c >= 127)
      return false;
  }
  return true;
}

// The text the relay would read from a mail.
std::string MailText(const std::string& mail) {
  std::string_view source = mail;
  if (source.rfind("From ", 0) == 0) {  // an mbox separator line
    const size_t end = source.find('\n');
    // Drops the separator line up to and including its first newline. Without a newline, nothing
    // is left to parse.
    source.remove_prefix(end == std::string_view::npos ? source.size() : end + 1);
  }
  TRequestMail reader;
  reader.msg.Parse(source);
  return reader.GetMessageText();
}

std::string Visible(const std::string& value) {
  // Escapes CR and LF so that a value stays on one output line: a value holding "a", CR, LF, "b"
  // is shown as a\r\nb.
  std::string shown = ReplaceAll(value, "\r", "\\r");
  return ReplaceAll(shown, "\n", "\\n");
}

struct Parsed {
  bool found = false;
  TActivationParams request;
  std::vector<std::string> lines;  // what the reading logged, "Level: text"
};

Parsed ParseMail(const std::string& content, bool raw) {
  Parsed parsed;
  // While it exists, each log line is stored as the level name, ": ", then the text. Summary and
  // RunParseCommand show these lines.
  const ScopedRequestLogListener listener(
      [&parsed](RequestLogLevel level, const std::string& text) {
        parsed.lines.push_back(std::string(RequestLogLevelName(level)) + ": " + text);
      });
  parsed.found =
      parsed.request.ParseMailMessage(raw || !LooksLikeMail(content) ? content : MailText(content));
  return parsed;
}

bool IsFolder(const std::string& path) {
  std::error_code error;
  // With the error_code overload, a missing or unreadable path counts as not a folder, so it falls
  // through to the file read, which reports why.
  return fs::is_directory(path, error);
}

// The whole file; false with the reason when it cannot be read (missing, no
// permission, a read error part way).
bool ReadWholeFile(const std::string& file, std::string& content, std::string& reason) {
  // Read in binary so that CR bytes survive, and Visible can show them.
  std::ifstream stream(file, std::ios::binary);
  if (!stream.is_open()) {
    reason = std::strerror(errno);
    return false;
  }
  try {
    content.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  } catch (const std::exception& error) {
    reason = error.what();
    return false;
  }
  // bad() after the copy tells a read error apart from the normal end of the file.
  if (stream.bad()) {
    reason = "read error";
    return false;
  }
  return true;
}

// One line about a parsed mail: the request's key fields, or why it is none.
std::string Summary(const Parsed& parsed) {
  if (!parsed.found) {
    // The reason shown is the last captured log line, when there is one.
    return "not an activation request" +
           (parsed.lines.empty() ? std::string() : ": " + parsed.lines.back());
  }
  const TActivationParams& request = parsed.request;
  return "request sEntryKey=" + Visible(request.sEntryKey) +
         " sProject=" + Visible(request.sProject) + " sModuleID=" + Visible(request.sModuleID) +
         " sEMail=" + Visible(request.sEMail);
}

// Every .eml file of the folder, one line each, in name order. 66 when one
// could not be read, 65 when one holds no request, else 0.
int ParseFolder(const std::string& folder, bool raw, std::ostream& out, std::ostream& err) {
  std::vector<fs::path> files;
  std::error_code error;
  // If the folder cannot be opened, the loop runs zero times and error is set. The extension is
  // compared ignoring ASCII case, so "A.EML" counts.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
    if (SameTextAscii(entry.path().extension().string(), ".eml"))
      files.push_back(entry.path());
  }
  if (error) {
    err << "brevora parse: can not read the folder \"" << folder << "\": " << error.message()
        << "\n";
    return EX_NOINPUT;
  }
  if (files.empty()) {
    err << "brevora parse: the folder \"" << folder << "\" holds no .eml file\n";
    return EX_NOINPUT;
  }
  // Sorted so that the output follows name order no matter how the directory lists its entries.
  std::sort(files.begin(), files.end());
  int exitCode = EX_OK;
  for (const fs::path& file : files) {
    std::string content, reason;
    out << file.filename().string() << ": ";
    if (!ReadWholeFile(file.string(), content, reason)) {
      out << "can not read: " << reason << "\n";
      exitCode = EX_NOINPUT;
      continue;
    }
    const Parsed parsed = ParseMail(content, raw);
    out << Summary(parsed) << "\n";
    // 65 is set only while the code is still 0. So an unreadable file (66) wins over mails without
    // a request, in whichever order they come.
    if (!parsed.found && exitCode == EX_OK)
      exitCode = EX_DATAERR;
  }
  return exitCode;
}

}  // namespace

int RunParseCommand(const std::vector<std::string_view>& args, std::istream& in, std::ostream& out,
                    std::ostream& err) {
  bool raw = false;
  bool verbose = false;
  std::string file;
  bool haveFile = false;
  for (std::string_view arg : args) {
    if (arg == "--help" || arg == "-h") {
      out << kUsage;
      return 0;
    }
    if (arg == "--raw") {
      raw = true;
    } else if (arg == "--verbose" || arg == "-v") {
      verbose = true;
    } else if ((arg.size() > 1 && arg[0] == '-') || haveFile) {
      err << "brevora parse: unexpected argument \"" << arg << "\"\n" << kUsage;
      return EX_USAGE;
    } else {
      file = std::string(arg);
      haveFile = true;
    }
  }
  if (!haveFile) {
    err << kUsage;
    return EX_USAGE;
  }
  // "-" is never tested as a folder.
  if (file != "-" && IsFolder(file))
    return ParseFolder(file, raw, out, err);

  std::string content;
  if (file == "-") {
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else if (std::string reason; !ReadWholeFile(file, content, reason)) {
    err << "brevora parse: can not read \"" << file << "\": " << reason << "\n";
    return EX_NOINPUT;
  }

  const Parsed parsed = ParseMail(content, raw);
  if (!parsed.found) {
    out << "Not an activation request:\n";
    for (const std::string& line : parsed.lines)
      out << "  " << line << "\n";
    return EX_DATAERR;
  }
  // The values are matched with the field names by position.
  const TextList values = parsed.request.BlockFields();
  const auto& names = TActivationParams::FieldNames();
  for (size_t i = 0; i < values.size(); ++i)
    out << PadText(names[i], ' ', 15, false) << " = " << Visible(values[i]) << "\n";
  if (verbose) {
    // The log lines go to err, so out holds only the fields.
    for (const std::string& line : parsed.lines)
      err << line << "\n";
  }
  return 0;
}

std::string_view ParseCommandUsage() {
  return kUsage;
}

}  // namespace brevora
