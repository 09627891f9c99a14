/*
 * Checks that the embedded files are found under their page paths and that the content security
 * policy fits them. The policy test takes both scripts from the embedded data and hashes them with
 * the openssl command, so a policy that does not match the scripts as embedded fails here. It
 * needs openssl and base64 on the PATH.
 */
#include "main/page_assets.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "main/app_config.h"
#include "testing/temp_dir.h"

namespace kivo::main {
namespace {

// The hash as a tool we did not write computes it.
std::string openssl_sha256(const std::string& text) {
  testing::TempDir dir;
  testing::write_file(dir / "script.js", text);
  // A policy hash is the base64 of the raw digest, hence -binary. The 32 bytes become 44
  // characters on one line, and the line break after them is stripped below.
  std::string cmd = "openssl dgst -sha256 -binary '" + (dir / "script.js").string() + "' | base64";
  std::FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[256];
  while (p && std::fgets(buf, sizeof buf, p)) out += buf;
  if (p) ::pclose(p);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(PageAssets, EmbedsThePageTheIconsAndTheInterface) {
  auto index = page_file("index.html");
  ASSERT_TRUE(index);
  EXPECT_NE(index->find("<script type=\"module\" src=\"main.js\"></script>"),
            std::string_view::npos);
  EXPECT_TRUE(page_file("main.js"));
  EXPECT_TRUE(page_file("app.css"));
  EXPECT_TRUE(icon_file("128x128.png"));
  EXPECT_NE(page_api_script().find("window.kivo"), std::string_view::npos);
  EXPECT_FALSE(page_file("missing.html"));
  EXPECT_FALSE(page_file("/index.html"));
  // Names are matched literally: ".." is not resolved, so this finds nothing although the file
  // exists.
  EXPECT_FALSE(page_file("../page/index.html"));
  EXPECT_EQ(content_type("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type("assets/x.woff2"), "font/woff2");
}

TEST(PageAssets, PolicyAdmitsExactlyTheInlineScriptAndTheInterface) {
  std::string index(*page_file("index.html"));
  std::smatch m;
  // The bare tag skips the module script, which has attributes, and the lazy match stops at the
  // first closing tag.
  ASSERT_TRUE(std::regex_search(index, m, std::regex("<script>([\\s\\S]*?)</script>")));
  const std::string& policy = content_security_policy();
  std::string inline_hash = "'sha256-" + openssl_sha256(m[1].str()) + "'";
  std::string api_hash = "'sha256-" + openssl_sha256(std::string(page_api_script())) + "'";
  // Comparing the whole policy also catches an extra source or a changed order.
  EXPECT_EQ(policy,
            "default-src 'self'; script-src 'self' " + inline_hash + " " + api_hash +
                "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self'; "
                "connect-src 'self'; object-src 'none'; base-uri 'self'; frame-src 'none'; "
                "form-action 'none'");
}

}  // namespace
}  // namespace kivo::main
