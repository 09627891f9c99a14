#include "proof/manifest.h"

#include <fmt/format.h>

#include "base/atomic_file.h"
#include "base/text.h"
#include "platform/host.h"

namespace kivo::proof {

std::string proof_path(const FileRecord& r) { return path_text(r.path.generic_string()); }

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string manifest_mhl_text(const std::vector<FileRecord>& listed, const FileTime& now,
                              std::string_view host) {
  const std::string c = rfc3339_utc(now).value_or("");
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n";
  out += "  <creatorinfo>\n";
  out += fmt::format("    <creationdate>{}</creationdate>\n", c);
  out += fmt::format("    <hostname>{}</hostname>\n", xml_escape(host));
  out += fmt::format("    <tool version=\"{}\">Kivo</tool>\n", kToolVersion);
  out += "  </creatorinfo>\n";
  out += "  <processinfo>\n";
  out += "    <process>transfer</process>\n";
  out += "  </processinfo>\n";
  if (!listed.empty()) {
    out += "  <hashes>\n";
    for (const FileRecord& r : listed) {
      std::string modified;
      if (r.modified) {
        if (auto t = rfc3339_utc(*r.modified)) {
          modified = fmt::format(" lastmodificationdate=\"{}\"", *t);
        }
      }
      out += "    <hash>\n";
      out += fmt::format("      <path size=\"{}\"{}>{}</path>\n", r.size, modified,
                         xml_escape(proof_path(r)));
      out += fmt::format("      <xxh128 action=\"original\" hashdate=\"{}\">{}</xxh128>\n", c,
                         to_hex(r.hash));
      out += "    </hash>\n";
    }
    out += "  </hashes>\n";
  }
  out += "</hashlist>\n";
  return out;
}

Status write_manifest_mhl(const std::filesystem::path& file,
                          const std::vector<FileRecord>& listed) {
  return write_file_atomic(file,
                           manifest_mhl_text(listed, now_file_time(), platform::machine_name()));
}

namespace {

std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string checksums_csv_text(const std::vector<FileRecord>& records, std::size_t destination) {
  std::string out = "file,size_bytes,xxh3_128,modified_utc,verified\n";
  for (const FileRecord& r : records) {
    std::string modified;
    if (r.modified) modified = rfc3339_utc(*r.modified).value_or("");
    out += fmt::format("{},{},{},{},{}\n", csv_field(proof_path(r)), r.size, to_hex(r.hash),
                       modified, verified_on(r, destination) ? "yes" : "NO");
  }
  return out;
}

Status write_checksums_csv(const std::filesystem::path& file,
                           const std::vector<FileRecord>& records, std::size_t destination) {
  return write_file_atomic(file, checksums_csv_text(records, destination));
}

Status write_complete_marker(const std::filesystem::path& verification_dir) {
  return write_file_atomic(verification_dir / ".complete", "complete\n");
}

}  // namespace kivo::proof
