// libFuzzer target: the reading of the rule file and the manager file.
//
// An input's first byte chooses the file: 0x00 a manager file
// (BrevoraManager.xml), anything else a rule file (Brevora.xml); the rest is
// the file's text, read from a file of this process's own as start-up reads
// them. Rules are read twice into one list, as a refresh does.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/instance.h"
#include "config/instance_mgr.h"

namespace {

const std::string& FilePath() {
  static const std::string path =
      std::string(std::getenv("BREVORA_COMMON_DATA_DIR") ? std::getenv("BREVORA_COMMON_DATA_DIR")
                                                         : "/tmp") +
      "/config-" + std::to_string(::getpid()) + ".xml";
  return path;
}

bool WriteFile(std::string_view text) {
  std::FILE* file = std::fopen(FilePath().c_str(), "wb");
  if (!file)
    return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

// Settings and data of a folder of the fuzzer's own, never the machine's.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/brevora-fuzz-XXXXXX";
  if (::mkdtemp(folder)) {
    ::setenv("BREVORA_REGISTRY_DIR", folder, 1);
    ::setenv("BREVORA_COMMON_DATA_DIR", folder, 1);
    ::setenv("XDG_CONFIG_HOME", folder, 1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (!WriteFile(input))
    return 0;
  if (data[0] == 0) {
    brevora::TInstanceMgrs managers;
    managers.ReadFromXML(FilePath());
  } else {
    brevora::TInstances rules;
    rules.RefreshFromXML(FilePath(), nullptr);
    rules.RefreshFromXML(FilePath(), nullptr);
  }
  return 0;
}
