#pragma once
// The manager file: the hosting limits of one relay installation that serves
// several rule files. Each manager (TInstanceMgr) names one rule file and the
// limits its rules get; without a manager file a single default manager (ID 0)
// stands for the one rule file found at start-up.
//
// A manager remembers the modification stamp of its rule file when it last
// read it, so refreshing re-reads only the rule files that have changed.

#include <pugixml.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace brevora {

class TInstance;
class TInstances;
struct TInstancesSaveOutcome;
struct TRuleFileSave;

// A file's last-write time in local time, packed as a DOS date and time
// (bits 31-25 year - 1980, 24-21 month, 20-16 day, 15-11 hour, 10-5 minute,
// 4-0 seconds / 2), so two writes within the same two seconds give the same
// stamp. -1 when there is no such file.
int32_t FileAgeStamp(const std::string& path);

class TInstanceMgr {
 public:
  int32_t iID = -1;  // 1, 2, 3, ... in file order; 0 for the default manager
  std::string sName;
  std::string sConfigfile;                 // as written, possibly in double quotes
  int32_t iConfigfileAge = 0;              // stamp at the last read; 0 = never read
  int32_t iPollLimitInMinPerSchedule = 0;  // 0 = no limit
  int32_t iLimitNoOfSchedules = 0;         // 0 = no limit
  int32_t iLimitNoOfInstances = 0;         // 0 = no limit

  // The 0-based position in the owning list.
  int Index() const { return fIndex; }

  // The rule file path to check, read and write: sConfigfile without the
  // double quotes around it.
  std::string ConfigfilePath() const;

  // Fills the manager from an "InstanceMgr" element. False (logged) on failure.
  bool ReadFromXMLNode(pugi::xml_node item);
  // Appends the manager's "InstanceMgr" element to an "InstanceMgrs" element.
  bool SaveAsXMLNode(pugi::xml_node instancesnode) const;
  // The manager's dump at debug level; idx is not used.
  void LogMe(int idx) const;

  // Reads the rule file into the rule list when it is new or its stamp has
  // changed. True when the file is unchanged or was read; false (warned) when
  // it does not exist, or when reading it failed. The stamp is taken before
  // reading, so a file that fails is not tried again until it changes.
  bool RefreshInstanceIfNec(TInstances& insts);

 private:
  friend class TInstanceMgrs;
  int fIndex = 0;
};

class TInstanceMgrs {
 public:
  TInstanceMgrs();
  ~TInstanceMgrs();
  TInstanceMgrs(const TInstanceMgrs&) = delete;
  TInstanceMgrs& operator=(const TInstanceMgrs&) = delete;

  int32_t iNextID = 0;    // the last ID given out; never reset
  std::string sFilepath;  // the manager file; empty = none

  // Appends a manager with ID -1 and everything else empty.
  TInstanceMgr& Add();
  // The manager at a 0-based position; throws std::out_of_range outside.
  TInstanceMgr& GetItem(int Index);
  const TInstanceMgr& GetItem(int Index) const;
  int Count() const;

  // Replaces the list by the managers of a manager file, numbered on from
  // iNextID. False (logged) on failure; managers read before it stay.
  bool ReadFromXML(const std::string& sFileName);
  // Writes the manager file, replacing it in one step. False (logged) on failure.
  bool SaveToXML(const std::string& sFilename) const;
  // Appends the default manager of a lone rule file: ID 0, no name, no poll
  // limit, at most one schedule per rule and one rule.
  void InitEmpty(const std::string& sConfigfile);
  // Refreshes every manager's rules in list order; the number of managers
  // whose refresh succeeded (an unchanged file counts).
  int RefreshInstanceConfigs(TInstances& insts);

  // The first manager whose name equals the text exactly / with that ID.
  TInstanceMgr* FindInstanceMgr(std::string_view sConfName);
  TInstanceMgr* FindInstanceMgrByID(int32_t id);
  const TInstanceMgr* FindInstanceMgrByID(int32_t id) const;

  // "Brevora InstanceMgrs:" and every manager's dump, at debug level.
  void LogAll() const;

 private:
  std::vector<std::unique_ptr<TInstanceMgr>> fItems;
};

// ---- A save of the rule files, as an editor (the window, "brevora rules")
// sees it: one manager's file at a time.

// Whether a save leaves the manager's rule file alone because there is no
// such file and no rule belongs to the manager: nothing of anybody's would
// go into it, so a save of another manager neither creates an empty file
// nor fails on the missing folder.
bool LeavesMissingRuleFileAlone(const TInstanceMgr& mgr, const TInstances& insts);

// What a save did with the rule file of the rule's manager (the outcome
// holds one entry per manager, in list order); nullptr when the rule belongs
// to no manager.
const TRuleFileSave* SaveOfRuleFile(const TInstancesSaveOutcome& outcome, const TInstanceMgrs& mgrs,
                                    const TInstance& rule);

// Whether the save wrote the file or found nothing to write: what the rules
// in memory hold is what the file holds.
bool RuleFileHoldsTheRules(const TRuleFileSave& save);

// Reads the manager's rule file again now, whatever its stamp says (two
// saves within two seconds share one): the rules read from it take the
// file's values, edits not saved included. False (logged) when it cannot be
// read; a save then refuses the file until it reads.
bool ReloadRuleFile(TInstanceMgr& mgr, TInstances& insts);

}  // namespace brevora
