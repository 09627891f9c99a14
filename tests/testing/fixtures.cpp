#include "testing/fixtures.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>

namespace kivo::testing {

bool have_tool(std::string_view name) {
  return run_command("command -v " + std::string(name)) == 0;
}

int run_command(const std::string& command) {
  int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string shell_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string be16_bytes(std::uint16_t v) {
  return {static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string be32_bytes(std::uint32_t v) { return be16_bytes(v >> 16) + be16_bytes(v & 0xFFFF); }

std::string be64_bytes(std::uint64_t v) {
  return be32_bytes(static_cast<std::uint32_t>(v >> 32)) +
         be32_bytes(static_cast<std::uint32_t>(v));
}

std::string box(std::string_view type, std::string_view payload) {
  return be32_bytes(static_cast<std::uint32_t>(8 + payload.size())) + std::string(type) +
         std::string(payload);
}

std::string full_box(std::string_view type, std::string_view payload) {
  return box(type, std::string(4, '\0') + std::string(payload));
}

}  // namespace kivo::testing
