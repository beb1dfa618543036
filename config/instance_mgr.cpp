/*
 * Keeps the list of rule-file managers and ties each one to its rule file. A manager file is read
 * into TInstanceMgrs, one TInstanceMgr per "InstanceMgr" element, and each manager gets the next
 * ID from iNextID. Saving writes the same elements back through the kFields table, so reading and
 * writing share one set of children. Refreshing walks the managers in list order and compares each
 * rule file's packed modification stamp with the one stored at its last read, and only changed
 * files go to TInstances. The save helpers at the end find a rule's entry in a save outcome by its
 * manager's list position.
 */
#include "config/instance_mgr.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <stdexcept>

#include "config/config_problems.h"
#include "config/instance.h"
#include "config/xml_file.h"
#include "foundation/text_utils.h"
#include "logging/app_log.h"

namespace brevora {
namespace {

constexpr const char* kDocumentElement = "BrevoraManager";
constexpr const char* kManagersElement = "InstanceMgrs";
constexpr const char* kManagerElement = "InstanceMgr";
constexpr const char* kNameAttribute = "name";
// Width that PadText pads the field name to in debug dumps, so the " = " columns line up.
constexpr int kDumpNameWidth = 37;

// The "InstanceMgr" element: the "name" attribute and these children, in
// this order. The ID and the stamp are not stored.
struct Field {
  const char* element;
  int32_t TInstanceMgr::*integer;  // null for the rule file path
};
// Table order is the child order SaveAsXMLNode writes. Reading looks each child up by name, so the
// order of children in the file does not matter when reading.
const Field kFields[] = {
    {"Configfile", nullptr},
    {"PollLimitInMinPerSchedule", &TInstanceMgr::iPollLimitInMinPerSchedule},
    {"LimitNoOfSchedules", &TInstanceMgr::iLimitNoOfSchedules},
    {"LimitNoOfInstances", &TInstanceMgr::iLimitNoOfInstances},
};

std::string DumpLine(std::string_view name, std::string_view value) {
  return "  " + PadText(name, ' ', kDumpNameWidth, false) + " = " + std::string(value);
}

}  // namespace

// Returns -1 for an empty path, a failed stat, or anything that is not a regular file. A real
// stamp is never -1 or 0: the month field tops out at 12 and the day field is at least 1, so
// neither the all-ones nor the all-zeros pattern can occur.
int32_t FileAgeStamp(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return -1;
  std::tm local{};
  const time_t seconds = info.st_mtime;
  if (!::localtime_r(&seconds, &local))
    return -1;
  // A DOS stamp starts in 1980; older files all get its first moment.
  if (local.tm_year < 80) {
    // Resetting the whole struct also zeroes month, hour, minute and second, giving 1 January 1980
    // 00:00:00. That packs to date 33 (1 << 5 | 1) and time 0.
    local = std::tm{};
    local.tm_mday = 1;
    local.tm_year = 80;
  }
  // Example: 15 March 2024 14:30:46 gives date (44 << 9) | (3 << 5) | 15 = 22639 and time (14 <<
  // 11) | (30 << 5) | 23 = 29655.
  const uint32_t date = (static_cast<uint32_t>(local.tm_year - 80) << 9) |
                        (static_cast<uint32_t>(local.tm_mon + 1) << 5) |
                        static_cast<uint32_t>(local.tm_mday);
  const uint32_t time = (static_cast<uint32_t>(local.tm_hour) << 11) |
                        (static_cast<uint32_t>(local.tm_min) << 5) |
                        static_cast<uint32_t>(local.tm_sec / 2);
  // Years from 2044 on set bit 31, so their stamps come out negative. Refreshing compares stamps
  // only for equality and against -1, and no stamp equals -1.
  return static_cast<int32_t>((date << 16) | time);
}

// ================================================================ TInstanceMgr

std::string TInstanceMgr::ConfigfilePath() const {
  return UnquotedPath(sConfigfile);
}

// Every field is assigned even when its child is absent: an absent child reads as empty text,
// which goes to DecimalToInt32 with 0 as its second argument, or clears the rule file path. Only
// the name keeps its old value when its attribute is absent. An exception is logged and turned
// into false, possibly after some fields were already set.
bool TInstanceMgr::ReadFromXMLNode(pugi::xml_node item) {
  try {
    if (const pugi::xml_attribute name = item.attribute(kNameAttribute))
      sName = TrimControlAndBlank(name.value());
    for (const Field& field : kFields) {
      const pugi::xml_node element = item.child(field.element);
      const std::string_view text = element ? element.text().get() : "";
      if (field.integer)
        this->*field.integer = DecimalToInt32(text, 0);
      else
        sConfigfile = std::string(text);
    }
    return true;
  } catch (const std::exception& error) {
    ConfigError(std::string("Error reading XMLNode for InstanceManager: ") + error.what());
    return false;
  }
}

// Writes the name attribute, then one child per kFields row in table order. Integers always
// produce text, so only an empty rule file path leaves a child element without text; that element
// is still written, not omitted.
bool TInstanceMgr::SaveAsXMLNode(pugi::xml_node instancesnode) const {
  try {
    pugi::xml_node item = instancesnode.append_child(kManagerElement);
    if (!item)
      throw std::runtime_error("cannot append an InstanceMgr element");
    item.append_attribute(kNameAttribute).set_value(sName.c_str());
    for (const Field& field : kFields) {
      const std::string value = field.integer ? std::to_string(this->*field.integer) : sConfigfile;
      pugi::xml_node element = item.append_child(field.element);
      if (!value.empty())
        element.text().set(value.c_str());
    }
    return true;
  } catch (const std::exception& error) {
    ConfigError("Error saving Instance Manager", error);
    return false;
  }
}

void TInstanceMgr::LogMe(int /*idx*/) const {
  applog::Debug("Content of InstanceMgr \"" + sName + "\"");
  applog::Debug(DumpLine("ID", std::to_string(iID)));
  applog::Debug(DumpLine("Configfile", sConfigfile));
  applog::Debug(DumpLine("ConfigfileAge", std::to_string(iConfigfileAge)));
  applog::Debug(DumpLine("PollLimitInMinPerSchedule", std::to_string(iPollLimitInMinPerSchedule)));
  applog::Debug(DumpLine("LimitNoOfSchedules", std::to_string(iLimitNoOfSchedules)));
  applog::Debug(DumpLine("LimitNoOfInstances", std::to_string(iLimitNoOfInstances)));
  applog::Debug("  " + std::string(65, '-'));
}

// For a missing file the stored stamp is left as it was, and TInstances is told the path through
// NoteRuleFileMissing. For a changed file, the result is whatever RefreshFromXML reports for the
// read.
bool TInstanceMgr::RefreshInstanceIfNec(TInstances& insts) {
  const std::string path = ConfigfilePath();
  const int32_t stamp = FileAgeStamp(path);
  if (stamp == -1) {
    ConfigWarn("Configfile " + sConfigfile + " does not seem to exist. Config will be ignored.");
    insts.NoteRuleFileMissing(path);
    return false;
  }
  if (stamp == iConfigfileAge)
    return true;
  applog::Debug("Configfile " + sConfigfile + " has changed. Reloading config...");
  iConfigfileAge = stamp;
  return insts.RefreshFromXML(path, this);
}

// ================================================================ TInstanceMgrs

TInstanceMgrs::TInstanceMgrs() = default;
TInstanceMgrs::~TInstanceMgrs() = default;

// fIndex stays equal to the manager's position because the list is only appended to or cleared,
// never reordered or shrunk in the middle. SaveOfRuleFile relies on that position.
TInstanceMgr& TInstanceMgrs::Add() {
  fItems.push_back(std::make_unique<TInstanceMgr>());
  fItems.back()->fIndex = static_cast<int>(fItems.size()) - 1;
  return *fItems.back();
}

TInstanceMgr& TInstanceMgrs::GetItem(int Index) {
  if (Index < 0 || Index >= Count())
    throw std::out_of_range("manager index " + std::to_string(Index) + " out of range");
  return *fItems[static_cast<size_t>(Index)];
}

const TInstanceMgr& TInstanceMgrs::GetItem(int Index) const {
  if (Index < 0 || Index >= Count())
    throw std::out_of_range("manager index " + std::to_string(Index) + " out of range");
  return *fItems[static_cast<size_t>(Index)];
}

int TInstanceMgrs::Count() const {
  return static_cast<int>(fItems.size());
}

// An empty name returns before the list is touched. Otherwise the list is cleared before loading,
// so a file that fails to load or lacks the expected elements leaves no managers. IDs continue
// from iNextID: reading three managers twice numbers them 1 to 3, then 4 to 6. A manager whose
// element fails to read stays in the list with whatever it got.
bool TInstanceMgrs::ReadFromXML(const std::string& sFileName) {
  if (sFileName.empty()) {
    ConfigError("Filename not set");
    return false;
  }
  pugi::xml_document doc;
  fItems.clear();
  std::string reason;
  if (!LoadXmlFile(sFileName, doc, reason)) {
    ConfigError("XMLDocument could not be loaded: \"" + sFileName + "\": " + reason);
    return false;
  }
  try {
    const pugi::xml_node root = doc.child(kDocumentElement);
    if (!root)
      throw std::runtime_error("node BrevoraManager not found.");
    const pugi::xml_node managers = root.child(kManagersElement);
    if (!managers)
      throw std::runtime_error("node InstanceMgrs not found.");
    for (pugi::xml_node item : managers.children(kManagerElement)) {
      TInstanceMgr& mgr = Add();
      mgr.iID = ++iNextID;
      mgr.ReadFromXMLNode(item);
    }
    return true;
  } catch (const std::exception& error) {
    ConfigError(std::string("Error in TInstanceMgrs.ReadFromXML: ") + error.what());
    return false;
  }
}

// Managers are written in list order under BrevoraManager/InstanceMgrs. A failure inside
// SaveAsXMLNode is logged there and does not stop the file from being written.
bool TInstanceMgrs::SaveToXML(const std::string& sFilename) const {
  try {
    pugi::xml_document doc;
    pugi::xml_node managers = doc.append_child(kDocumentElement).append_child(kManagersElement);
    for (const auto& mgr : fItems)
      mgr->SaveAsXMLNode(managers);
    SaveXmlFile(doc, sFilename, XmlFileAccess::Shared);
    return true;
  } catch (const std::exception& error) {
    ConfigError("Error saving InstanceManagers to file \"" + sFilename + "\"", error);
    return false;
  }
}

// The manager is appended rather than replacing the list, so calling this on a filled list adds
// one more manager. ID 0 never collides with managers read from a file, whose IDs start at 1.
void TInstanceMgrs::InitEmpty(const std::string& sConfigfile) {
  TInstanceMgr& mgr = Add();
  mgr.iID = 0;
  mgr.sName.clear();
  mgr.sConfigfile = sConfigfile;
  mgr.iPollLimitInMinPerSchedule = 0;
  mgr.iLimitNoOfSchedules = 1;
  mgr.iLimitNoOfInstances = 1;
}

int TInstanceMgrs::RefreshInstanceConfigs(TInstances& insts) {
  applog::Debug("Check if some instances have to be reloaded...");
  // The batch object stays alive across all the managers' refreshes and ends when the method
  // returns.
  TInstances::RefreshBatch batch(insts);
  int succeeded = 0;
  for (const auto& mgr : fItems)
    if (mgr->RefreshInstanceIfNec(insts))
      ++succeeded;
  return succeeded;
}

// Each lookup is a linear scan and the first match wins, so with duplicate names or IDs the later
// managers are never found.
TInstanceMgr* TInstanceMgrs::FindInstanceMgr(std::string_view sConfName) {
  for (const auto& mgr : fItems)
    if (mgr->sName == sConfName)
      return mgr.get();
  return nullptr;
}

TInstanceMgr* TInstanceMgrs::FindInstanceMgrByID(int32_t id) {
  for (const auto& mgr : fItems)
    if (mgr->iID == id)
      return mgr.get();
  return nullptr;
}

const TInstanceMgr* TInstanceMgrs::FindInstanceMgrByID(int32_t id) const {
  for (const auto& mgr : fItems)
    if (mgr->iID == id)
      return mgr.get();
  return nullptr;
}

void TInstanceMgrs::LogAll() const {
  applog::Debug("Brevora InstanceMgrs:");
  for (const auto& mgr : fItems)
    mgr->LogMe(mgr->Index());
}

// ================================================================ Saving

bool LeavesMissingRuleFileAlone(const TInstanceMgr& mgr, const TInstances& insts) {
  // Only a path that is not there at all: a folder or a link in its place
  // is the write's own failure to report. Asked first, as most files exist.
  struct stat info {};
  // Unlike stat, lstat succeeds on a dangling link, so a link in place of the file counts as
  // present. Only ENOENT and ENOTDIR count as missing; any other failure returns false.
  const std::string path = mgr.ConfigfilePath();
  if (path.empty() || ::lstat(path.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR))
    return false;
  // A missing file still counts as in use when any rule carries this manager's ID.
  for (int i = 0; i < insts.Count(); ++i)
    if (insts.GetItem(i).GetInstanceMgrID() == mgr.iID)
      return false;
  return true;
}

const TRuleFileSave* SaveOfRuleFile(const TInstancesSaveOutcome& outcome, const TInstanceMgrs& mgrs,
                                    const TInstance& rule) {
  // The outcome's Files is indexed by manager position. A rule whose manager is unknown, or whose
  // position lies beyond the entries, gets nullptr.
  const TInstanceMgr* mgr = mgrs.FindInstanceMgrByID(rule.GetInstanceMgrID());
  if (!mgr || mgr->Index() >= static_cast<int>(outcome.Files.size()))
    return nullptr;
  return &outcome.Files[static_cast<size_t>(mgr->Index())];
}

bool RuleFileHoldsTheRules(const TRuleFileSave& save) {
  return save.State == TRuleFileSaveState::Written || save.State == TRuleFileSaveState::Unchanged;
}

// The stamp is stored before reading, so the next refresh treats the file as current. If the file
// has vanished, the stored stamp becomes -1.
bool ReloadRuleFile(TInstanceMgr& mgr, TInstances& insts) {
  const std::string path = mgr.ConfigfilePath();
  applog::Info("Configfile " + mgr.sConfigfile + " is read again on request.");
  mgr.iConfigfileAge = FileAgeStamp(path);
  return insts.RefreshFromXML(path, &mgr);
}

}  // namespace brevora
