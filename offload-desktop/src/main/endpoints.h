// Where the program's requests go: the maker's web site and the push service. The same values
// in every build; test-hook builds only change where a connection to these hosts is made.
#pragma once

#include <array>
#include <string_view>

namespace kivo::main::endpoints {

inline constexpr std::string_view kMakerHost = "kivo.ziviziruzede.com";
inline constexpr std::string_view kMakerSite = "https://kivo.ziviziruzede.com";
inline constexpr std::string_view kUpdateManifest =
    "https://kivo.ziviziruzede.com/downloads/kivo/update.json";
inline constexpr std::string_view kNewsFeed =
    "https://kivo.ziviziruzede.com/downloads/kivo/news.json";
inline constexpr std::string_view kSubscribeForm = "https://kivo.ziviziruzede.com/v1/subscribe";
inline constexpr std::string_view kFeedbackForm = "https://kivo.ziviziruzede.com/v1/feedback";
inline constexpr std::string_view kContactForm = "https://kivo.ziviziruzede.com/v1/contact";

// The push service's public server; a topic is appended to it.
inline constexpr std::string_view kPushHost = "ntfy.sh";
inline constexpr std::string_view kPushServer = "https://ntfy.sh/";

// Every host the program itself addresses.
inline constexpr std::array<std::string_view, 2> kKnownHosts = {kMakerHost, kPushHost};

}  // namespace kivo::main::endpoints
