/*
 * Turns an offload's file records into an ASC MHL manifest and a CSV list, and writes both, as
 * well as a marker file, through write_atomic. The text builders touch neither disk nor clock, so
 * their output depends on their arguments alone; write_manifest_mhl adds the current time and the
 * machine's name. A file name that XML cannot carry fails the manifest, because an altered name
 * would no longer lead to its file, while a host name is patched and kept. The CSV refuses no
 * record.
 */
#include "proof/manifest.h"

#include <fmt/format.h>

#include "base/text.h"
#include "platform/host.h"

namespace kivo::proof {

std::string proof_path(const FileRecord& r) { return path_text(r.path.generic_string()); }

// Escaping byte by byte is sound for UTF-8: all five markup characters are ASCII and never occur
// inside a longer character. Control characters pass through unchanged, so text has to be screened
// by xml_can_carry or xml_safe_host as well.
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

namespace {

// The length of the character at s[i] when XML 1.0 carries it unchanged, else 0.
std::size_t xml_char_len(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x20) return c == '\t' || c == '\n' ? 1 : 0;
  if (c < 0x80) return 1;
  // A stray continuation byte (0x80 to 0xBF) also lands on length 2 and is then refused by
  // valid_utf8.
  std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
  if (i + n > s.size() || !valid_utf8(s.substr(i, n))) return 0;
  // U+FFFE and U+FFFF are well-formed UTF-8, so valid_utf8 does not catch them, yet XML 1.0
  // excludes them.
  if (s.substr(i, n) == "\xEF\xBF\xBE" || s.substr(i, n) == "\xEF\xBF\xBF") return 0;
  return n;
}

// The host name with every character XML cannot carry written as U+FFFD.
std::string xml_safe_host(std::string_view host) {
  // After this step only control characters and the two noncharacters can still be refused, which
  // is what makes the step of 1 or 3 bytes below right.
  const std::string text = lossy_utf8(host);
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = xml_char_len(text, i);
    if (n == 0) {
      const auto c = static_cast<unsigned char>(text[i]);
      n = c < 0x80 ? 1 : 3;  // a control character, or U+FFFE / U+FFFF
      out += "\xEF\xBF\xBD";
    } else {
      out += text.substr(i, n);
    }
    i += n;
  }
  return out;
}

// xs:dateTime has no year 0000, which the proof-file format allows.
std::optional<std::string> mhl_date(const FileTime& t) {
  auto text = rfc3339_utc(t);
  if (text && text->starts_with("0000-")) return std::nullopt;
  return text;
}

}  // namespace

bool xml_can_carry(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = xml_char_len(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string manifest_mhl_text(const std::vector<FileRecord>& listed, const FileTime& now,
                              std::string_view host) {
  const std::string c = mhl_date(now).value_or("");
  std::string out;
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n";
  out += "  <creatorinfo>\n";
  out += fmt::format("    <creationdate>{}</creationdate>\n", c);
  out += fmt::format("    <hostname>{}</hostname>\n", xml_escape(xml_safe_host(host)));
  out += fmt::format("    <tool version=\"{}\">Kivo</tool>\n", kToolVersion);
  out += "  </creatorinfo>\n";
  out += "  <processinfo>\n";
  out += "    <process>transfer</process>\n";
  out += "  </processinfo>\n";
  // With nothing listed the whole hashes element is left out rather than written empty.
  if (!listed.empty()) {
    out += "  <hashes>\n";
    for (const FileRecord& r : listed) {
      std::string modified;
      if (r.modified) {
        if (auto t = mhl_date(*r.modified)) {
          // The leading space belongs to the attribute, so a path without a usable time gets
          // neither.
          modified = fmt::format(" lastmodificationdate=\"{}\"", *t);
        }
      }
      out += "    <hash>\n";
      out += fmt::format("      <path size=\"{}\"{}>{}</path>\n", r.size, modified,
                         xml_escape(proof_path(r)));
      // The record's verified flags are not looked at here: whoever fills `listed` decides what
      // the manifest vouches for.
      out += fmt::format("      <xxh128 action=\"original\" hashdate=\"{}\">{}</xxh128>\n", c,
                         to_hex(r.hash));
      out += "    </hash>\n";
    }
    out += "  </hashes>\n";
  }
  out += "</hashlist>\n";
  return out;
}

Status write_manifest_mhl(const std::filesystem::path& file, const std::vector<FileRecord>& listed,
                          platform::FileSystem& fs) {
  for (const FileRecord& r : listed) {
    // The path's raw bytes are tested, not the text from proof_path, and every name is tested
    // before the write starts.
    const std::string& name = r.path.native();
    if (!xml_can_carry(name)) {
      return fail(Error::other("the manifest cannot carry the file name '" + mark_path(name) +
                               "' (control characters or bytes that are not UTF-8)"));
    }
  }
  return fs.write_atomic(file, manifest_mhl_text(listed, now_file_time(),
                                                 platform::machine_name().value_or("unknown")));
}

namespace {

// Quotes a field only when it has to: a"b becomes "a""b", with the inner quote doubled, while a
// plain name stays bare.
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
    // This calls rfc3339_utc directly, so a time in year 0000, which the manifest drops, is kept
    // here. A time that is absent or cannot be written leaves the column empty.
    if (r.modified) modified = rfc3339_utc(*r.modified).value_or("");
    out += fmt::format("{},{},{},{},{}\n", csv_field(proof_path(r)), r.size, to_hex(r.hash),
                       modified, verified_on(r, destination) ? "yes" : "NO");
  }
  return out;
}

Status write_checksums_csv(const std::filesystem::path& file,
                           const std::vector<FileRecord>& records, std::size_t destination,
                           platform::FileSystem& fs) {
  return fs.write_atomic(file, checksums_csv_text(records, destination));
}

// Looks at nothing else in the folder, so the caller alone decides when the marker may appear.
Status write_complete_marker(const std::filesystem::path& verification_dir,
                             platform::FileSystem& fs) {
  return fs.write_atomic(verification_dir / ".complete", "complete\n");
}

}  // namespace kivo::proof
