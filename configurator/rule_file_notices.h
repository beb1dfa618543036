#pragma once
// What the window tells the operator about the rule files beyond what the
// rules themselves show: a rule file that start-up could not parse (its
// rules are missing and a save refuses it), and SSL method or TLS mode words
// in a hand-written rule that are none of the known words (reading made them
// empty, so the first save stores them empty).

#include <string>
#include <vector>

namespace brevora {

class TInstance;
class TInstanceMgrs;
class TInstances;
struct StartupSearchResult;

// One line per rule or manager file that start-up found but could not
// parse, naming the file, the parser's message and its position.
std::vector<std::string> UnparsableRuleFileNotices(const StartupSearchResult& startup,
                                                   const TInstanceMgrs& managers);

// One line per manager whose rule file is not there and that holds no rule:
// a save leaves it missing, so it is said once here and not on every save.
std::vector<std::string> MissingRuleFileNotices(const TInstanceMgrs& managers,
                                                const TInstances& rules);

// One line per security word of the rule's element in its rule file that
// is not a known word (letter case aside), naming the rule, the file, the
// element and the word. Nothing when the file cannot be read.
std::vector<std::string> UnknownSecurityWordNotices(const TInstance& rule);

}  // namespace brevora
