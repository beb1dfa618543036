#pragma once
// A rule's record in the rule file: the "Instance" element with the rule's
// name in its "name" attribute, one child per row of the field table
// (config/rule_fields.h), then "Schedules" and "Languages".
// TInstance::ReadFromXMLNode and SaveAsXMLNode (config/instance.h) read and
// write it.

#include <pugixml.hpp>

#include <string>

namespace brevora {

inline constexpr const char* kRuleElement = "Instance";

// The rule's name as the element's "name" attribute holds it, without blanks
// around; empty when there is none.
std::string RuleNameOf(pugi::xml_node item);

}  // namespace brevora
