// The records the page sends inside a command's arguments, and their decoders. Each decoder
// takes the JSON object form or the array form (the fields in declaration order) and either
// gives the whole record, defaults filled in, or refuses it with the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "main/json.h"
#include "report/session_report.h"

namespace kivo::main {

// The identity a card had when it was set up.
struct ExpectCard {
  std::optional<std::string> serial;  // decimal text
  std::optional<std::string> label;
  std::uint64_t total_bytes = 0;       // 0: unknown
  std::optional<std::string> listing;  // card fingerprint
};

// A run token is at most this long; the page's are a few bytes. The run registries keep the
// tokens of runs that just ended.
inline constexpr std::size_t kTokenBytes = 255;

// The request of `run_offload`.
struct OffloadReq {
  std::string token;  // at most kTokenBytes
  std::string source;
  std::string client;
  std::string project;
  std::string date;
  std::string camera;
  std::string card;
  std::vector<std::string> destinations;
  bool filter_known = false;
  std::string label;
  std::string layout;
  std::string contents;  // "full", "media", the older "clips" or empty
  std::optional<ExpectCard> expect_card;
};

// The parts of a folder layout, for `render_layout`.
struct LayoutFields {
  std::string client;
  std::string project;
  std::string date;
  std::string camera;
  std::string card;
  std::string label;
};

// The reason is the decoder's own message, for the argument error.
std::expected<OffloadReq, std::string> decode_offload_req(const Json& j);
// Null gives none.
std::expected<std::optional<ExpectCard>, std::string> decode_expect_card(const Json& j);
std::expected<LayoutFields, std::string> decode_layout_fields(const Json& j);
// Cards and destinations may each be an object or an array, in either form of the report.
std::expected<report::SessionReport, std::string> decode_session_report(const Json& j);

}  // namespace kivo::main
