// Build step: the content security policy's script hashes. Reads the page's index.html and the
// page-side interface script, and writes a header with the quoted "sha256-" source of each
// inline script of the page and of the interface script, so the policy admits exactly those.
//   kivo_page_csp INDEX_HTML API_SCRIPT OUT_HEADER
#include <glib.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool read(const char* path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  *out = ss.str();
  return true;
}

std::string sha256_source(const std::string& text) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(text.data()),
                    static_cast<gssize>(text.size()));
  guint8 digest[32];
  gsize len = sizeof(digest);
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, len);
  std::string out = std::string("'sha256-") + b64 + "'";
  g_free(b64);
  return out;
}

// The text of every <script> element without a src attribute, exactly as written.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  std::string low = lower(html);
  std::size_t pos = 0;
  for (;;) {
    std::size_t open = low.find("<script", pos);
    if (open == std::string::npos) break;
    std::size_t tag_end = low.find('>', open);
    if (tag_end == std::string::npos) break;
    std::string tag = low.substr(open, tag_end - open);
    std::size_t close = low.find("</script", tag_end);
    if (close == std::string::npos) break;
    bool external = tag.find(" src=") != std::string::npos ||
                    tag.find("\tsrc=") != std::string::npos ||
                    tag.find("\nsrc=") != std::string::npos;
    if (!external) out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    pos = close;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: kivo_page_csp INDEX_HTML API_SCRIPT OUT_HEADER\n";
    return 2;
  }
  std::string html, api;
  if (!read(argv[1], &html) || !read(argv[2], &api)) {
    std::cerr << "kivo_page_csp: cannot read the page\n";
    return 1;
  }
  std::string sources;
  for (const std::string& s : inline_scripts(html)) sources += " " + sha256_source(s);
  sources += " " + sha256_source(api);
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out << "// Made by kivo_page_csp from the page; do not edit.\n#pragma once\n\n"
      << "namespace kivo::main {\n\ninline constexpr char kScriptHashes[] = \"" << sources.substr(1)
      << "\";\n\n}  // namespace kivo::main\n";
  return out ? 0 : 1;
}
