#include "main/app_config.h"

#include "main/page_assets.h"
#include "main/page_csp.h"
#include "main/report_scheme.h"
#include "net/endpoints.h"

namespace kivo::main {

namespace {

// Script only from the page's own files and the hashes added below ('unsafe-inline' would be
// ignored beside hashes anyway), and no form sent anywhere.
constexpr char kPolicy[] =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self'; connect-src 'self'; object-src 'none'; "
    "base-uri 'self'; frame-src 'none'; form-action 'none'";

}  // namespace

const std::string& content_security_policy() {
  static const std::string* policy = [] {
    std::string p = kPolicy;
    const std::string script = "script-src 'self'";
    p.insert(p.find(script) + script.size(), std::string(" ") + kScriptHashes);
    return new std::string(std::move(p));
  }();
  return *policy;
}

Result<AppConfig> build_app_config(const std::optional<std::filesystem::path>& data_home) {
  AppConfig c;
  if (!page_file(c.window.page)) {
    return fail(Error::other("the embedded page has no " + c.window.page));
  }
  if (!icon_file("128x128.png")) return fail(Error::other("the embedded page has no icon"));
  c.content_security_policy = content_security_policy();
  c.report_content_security_policy = kReportPolicy;
  c.update_endpoint = net::kUpdateEndpoint;
  if (data_home) c.web_data_dir = *data_home / kIdentifier;
  return c;
}

}  // namespace kivo::main
