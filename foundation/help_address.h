#pragma once
// The address of the online help for a page of the configurator. The help
// lives under one host, one folder per product ("ar" for Arvendel, "voruv"
// for Solvane), one folder per major.minor version, and each page of the
// window has its own topic after the document name.
//
// The window's help icon and "brevora help-link" both build it here, so the
// command prints exactly what the icon opens.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brevora {

// The help's host. Neutral on purpose: the address is only ever opened in
// the operator's browser.
inline constexpr std::string_view kHelpHost = "help.brevora.example";

// A page of the window that has a help topic.
struct HelpPage {
  std::string_view word;        // "scheduler": the name the command line takes
  std::string_view objectName;  // "TabSheetSchedule": the page widget
  std::string_view caption;     // "Scheduler": the tab's caption
  std::string_view topic;       // "?scheduler.htm"
};

// Every page with a topic, in the order of the window's tabs.
std::span<const HelpPage> HelpPages();

// The topic of the page widget with that object name; "" for a page without
// one (the debug and check pages, or none).
std::string_view HelpTopicOfPage(std::string_view objectName);

// The page the command line names ("scheduler", case does not matter);
// nothing when no page is called that.
std::optional<HelpPage> HelpPageOfWord(std::string_view word);

// "http://<host>/onlinehelp/<product>/was/admin/<major>.<minor>/help2000/index.html<topic>".
// productSetting is the "HelpForProduct" setting: exactly "sv" picks
// Solvane's help, anything else Arvendel's.
std::string HelpAddress(std::string_view productSetting, int major, int minor,
                        std::string_view topic);

}  // namespace brevora
