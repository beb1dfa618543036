/*
 * Holds one fixed table of the window's pages that have help topics and answers lookups over it.
 * Lookups go by the page widget's object name, matched exactly, or by the command-line word,
 * matched without regard to ASCII letter case. HelpAddress joins host, product folder, version and
 * topic into one string.
 */
#include "foundation/help_address.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace brevora {

namespace {

// Each word and object name occurs once, so the first match a lookup finds is the only one.
constexpr std::array kHelpPages{
    HelpPage{"incoming", "TabSheetRequestSource", "Incoming E-Mail", "?incoming_e_mail.htm"},
    HelpPage{"processing", "TabSheetRequestProcessing", "E-Mail Processing",
             "?request_processing.htm"},
    HelpPage{"response", "TabSheetResponse", "Response E-Mail", "?response.htm"},
    HelpPage{"outgoing", "TabSheetConfiguration", "Outgoing E-Mail", "?outgoing_e_mail.htm"},
    HelpPage{"scheduler", "TabSheetSchedule", "Scheduler", "?scheduler.htm"},
    HelpPage{"test", "TabSheetTest", "Test Configuration", "?test.htm"},
    HelpPage{"general", "TabSheetGeneral", "General", "?general.htm"},
    HelpPage{"hosting", "TabSheetHosting", "Hosting", "?hosting2.htm"},
};

bool SameWord(std::string_view a, std::string_view b) {
  // std::ranges::equal also compares lengths, so "sched" does not match "scheduler"; the unsigned
  // char parameters keep tolower's argument non-negative.
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

}  // namespace

std::span<const HelpPage> HelpPages() {
  return kHelpPages;
}

std::string_view HelpTopicOfPage(std::string_view objectName) {
  for (const HelpPage& page : kHelpPages)
    if (page.objectName == objectName)
      return page.topic;
  return {};
}

std::optional<HelpPage> HelpPageOfWord(std::string_view word) {
  for (const HelpPage& page : kHelpPages)
    if (SameWord(page.word, word))
      return page;
  return std::nullopt;
}

std::string HelpAddress(std::string_view productSetting, int major, int minor,
                        std::string_view topic) {
  // The match is exact and case-sensitive, so "SV" or " sv" selects the other product's folder.
  const std::string_view product = productSetting == "sv" ? "voruv" : "ar";
  std::string address = "http://";
  address += kHelpHost;
  address += "/onlinehelp/";
  address += product;
  // Version 5 and 2 with topic "?scheduler.htm" end the address in
  // "/was/admin/5.2/help2000/index.html?scheduler.htm"; an empty topic leaves it ending at the
  // document name.
  address += "/was/admin/" + std::to_string(major) + "." + std::to_string(minor);
  address += "/help2000/index.html";
  address += topic;
  return address;
}

}  // namespace brevora
