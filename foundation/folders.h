#pragma once
// Platform folders, the machine's name and shell opening. Folder names come
// back without a trailing "/"; empty when the system cannot name the folder.
// BREVORA_COMMON_DATA_DIR, XDG_CONFIG_HOME and TMPDIR move the folders.

#include <string>
#include <string_view>

namespace brevora {

// The all-users application-data folder: /var/lib unless overridden.
std::string GetCommonAppDataFolder();
// The user's application-data folder: $XDG_CONFIG_HOME, else ~/.config.
std::string GetUserAppDataFolder();
// $TMPDIR, else /tmp.
std::string GetTempFolder();
// The folder of the running program file.
std::string GetProgramFolder();
// The host name, at most 15 characters; empty on failure.
std::string GetComputerNameText();

bool DirectoryExists(std::string_view path);
bool FileExists(std::string_view path);
// Creates the folder and every missing parent; true when it exists afterwards.
bool ForceDirectories(std::string_view path);

// Opens a document or web address with its associated program, without
// waiting for it. False when no opener could be started.
bool OpenInShell(std::string_view target);

}  // namespace brevora
