// The minisign public key that every self-update must be signed with: the base64 text of the
// two-line key file. Its secret half never enters the repository (see the README).
#pragma once

namespace kivo::update {

inline constexpr char kUpdatePublicKey[] =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMTg0QTIzNjFDMjY5NDZCMwpSV1N6Um1uQ1lTTktH"
    "Q1RwNFB6YVdXZ3d0ZXd1QndrVmJZRjkza01zYVZjUFJDa3RKWnYySlh0MQo=";

}  // namespace kivo::update
