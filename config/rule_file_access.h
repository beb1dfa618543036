#pragma once
// Who may read a rule file. A rule file keeps the mailbox, SMTP and hosting
// passwords in plain text, so one that the group or everybody can read while
// it holds a password is reported each time it is loaded.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace brevora {

class TInstance;

// The hosting password every new rule carries until the operator sets the
// real one: a placeholder, no secret.
inline constexpr std::string_view kPlaceholderHostingPassword = "hp1234567";

// Whether the rule holds a real password: a mailbox, SMTP or hosting password
// that is not empty (and not the hosting placeholder).
bool HoldsPassword(const TInstance& rule);

// The warning for a rule file with the permission bits mode that holds
// passwords; nullopt when only its owner can read it.
std::optional<std::string> ExposedPasswordsWarning(const std::string& file, mode_t mode);

// The same for a file on disk (nullopt when it cannot be examined).
std::optional<std::string> ExposedPasswordsWarning(const std::string& file);

}  // namespace brevora
