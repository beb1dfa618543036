#pragma once
// The run's output list in the window: the lines of a workflow run or a test
// mail go into a read-only text area, one paragraph per line. The area is
// repainted after every line, so a run over many mails shows its progress as
// it goes, although the mailbox and SMTP work block the window's thread.

#include <string_view>

#include "workflow/run_output.h"

class QPlainTextEdit;

namespace brevora {

class MemoOutputLines : public OutputLines {
 public:
  explicit MemoOutputLines(QPlainTextEdit* memo) : fMemo(memo) {}

  void Clear() override;
  void Add(std::string_view line) override;

 private:
  QPlainTextEdit* fMemo;
};

}  // namespace brevora
