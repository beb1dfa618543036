#pragma once
// Typing into the date and time pickers: a digit typed into a section that
// is already full (the hour "10" with the cursor in it, after a click or an
// arrow key) replaces the section, as it does when Tab has selected it. A
// plain picker refuses such a digit, so an operator could change the time
// only with Up and Down.

class QDateTimeEdit;

namespace brevora {

void LetDigitsReplaceFullSections(QDateTimeEdit* picker);

}  // namespace brevora
