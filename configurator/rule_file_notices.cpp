/*
 * Builds the notice lines the window shows about rule files, in three kinds: a file that exists
 * but does not load, a manager whose rule file is missing, and a security word in a rule's element
 * that neither normalizer accepts. Each function returns a fresh vector that is empty when there
 * is nothing to say, so a caller can simply append and show the results. The load check keeps the
 * reason text LoadXmlFile gives. The word check reloads the rule's own file and inspects only its
 * matching Instance element.
 */
#include "configurator/rule_file_notices.h"

#include <pugixml.hpp>

#include <string_view>

#include "config/instance.h"
#include "config/instance_mgr.h"
#include "config/startup_search.h"
#include "config/xml_file.h"
#include "foundation/folders.h"
#include "foundation/security_words.h"
#include "foundation/text_utils.h"

namespace brevora {

namespace {

// Stays silent for an empty path or a file that is not there. Only a file that exists and fails
// LoadXmlFile adds a line, and that line carries the loader's reason.
void NoteUnparsable(const char* what, const std::string& path, std::vector<std::string>& lines) {
  if (path.empty() || !FileExists(path))
    return;  // a missing file is start-up's own case: it makes the default rule
  pugi::xml_document doc;
  std::string reason;
  if (!LoadXmlFile(path, doc, reason))
    lines.push_back(std::string("The ") + what + " \"" + path + "\" does not parse: " + reason +
                    ". Its rules are not in the list, and saving leaves the file as it is.");
}

// Says which normalizer judges an element: NormalizeSSLMethodText when sslMethod is true,
// NormalizeTLSModeText when it is false.
struct SecurityElement {
  const char* element;
  bool sslMethod;  // else a TLS mode word
};

constexpr SecurityElement kSecurityElements[] = {
    {"IncEMailSSLMethod", true},
    {"IncEMailTLS", false},
    {"SMTPSSLMethod", true},
    {"SMTPTLS", false},
};

// A word from a hand-written file as a notice shows it: control characters
// as "?", and cut to a length that fits the bar.
std::string ShownWord(std::string_view word) {
  constexpr size_t kLongest = 40;
  std::string shown;
  // The cast to unsigned char keeps bytes above 127, such as UTF-8 letters, as they are; as signed
  // char they would be negative and turn into "?". For example, a 45-character word shows its
  // first 40 characters followed by "...".
  for (char c : word.substr(0, kLongest))
    shown += static_cast<unsigned char>(c) < 32 || c == 127 ? '?' : c;
  if (word.size() > kLongest)
    shown += "...";
  return shown;
}

}  // namespace

std::vector<std::string> UnparsableRuleFileNotices(const StartupSearchResult& startup,
                                                   const TInstanceMgrs& managers) {
  std::vector<std::string> lines;
  // Without a manager file only startup.ruleFile is checked. With one, the manager file and each
  // manager's ConfigfilePath are checked, and startup.ruleFile is not looked at.
  if (startup.managerFile.empty()) {
    NoteUnparsable("rule file", startup.ruleFile, lines);
    return lines;
  }
  NoteUnparsable("manager file", startup.managerFile, lines);
  for (int i = 0; i < managers.Count(); ++i)
    NoteUnparsable("rule file", managers.GetItem(i).ConfigfilePath(), lines);
  return lines;
}

std::vector<std::string> MissingRuleFileNotices(const TInstanceMgrs& managers,
                                                const TInstances& rules) {
  std::vector<std::string> lines;
  for (int i = 0; i < managers.Count(); ++i) {
    const TInstanceMgr& mgr = managers.GetItem(i);
    // LeavesMissingRuleFileAlone decides which managers count; each manager it accepts gives one
    // line naming both the file and the manager.
    if (LeavesMissingRuleFileAlone(mgr, rules))
      lines.push_back("The rule file \"" + mgr.ConfigfilePath() + "\" of the manager \"" +
                      mgr.sName +
                      "\" does not exist. The manager has no rules, and saving does "
                      "not create the file.");
  }
  return lines;
}

std::vector<std::string> UnknownSecurityWordNotices(const TInstance& rule) {
  std::vector<std::string> lines;
  pugi::xml_document doc;
  std::string reason;
  // An empty path or a file that does not load returns no lines, so an unparsable file yields no
  // security notices.
  if (rule.Configfile.empty() || !LoadXmlFile(rule.Configfile, doc, reason))
    return lines;
  // find_node searches the whole tree and returns the first Instance element, at any depth, whose
  // name attribute matches the rule's InstanceName.
  const pugi::xml_node element = doc.find_node([&rule](const pugi::xml_node& node) {
    return std::string_view(node.name()) == "Instance" &&
           node.attribute("name").value() == rule.InstanceName;
  });
  if (!element)
    return lines;
  for (const SecurityElement& entry : kSecurityElements) {
    const std::string word = element.child(entry.element).text().get();
    // A blank or control-only element is not an unknown word, so it gets no notice.
    if (TrimControlAndBlank(word).empty())
      continue;
    const std::string known =
        entry.sslMethod ? NormalizeSSLMethodText(word) : NormalizeTLSModeText(word);
    // A non-empty normalized result means the word is a known word.
    if (!known.empty())
      continue;
    lines.push_back("The rule \"" + rule.GetInstanceComboName() + "\" in \"" + rule.Configfile +
                    "\": " + entry.element + " \"" + ShownWord(word) + "\" is no " +
                    (entry.sslMethod ? "SSL method" : "TLS mode") +
                    " word. It shows empty, and saving stores it empty (" +
                    (entry.sslMethod ? "the highest version both sides speak" : "Implicit TLS") +
                    ").");
  }
  return lines;
}

}  // namespace brevora
