#include "configurator/qt_run_output.h"

#include <QPlainTextEdit>
#include <QString>

namespace brevora {

void MemoOutputLines::Clear() {
  fMemo->clear();
  fMemo->repaint();
}

void MemoOutputLines::Add(std::string_view line) {
  fMemo->appendPlainText(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
  // Painted now: the caller may keep the event loop waiting for a while.
  fMemo->repaint();
}

}  // namespace brevora
