#pragma once
// Whether a rule's address field holds what the outgoing mail can use: the
// text is taken apart by the same MIME library that later writes the
// headers, so a value passes here exactly when a mail could carry it.

#include <optional>
#include <string>
#include <string_view>

namespace brevora {

// Why text is not one mail address ("a@b.example" or "Name <a@b.example>");
// nullopt when it is one.
std::optional<std::string> MailAddressProblem(std::string_view text);

// The same for a list of entries separated by ";" (each entry may itself be
// a comma-separated list); empty entries are allowed.
std::optional<std::string> MailAddressListProblem(std::string_view text);

}  // namespace brevora
