/*
 * Each rule holds its fields, schedules and response languages. The rule list owns every rule
 * through unique_ptr and keeps each rule's fIndex equal to its position. The list also remembers
 * an active rule by raw pointer, which Delete and Clear reset. While a RefreshBatch is alive, it
 * keeps an index from loose config-file keys to rules. Scheduling asks each rule's schedules
 * whether they are due, and each rule keeps a remembered next time in fNextAction across calls.
 */
#include "config/instance.h"

#include <stdexcept>

#include "config/loose_key.h"
#include "config/rule_fields.h"
#include "config/xml_file.h"
#include "foundation/text_utils.h"
#include "logging/app_log.h"

namespace brevora {
namespace {

constexpr int kDumpNameWidth = 36;

}  // namespace

// ================================================================ TInstance

TInstance::TInstance() {
  SetInitialValues(*this);
}
TInstance::~TInstance() = default;

void TInstance::SetInstanceMgr(int32_t id, std::string_view name) {
  fInstanceMgrID = id;
  fInstanceMgrName = std::string(name);
}

std::vector<std::string> TInstance::DumpHeadAndFields() const {
  std::vector<std::string> lines;
  lines.push_back("Content of Instance \"" + GetInstanceComboName() + "\"");
  for (const RuleField& field : RuleFields()) {
    if (!field.dumped)
      continue;
    // Fields appear in RuleFields order; a field whose dumped flag is off never appears.
    const std::string text = FieldDumpText(*this, field);
    // A field the file leaves out while empty is left out of the dump too.
    if (field.omittedWhenEmpty && text.empty())
      continue;
    // Element names are padded with blanks to a width of 36, so the equals signs line up.
    lines.push_back("  " + PadText(field.element, ' ', kDumpNameWidth, false) + " = " + text);
  }
  return lines;
}

std::string TInstance::DumpClosingLine() {
  return "  " + std::string(65, '-');
}

void TInstance::LogMe(int /*idx*/) const {
  for (const std::string& line : DumpHeadAndFields())
    applog::Debug(line);
  // Schedules and languages log their own lines between the fields and the closing dashes.
  Schedules.LogAll();
  ResponseLanguages.LogAll();
  applog::Debug(DumpClosingLine());
}

bool TInstance::HasInstanceReachedNextAction(TDateTime dtPrev, TDateTime dtNow, TDateTime& dtNext) {
  dtNext = 0;
  bool due = false;
  // The first due schedule wins, and its next time is kept. Otherwise dtNext ends as the earliest
  // nonzero next time of all schedules, or 0 when none offers one.
  for (int i = 0; i < Schedules.Count(); ++i) {
    TDateTime next = 0;
    if (Schedules.GetItem(i).HasScheduleReachedNextAction(dtPrev, dtNow, next)) {
      due = true;
      dtNext = next;
      break;
    }
    if (dtNext == 0)
      dtNext = next;
    else if (next != 0 && next < dtNext)
      dtNext = next;
  }

  // When a schedule is due, fNextAction becomes now. When the schedules offer a time at or after
  // the remembered one, the remembered time stands and is due once it has passed. For example,
  // with 10:00 remembered, 11:00 offered and 10:05 now, the result is 10:00 and due. Otherwise
  // fNextAction takes the offered time, and an offer of 0 resets it to 0.
  if (due) {
    fNextAction = NowDateTime();
  } else if (fNextAction > 0 && dtNext >= fNextAction) {
    dtNext = fNextAction;
    due = NowDateTime() >= fNextAction;
  } else {
    fNextAction = dtNext;
  }

  if (due)
    applog::Debug(GetInstanceComboName() + ": Instance is due NOW (" + DateTimeToText(dtNext) +
                  ")!!!");
  else
    applog::Debug(GetInstanceComboName() + ": Instance is due at " + DateTimeToText(dtNext));
  return due;
}

TResponseLanguage* TInstance::GetActiveLanguage() {
  // The choice is made lazily and cached as a raw pointer into ResponseLanguages.
  if (!fActiveLanguage)
    fActiveLanguage = ResponseLanguages.GetEnglishOrFirst();
  return fActiveLanguage;
}

void TInstance::SetActiveLanguage(int iLang) {
  // An unknown language number falls back the same way as GetActiveLanguage.
  fActiveLanguage = ResponseLanguages.FindLanguage(iLang);
  if (!fActiveLanguage)
    fActiveLanguage = ResponseLanguages.GetEnglishOrFirst();
}

TSchedule* TInstance::GetActiveSchedule() {
  // With no schedules, the active schedule stays null.
  if (!fActiveSchedule && Schedules.Count() > 0)
    fActiveSchedule = &Schedules.GetItem(0);
  return fActiveSchedule;
}

void TInstance::SetActiveSchedule(std::string_view sSchedule) {
  fActiveSchedule = Schedules.FindSchedule(sSchedule);
  if (!fActiveSchedule && Schedules.Count() > 0)
    fActiveSchedule = &Schedules.GetItem(0);
}

std::string TInstance::GetIncEMailInfoString() const {
  // For example, IMAP with SSL, an empty method and the TLS word "Require TLS" gives
  // "IMAP/SSL(/Require TLS) Server …".
  std::string info = IncEMailPOType != 0 ? "IMAP" : "POP";
  if (IncEMailUseSSL) {
    info += "/SSL";
    if (!IncEMailSSLMethod.empty() || !IncEMailTLS.empty())
      info += "(" + IncEMailSSLMethod + "/" + IncEMailTLS + ")";
  }
  return info + " Server " + IncEMailServer + " on port " + std::to_string(IncEMailPort) +
         " with account " + IncEMailAccount;
}

std::string TInstance::GetInstanceComboName() const {
  // Manager id 0 shows the bare name. Otherwise manager "Main", rule "Shop" and id 3 give
  // "Main-->Shop (3)", which FindInstanceByComboname reads back.
  if (fInstanceMgrID == 0)
    return InstanceName;
  return fInstanceMgrName + "-->" + InstanceName + " (" + std::to_string(fInstanceMgrID) + ")";
}

// ================================================================ TInstances

TInstances::TInstances() = default;
TInstances::~TInstances() = default;

TInstance& TInstances::Add() {
  fItems.push_back(std::make_unique<TInstance>());
  // The new rule's index is its position, which Renumber restores after each deletion.
  fItems.back()->fIndex = static_cast<int>(fItems.size()) - 1;
  return *fItems.back();
}

TInstance& TInstances::GetItem(int Index) {
  if (Index < 0 || Index >= Count())
    throw std::out_of_range("rule index " + std::to_string(Index) + " out of range");
  return *fItems[static_cast<size_t>(Index)];
}

const TInstance& TInstances::GetItem(int Index) const {
  if (Index < 0 || Index >= Count())
    throw std::out_of_range("rule index " + std::to_string(Index) + " out of range");
  return *fItems[static_cast<size_t>(Index)];
}

int TInstances::Count() const {
  return static_cast<int>(fItems.size());
}

void TInstances::Delete(int Index) {
  TInstance& rule = GetItem(Index);
  // The batch index holds raw rule pointers, so it is dropped, and the active pointer is cleared
  // if it names this rule. The later rules are then renumbered.
  fFileIndex.reset();
  if (fActiveInstance == &rule)
    fActiveInstance = nullptr;
  fItems.erase(fItems.begin() + Index);
  Renumber();
}

void TInstances::Clear() {
  fFileIndex.reset();
  fActiveInstance = nullptr;
  fItems.clear();
}

// Only the outermost batch builds the index. Rules are grouped under the LooseKey of their config
// file, and one file may hold several rules.
TInstances::RefreshBatch::RefreshBatch(TInstances& list) : fList(list) {
  if (fList.fFileIndex)
    return;  // an outer batch keeps its index
  fOwnsIndex = true;
  fList.fFileIndex = std::make_unique<FileIndex>();
  for (const auto& rule : fList.fItems)
    (*fList.fFileIndex)[LooseKey(rule->Configfile)].push_back(rule.get());
}

TInstances::RefreshBatch::~RefreshBatch() {
  // Only the batch that built the index removes it, so nested batches share one index.
  if (fOwnsIndex)
    fList.fFileIndex.reset();
}

void TInstances::Renumber() {
  for (size_t i = 0; i < fItems.size(); ++i)
    fItems[i]->fIndex = static_cast<int>(i);
}

void TInstances::LogAll() const {
  applog::Debug("Brevora Instances:");
  for (const auto& rule : fItems)
    rule->LogMe(rule->Index());
}

TInstance* TInstances::FindInstance(std::string_view sInstancename) {
  for (const auto& rule : fItems)
    if (rule->InstanceName == sInstancename)
      return rule.get();
  return nullptr;
}

TInstance* TInstances::FindInstanceAndConfig(std::string_view sInstancename,
                                             std::string_view sConfigfile) {
  for (const auto& rule : fItems)
    if (SameLooseText(rule->Configfile, sConfigfile) &&
        SameLooseText(rule->InstanceName, sInstancename))
      return rule.get();
  return nullptr;
}

TInstance* TInstances::FindInstanceByComboname(std::string_view sComboname) {
  // The first pass is an exact match on the combo name. The second pass drops any prefix up to
  // "-->" and reads a trailing "(id)". For example, "Main-->Shop (3)" looks for rule Shop with
  // manager id 3, while "Shop" looks for Shop with id 0. An id that does not read above 0 leaves
  // the searched name empty.
  const std::string stripped = TrimControlAndBlank(sComboname);
  // Exactly as the selector shows it first: a rule of the default manager
  // may itself be called "Main (x)" or "Main (3)".
  for (const auto& rule : fItems)
    if (rule->GetInstanceComboName() == stripped)
      return rule.get();
  std::string_view s = stripped;
  if (const size_t arrow = s.find("-->"); arrow != std::string_view::npos)
    s = s.substr(arrow + 3);

  std::string name;
  int32_t id = 0;
  if (s.empty() || s.back() != ')') {
    name = std::string(s);
  } else {
    // The search starts before the closing parenthesis, so the last "(" ahead of it is taken.
    const size_t open = s.size() >= 2 ? s.rfind('(', s.size() - 2) : std::string_view::npos;
    if (open != std::string_view::npos) {
      id = DecimalToInt32(s.substr(open + 1, s.size() - open - 2), 0);
      if (id > 0)
        name = TrimControlAndBlank(s.substr(0, open));
    }
  }
  for (const auto& rule : fItems)
    if (rule->InstanceName == name && rule->GetInstanceMgrID() == id)
      return rule.get();
  return nullptr;
}

void TInstances::Init() {
  // All rules are replaced by one rule named Standard with initial languages and schedules.
  Clear();
  TInstance& rule = Add();
  rule.InstanceName = "Standard";
  rule.ResponseLanguages.Init();
  rule.Schedules.Init();
}

TInstance& TInstances::GetActiveInstance() {
  // Without an active rule, the first rule stands in, and an empty list throws.
  if (fActiveInstance)
    return *fActiveInstance;
  if (fItems.empty())
    throw std::runtime_error("No existing instance");
  return *fItems.front();
}

bool TInstances::SetActiveInstance(std::string_view sComboname) {
  TInstance* rule = FindInstanceByComboname(sComboname);
  if (!rule)
    return false;
  fActiveInstance = rule;
  return true;
}

bool TInstances::SetActiveInstance(const TInstance* rule) {
  for (const auto& item : fItems) {
    if (item.get() == rule) {
      fActiveInstance = item.get();
      return true;
    }
  }
  return false;
}

bool TInstances::SetActiveInstanceAt(int index) {
  if (index < 0 || index >= Count())
    return false;
  fActiveInstance = fItems[static_cast<size_t>(index)].get();
  return true;
}

int TInstances::GetIndexOf(std::string_view sInstanceComboName) {
  const TInstance* rule = FindInstanceByComboname(sInstanceComboName);
  return rule ? rule->Index() : -1;
}

void TInstances::GetNextActionTime(TNextDueInstance& obj) {
  // The first due rule is returned at once. Otherwise the result is the rule with the earliest
  // nonzero next time. Each rule asked also updates its fNextAction, so rules after a due one are
  // left untouched.
  obj = TNextDueInstance{};
  const TDateTime start = NowDateTime();
  for (const auto& rule : fItems) {
    TDateTime next = 0;
    // dtPrev is the time this pass began, while each rule is given a fresh now.
    if (rule->HasInstanceReachedNextAction(start, NowDateTime(), next)) {
      obj.NextInstance = rule.get();
      obj.NextTime = next;
      obj.DueNow = true;
      return;
    }
    if (obj.NextTime == 0 || (next > 0 && next < obj.NextTime)) {
      obj.NextTime = next;
      obj.NextInstance = rule.get();
    }
  }
}

}  // namespace brevora
