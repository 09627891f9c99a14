/*
 * Turns the JSON of a request into a typed record, or into the text that refuses it. Each record
 * has a table of fields, and decode_record walks that table for both JSON forms: an object matched
 * by key, an array matched by position. The order of a table is therefore part of the format:
 * required fields come first, and the `min` passed with the table must equal their count. The
 * cards and destinations of a session are lists of records that go through the same walk. The
 * first value that fails ends the decoding, and its text goes up unchanged.
 */
#include "main/requests.h"

#include <array>
#include <initializer_list>
#include <string_view>

#include "main/args.h"

namespace kivo::main {

namespace {

using Reason = std::unexpected<std::string>;

// One field of a record: how to read its value into the record, and whether it must be given.
template <class T>
struct Field {
  // A view, not a copy: the tables fill it with string literals, which live as long as the
  // program.
  std::string_view key;
  bool required;
  // A plain function pointer, so a lambda in a table can convert to it only if it captures
  // nothing.
  std::expected<void, std::string> (*read)(const Json&, T&);
};

// A field read with one of the argument decoders.
template <auto decode, class T>
std::expected<void, std::string> decoded_field(const Json& j, T& out) {
  // A failed decode returns before the assignment, so `out` keeps the value it had.
  auto v = decode(j);
  if (!v) return Reason(v.error());
  out = std::move(*v);
  return {};
}

// Null empties the optional and still counts as a given value, where decoded_field would pass the
// null on to its decoder.
std::expected<void, std::string> opt_text_field(const Json& j, std::optional<std::string>& out) {
  if (j.is_null()) {
    out.reset();
    return {};
  }
  auto v = decode_text(j);
  if (!v) return Reason(v.error());
  out = std::move(*v);
  return {};
}

// Lists bounded past any real request.
auto card_destinations(const Json& j) { return decode_path_list(j, kCardDestinations); }
auto report_folders(const Json& j) { return decode_path_or_blank_list(j, kSessionItems); }
auto report_notes(const Json& j) { return decode_text_list(j, kReportNotes); }

std::expected<std::string, std::string> decode_token(const Json& j) {
  return decode_text_within(j, kTokenBytes);
}

// A layout longer than a path makes no folder.
std::expected<std::string, std::string> decode_pattern(const Json& j) {
  return decode_text_within(j, kPathBytes);
}

// The history keeps the contents as sent, so only the texts of a contents mode pass: "clips" is
// what older session records say for "media".
std::expected<std::string, std::string> decode_contents(const Json& j) {
  auto v = decode_text(j);
  if (!v) return v;
  static constexpr std::array<std::string_view, 4> kModes = {"full", "media", "clips", ""};
  // The list for the refusal grows while the modes are compared, so it is complete exactly when
  // none matched: "full", "media", "clips" or "". The comparison is exact, so "Full" is refused.
  std::string expected;
  for (std::size_t i = 0; i < kModes.size(); ++i) {
    if (*v == kModes[i]) return v;
    expected += i == 0 ? "" : i + 1 == kModes.size() ? " or " : ", ";
    expected += "\"" + std::string(kModes[i]) + "\"";
  }
  return Reason("invalid value: " + describe(j) + ", expected " + expected);
}

// Each use makes a lambda of its own without captures, which turns one member name and one decoder
// into the function pointer that a Field holds.
#define KIVO_FIELD(rec, name, decode) \
  [](const Json& j, rec& r) { return decoded_field<decode>(j, r.name); }
#define KIVO_TEXT(rec, name) KIVO_FIELD(rec, name, decode_text)
#define KIVO_PATH(rec, name) KIVO_FIELD(rec, name, decode_path)
#define KIVO_OPT_TEXT(rec, name) [](const Json& j, rec& r) { return opt_text_field(j, r.name); }

// The eight required fields lead, as the 8 in decode_offload_req counts on. A new optional field
// belongs at the end: placed earlier, it would shift the later elements of the array form. The
// size must match the entries, because a larger one still compiles and leaves entries whose `read`
// is null.
const std::array<Field<OffloadReq>, 13> kOffloadReqFields = {{
    {"token", true, KIVO_FIELD(OffloadReq, token, decode_token)},
    {"source", true, KIVO_PATH(OffloadReq, source)},
    {"client", true, KIVO_TEXT(OffloadReq, client)},
    {"project", true, KIVO_TEXT(OffloadReq, project)},
    {"date", true, KIVO_TEXT(OffloadReq, date)},
    {"camera", true, KIVO_TEXT(OffloadReq, camera)},
    {"card", true, KIVO_TEXT(OffloadReq, card)},
    {"destinations", true, KIVO_FIELD(OffloadReq, destinations, card_destinations)},
    {"filter_known", false,
     [](const Json& j, OffloadReq& r) -> std::expected<void, std::string> {
       auto v = decode_bool(j);
       if (!v) return Reason(v.error());
       r.filter_known = *v;
       return {};
     }},
    {"label", false, KIVO_TEXT(OffloadReq, label)},
    {"layout", false, KIVO_FIELD(OffloadReq, layout, decode_pattern)},
    {"contents", false, KIVO_FIELD(OffloadReq, contents, decode_contents)},
    {"expect_card", false,
     [](const Json& j, OffloadReq& r) -> std::expected<void, std::string> {
       // The nested record may itself be an object or an array; null stores an empty optional.
       auto v = decode_expect_card(j);
       if (!v) return Reason(v.error());
       r.expect_card = std::move(*v);
       return {};
     }},
}};

// None is required, so `{}` and `[]` both decode, to a record left at its defaults.
const std::array<Field<ExpectCard>, 4> kExpectCardFields = {{
    {"serial", false, KIVO_OPT_TEXT(ExpectCard, serial)},
    {"label", false, KIVO_OPT_TEXT(ExpectCard, label)},
    {"total_bytes", false,
     [](const Json& j, ExpectCard& r) -> std::expected<void, std::string> {
       auto v = decode_whole(j);
       if (!v) return Reason(v.error());
       r.total_bytes = *v;
       return {};
     }},
    {"listing", false, KIVO_OPT_TEXT(ExpectCard, listing)},
}};

// With no required field, the array ["Cl", "Pr"] sets client and project and leaves the other four
// at their defaults.
const std::array<Field<LayoutFields>, 6> kLayoutFields = {{
    {"client", false, KIVO_TEXT(LayoutFields, client)},
    {"project", false, KIVO_TEXT(LayoutFields, project)},
    {"date", false, KIVO_TEXT(LayoutFields, date)},
    {"camera", false, KIVO_TEXT(LayoutFields, camera)},
    {"card", false, KIVO_TEXT(LayoutFields, card)},
    {"label", false, KIVO_TEXT(LayoutFields, label)},
}};

#define KIVO_WHOLE(rec, name) KIVO_FIELD(rec, name, decode_whole)

using report::CardLine;
using report::DestLine;
using report::SessionReport;

// Six required fields, then seven optional ones: an array of seven elements ends with `folder`,
// and the fields after it keep their defaults.
const std::array<Field<CardLine>, 13> kCardLineFields = {{
    {"name", true, KIVO_TEXT(CardLine, name)},
    {"camera", true, KIVO_TEXT(CardLine, camera)},
    {"files", true, KIVO_WHOLE(CardLine, files)},
    {"bytes", true, KIVO_WHOLE(CardLine, bytes)},
    {"verified_copies", true, KIVO_WHOLE(CardLine, verified_copies)},
    {"dest_count", true, KIVO_WHOLE(CardLine, dest_count)},
    // Blank where the card has no folder there.
    {"folder", false, KIVO_FIELD(CardLine, folder, decode_path_or_blank)},
    {"card_dirs", false, KIVO_FIELD(CardLine, card_dirs, report_folders)},
    {"no_media", false,
     [](const Json& j, CardLine& r) -> std::expected<void, std::string> {
       auto v = decode_bool(j);
       if (!v) return Reason(v.error());
       r.no_media = *v;
       return {};
     }},
    {"filtered", false, KIVO_WHOLE(CardLine, filtered)},
    {"status", false, KIVO_TEXT(CardLine, status)},
    {"error", false, KIVO_TEXT(CardLine, error)},
    {"on_card_only", false,
     [](const Json& j, CardLine& r) -> std::expected<void, std::string> {
       auto v = decode_bool(j);
       if (!v) return Reason(v.error());
       r.on_card_only = *v;
       return {};
     }},
}};

// Four required fields and one optional: an array of four elements leaves session_dirs at its
// default, and one of six is refused.
const std::array<Field<DestLine>, 5> kDestLineFields = {{
    {"label", true, KIVO_TEXT(DestLine, label)},
    {"path", true, KIVO_PATH(DestLine, path)},
    {"status", true, KIVO_TEXT(DestLine, status)},
    {"independence", true, KIVO_TEXT(DestLine, independence)},
    {"session_dirs", false, KIVO_FIELD(DestLine, session_dirs, report_folders)},
}};

// Declared ahead because record_list_field calls it, while its body stands after the tables.
template <class T, std::size_t N>
std::expected<T, std::string> decode_record(const Json& j, const std::array<Field<T>, N>& fields,
                                            std::string_view name, std::size_t min);

// A list of records (cards or destinations of a session), each in the object or the array form.
template <class T, std::size_t N>
std::expected<void, std::string> record_list_field(const Json& j, std::vector<T>& out,
                                                   const std::array<Field<T>, N>& fields,
                                                   std::string_view name, std::size_t min) {
  if (!j.is_array()) return Reason("invalid type: " + describe(j) + ", expected a sequence");
  // The count is checked before the reserve below, so an oversized list is refused without setting
  // aside room for its records.
  if (auto ok = within_items(j, kSessionItems); !ok) return Reason(std::move(ok.error()));
  out.clear();
  out.reserve(j.size());
  for (const Json& e : j) {
    // One bad element refuses the whole list. `out` then holds the elements before it, but the
    // record it belongs to is dropped along with the error.
    auto rec = decode_record(e, fields, name, min);
    if (!rec) return Reason(rec.error());
    out.push_back(std::move(*rec));
  }
  return {};
}

// The size of the table is also the number a wrong array length is answered with: five elements
// give "invalid length 5, expected struct SessionReport with 13 elements".
const std::array<Field<SessionReport>, 13> kSessionReportFields = {{
    {"client", true, KIVO_TEXT(SessionReport, client)},
    {"project", true, KIVO_TEXT(SessionReport, project)},
    {"date", true, KIVO_TEXT(SessionReport, date)},
    {"verdict", true, KIVO_TEXT(SessionReport, verdict)},
    {"cards", true,
     [](const Json& j, SessionReport& r) {
       return record_list_field(j, r.cards, kCardLineFields, "struct CardLine", 6);
     }},
    {"destinations", true,
     [](const Json& j, SessionReport& r) {
       return record_list_field(j, r.destinations, kDestLineFields, "struct DestLine", 4);
     }},
    {"notes", false, KIVO_FIELD(SessionReport, notes, report_notes)},
    {"layout", false, KIVO_TEXT(SessionReport, layout)},
    {"contents", false, KIVO_TEXT(SessionReport, contents)},
    {"left_on_card", false, KIVO_WHOLE(SessionReport, left_on_card)},
    {"local_time", false, KIVO_TEXT(SessionReport, local_time)},
    {"local_stamp", false, KIVO_TEXT(SessionReport, local_stamp)},
    {"paper", false, KIVO_TEXT(SessionReport, paper)},
}};

#undef KIVO_FIELD
#undef KIVO_TEXT
#undef KIVO_PATH
#undef KIVO_OPT_TEXT
#undef KIVO_WHOLE

// Object form: known keys exactly, others skipped; then the first missing required field in
// declaration order refuses. Array form: the fields in order; `min` elements at least (the
// required ones), never more than the record has.
template <class T, std::size_t N>
std::expected<T, std::string> decode_record(const Json& j, const std::array<Field<T>, N>& fields,
                                            std::string_view name, std::size_t min) {
  // Value-initialised, so a field that is not given keeps its member's default, or zero for a
  // plain number without one.
  T rec{};
  if (j.is_object()) {
    std::array<bool, N> given{};
    for (auto it = j.begin(); it != j.end(); ++it) {
      for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].key != it.key()) continue;
        auto ok = fields[i].read(it.value(), rec);
        if (!ok) return Reason(ok.error());
        given[i] = true;
        break;
      }
    }
    // Runs after the values were read, so a request with both a bad value and a missing field is
    // refused for the bad value.
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].required && !given[i]) {
        return Reason("missing field `" + std::string(fields[i].key) + "`");
      }
    }
    return rec;
  }
  if (j.is_array()) {
    // The upper bound keeps `fields[i]` inside the table. The lower one stands in for the check of
    // required fields: as these lead each table, `min` elements supply them all. For an OffloadReq
    // 7 elements are refused, 8 to 13 are read.
    if (j.size() < min || j.size() > N) {
      return Reason("invalid length " + std::to_string(j.size()) + ", expected " +
                    std::string(name) + " with " + std::to_string(N) + " elements");
    }
    for (std::size_t i = 0; i < j.size(); ++i) {
      auto ok = fields[i].read(j[i], rec);
      if (!ok) return Reason(ok.error());
    }
    return rec;
  }
  return Reason("invalid type: " + describe(j) + ", expected " + std::string(name));
}

}  // namespace

std::expected<OffloadReq, std::string> decode_offload_req(const Json& j) {
  // The 8 is the number of required entries in the table and has to change with them: left too
  // low, a short array would pass with a required field never set.
  return decode_record(j, kOffloadReqFields, "struct OffloadReq", 8);
}

std::expected<std::optional<ExpectCard>, std::string> decode_expect_card(const Json& j) {
  // Settled here because decode_record refuses null, which is neither an object nor an array.
  if (j.is_null()) return std::optional<ExpectCard>();
  auto rec = decode_record(j, kExpectCardFields, "struct ExpectCard", 0);
  if (!rec) return Reason(rec.error());
  return std::optional<ExpectCard>(std::move(*rec));
}

std::expected<LayoutFields, std::string> decode_layout_fields(const Json& j) {
  return decode_record(j, kLayoutFields, "struct LayoutFields", 0);
}

std::expected<report::SessionReport, std::string> decode_session_report(const Json& j) {
  return decode_record(j, kSessionReportFields, "struct SessionReport", 6);
}

}  // namespace kivo::main
