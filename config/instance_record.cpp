/*
 * Reads and writes a rule's XML element. Reading first indexes the element's children by name in
 * one pass, using a table built once from the rule field list plus each field's older element
 * name. Each field then gets the text of its current element, or of its older one when the current
 * is absent. Finally the schedule and language lists are loaded with the owning manager's limits.
 * Saving writes the name, every field not omitted when empty, and then the two lists.
 */
#include "config/instance_record.h"

#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/config_problems.h"
#include "config/instance.h"
#include "config/instance_mgr.h"
#include "config/rule_fields.h"
#include "foundation/text_utils.h"
#include "logging/app_log.h"

namespace brevora {
namespace {

constexpr const char* kNameAttribute = "name";
constexpr const char* kSchedulesElement = "Schedules";
constexpr const char* kLanguagesElement = "Languages";

// The children of an "Instance" element that reading uses, found in one pass
// over the element (the first of each name counts, as with a lookup by name).
struct RuleChildren {
  // One slot per rule field; a slot that is never filled stays a null node, which tests false.
  std::vector<pugi::xml_node> current = std::vector<pugi::xml_node>(RuleFields().size());
  std::vector<pugi::xml_node> older = std::vector<pugi::xml_node>(RuleFields().size());
  pugi::xml_node schedules;
  pugi::xml_node languages;
};

// Element name to slot: the field's position, or one of these.
enum : int { kOlderSlot = 1000, kSchedulesSlot = 2000, kLanguagesSlot = 2001 };

// Built once, on the first call. emplace does not overwrite, so if two rows shared an element name
// the earlier row's slot would be kept. Older names are offset by kOlderSlot, so row 3's older
// name maps to 1003; this keeps them apart from the list slots as long as there are fewer than
// 1000 rows.
const std::unordered_map<std::string_view, int>& SlotsByName() {
  static const std::unordered_map<std::string_view, int> slots = [] {
    std::unordered_map<std::string_view, int> map;
    const std::span<const RuleField> fields = RuleFields();
    for (size_t i = 0; i < fields.size(); ++i) {
      map.emplace(fields[i].element, static_cast<int>(i));
      if (!fields[i].older.empty())
        map.emplace(fields[i].older, kOlderSlot + static_cast<int>(i));
    }
    map.emplace(kSchedulesElement, kSchedulesSlot);
    map.emplace(kLanguagesElement, kLanguagesSlot);
    return map;
  }();
  return slots;
}

// Text, comment and other non-element nodes are skipped, and so are unknown names. For a repeated
// name only the first element is kept; two "Schedules" children leave the first one.
void FindRuleChildren(pugi::xml_node item, RuleChildren& found) {
  const auto& slots = SlotsByName();
  for (pugi::xml_node child = item.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element)
      continue;
    const auto slot = slots.find(child.name());
    if (slot == slots.end())
      continue;
    pugi::xml_node* target = nullptr;
    // The list slots are tested before the kOlderSlot range because their values also lie above
    // it.
    if (slot->second == kSchedulesSlot)
      target = &found.schedules;
    else if (slot->second == kLanguagesSlot)
      target = &found.languages;
    else if (slot->second >= kOlderSlot)
      target = &found.older[slot->second - kOlderSlot];
    else
      target = &found.current[slot->second];
    if (!*target)
      *target = child;
  }
}

}  // namespace

std::string RuleNameOf(pugi::xml_node item) {
  const pugi::xml_attribute name = item.attribute(kNameAttribute);
  return name ? TrimControlAndBlank(name.value()) : std::string();
}

// Without a manager, the problem is logged and the rule is attached to ID 0 with no name, and the
// schedule and poll limits passed on are 0.
bool TInstance::ReadFromXMLNode(pugi::xml_node item, const std::string& sConfig,
                                const TInstanceMgr* mgr) {
  Configfile = sConfig;
  if (mgr) {
    fInstanceMgrID = mgr->iID;
    fInstanceMgrName = mgr->sName;
  } else {
    applog::Error("No Manager object for Instance (" + sConfig + ")!");
    fInstanceMgrID = 0;
    fInstanceMgrName.clear();
  }
  // The lists are refilled below; a selection must not outlive its entry.
  fActiveLanguage = nullptr;
  fActiveSchedule = nullptr;
  try {
    // Every "name" attribute is assigned in turn, so with repeats the last one wins. With none,
    // InstanceName keeps its previous value.
    for (pugi::xml_attribute attribute : item.attributes())
      if (std::string_view(attribute.name()) == kNameAttribute)
        InstanceName = TrimControlAndBlank(attribute.value());

    RuleChildren children;
    FindRuleChildren(item, children);
    const std::span<const RuleField> fields = RuleFields();
    for (size_t i = 0; i < fields.size(); ++i) {
      // nullopt tells ReadFieldFileText that neither name is present, which is distinct from an
      // element with empty text.
      const pugi::xml_node element = children.current[i] ? children.current[i] : children.older[i];
      ReadFieldFileText(
          *this, fields[i],
          element ? std::optional<std::string_view>(element.text().get()) : std::nullopt);
    }

    if (children.schedules)
      Schedules.ReadFromXMLNode(children.schedules, mgr ? mgr->iLimitNoOfSchedules : 0);
    else
      Schedules.Clear();
    // Applied whether or not a Schedules element was found.
    Schedules.LimitToPollMinutes(mgr ? mgr->iPollLimitInMinPerSchedule : 0);

    if (children.languages)
      ResponseLanguages.ReadFromXMLNode(children.languages);
    else
      ResponseLanguages.Clear();
    // Init runs after either the read or the clear.
    ResponseLanguages.Init();

    applog::Debug("Instance " + GetInstanceComboName() + " from configfile " + sConfig + " read.");
    return true;
  } catch (const std::exception& error) {
    ConfigError(std::string("Error reading XMLNode from Instance: ") + error.what());
    return false;
  }
}

bool TInstance::SaveAsXMLNode(pugi::xml_node instancesnode) const {
  try {
    pugi::xml_node item = instancesnode.append_child(kRuleElement);
    if (!item)
      throw std::runtime_error("cannot append an Instance element");
    item.append_attribute(kNameAttribute).set_value(InstanceName.c_str());
    for (const RuleField& field : RuleFields()) {
      const std::string value = FieldFileText(*this, field);
      if (value.empty() && field.omittedWhenEmpty)
        continue;
      // The field's element name is a string_view, so it is copied into a string to get the
      // null-terminated text pugixml takes.
      pugi::xml_node element = item.append_child(std::string(field.element).c_str());
      if (!value.empty())
        element.text().set(value.c_str());
    }
    // Both list elements are always appended, even when the lists are empty.
    Schedules.SaveToXMLNode(item.append_child(kSchedulesElement));
    ResponseLanguages.SaveToXMLNode(item.append_child(kLanguagesElement));
    return true;
  } catch (const std::exception& error) {
    ConfigError(std::string("Error in SaveAsXMLNode: ") + error.what());
    return false;
  }
}

}  // namespace brevora
