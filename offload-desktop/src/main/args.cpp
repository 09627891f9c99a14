#include "main/args.h"

namespace kivo::main {

namespace {

std::unexpected<std::string> mismatch(const Json& j, std::string_view expected) {
  return std::unexpected("invalid type: " + describe(j) + ", expected " + std::string(expected));
}

}  // namespace

std::expected<std::string, std::string> decode_text(const Json& j) {
  if (!j.is_string()) return mismatch(j, "a string");
  return j.get<std::string>();
}

std::expected<std::vector<std::string>, std::string> decode_text_list(const Json& j) {
  if (!j.is_array()) return mismatch(j, "a sequence");
  std::vector<std::string> out;
  out.reserve(j.size());
  for (const auto& e : j) {
    if (!e.is_string()) return mismatch(e, "a string");
    out.push_back(e.get<std::string>());
  }
  return out;
}

std::expected<bool, std::string> decode_bool(const Json& j) {
  if (!j.is_boolean()) return mismatch(j, "a boolean");
  return j.get<bool>();
}

std::expected<double, std::string> decode_number(const Json& j) {
  if (!j.is_number()) return mismatch(j, "f64");
  return j.get<double>();
}

std::expected<std::uint64_t, std::string> decode_whole(const Json& j) {
  if (j.is_number_unsigned()) return j.get<std::uint64_t>();
  if (j.is_number_integer()) {
    return std::unexpected("invalid value: " + describe(j) + ", expected u64");
  }
  return mismatch(j, "u64");
}

std::expected<std::uint8_t, std::string> decode_small_whole(const Json& j) {
  if (j.is_number_unsigned() && j.get<std::uint64_t>() <= 255) {
    return static_cast<std::uint8_t>(j.get<std::uint64_t>());
  }
  if (j.is_number_integer() || j.is_number_unsigned()) {
    return std::unexpected("invalid value: " + describe(j) + ", expected u8");
  }
  return mismatch(j, "u8");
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
  Args out;
  for (const ArgSpec& spec : specs) {
    if (spec.kind == ArgKind::kWindow || spec.kind == ArgKind::kApp) continue;
    const Json* value = nullptr;
    if (args.is_object()) {
      auto it = args.find(spec.key);
      if (it != args.end()) value = &*it;
    }
    auto refuse = [&](std::string_view reason) {
      return fail(Error::invalid_input(argument_error(command, spec.key, reason)));
    };
    if (!value) {
      if (spec.kind == ArgKind::kOptText) {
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
    switch (spec.kind) {
      case ArgKind::kText: {
        auto v = decode_text(j);
        if (!v) return refuse(v.error());
        out.add(spec.key, std::move(*v));
        break;
      }
      case ArgKind::kTextList: {
        auto v = decode_text_list(j);
        if (!v) return refuse(v.error());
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
        out.add(spec.key, std::uint64_t{*v});
        break;
      }
      case ArgKind::kOptText: {
        if (j.is_null()) {
          out.add(spec.key, std::optional<std::string>());
          break;
        }
        auto v = decode_text(j);
        if (!v) return refuse(v.error());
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
        if (j.is_null()) {
          out.add(spec.key, false);
          break;
        }
        auto v = decode_bool(j);
        if (!v) return refuse(v.error());
        out.add(spec.key, *v);
        break;
      }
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
        if (!j.is_object() && !j.is_array()) {
          return refuse("invalid type: " + describe(j) + ", expected struct SessionReport");
        }
        out.add(spec.key, j);
        break;
      }
      case ArgKind::kWindow:
      case ArgKind::kApp:
        break;
    }
  }
  return out;
}

}  // namespace kivo::main
