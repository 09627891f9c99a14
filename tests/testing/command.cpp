/*
 * Runs shell command lines through popen and turns their output and exit status into values a test
 * can check. run_command keeps both output streams and the exit code, while command_output keeps
 * standard output alone. The tool checks and the image maker build their lines with shell_quote
 * and go through these two.
 */
#include "testing/command.h"

#include <sys/wait.h>

#include <cstdio>

namespace kivo::testing {

CommandResult run_command(const std::string& line) {
  CommandResult r;
  std::string full = line + " 2>&1";
  FILE* p = ::popen(full.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  int status = ::pclose(p);
  // Death by a signal or a failed pclose gives -1; a command the shell cannot find gives the
  // shell's own 127.
  r.exit_code = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string command_output(const std::string& line) {
  std::string out;
  if (FILE* p = ::popen((line + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Within single quotes only the single quote is special to the shell, so each one closes the text,
// adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(std::string_view arg) {
  std::string out = "'";
  for (char c : arg) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

bool have_tool(std::string_view name) {
  // The sbin folders are tried as well, since an ordinary user's PATH may lack them.
  return run_command("command -v " + shell_quote(name) + " >/dev/null || test -x /usr/sbin/" +
                     std::string(name) + " || test -x /sbin/" + std::string(name))
             .exit_code == 0;
}

std::string make_image(const std::filesystem::path& file, ImageKind kind, std::string_view label,
                       std::string_view serial_hex, int mib) {
  std::string q = shell_quote(file.string());
  std::string mkfs = kind == ImageKind::kFat32 ? "mkfs.vfat -F 32 -i " + shell_quote(serial_hex) +
                                                     " -n " + shell_quote(label) + " " + q
                                               : "mkfs.exfat -L " + shell_quote(label) + " " + q;
  std::string path = "PATH=\"$PATH:/usr/sbin:/sbin\" ";
  auto r = run_command(path + "truncate -s " + std::to_string(mib) + "M " + q + " && " + mkfs);
  // Empty means success, so a failure that printed nothing still needs a text.
  return r.exit_code == 0 ? "" : r.output.empty() ? "mkfs failed" : r.output;
}

std::string xxhsum_h2(const std::filesystem::path& file) {
  std::string out = command_output("xxhsum -H2 " + shell_quote(file.string()));
  // The digest ends at the first space; with no output, find gives npos and the result is empty.
  return out.substr(0, out.find(' '));
}

bool valid_mhl(const std::filesystem::path& manifest) {
  // The published ASC MHL v2.0 schema, kept with the tests.
  std::filesystem::path xsd = std::filesystem::path(KIVO_SOURCE_DIR) / "tests/schema/ASCMHL.xsd";
  return run_command("xmllint --noout --schema " + shell_quote(xsd.string()) + " " +
                     shell_quote(manifest.string()))
             .exit_code == 0;
}

}  // namespace kivo::testing
