/*
 * Makes a digit typed into a full date or time section replace that section. A filter parented to
 * the picker watches key presses. When one digit arrives, nothing is selected and the current
 * section is at full width, it selects that section first. The key is never consumed, so the
 * picker's own handling then types over the selection.
 */
#include "configurator/section_typing.h"

#include <QDateTimeEdit>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QObject>

namespace brevora {

namespace {

class FullSectionTyping : public QObject {
 public:
  explicit FullSectionTyping(QDateTimeEdit* picker) : QObject(picker), fPicker(picker) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == fPicker && event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (key->text().size() == 1 && key->text()[0].isDigit() && SectionUnderCursorIsFull())
        fPicker->setSelectedSection(fPicker->currentSection());
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  bool SectionUnderCursorIsFull() const {
    const QLineEdit* editor = fPicker->findChild<QLineEdit*>();
    if (!editor || editor->hasSelectedText())
      return false;
    const QDateTimeEdit::Section section = fPicker->currentSection();
    if (section == QDateTimeEdit::NoSection)
      return false;
    // Year is full at 4 characters and every other section at 2; the hour "10" is therefore full,
    // while "7" is not.
    const qsizetype width = section == QDateTimeEdit::YearSection ? 4 : 2;
    return fPicker->sectionText(section).size() >= width;
  }

  QDateTimeEdit* fPicker;
};

}  // namespace

void LetDigitsReplaceFullSections(QDateTimeEdit* picker) {
  // The filter's parent is the picker, so Qt deletes it together with the picker.
  picker->installEventFilter(new FullSectionTyping(picker));
}

}  // namespace brevora
