// The window's save of the rule files: one save writes every manager's file
// whose rules changed. The edited rule is saved once its own file holds it;
// another file that fails is named and stays changed for the next save, and
// a file another program changed since it was loaded is never written over:
// the operator may read it again, or keep the edits.

#include <QMessageBox>
#include <QPushButton>

#include <string>
#include <vector>

#include "config/instance.h"
#include "config/instance_mgr.h"
#include "configurator/config_form.h"
#include "configurator/widget_binding.h"
#include "process/process_objects.h"

namespace brevora {
namespace {

bool IsProblem(TRuleFileSaveState state) {
  return state == TRuleFileSaveState::Refused || state == TRuleFileSaveState::Failed;
}

// "<file>: <reason>" per file that was refused or failed; a file changed on
// disk is the reload question's, not an error.
std::string ProblemLines(const TInstancesSaveOutcome& outcome) {
  std::string lines;
  for (const TRuleFileSave& file : outcome.Files)
    if (IsProblem(file.State))
      lines += (lines.empty() ? "" : "\n") + file.File + ": " + file.Reason;
  return lines;
}

}  // namespace

void TFormBrevoraConfig::SetReloadQuestion(ReloadQuestion question) {
  fReloadQuestion = std::move(question);
}

bool TFormBrevoraConfig::SaveRuleFiles() {
  TInstanceMgrs& mgrs = fProcess.InstanceMgrs();
  const TInstancesSaveOutcome outcome = fProcess.Instances().SaveToXML(mgrs);
  // A rule of no manager is written nowhere (the save warned): it counts as
  // saved when nothing else went wrong, as it always did.
  const TRuleFileSave* own = SaveOfRuleFile(outcome, mgrs, *fRule);
  const bool ownSaved = own ? RuleFileHoldsTheRules(*own) : outcome.Ok();
  if (ownSaved)
    MarkEditedRuleSaved();
  if (outcome)
    return true;

  const std::string problems = ProblemLines(outcome);
  if (!problems.empty()) {
    const std::string rule = "The workflow rule \"" + fRule->GetInstanceComboName() + "\"";
    ShowErrorMessage(QString::fromStdString(
        ownSaved ? rule + " is saved, but these rule files could not be saved:\n" + problems
                 : rule + " could not be saved:\n" + problems));
  }
  if (OfferReload(outcome))
    ShowReloadedRule();
  return false;
}

void TFormBrevoraConfig::MarkEditedRuleSaved() {
  fSnapshot.emplace(*fRule);
  RememberShownForm();
  RememberSavedRule();
}

bool TFormBrevoraConfig::OfferReload(const TInstancesSaveOutcome& outcome) {
  TInstanceMgrs& mgrs = fProcess.InstanceMgrs();
  std::vector<TInstanceMgr*> changed;
  std::string files;
  for (size_t i = 0; i < outcome.Files.size() && i < static_cast<size_t>(mgrs.Count()); ++i) {
    if (outcome.Files[i].State != TRuleFileSaveState::ChangedOnDisk)
      continue;
    changed.push_back(&mgrs.GetItem(static_cast<int>(i)));
    files += "\n" + outcome.Files[i].File;
  }
  if (changed.empty())
    return false;
  const TInstanceMgr* ownMgr = mgrs.FindInstanceMgrByID(fRule->GetInstanceMgrID());
  bool ownChanged = false;
  for (const TInstanceMgr* mgr : changed)
    ownChanged = ownChanged || mgr == ownMgr;
  const std::string question =
      "The rule file was changed by another program since it was loaded. Nothing was written "
      "over it:" +
      files + "\n\nReload shows what the file holds now" +
      (ownChanged ? "; the changes to the workflow rule \"" + fRule->GetInstanceComboName() +
                        "\" that are not saved are discarded."
                  : ".") +
      " Cancel keeps the changes.";
  if (!AskToReload(QString::fromStdString(question)))
    return false;

  bool ownReloaded = false;
  for (TInstanceMgr* mgr : changed) {
    if (ReloadRuleFile(*mgr, fProcess.Instances())) {
      ownReloaded = ownReloaded || mgr == ownMgr;
      continue;
    }
    ShowErrorMessage(QString::fromStdString(
        "The rule file \"" + mgr->ConfigfilePath() +
        "\" could not be read again (the log says why). Its rules stay as they were, and "
        "saving leaves the file as it is until it reads."));
  }
  return ownReloaded;
}

bool TFormBrevoraConfig::AskToReload(const QString& question) {
  if (fReloadQuestion)
    return fReloadQuestion(question);
  QMessageBox box(QMessageBox::Warning, windowTitle(), question, QMessageBox::NoButton, this);
  QPushButton* reload = box.addButton("&Reload", QMessageBox::AcceptRole);
  reload->setObjectName("ButtonReload");
  box.addButton(QMessageBox::Cancel);
  box.setDefaultButton(QMessageBox::Cancel);
  box.exec();
  return box.clickedButton() == reload;
}

void TFormBrevoraConfig::ShowReloadedRule() {
  fForm = LoadRuleForm(*fRule, FormContext());
  WriteFormToWidgets(fForm, this);
  ApplyEnabling(Enabling(fForm), this);
  MarkEditedRuleSaved();
}

}  // namespace brevora
