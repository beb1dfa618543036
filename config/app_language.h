#pragma once
// The process-wide interface translator. Start-up installs it and removes it
// again before releasing it; code in the core that needs built-in texts
// (the default response texts, say) reaches it through here.

namespace brevora {

class TLanguage;

// The installed translator, or nullptr.
TLanguage* AppLanguage();
// Installs the translator (nullptr removes it); the caller keeps ownership.
void InstallAppLanguage(TLanguage* language);

}  // namespace brevora
