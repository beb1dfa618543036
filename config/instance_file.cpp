// The rule list's rule files: reading one into the list, and saving each
// manager's file when its rules changed, only over the file that was read,
// in one step and with the previous file kept.

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <variant>

#include "config/config_problems.h"
#include "config/instance.h"
#include "config/instance_mgr.h"
#include "config/instance_record.h"
#include "config/loose_key.h"
#include "config/rule_fields.h"
#include "config/rule_file_guard.h"
#include "config/xml_file.h"
#include "foundation/folders.h"
#include "logging/app_log.h"

namespace brevora {
namespace {

constexpr const char* kInstancesElement = "Instances";
constexpr const char* kDocumentElement = "Brevora";

// A 64-bit digest of the values a rule file is made from, to tell whether a
// manager's rules changed since they were read or saved. Hashing the values
// is far cheaper than composing and writing out the document on every read,
// and a change that would not alter the file at most costs one unneeded
// write. Each value is hashed whole (eight bytes a step) and mixed in with
// its length, so "ab"+"c" differs from "a"+"bc".
class ContentDigest {
 public:
  void Add(std::string_view text) {
    Mix(std::hash<std::string_view>{}(text));
    Mix(text.size());
  }
  void Add(const std::string& text) { Add(std::string_view(text)); }
  void Add(int32_t number) { Add(int64_t{number}); }
  void Add(int64_t number) { Mix(static_cast<uint64_t>(number)); }
  void Add(double number) {
    uint64_t bits = 0;
    std::memcpy(&bits, &number, sizeof bits);
    Mix(bits);
  }
  void Add(bool flag) { Mix(flag ? 1 : 2); }
  size_t Value() const { return static_cast<size_t>(fHash); }

