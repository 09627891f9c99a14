// The maker's hosts and the addresses built on them: the only places the program talks to.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kivo::main {

// The maker's web site: the forms, the update manifests and the news file live there.
inline constexpr char kSiteDomain[] = "ziviziruzede.com";
inline constexpr char kSiteHost[] = "www.ziviziruzede.com";
inline constexpr char kSiteUrl[] = "https://www.ziviziruzede.com";
inline constexpr char kProductPage[] = "https://www.ziviziruzede.com/kivo/";

inline constexpr char kSubscribeUrl[] = "https://www.ziviziruzede.com/wp-json/kivo/v1/subscribe";
inline constexpr char kFeedbackUrl[] = "https://www.ziviziruzede.com/wp-json/kivo/v1/feedback";
inline constexpr char kContactUrl[] = "https://www.ziviziruzede.com/wp-json/kivo/v1/contact";
inline constexpr char kLatestReleaseUrl[] =
    "https://www.ziviziruzede.com/downloads/kivo/latest.json";
inline constexpr char kNewsUrl[] = "https://www.ziviziruzede.com/downloads/kivo/news.json";
// The signed manifest of the self-update.
inline constexpr char kUpdateEndpoint[] = "https://www.ziviziruzede.com/downloads/kivo/update.json";

// The push service's public server; a topic is appended to it.
inline constexpr char kPushHost[] = "ntfy.sh";
inline constexpr char kPushServer[] = "https://ntfy.sh/";

// The hosts a news message may link to: the maker's site and the site of its other product.
inline constexpr std::array<std::string_view, 4> kNewsLinkHosts = {
    "ziviziruzede.com", "www.ziviziruzede.com", "quenlar.com", "www.quenlar.com"};

// Every host above, for the test seam.
inline constexpr std::array<std::string_view, 5> kKnownHosts = {
    "www.ziviziruzede.com", "ziviziruzede.com", "ntfy.sh", "quenlar.com", "www.quenlar.com"};

#ifdef KIVO_TEST_HOOKS
// Where tests send the requests to the known hosts: a loopback stub (its port, and the file of
// the throw-away CA that signed its certificate), or, with no stub, a closed port.
struct HttpHooks {
  int stub_port = 0;
  std::string ca_file;
};
HttpHooks& http_hooks();
#endif

}  // namespace kivo::main
