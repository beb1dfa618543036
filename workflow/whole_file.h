#pragma once
// Small files the relay keeps for itself (its state, the notices it holds
// back), written whole and read whole: a write goes to a temporary file in
// the same folder, is synced and renamed over the old one, so a crash leaves
// the old file or the new one, never half of one. Reading never follows a
// symbolic link and takes plain files of a bounded size only.

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brevora {

// Replaces the file by data (with the permissions mode, whatever the umask:
// by default readable by its owner only); false with the cause in problem.
bool ReplaceFileWhole(const std::string& file, std::string_view data, std::string& problem,
                      mode_t mode = 0600);

// The file's bytes; an empty text when it does not exist; nullopt with the
// cause in problem when it cannot be read, is a link or no plain file, or is
// larger than largest.
std::optional<std::string> ReadOwnFile(const std::string& file, size_t largest,
                                       std::string& problem);

}  // namespace brevora
