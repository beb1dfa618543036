/*
 * Prints the online-help address for one configurator page. The optional PAGE word is mapped by
 * HelpPageOfWord to a topic. HelpAddress then builds the address from the HelpForProduct setting,
 * the program's major and minor version and that topic. Without PAGE the topic stays empty, which
 * gives the help's start page.
 */
#include "app/help_link_command.h"

#include <sysexits.h>

#include <ostream>
#include <string>

#include "foundation/help_address.h"
#include "process/process_objects.h"

namespace brevora {

namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  brevora help-link [PAGE]\n"
    "Prints the address of the online help that the configurator's help icon opens\n"
    "while PAGE is in front; without PAGE, the help's start page. The product whose\n"
    "help is meant is the \"HelpForProduct\" setting (\"sv\": Solvane, else Arvendel).\n"
    "PAGE is one of: incoming, processing, response, outgoing, scheduler, test,\n"
    "general, hosting.\n";

// Joins the words of HelpPages with ", " for the error message, so the list follows that table
// rather than the usage text.
std::string PageWords() {
  std::string words;
  for (const HelpPage& page : HelpPages())
    words += (words.empty() ? "" : ", ") + std::string(page.word);
  return words;
}

}  // namespace

int RunHelpLinkCommand(ProcessObjects& process, const std::vector<std::string_view>& args,
                       std::ostream& out, std::ostream& err) {
  if (args.size() > 1) {
    err << kUsage;
    return EX_USAGE;
  }
  // Stays empty when no page word was given.
  std::string_view topic;
  if (!args.empty()) {
    const std::optional<HelpPage> page = HelpPageOfWord(args.front());
    if (!page) {
      err << "brevora help-link: the window has no page \"" << args.front()
          << "\"; pages: " << PageWords() << "\n";
      return EX_USAGE;
    }
    topic = page->topic;
  }
  const TQSInfo& info = process.Info();
  out << HelpAddress(process.Ini().HelpForProduct.GetAsString(), info.fMajor, info.fMinor, topic)
      << "\n";
  return EX_OK;
}

std::string_view HelpLinkCommandUsage() {
  return kUsage;
}

}  // namespace brevora
