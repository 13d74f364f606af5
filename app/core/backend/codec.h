#pragma once
// Base64 and the unverified reading of a JWT's claims (the client only needs
// `exp` to know when to refresh; the services verify signatures).
#include <optional>
#include <string>
#include <string_view>

#include "records.h"

namespace tarnwick {

std::string base64_encode(std::string_view bytes);
// Standard or URL alphabet, padding optional. nullopt on any other character.
std::optional<std::string> base64_decode(std::string_view text);
std::string base64url_encode(std::string_view bytes);

// The payload of "header.payload.signature" as JSON, or null when it is not one.
Record jwt_claims(std::string_view token);

}  // namespace tarnwick
