/*
 * Turns the JSON arguments of a command into typed values, or into one refusal text that names the
 * command and the key. read_args walks the command's table: it looks each key up, checks nesting
 * and list length, and then picks the decoder for the kind. Decoders return only a reason, and
 * read_args wraps it into the full message. The cheap bounds come first so that an oversized value
 * is refused before it is walked or copied element by element.
 */
#include "main/args.h"

#include <utility>

#include "base/text.h"

namespace kivo::main {

namespace {

std::unexpected<std::string> mismatch(const Json& j, std::string_view expected) {
  return std::unexpected("invalid type: " + describe(j) + ", expected " + std::string(expected));
}

std::unexpected<std::string> too_long(std::size_t length, std::string_view expected) {
  return std::unexpected("invalid length " + std::to_string(length) + ", expected " +
                         std::string(expected));
}

// Walks with a stack of its own: a recursive walk would overflow on the very values it refuses.
bool nested_deeper_than(const Json& root, std::size_t limit) {
  // The root counts as level 1, so [[1]] reaches level 2; scalars add no level. With a limit of
  // 64, the 65th nested container is the one that refuses. The stack holds pointers into `root`,
  // which stays unchanged during the walk.
  std::vector<std::pair<const Json*, std::size_t>> open{{&root, 1}};
  while (!open.empty()) {
    auto [j, depth] = open.back();
    open.pop_back();
    if (depth > limit) return true;
    for (const Json& e : *j) {
      if (e.is_structured()) open.emplace_back(&e, depth + 1);
    }
  }
  return false;
}

// All or nothing: the first element that cannot be decoded refuses the whole list with that
// element's reason. The length is checked before reserve, so a refused list costs no allocation
// for its elements.
template <class Decode>
auto decode_list(const Json& j, std::size_t max_items, Decode decode)
    -> std::expected<std::vector<std::string>, std::string> {
  if (!j.is_array()) return mismatch(j, "a sequence");
  if (auto ok = within_items(j, max_items); !ok) return std::unexpected(std::move(ok.error()));
  std::vector<std::string> out;
  out.reserve(j.size());
  for (const auto& e : j) {
    auto v = decode(e);
    if (!v) return std::unexpected(std::move(v.error()));
    out.push_back(std::move(*v));
  }
  return out;
}

// Counts bytes, not characters: "é" in UTF-8 takes two. A bound of 0 lets every length through.
std::expected<void, std::string> within(const std::string& text, std::size_t max_bytes) {
  if (max_bytes != 0 && text.size() > max_bytes) {
    return too_long(text.size(), "a string of at most " + std::to_string(max_bytes) + " bytes");
  }
  return {};
}

std::expected<void, std::string> within(const std::vector<std::string>& texts,
                                        std::size_t max_bytes) {
  for (const std::string& t : texts) {
    if (auto ok = within(t, max_bytes); !ok) return ok;
  }
  return {};
}

// A path's text: refused past kPathBytes and when it is not absolute, which a blank text is not
// unless `blank` lets it through. `padded`: the path is looked at without the blanks around it.
std::expected<std::string, std::string> checked_path(const Json& j, bool blank, bool padded) {
  // The text is returned as it came, blanks included, even when `padded` is set: " /media/a "
  // passes and the command has to trim it itself. The byte limit also counts those blanks.
  auto v = decode_text(j);
  if (!v) return v;
  if (v->size() > kPathBytes) {
    return too_long(v->size(), "a path of at most " + std::to_string(kPathBytes) + " bytes");
  }
  const std::string_view trimmed = trim(*v);
  if (blank && trimmed.empty()) return v;
  const std::string_view path = padded ? trimmed : std::string_view(*v);
  // Without `padded`, a text of blanks alone is not empty here and is refused below as relative;
  // with `padded` but not `blank` it would be refused as empty.
  if (path.empty())
    return std::unexpected("invalid value: an empty path, expected an absolute path");
  if (!path.starts_with('/')) {
    return std::unexpected("invalid value: a relative path, expected an absolute path");
  }
  return v;
}

}  // namespace

std::expected<std::string, std::string> decode_text(const Json& j) {
  if (!j.is_string()) return mismatch(j, "a string");
  const std::string& s = j.get_ref<const std::string&>();
  if (s.find('\0') != std::string::npos) {
    return std::unexpected(
        "invalid value: a string with a NUL character, expected a string without NUL characters");
  }
  return s;
}

std::expected<std::vector<std::string>, std::string> decode_text_list(const Json& j,
                                                                      std::size_t max_items) {
  return decode_list(j, max_items, decode_text);
}

std::expected<std::string, std::string> decode_text_within(const Json& j, std::size_t max_bytes) {
  auto v = decode_text(j);
  if (!v) return v;
  if (auto ok = within(*v, max_bytes); !ok) return std::unexpected(std::move(ok.error()));
  return v;
}

std::expected<std::string, std::string> decode_path(const Json& j) {
  return checked_path(j, false, false);
}

std::expected<std::vector<std::string>, std::string> decode_path_list(const Json& j,
                                                                      std::size_t max_items) {
  return decode_list(j, max_items, decode_path);
}

std::expected<std::string, std::string> decode_path_or_blank(const Json& j) {
  return checked_path(j, true, false);
}

std::expected<std::vector<std::string>, std::string> decode_path_or_blank_list(
    const Json& j, std::size_t max_items) {
  return decode_list(j, max_items, decode_path_or_blank);
}

std::expected<std::vector<std::string>, std::string> decode_padded_path_list(
    const Json& j, std::size_t max_items) {
  // Blank entries pass and stay in the list, so positions still match the list that was sent.
  return decode_list(j, max_items, [](const Json& e) { return checked_path(e, true, true); });
}

std::expected<void, std::string> within_items(const Json& j, std::size_t max_items) {
  // A value that is no array passes, which leaves the complaint about its type to the decoder.
  if (max_items != 0 && j.is_array() && j.size() > max_items) {
    return too_long(j.size(), "a sequence of at most " + std::to_string(max_items) + " elements");
  }
  return {};
}

std::expected<bool, std::string> decode_bool(const Json& j) {
  if (!j.is_boolean()) return mismatch(j, "a boolean");
  return j.get<bool>();
}

std::expected<double, std::string> decode_number(const Json& j) {
  if (!j.is_number()) return mismatch(j, "f64");
  // Whole numbers past 2^53 may be rounded, as a double cannot hold each of them.
  return j.get<double>();
}

std::expected<std::uint64_t, std::string> decode_whole(const Json& j) {
  // The parser stores a whole number without a minus sign as unsigned. So 7 is accepted, -1 is a
  // wrong value, and 1.5 or "7" is a wrong type. A number past 2^64 - 1 is parsed as floating
  // point and is refused as a wrong type too.
  if (j.is_number_unsigned()) return j.get<std::uint64_t>();
  if (j.is_number_integer()) {
    return std::unexpected("invalid value: " + describe(j) + ", expected u64");
  }
  return mismatch(j, "u64");
}

std::expected<std::uint8_t, std::string> decode_small_whole(const Json& j) {
  // The range is tested on the full 64 bits before the cast, which would otherwise turn 256 into
  // 0. 255 passes, 256 and -1 are wrong values, and 2.0 is a wrong type.
  if (j.is_number_unsigned() && j.get<std::uint64_t>() <= 255) {
    return static_cast<std::uint8_t>(j.get<std::uint64_t>());
  }
  if (j.is_number_integer() || j.is_number_unsigned()) {
    return std::unexpected("invalid value: " + describe(j) + ", expected u8");
  }
  return mismatch(j, "u8");
}

std::string too_deep_reason() {
  return "recursion limit exceeded: more than " + std::to_string(kMaxNesting) +
         " levels of nesting";
}

std::string argument_error(std::string_view command, std::string_view key,
                           std::string_view reason) {
  std::string s = "invalid args `";
  s += key;
  s += "` for command `";
  s += command;
  s += "`: ";
  s += reason;
  return s;
}

Result<Args> read_args(std::string_view command, std::span<const ArgSpec> specs, const Json& args) {
  // Args keeps views of the keys, so the key texts in `specs` must outlive the result.
  Args out;
  for (const ArgSpec& spec : specs) {
    // These kinds get no entry, so asking Args for their key aborts.
    if (spec.kind == ArgKind::kWindow || spec.kind == ArgKind::kApp) continue;
    // Stays null only when the key is absent. A key that is present with JSON null points to that
    // null, which required kinds refuse as a wrong type.
    const Json* value = nullptr;
    if (args.is_object()) {
      auto it = args.find(spec.key);
      if (it != args.end()) value = &*it;
    }
    auto refuse = [&](std::string_view reason) {
      return fail(Error::invalid_input(argument_error(command, spec.key, reason)));
    };
    // An absent optional argument still gets an entry, because Args::get aborts on a key it cannot
    // find. The empty optional needs its exact type, as the getter asks the variant for that
    // alternative.
    if (!value) {
      if (spec.kind == ArgKind::kOptText || spec.kind == ArgKind::kOptPath) {
        out.add(spec.key, std::optional<std::string>());
        continue;
      }
      if (spec.kind == ArgKind::kOptWhole) {
        out.add(spec.key, std::optional<std::uint64_t>());
        continue;
      }
      if (spec.kind == ArgKind::kOptBool) {
        out.add(spec.key, false);
        continue;
      }
      return refuse("command " + std::string(command) + " missing required key " +
                    std::string(spec.key));
    }
    const Json& j = *value;
    // Runs for any container, whatever the kind, so the decoders below do not meet a value nested
    // past the limit.
    if (j.is_structured() && nested_deeper_than(j, kMaxNesting)) {
      return refuse(too_deep_reason());
    }
    // A list past its bound is refused before its elements are read.
    if (auto ok = within_items(j, spec.max_items); !ok) return refuse(ok.error());
    switch (spec.kind) {
      case ArgKind::kText:
      case ArgKind::kPath: {
        auto v = spec.kind == ArgKind::kPath ? decode_path(j) : decode_text(j);
        if (!v) return refuse(v.error());
        // For a path this is a second, optional bound on top of kPathBytes, which decode_path has
        // already applied.
        if (auto ok = within(*v, spec.max_bytes); !ok) return refuse(ok.error());
        out.add(spec.key, std::move(*v));
        break;
      }
      case ArgKind::kTextList:
      case ArgKind::kPathList:
      case ArgKind::kPathOrBlankList:
      case ArgKind::kPaddedPathList: {
        // The decoders are called without a bound because the list's length was checked against
        // the table above.
        auto v = spec.kind == ArgKind::kPathList          ? decode_path_list(j)
                 : spec.kind == ArgKind::kPathOrBlankList ? decode_path_or_blank_list(j)
                 : spec.kind == ArgKind::kPaddedPathList  ? decode_padded_path_list(j)
                                                          : decode_text_list(j);
        if (!v) return refuse(v.error());
        if (auto ok = within(*v, spec.max_bytes); !ok) return refuse(ok.error());
        out.add(spec.key, std::move(*v));
        break;
      }
      case ArgKind::kBool: {
        auto v = decode_bool(j);
        if (!v) return refuse(v.error());
        out.add(spec.key, *v);
        break;
      }
      case ArgKind::kNumber: {
        auto v = decode_number(j);
        if (!v) return refuse(v.error());
        out.add(spec.key, *v);
        break;
      }
      case ArgKind::kWhole: {
        auto v = decode_whole(j);
        if (!v) return refuse(v.error());
        out.add(spec.key, *v);
        break;
      }
      case ArgKind::kSmallWhole: {
        auto v = decode_small_whole(j);
        if (!v) return refuse(v.error());
        // Widened because ArgValue has no 8-bit alternative; the command reads it with whole().
        out.add(spec.key, std::uint64_t{*v});
        break;
      }
      case ArgKind::kOptText:
      case ArgKind::kOptPath: {
        const bool path = spec.kind == ArgKind::kOptPath;
        // An empty text means none for a path only. For kOptText "" remains a present, empty text,
        // and a path of blanks alone is refused as relative.
        if (j.is_null() || (path && j.is_string() && j.get_ref<const std::string&>().empty())) {
          out.add(spec.key, std::optional<std::string>());
          break;
        }
        auto v = path ? decode_path(j) : decode_text(j);
        if (!v) return refuse(v.error());
        if (auto ok = within(*v, spec.max_bytes); !ok) return refuse(ok.error());
        // Wrapped explicitly: a bare string would select the variant's plain string alternative,
        // and opt_text() would then throw.
        out.add(spec.key, std::optional<std::string>(std::move(*v)));
        break;
      }
      case ArgKind::kOptWhole: {
        if (j.is_null()) {
          out.add(spec.key, std::optional<std::uint64_t>());
          break;
        }
        auto v = decode_whole(j);
        if (!v) return refuse(v.error());
        out.add(spec.key, std::optional<std::uint64_t>(*v));
        break;
      }
      case ArgKind::kOptBool: {
        // Null and an absent key both become a plain false, so the command cannot tell them from a
        // false that was sent.
        if (j.is_null()) {
          out.add(spec.key, false);
          break;
        }
        auto v = decode_bool(j);
        if (!v) return refuse(v.error());
        out.add(spec.key, *v);
        break;
      }
      // For this and the next two kinds the table's max_bytes is not consulted; a refusal from
      // their decoder is wrapped like any other.
      case ArgKind::kOffloadReq: {
        auto v = decode_offload_req(j);
        if (!v) return refuse(v.error());
        out.add(spec.key, std::move(*v));
        break;
      }
      case ArgKind::kLayoutFields: {
        auto v = decode_layout_fields(j);
        if (!v) return refuse(v.error());
        out.add(spec.key, std::move(*v));
        break;
      }
      case ArgKind::kSessionReport: {
        auto v = decode_session_report(j);
        if (!v) return refuse(v.error());
        out.add(spec.key, std::move(*v));
        break;
      }
      // Not reached, as the loop skips both kinds at its top; the cases keep the switch complete
      // over ArgKind.
      case ArgKind::kWindow:
      case ArgKind::kApp:
        break;
    }
  }
  return out;
}

}  // namespace kivo::main
