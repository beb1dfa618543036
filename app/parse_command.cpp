#include "app/parse_command.h"

#include <gmime/gmime.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "foundation/text_utils.h"
#include "workflow/activation_params.h"
#include "workflow/request_log.h"

namespace brevora {

namespace {

constexpr const char* kUsage =
    "Usage: brevora parse [--raw] [--verbose] FILE\n"
    "  Reads a mail (FILE, or - for standard input) and prints the activation request\n"
    "  in it, one field per line, or why it is not an activation request.\n"
    "  A mail with a header is read like the relay reads it: its first text/plain part\n"
    "  (else its first text part), with transfer encoding and character set undone.\n"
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

std::string TextOf(GMimeObject* part) {
  char* content = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
  std::string text = content ? content : "";
  g_free(content);
  return text;
}

// The first text part of the given subtype (any subtype when empty).
bool FindText(GMimeObject* part, const char* subtype, std::string& text) {
  if (!part)
    return false;
  if (GMIME_IS_MULTIPART(part)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(part);
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) {
      if (FindText(g_mime_multipart_get_part(multipart, i), subtype, text))
        return true;
    }
    return false;
  }
  if (!GMIME_IS_TEXT_PART(part))
    return false;
  GMimeContentType* type = g_mime_object_get_content_type(part);
  if (*subtype && !(type && g_mime_content_type_is_type(type, "text", subtype)))
    return false;
  text = TextOf(part);
  return true;
}

// The text the relay would read from a mail; the input itself when it holds
// no text part.
std::string MailText(const std::string& mail) {
  std::string_view source = mail;
  if (source.rfind("From ", 0) == 0) {  // an mbox separator line
    const size_t end = source.find('\n');
    source.remove_prefix(end == std::string_view::npos ? source.size() : end + 1);
  }
  g_mime_init();
  std::string text;
  bool found = false;
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(source.data(), source.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  g_object_unref(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  if (message) {
    GMimeObject* body = g_mime_message_get_mime_part(message);
    found = FindText(body, "plain", text) || FindText(body, "", text);
    g_object_unref(message);
  }
  g_mime_shutdown();
  return found ? text : mail;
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
      return 2;
    } else {
      file = std::string(arg);
      haveFile = true;
    }
  }
  if (!haveFile) {
    err << kUsage;
    return 2;
  }

  std::string content;
  if (file == "-") {
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    std::ifstream stream(file, std::ios::binary);
    if (!stream.is_open()) {
      err << "brevora parse: can not read \"" << file << "\": " << std::strerror(errno) << "\n";
      return 2;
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
    return 1;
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

}  // namespace brevora
