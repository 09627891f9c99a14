// Whether a newer version exists: the small manifest on the maker's site, fetched at most once a
// day at launch or whenever the operator asks. What was learnt is kept in the settings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::update {

struct LatestRelease {
  std::string version;  // trimmed
  std::string url;      // accepted, else empty
};

struct UpdateInfo {
  std::string latest;
  std::string url;  // the release's page, else the product page
};

struct UpdateCheckAnswer {
  std::optional<UpdateInfo> notice;
  std::string current;
  bool failed = false;
};

struct VersionTriple {
  std::uint64_t major = 0, minor = 0, patch = 0;
  auto operator<=>(const VersionTriple&) const = default;
};

// Never fails: an unreadable part counts as 0, a missing one too, parts after the third are
// ignored; leading "v"s are dropped.
VersionTriple parse_version(std::string_view text);
// Only ASCII digits and dots (the empty text passes).
bool is_version_text(std::string_view text);
bool is_newer(std::string_view a, std::string_view b);
// The text when it starts with "https://www.DOMAIN/" or "https://DOMAIN/", else "".
std::string allowed_update_url(const std::optional<std::string>& text);
// The manifest read from a body; none unless "version" is a usable version text.
std::optional<LatestRelease> parse_latest_release(std::string_view body);

// Present only when every step of the fetch succeeded (8 s in all).
std::optional<LatestRelease> fetch_latest_release();

// The launch check, with `now` in seconds since 1970: fetches when 86,400 s have passed since
// the last daily check and answers from what the settings know.
std::optional<UpdateInfo> update_check_daily(std::uint64_t now);
std::optional<UpdateInfo> update_check_daily();
// The operator's check: always fetches.
UpdateCheckAnswer update_check_now(std::uint64_t now);
UpdateCheckAnswer update_check_now();

}  // namespace kivo::update
