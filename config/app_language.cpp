/*
 * Keeps the installed translator as one unowned pointer that installing overwrites.
 */
#include "config/app_language.h"

namespace brevora {
namespace {

TLanguage* gAppLanguage = nullptr;

}  // namespace

TLanguage* AppLanguage() {
  return gAppLanguage;
}

void InstallAppLanguage(TLanguage* language) {
  gAppLanguage = language;
}

}  // namespace brevora
