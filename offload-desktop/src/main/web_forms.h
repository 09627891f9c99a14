// The three web forms that post what the operator typed to the maker's web site.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"

namespace kivo::main {

// Each posts one compact JSON object (keys in alphabetical order, "website" always empty) and
// succeeds on a status from 200 to 299; otherwise the error is libcurl's text or
// "the server answered CODE REASON". Nothing is retried or kept.
Status post_subscribe(const std::string& email, const std::string& source);
Status post_feedback(std::uint8_t rating, const std::string& message, const std::string& name,
                     const std::string& company, const std::string& email, bool publish,
                     const std::string& source, const std::optional<std::string>& previous);
Status post_contact(const std::string& name, const std::string& email, const std::string& kind,
                    const std::string& message);

}  // namespace kivo::main
