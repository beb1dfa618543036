#include "app/parse_command.h"

#include <sysexits.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "foundation/text_utils.h"
#include "workflow/activation_params.h"
#include "workflow/request_log.h"
#include "workflow/request_mail.h"

namespace brevora {

namespace {

constexpr const char* kUsage =
    "Usage: brevora parse [--raw] [--verbose] FILE\n"
    "  Reads a mail (FILE, or - for standard input) and prints the activation request\n"
    "  in it, one field per line, or why it is not an activation request.\n"
    "  A mail with a header is read like the relay reads it: its first text/plain part\n"
    "  (else its body), with transfer encoding and character set undone.\n"
    "  --raw      take the input as the mail's text as it stands\n"
    "  --verbose  also print the log lines of a request that was read\n";

// A header line "Name: value" (or an mbox "From " line) at the very start.
bool LooksLikeMail(std::string_view text) {
  if (text.rfind("From ", 0) == 0)
    return true;
  const size_t colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos)
    return false;
  for (char c : text.substr(0, colon)) {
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
    source.remove_prefix(end == std::string_view::npos ? source.size() : end + 1);
  }
  TRequestMail reader;
  reader.msg.Parse(source);
  return reader.GetMessageText();
}

std::string Visible(const std::string& value) {
  std::string shown = ReplaceAll(value, "\r", "\\r");
  return ReplaceAll(shown, "\n", "\\n");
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

  std::string content;
  if (file == "-") {
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    std::ifstream stream(file, std::ios::binary);
    if (!stream.is_open()) {
      err << "brevora parse: can not read \"" << file << "\": " << std::strerror(errno) << "\n";
      return EX_NOINPUT;
    }
    content.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  }

  std::vector<std::string> lines;
  TActivationParams request;
  bool found = false;
  {
    const ScopedRequestLogListener listener(
        [&lines](RequestLogLevel level, const std::string& text) {
          lines.push_back(std::string(RequestLogLevelName(level)) + ": " + text);
        });
    found = request.ParseMailMessage(raw || !LooksLikeMail(content) ? content : MailText(content));
  }

  if (!found) {
    out << "Not an activation request:\n";
    for (const std::string& line : lines)
      out << "  " << line << "\n";
    return EX_DATAERR;
  }
  const TextList values = request.BlockFields();
  const auto& names = TActivationParams::FieldNames();
  for (size_t i = 0; i < values.size(); ++i)
    out << PadText(names[i], ' ', 15, false) << " = " << Visible(values[i]) << "\n";
  if (verbose) {
    for (const std::string& line : lines)
      err << line << "\n";
  }
  return 0;
}

std::string_view ParseCommandUsage() {
  return kUsage;
}

}  // namespace brevora
