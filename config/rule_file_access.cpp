/*
 * Decides whether a rule carries a real password, and turns a rule file's permission bits into a
 * warning when its group or other users may read it; the path overload stats the file and hands
 * its mode on.
 */
#include "config/rule_file_access.h"

#include <sys/stat.h>

#include <cstdio>

#include "config/instance.h"

namespace brevora {

bool HoldsPassword(const TInstance& rule) {
  // The hosting placeholder alone does not count as a password.
  return !rule.IncEMailPassword.empty() || !rule.SMTPPassword.empty() ||
         (!rule.HostingPassword.empty() && rule.HostingPassword != kPlaceholderHostingPassword);
}

std::optional<std::string> ExposedPasswordsWarning(const std::string& file, mode_t mode) {
  const mode_t readableByOthers = S_IRGRP | S_IROTH;
  if ((mode & readableByOthers) == 0)
    return std::nullopt;
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
  return "Configfile " + file + " holds passwords and can be read by " +
         ((mode & S_IROTH) ? "every user" : "its group") + " (mode " + octal +
         "); make it readable by its owner only: chmod 600 \"" + file + "\"";
}

std::optional<std::string> ExposedPasswordsWarning(const std::string& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0)
    return std::nullopt;
  return ExposedPasswordsWarning(file, status.st_mode);
}

}  // namespace brevora
