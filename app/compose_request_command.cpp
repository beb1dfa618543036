/*
 * Builds a test activation request mail from command-line options and prints it in wire form.
 * RunComposeRequestCommand reads the options through ReadOptions into Options. It turns them into
 * a TActivationParams with test customer data and has ComposeTestRequestMail write the request
 * block, while a scoped log listener collects that call's messages. On success MessageText wraps
 * the composed mail in a MIME message; on failure the collected log lines go to err instead.
 */
#include "app/compose_request_command.h"

#include <sysexits.h>

#include <gmime/gmime.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "config/language_codes.h"
#include "foundation/date_time.h"
#include "foundation/qs_ini.h"
#include "foundation/text_utils.h"
#include "request/activation_params.h"
#include "request/request_log.h"
#include "workflow/mime_message.h"
#include "workflow/request_block_writer.h"

namespace brevora {

namespace {

constexpr const char* kUsage =
    "Usage: brevora compose-request [options]\n"
    "  Writes a test activation request mail, as \"Send a test E-Mail\" composes it,\n"
    "  to standard output. The customer data come from the test settings.\n"
    "  --serial TEXT       the serial number (default: a random Testserial_ serial)\n"
    "  --project TEXT      the project name\n"
    "  --module TEXT       the module ID\n"
    "  --email ADDRESS     the requester's address, the sender of the mail\n"
    "  --to ADDRESS        the recipient (the mailbox the rule reads)\n"
    "  --language LANG     a language number or token (default 20000, English)\n"
    "  --level LEVEL       customer information: basic, medium or full (default full)\n"
    "  --random-codes      random installation codes (default: each code its number\n"
    "                      four times)\n"
    "  --old               the old block form instead of version 4\n";

// The defaults match the usage text. serial stays unset unless --serial is given, so only a
// missing --serial leads to a random serial; "--serial=" sets an empty one.
struct Options {
  std::optional<std::string> serial;
  std::string project;
  std::string module;
  std::string email;
  std::string to;
  int language = 20000;
  CustomerInfoLevel level = CustomerInfoLevel::Full;
  bool randomCodes = false;
  bool oldForm = false;
};

// Reads the options; false with a message on err for anything unknown.
bool ReadOptions(const std::vector<std::string_view>& args, Options& options, std::ostream& err) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    std::optional<std::string> value;
    // Only words starting with "--" are split, at the first '=': "--level=Medium" becomes the name
    // "--level" with the value "Medium", and any later '=' stays part of the value.
    if (const size_t equals = name.find('='); name.rfind("--", 0) == 0 && equals != name.npos) {
      value = std::string(name.substr(equals + 1));
      name = name.substr(0, equals);
    }
    // A flag takes no value: "--old=yes" sets the target but returns false, which ends in a usage
    // error.
    const auto flag = [&](bool& target) {
      target = true;
      return !value;
    };
    // Without an inline value the next word is taken and i is advanced past it; a name that is the
    // last word fails.
    const auto text = [&](std::string& target) {
      if (!value) {
        if (i + 1 >= args.size())
          return false;
        value = std::string(args[++i]);
      }
      target = *value;
      return true;
    };
    // good stays false for any name not matched below, and the whole word is then reported as
    // unexpected.
    bool good = false;
    std::string word;
    if (name == "--random-codes") {
      good = flag(options.randomCodes);
    } else if (name == "--old") {
      good = flag(options.oldForm);
    } else if (name == "--project") {
      good = text(options.project);
    } else if (name == "--module") {
      good = text(options.module);
    } else if (name == "--email") {
      good = text(options.email);
    } else if (name == "--to") {
      good = text(options.to);
    } else if (name == "--serial") {
      good = text(word);
      options.serial = word;
    } else if (name == "--language") {
      good = text(word);
      // GetLanguage is asked even when text failed. A negative result is only reported as an
      // unknown language when a value was actually read; otherwise the missing-value error below
      // applies.
      options.language = TLanguageCodes::GetLanguage(word);
      if (good && options.language < 0) {
        err << "brevora compose-request: \"" << word << "\" names no language\n";
        return false;
      }
    } else if (name == "--level") {
      good = text(word);
      // Matching ignores ASCII case, so "FULL" selects Full. A missing value leaves word empty,
      // matches nothing and falls through to the unexpected-argument error.
      const std::string level = LowerAscii(word);
      if (level == "basic")
        options.level = CustomerInfoLevel::Basic;
      else if (level == "medium")
        options.level = CustomerInfoLevel::Medium;
      else if (level == "full")
        options.level = CustomerInfoLevel::Full;
      else if (good) {
        err << "brevora compose-request: the level is basic, medium or full, not \"" << word
            << "\"\n";
        return false;
      }
    }
    if (!good) {
      err << "brevora compose-request: unexpected argument \"" << args[i] << "\"\n" << kUsage;
      return false;
    }
  }
  return true;
}

