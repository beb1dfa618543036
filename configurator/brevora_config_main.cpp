// brevora-config: the configurator window.

#include <QApplication>

#include "configurator/config_form.h"
#include "foundation/version_info.h"
#include "process/process_objects.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // The application's title; the window carries its own caption.
  application.setApplicationName(QString::fromStdString(brevora::TQSInfo().fFileDescription));
  // The process-wide objects come first and go last, as for the command line.
  brevora::ProcessObjects process;
  brevora::TFormBrevoraConfig window(process);
  window.show();
  return application.exec();
}
