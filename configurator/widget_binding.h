#pragma once
// The bridge between the rule editor's form values and its widgets: every
// value of a RuleForm goes to the widget with the same object name, and comes
// back from it, in a few generic loops. Writing blocks the widgets' signals,
// so handlers see only what the operator does.

#include <QDate>
#include <QTime>

#include "editing/rule_form.h"

class QWidget;

namespace brevora {

// Gives every number field below root the range of the field table, so the
// window takes exactly what "rules set" takes.
void ApplyNumberRanges(QWidget* root);

// Puts every value of the form into the widgets below root.
void WriteFormToWidgets(const RuleForm& form, QWidget* root);
// Puts only the eight response texts and the language lists' selection.
void WriteLanguageTextsToWidgets(const RuleForm& form, QWidget* root);
// Puts only the schedule page's values.
void WriteScheduleToWidgets(const RuleForm& form, QWidget* root);

// Reads back what the operator can change: texts, check boxes, number
// fields, list selections, the mailbox type and the schedule page.
void ReadFormFromWidgets(QWidget* root, RuleForm& form);

// Enables or disables the named widgets.
void ApplyEnabling(const ControlEnabling& enabling, QWidget* root);

// Times of day and dates between the rule's values and the pickers, to the
// whole second, so an untouched time comes back unchanged.
QTime TimeFromDateTime(TDateTime value);
TDateTime DateTimeFromTime(const QTime& time);
QDate DateFromDateTime(TDateTime value);
TDateTime DateTimeFromDate(const QDate& date);

}  // namespace brevora