// Any byte of 128 or more, as in UTF-8 multi-byte text, counts as non-ASCII.
bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 128)
      return false;
  }
  return true;
}

// The mail as it goes over the wire: a header, then the text part, in 8 bits
// when it is not plain ASCII, so its text holds the block as it stands.
std::string MessageText(const TestRequestMail& mail, const std::string& recipient) {
  // The library is set up once per process and stays up: shutting it down
  // here would break every later use of it in the same process.
  EnsureMimeLibrary();
  GMimeMessage* message = g_mime_message_new(TRUE);
  g_mime_message_add_mailbox(message, GMIME_ADDRESS_TYPE_FROM, mail.sSenderName.c_str(),
                             mail.sSenderAddress.c_str());
  // Without --to the mail has no To header.
  if (!recipient.empty())
    g_mime_message_add_mailbox(message, GMIME_ADDRESS_TYPE_TO, nullptr, recipient.c_str());
  g_mime_message_set_subject(message, mail.sSubject.c_str(), "utf-8");
  GDateTime* now = g_date_time_new_now_local();
  g_mime_message_set_date(message, now);
  g_date_time_unref(now);

  // Each body line is ended with a bare newline; the written text uses the DOS newline format set
  // below.
  std::string body;
  for (const std::string& line : mail.slBody)
    body += line + "\n";
  GMimeTextPart* part = g_mime_text_part_new_with_subtype("plain");
  GMimeStream* content = g_mime_stream_mem_new_with_buffer(body.data(), body.size());
  GMimeDataWrapper* wrapper =
      g_mime_data_wrapper_new_with_stream(content, GMIME_CONTENT_ENCODING_DEFAULT);
  g_object_unref(content);
  g_mime_part_set_content(GMIME_PART(part), wrapper);
  g_object_unref(wrapper);
  // Pure ASCII is declared us-ascii with 7 bit encoding; anything else is declared utf-8 with 8
  // bit, so the body is not transfer-encoded.
  g_mime_text_part_set_charset(part, IsAscii(body) ? "us-ascii" : "utf-8");
  g_mime_part_set_content_encoding(
      GMIME_PART(part), IsAscii(body) ? GMIME_CONTENT_ENCODING_7BIT : GMIME_CONTENT_ENCODING_8BIT);
  g_mime_message_set_mime_part(message, GMIME_OBJECT(part));
  g_object_unref(part);

  GMimeFormatOptions* format = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_DOS);
  char* written = g_mime_object_to_string(GMIME_OBJECT(message), format);
  // A null result from the library gives an empty string.
  std::string text = written ? written : "";
  g_free(written);
  g_mime_format_options_free(format);
  g_object_unref(message);
  return text;
}

}  // namespace

int RunComposeRequestCommand(const std::vector<std::string_view>& args, std::istream& /*in*/,
                             std::ostream& out, std::ostream& err) {
  // --help or -h anywhere wins over every other word, even over words that would be a usage error.
  for (std::string_view arg : args) {
    if (arg == "--help" || arg == "-h") {
      out << kUsage;
      return 0;
    }
  }
  Options options;
  if (!ReadOptions(args, options, err))
    return EX_USAGE;

  TActivationParams request;
  request.sEntryKey = options.serial ? *options.serial : RandomSerial();
  request.sProject = options.project;
  request.sModuleID = options.module;
  request.sEMail = options.email;
  request.iLanguage = options.language;
  TQSIni ini;
  // The test customer data are filled at the chosen level from a newly made TQSIni.
  FillTestCustomerData(ini, options.level, request);

  std::vector<std::string> lines;
  TestRequestMail mail;
  bool composed = false;
  {
    // The listener lives only while ComposeTestRequestMail runs, so only that call's log messages
    // are collected, each as "LEVEL NAME: text".
    const ScopedRequestLogListener listener(
        [&lines](RequestLogLevel level, const std::string& text) {
          lines.push_back(std::string(RequestLogLevelName(level)) + ": " + text);
        });
    composed = ComposeTestRequestMail(request, InstallationCodes(options.randomCodes),
                                      options.oldForm, NowDateTime(), mail);
  }
  // A failure prints every collected log line, indented, and exits with EX_DATAERR (65).
  if (!composed) {
    err << "brevora compose-request: the request block can not be written:\n";
    for (const std::string& line : lines)
      err << "  " << line << "\n";
    return EX_DATAERR;
  }
  out << MessageText(mail, options.to);
  // A failed write to out, such as a closed pipe, gives exit code 1 rather than 0.
  return out.good() ? 0 : 1;
}

std::string_view ComposeRequestCommandUsage() {
  return kUsage;
}

}  // namespace brevora
