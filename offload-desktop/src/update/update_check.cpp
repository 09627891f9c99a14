/*
 * Asks for the latest release and turns the answer into a notice when it is newer than the running
 * version. update_check_daily works from the values in the settings and goes to the network once a
 * day has passed since the stored time, while update_check_now asks at once and reports a failure.
 * Both store their result in the same settings fields, so a successful manual check also puts off
 * the next daily one. The version helpers here also decide for the self-update what counts as
 * newer.
 */
#include "update/update_check.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "main/app_config.h"
#include "main/endpoints.h"
#include "main/http_client.h"
#include "settings/settings_file.h"

namespace kivo::update {

namespace {

constexpr long kCheckSeconds = 8;
constexpr std::uint64_t kDay = 86'400;

// Unsigned decimal with an optional leading "+"; anything else (or too large) is 0.
std::uint64_t read_part(std::string_view part) {
  part = trim(part);
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty()) return 0;
  std::uint64_t v = 0;
  for (char ch : part) {
    if (ch < '0' || ch > '9') return 0;
    std::uint64_t d = static_cast<std::uint64_t>(ch - '0');
    // Tested before multiplying, so v never wraps: 18446744073709551615 is still read, while one
    // more gives 0.
    if (v > (UINT64_MAX - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

std::uint64_t now_secs() {
  auto t = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(t).count();
  return s > 0 ? static_cast<std::uint64_t>(s) : 0;
}

UpdateInfo notice_of(const std::string& version, const std::string& url) {
  return {version, url.empty() ? std::string(main::kProductPage) : url};
}

}  // namespace

VersionTriple parse_version(std::string_view text) {
  text = trim(text);
  while (text.starts_with('v')) text.remove_prefix(1);
  std::uint64_t parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = text.find('.');
    parts[i] = read_part(text.substr(0, dot));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return {parts[0], parts[1], parts[2]};
}

// Looks at the characters only, so empty text passes; callers that need a version test for that
// themselves.
bool is_version_text(std::string_view text) {
  for (char ch : text) {
    if (ch != '.' && (ch < '0' || ch > '9')) return false;
  }
  return true;
}

bool is_newer(std::string_view a, std::string_view b) {
  return parse_version(a) > parse_version(b);
}

std::string allowed_update_url(const std::optional<std::string>& text) {
  if (!text) return "";
  // The closing slash matters: without it, a longer host name that merely begins with the domain
  // would match too.
  const std::string www = std::string("https://www.") + main::kSiteDomain + "/";
  const std::string bare = std::string("https://") + main::kSiteDomain + "/";
  if (text->starts_with(www) || text->starts_with(bare)) return *text;
  return "";
}

std::optional<LatestRelease> parse_latest_release(std::string_view body) {
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto v = j.find("version");
  if (v == j.end() || !v->is_string()) return std::nullopt;
  std::string version(trim(v->get_ref<const std::string&>()));
  if (version.empty() || !is_version_text(version)) return std::nullopt;
  std::optional<std::string> url;
  // A missing or refused URL does not spoil the release; it ends up empty, and notice_of then uses
  // the product page.
  if (auto u = j.find("url"); u != j.end() && u->is_string()) url = u->get<std::string>();
  return LatestRelease{std::move(version), allowed_update_url(url)};
}

std::optional<LatestRelease> fetch_latest_release() {
  auto client = main::http_client(kCheckSeconds);
  if (!client) return std::nullopt;
  main::HttpRequest req;
  req.url = main::kLatestReleaseUrl;
  auto res = client->send(req);
  if (!res || (res->status >= 400 && res->status <= 599)) return std::nullopt;
  return parse_latest_release(res->body);
}

std::optional<UpdateInfo> update_check_daily(std::uint64_t now) {
  settings::SettingsLoad load = settings::read_settings();
  std::string seen = load.settings.latest_seen;
  std::string url = load.settings.latest_url;
  std::uint64_t last = load.settings.last_update_check;
  // A clock set back to before the last check gives 0 instead of wrapping to a huge number that
  // would look overdue.
  std::uint64_t since = now > last ? now - last : 0;
  // If the settings may not be saved, the time of the check could not be kept and each call would
  // ask again, so no request is made.
  if (load.may_save && since >= kDay) {
    std::optional<LatestRelease> got = fetch_latest_release();
    if (got) {
      seen = got->version;
      url = got->url;
    }
    // Only this check's fields change: a setter that saved during the fetch keeps its change.
    (void)settings::update_settings([&](settings::Settings& s) -> Status {
      // Set even when the fetch failed, so a failed check also waits a day before the next try.
      s.last_update_check = now;
      if (got) {
        s.latest_seen = got->version;
        s.latest_url = got->url;
      }
      // Taken from the settings as they are now, so after a failed fetch the answer includes what
      // another check stored in the meantime.
      seen = s.latest_seen;
      url = s.latest_url;
      return {};
    });
  }
  // Compared on each call, so a stored notice ends by itself once the program has been updated to
  // that version.
  if (!seen.empty() && is_newer(seen, main::kVersion)) return notice_of(seen, url);
  return std::nullopt;
}

std::optional<UpdateInfo> update_check_daily() { return update_check_daily(now_secs()); }

UpdateCheckAnswer update_check_now(std::uint64_t now) {
  UpdateCheckAnswer a;
  a.current = main::kVersion;
  std::optional<LatestRelease> got = fetch_latest_release();
  // Unlike the daily check, a failure here leaves the settings alone, so it does not put off the
  // next daily one.
  if (!got) {
    a.failed = true;
    return a;
  }
  (void)settings::update_settings([&](settings::Settings& s) -> Status {
    s.last_update_check = now;
    s.latest_seen = got->version;
    s.latest_url = got->url;
    return {};
  });
  if (is_newer(got->version, main::kVersion)) a.notice = notice_of(got->version, got->url);
  return a;
}

UpdateCheckAnswer update_check_now() { return update_check_now(now_secs()); }

}  // namespace kivo::update