 private:
  void Mix(uint64_t value) {
    fHash = (fHash ^ value) * 1099511628211ULL;
    fHash ^= fHash >> 32;
  }
  uint64_t fHash = 14695981039346656037ULL;
};

void AddRule(ContentDigest& digest, const TInstance& rule) {
  digest.Add(std::string_view(rule.InstanceName));
  for (const RuleField& field : RuleFields())
    std::visit([&](auto pointer) { digest.Add(rule.*pointer); }, field.member);
  digest.Add(static_cast<int64_t>(rule.Schedules.Count()));
  for (int i = 0; i < rule.Schedules.Count(); ++i) {
    const TSchedule& s = rule.Schedules.GetItem(i);
    digest.Add(std::string_view(s.Schedulename));
    for (int64_t number : {int64_t{s.RunMode}, int64_t{s.RunDays}, int64_t{s.RunMinutes}})
      digest.Add(number);
    for (double moment : {s.RunAtDate, s.RunAtTime, s.RunDailyAt})
      digest.Add(moment);
    digest.Add(s.RunEveryXDays);
    digest.Add(s.RunEveryXMinutes);
  }
  digest.Add(static_cast<int64_t>(rule.ResponseLanguages.Count()));
  for (int i = 0; i < rule.ResponseLanguages.Count(); ++i) {
    const TResponseLanguage& l = rule.ResponseLanguages.GetItem(i);
    digest.Add(int64_t{l.Language});
    for (const std::string* text :
         {&l.EMailSubjectSuccess, &l.EMailSuccess, &l.EMailSubjectDeniedOrLocked,
          &l.EMailDeniedOrLocked, &l.EMailSubjectNotInList, &l.EMailNotInList,
          &l.EMailSubjectGeneralError, &l.EMailGeneralError})
      digest.Add(std::string_view(*text));
  }
}

}  // namespace

bool TInstances::RefreshFromXML(const std::string& sFilename, TInstanceMgr* mgr) {
  const std::string mgrName = mgr ? mgr->sName : std::string();
  const int32_t limit = mgr ? mgr->iLimitNoOfInstances : 0;
  try {
    if (sFilename.empty())
      throw std::runtime_error("Filename not set");
    pugi::xml_document doc;
    std::string reason;
    // Noted from the bytes the parse reads: a change after the read makes a
    // later save stop.
    FileSnapshot seen;
    const auto note = [&seen](const struct stat& status, std::string_view bytes) {
      seen = SnapshotOfBytes(status, bytes);
    };
    if (!LoadXmlFile(sFilename, doc, reason, note))
      throw std::runtime_error("XML-Document could not be loaded: " + reason);
    const pugi::xml_node root = doc.child(kDocumentElement);
    if (!root)
      throw std::runtime_error("node Brevora not found.");
    const pugi::xml_node instances = root.child(kInstancesElement);
    if (!instances)
      throw std::runtime_error("node Instances not found.");

    // The rules read from this file before; only they (and the ones added
    // now) can match an element of it. Kept in list order, so the first
    // match is the one FindInstanceAndConfig gives.
    std::vector<TInstance*> scanned;
    std::vector<TInstance*>* fromThisFilePointer = &scanned;
    if (fFileIndex) {
      fromThisFilePointer = &(*fFileIndex)[LooseKey(sFilename)];
    } else {
      for (const auto& rule : fItems)
        if (SameLooseText(rule->Configfile, sFilename))
          scanned.push_back(rule.get());
    }
    std::vector<TInstance*>& fromThisFile = *fromThisFilePointer;

    auto beyondLimit = std::make_shared<pugi::xml_document>();
    int position = 0;
    for (pugi::xml_node item = instances.first_child(); item;
         item = item.next_sibling(), ++position) {
      if (item.type() != pugi::node_element || std::string_view(item.name()) != kRuleElement)
        continue;
      const std::string name = RuleNameOf(item);
      if (limit > 0 && position >= limit) {
        ConfigWarn(mgrName + ": Instance " + name + " in configfile " + sFilename +
                   " is ignored, the number of instances is limited to " + std::to_string(limit) +
                   ".");
        beyondLimit->append_copy(item);
        continue;
      }
      TInstance* rule = nullptr;
      for (TInstance* candidate : fromThisFile) {
        if (SameLooseText(candidate->InstanceName, name) &&
            SameLooseText(candidate->Configfile, sFilename)) {
          rule = candidate;
          break;
        }
      }
      if (rule) {
        applog::Debug(mgrName + ": Refreshing instance " + name + " in configfile " + sFilename +
                      "...");
      } else {
        applog::Debug(mgrName + ": Adding instance " + name + " in configfile " + sFilename +
                      "...");
        rule = &Add();
        fromThisFile.push_back(rule);
      }
      rule->ReadFromXMLNode(item, sFilename, mgr);
    }
    CheckPasswordExposure(sFilename, fromThisFile);
    fReadFailures.erase(LooseKey(sFilename));
    fReadSnapshots[LooseKey(sFilename)] = seen;
    fRulesBeyondLimit[LooseKey(sFilename)] = beyondLimit;
    RememberSavedContent(mgr ? mgr->iID : 0);
    return CheckData();
  } catch (const std::exception& error) {
    ConfigError("Error reading instances from configfile \"" + sFilename + "\".", error);
    fReadFailures[LooseKey(sFilename)] = error.what();
    return false;
  }
}

void TInstances::CheckPasswordExposure(const std::string& file,
                                       const std::vector<TInstance*>& rules) {
  const std::string key = LooseKey(file);
  fExposureWarnings.erase(key);
  bool holdsPassword = false;
  for (const TInstance* rule : rules)
    holdsPassword = holdsPassword || HoldsPassword(*rule);
  if (!holdsPassword)
    return;
  if (std::optional<std::string> warning = ExposedPasswordsWarning(file)) {
    ConfigWarn(*warning);
    fExposureWarnings[key] = std::move(*warning);
  }
}

std::vector<std::string> TInstances::PasswordExposureWarnings() const {
  std::vector<std::string> warnings;
  for (const auto& [file, warning] : fExposureWarnings)
    warnings.push_back(warning);
  return warnings;
}

void TInstances::NoteRuleFileMissing(const std::string& sFilename) {
  fReadSnapshots.try_emplace(LooseKey(sFilename));  // a file read before keeps its snapshot
}

TInstancesSaveOutcome TInstances::SaveToXML(const TInstanceMgrs& mgrs) {
  applog::Debug("Saving Config files...");
  for (const auto& rule : fItems)
    if (!mgrs.FindInstanceMgrByID(rule->GetInstanceMgrID()))
      ConfigWarn("Instance " + rule->GetInstanceComboName() + " belongs to no manager (ID " +
                 std::to_string(rule->GetInstanceMgrID()) + ") and is not saved.");
  TInstancesSaveOutcome outcome;
  for (int m = 0; m < mgrs.Count(); ++m)
    outcome.Files.push_back(SaveRuleFile(mgrs.GetItem(m)));
  return outcome;
}

TRuleFileSave TInstances::SaveRuleFile(const TInstanceMgr& mgr) {
  TRuleFileSave result;
  result.File = mgr.ConfigfilePath();
  try {
    const bool exists = FileExists(result.File);

    // What failed to load was never seen whole: writing would destroy it.
    if (const auto failure = fReadFailures.find(LooseKey(result.File));
        failure != fReadFailures.end() && exists) {
      result.State = TRuleFileSaveState::Refused;
      result.Reason = "not saved, because reading it failed (" + failure->second +
                      "); mend the file and load it again";
      ConfigError("Configfile " + result.File + " is " + result.Reason + ".");
      return result;
    }
    if (LeavesMissingRuleFileAlone(mgr, *this)) {
      result.State = TRuleFileSaveState::Unchanged;
      applog::Debug("Configfile " + mgr.sConfigfile +
                    " does not exist and holds no rule: not created.");
      return result;
    }
    const size_t content = ContentOf(mgr.iID);
    const auto saved = fSavedContent.find(mgr.iID);
    if (exists && saved != fSavedContent.end() && saved->second == content) {
      result.State = TRuleFileSaveState::Unchanged;
      applog::Debug("Configfile " + mgr.sConfigfile + " is unchanged and not written.");
      return result;
    }
    // A missing rule file is made only for rules made or changed here: the
    // save of another manager's rules never brings it (back) into being.
    const auto seen = fReadSnapshots.find(LooseKey(result.File));
    const bool readAndUnchanged = seen != fReadSnapshots.end() && seen->second.exists &&
                                  saved != fSavedContent.end() && saved->second == content;
    if (NothingAtPath(result.File) && readAndUnchanged) {
      result.State = TRuleFileSaveState::Unchanged;
      applog::Debug("Configfile " + mgr.sConfigfile + " is missing and not made: nothing of " +
                    "its rules was changed.");
      return result;
    }
    const std::string folder = FolderOfPath(result.File);
    if (!DirectoryExists(folder.empty() ? "." : folder)) {
      result.State = TRuleFileSaveState::Failed;
      result.Reason =
          "Directory " + folder + " does not exist to store configfile " + mgr.sConfigfile;
      ConfigError(result.Reason);
      return result;
    }
    // One writer at a time, and only over the file that was read.
    const RuleFileWriteLock lock(result.File);
    if (!lock.Held()) {
      result.State = TRuleFileSaveState::Failed;
      result.Reason = lock.Failure();
      ConfigError("Configfile " + result.File + " is not saved: " + result.Reason);
      return result;
    }
    // A file removed since (or no plain file now) hides no one's edits: the
    // write makes it anew, or fails with its own cause.
    const FileSnapshot onDisk = SnapshotOfFile(result.File);
    if (seen != fReadSnapshots.end() && seen->second.exists && onDisk.exists &&
        onDisk != seen->second) {
      result.State = TRuleFileSaveState::ChangedOnDisk;
      result.Reason = ChangedOnDiskReason(result.File);
      ConfigError("Configfile " + result.File + " is " + result.Reason + ".");
      return result;
    }
    pugi::xml_document doc;
    ComposeRuleFile(mgr, doc);
    SaveXmlFile(doc, result.File, XmlFileAccess::OwnerOnly, XmlFileBackup::KeepPrevious);
    applog::Debug("Configfile " + mgr.sConfigfile + " is saved.");
    fReadSnapshots[LooseKey(result.File)] = SnapshotOfFile(result.File);
    fReadFailures.erase(LooseKey(result.File));
    fSavedContent[mgr.iID] = content;
    // From now on the rules come from that file (a rule made in memory had
    // none, and a configuration upload needs it).
    for (const auto& rule : fItems)
      if (rule->GetInstanceMgrID() == mgr.iID)
        rule->Configfile = result.File;
  } catch (const std::exception& error) {
    result.State = TRuleFileSaveState::Failed;
    result.Reason = error.what();
    ConfigError("Error saving Instance to file \"" + result.File + "\"", error);
  }
  return result;
}

void TInstances::ComposeRuleFile(const TInstanceMgr& mgr, pugi::xml_document& doc) const {
  pugi::xml_node instances = doc.append_child(kDocumentElement).append_child(kInstancesElement);
  for (const auto& rule : fItems) {
    if (rule->GetInstanceMgrID() != mgr.iID)
      continue;
    applog::Debug("Storing instance " + rule->GetInstanceComboName() + " in configfile " +
                  rule->Configfile + "...");
    rule->SaveAsXMLNode(instances);
  }
  const auto beyondLimit = fRulesBeyondLimit.find(LooseKey(mgr.ConfigfilePath()));
  if (beyondLimit == fRulesBeyondLimit.end())
    return;
  for (const pugi::xml_node kept : beyondLimit->second->children())
    instances.append_copy(kept);
}

size_t TInstances::ContentOf(int32_t mgrID) const {
  ContentDigest digest;
  for (const auto& rule : fItems)
    if (rule->GetInstanceMgrID() == mgrID)
      AddRule(digest, *rule);
  return digest.Value();
}

void TInstances::RememberSavedContent(int32_t mgrID) {
  fSavedContent[mgrID] = ContentOf(mgrID);
}

bool TInstancesSaveOutcome::Ok() const {
  for (const TRuleFileSave& file : Files)
    if (file.State == TRuleFileSaveState::Refused || file.State == TRuleFileSaveState::Failed ||
        file.State == TRuleFileSaveState::ChangedOnDisk)
      return false;
  return true;
}

std::string TInstancesSaveOutcome::ProblemText() const {
  std::string text;
  for (const TRuleFileSave& file : Files) {
    if (file.State != TRuleFileSaveState::Refused && file.State != TRuleFileSaveState::Failed &&
        file.State != TRuleFileSaveState::ChangedOnDisk)
      continue;
    if (!text.empty())
      text += "\n";
    text += file.File + ": " + file.Reason;
  }
  return text;
}

}  // namespace brevora
