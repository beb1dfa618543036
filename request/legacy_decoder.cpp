/*
 * Loads the decoding library, decodes one block with it and unloads it again on every call. Each
 * call tries the test-chosen or program folder, then the package folder, then the bare name for
 * the system's search, and logs every failed attempt. Two guards fix the order of cleanup:
 * LibraryAnswer hands the answer back to FreeDecsKVS when the try block ends, before LoadedLibrary
 * closes the handle at function exit. The folder override is shared process-wide under gFolderLock
 * and set and restored by ScopedLegacyLibraryFolder.
 */
#include "request/legacy_decoder.h"

#include <dlfcn.h>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "foundation/folders.h"
#include "request/request_log.h"

namespace brevora {

namespace {

using GetDecdKVSFunction = const char* (*)(const char*);
using FreeDecsKVSFunction = void (*)(const char*);

// Guards gFolder, which LibraryFolders reads while a ScopedLegacyLibraryFolder on another thread
// may be changing it.
std::mutex gFolderLock;
// Empty means no override, so the program's folder is used.
std::optional<std::string> gFolder;

// The folders looked in before the system's library search: the program's own
// (or the one a test chose), then the folder the installed package keeps it in.
std::vector<std::string> LibraryFolders() {
  std::lock_guard lock(gFolderLock);
  return {gFolder ? *gFolder : GetProgramFolder(), std::string(kPackagedLegacyLibraryFolder)};
}

std::string LastLoadError() {
  // dlerror returns the most recent loader error and clears it; null when nothing failed since the
  // last call.
  const char* text = dlerror();
  return text ? text : "unknown reason";
}

// Unloads the library when the decoding ends, however it ends.
class LoadedLibrary {
 public:
  explicit LoadedLibrary(void* handle) : fHandle(handle) {}
  ~LoadedLibrary() { dlclose(fHandle); }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  void* Find(const char* name) const {
    // Clears any earlier error so that only this lookup's failure would be reported.
    dlerror();
    return dlsym(fHandle, name);
  }

 private:
  void* fHandle;
};

// Hands the library's answer back to it, however the copying ends.
class LibraryAnswer {
 public:
  LibraryAnswer(const char* text, FreeDecsKVSFunction release) : fText(text), fRelease(release) {}
  ~LibraryAnswer() {
    // The answer is handed back only when FreeDecsKVS was found; otherwise it is not released.
    if (fRelease)
      fRelease(fText);
  }
  LibraryAnswer(const LibraryAnswer&) = delete;
  LibraryAnswer& operator=(const LibraryAnswer&) = delete;

 private:
  const char* fText;
  FreeDecsKVSFunction fRelease;
};

void* LoadLibrary() {
  std::string reasons;
  for (const std::string& folder : LibraryFolders()) {
    // Skipping an empty folder keeps a bare "/kelm3.so" at the filesystem root from being tried.
    if (folder.empty())
      continue;
    const std::string path = folder + "/" + std::string(kLegacyLibraryName);
    // RTLD_NOW resolves every symbol at load, so missing dependencies fail here rather than
    // mid-call; RTLD_LOCAL keeps the library's symbols out of the global namespace.
    if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
      return handle;
    reasons += LastLoadError() + "; ";
  }
  const std::string name(kLegacyLibraryName);
  // A name without a slash makes dlopen use the system's library search.
  if (void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL))
    return handle;
  reasons += LastLoadError();
  // reasons holds one loader message per failed attempt, separated by "; ".
  requestlog::Error("Can not find " + name, std::runtime_error(reasons));
  return nullptr;
}

}  // namespace

std::string DecodeLegacyBlock(std::string_view block) {
  std::string result;
  void* handle = LoadLibrary();
  if (!handle)
    return result;
  const LoadedLibrary library(handle);
  try {
    const auto decode = reinterpret_cast<GetDecdKVSFunction>(library.Find("GetDecdKVS"));
    if (!decode) {
      requestlog::Error("Expected function can not be found in " + std::string(kLegacyLibraryName));
      return result;
    }
    const std::string carrier(block);  // the library wants a nul-terminated text
    const char* answer = decode(carrier.c_str());
    if (!answer)
      return result;
    // Declared after the call so it is destroyed at the end of the try block, after the copy and
    // before the library is closed.
    const LibraryAnswer release(answer,
                                reinterpret_cast<FreeDecsKVSFunction>(library.Find("FreeDecsKVS")));
    result = answer;
  } catch (const std::exception& error) {
    requestlog::Error("Decoding with " + std::string(kLegacyLibraryName) + " failed", error);
    // Discards a partly copied answer so that a failure always gives the empty text.
    result.clear();
  }
  return result;
}

// Saves any earlier override so nested scopes restore it in reverse order.
ScopedLegacyLibraryFolder::ScopedLegacyLibraryFolder(std::string folder) {
  std::lock_guard lock(gFolderLock);
  fHadPrevious = gFolder.has_value();
  if (fHadPrevious)
    fPrevious = *gFolder;
  gFolder = std::move(folder);
}

ScopedLegacyLibraryFolder::~ScopedLegacyLibraryFolder() {
  std::lock_guard lock(gFolderLock);
  if (fHadPrevious)
    gFolder = fPrevious;
  else
    gFolder.reset();
}

}  // namespace brevora
