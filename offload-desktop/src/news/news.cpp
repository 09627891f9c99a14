/*
 * Turns the text of a news file into checked messages and keeps the last readable list on disk.
 * load_news asks for the feed once; a transport failure, a status outside 200 to 299 or an
 * unreadable text falls back to the cache, while a readable text replaces it, even when no message
 * in it is valid. Feed and cache both go through parse_news, so a cached message is validated
 * again whenever it is read back. No list is held in memory between calls.
 */
#include "news/news.h"

#include <filesystem>
#include <system_error>

#include "base/atomic_file.h"
#include "base/file_read.h"
#include "base/text.h"
#include "base/unicode.h"
#include "main/endpoints.h"
#include "main/http_client.h"
#include "settings/data_dir.h"

namespace kivo::news {

namespace {

using Json = nlohmann::json;

constexpr long kNewsSeconds = 5;
constexpr std::size_t kMaxMessages = 10;
constexpr char kCacheName[] = "news.json";

// The limits on texts count code points, not bytes: "é" is one here but two in size().
std::size_t chars(std::string_view s) { return code_points(s).size(); }

bool filled(std::string_view s) { return !trim(s).empty(); }

// Checks the shape only, so "2026-00-99" passes. The fixed width and the ASCII digits are what let
// is_valid_message compare two dates as plain strings.
bool is_date(std::string_view s) {
  if (s.size() != 10) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 4 || i == 7;
    if (dash ? s[i] != '-' : (s[i] < '0' || s[i] > '9')) return false;
  }
  return true;
}

// One element of "messages": an object by key, or an array of its texts in field order.
std::optional<Message> read_message(const Json& e) {
  Message m;
  // The order must match kKeys below and is also the field order of the array form; moving an
  // entry in one table alone would put texts into the wrong members.
  std::string* fields[] = {&m.id,      &m.eyebrow, &m.body, &m.cta_label,
                           &m.cta_url, &m.from,    &m.to,   &m.brand};
  if (e.is_array()) {
    // Seven texts leave out the last field, brand, which then stays empty.
    if (e.size() != 8 && e.size() != 7) return std::nullopt;
    for (std::size_t i = 0; i < e.size(); ++i) {
      if (!e[i].is_string()) return std::nullopt;
      *fields[i] = e[i].get<std::string>();
    }
    return m;
  }
  if (!e.is_object()) return std::nullopt;
  constexpr const char* kKeys[] = {"id",      "eyebrow", "body", "cta_label",
                                   "cta_url", "from",    "to",   "brand"};
  for (std::size_t i = 0; i < 8; ++i) {
    auto it = e.find(kKeys[i]);
    if (it == e.end()) {
      if (i == 1 || i == 7) continue;  // eyebrow and brand may be left out
      return std::nullopt;
    }
    // A key that is present must hold a text: a null eyebrow drops the message, a missing one does
    // not.
    if (!it->is_string()) return std::nullopt;
    *fields[i] = it->get<std::string>();
  }
  return m;
}

// Parses one JSON value; a second "messages" key of the top-level object fails the whole text.
std::optional<Json> parse_file_json(std::string_view text) {
  // The finished object holds one value per key, so a repeated "messages" has to be counted during
  // the parse.
  int seen = 0;
  bool top_is_object = false;
  Json::parser_callback_t cb = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (depth == 0 && event == Json::parse_event_t::object_start) top_is_object = true;
    // Keys of the outermost object arrive at depth 1; a "messages" key nested deeper is not
    // counted.
    if (depth == 1 && top_is_object && event == Json::parse_event_t::key && parsed == "messages") {
      ++seen;
    }
    return true;
  };
  // With false, a syntax error gives a discarded value instead of an exception. Text after the
  // first value, as in "{} {}", is such an error.
  Json j = Json::parse(text, cb, false);
  if (j.is_discarded() || seen > 1) return std::nullopt;
  return j;
}

std::optional<std::filesystem::path> cache_path() {
  auto dir = settings::data_dir();
  if (!dir) return std::nullopt;
  return *dir / kCacheName;
}

std::vector<Message> cached_news() {
  auto path = cache_path();
  if (!path) return {};
  auto text = read_utf8_file(*path);
  if (!text) return {};
  return parse_news(*text).value_or(std::vector<Message>{});
}

void write_cache(const std::vector<Message>& list) {
  auto path = cache_path();
  if (!path) return;
  // Writing is best effort: load_news returns the fresh list whether or not the folder or the file
  // could be written.
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  Json file = {{"messages", messages_to_json(list)}};
  (void)write_file_atomic(*path, file.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace

std::optional<std::vector<Message>> parse_news(std::string_view text) {
  auto j = parse_file_json(text);
  if (!j) return std::nullopt;
  const Json* messages = nullptr;
  if (j->is_object()) {
    auto it = j->find("messages");
    if (it != j->end()) messages = &*it;
  } else if (j->is_array()) {
    // In the array form the single element is the message list: [[...]] reads like {"messages":
    // [...]}, and [] has no list.
    if (j->size() > 1) return std::nullopt;
    if (j->size() == 1) messages = &(*j)[0];
  } else {
    return std::nullopt;
  }
  std::vector<Message> out;
  // No "messages" at all is a readable file without news, so load_news stores the empty list.
  if (!messages) return out;
  if (!messages->is_array()) return std::nullopt;
  for (const Json& e : *messages) {
    auto m = read_message(e);
    // A bad element is skipped without failing the text and takes none of the ten places.
    if (!m || !is_valid_message(*m)) continue;
    out.push_back(std::move(*m));
    if (out.size() == kMaxMessages) break;
  }
  return out;
}

bool is_valid_message(const Message& m) {
  return filled(m.id) && m.id.size() <= 60 && chars(m.eyebrow) <= 80 && filled(m.body) &&
         chars(m.body) <= 320 && filled(m.cta_label) && chars(m.cta_label) <= 30 &&
         allowed_news_link(m.cta_url) && is_date(m.from) && is_date(m.to) && m.from <= m.to &&
         chars(m.brand) <= 20;
}

bool allowed_news_link(std::string_view text) {
  if (text.size() < 8 || !text.starts_with("https://")) return false;
  std::string_view rest = text.substr(8);
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  for (std::string_view h : main::kNewsLinkHosts) {
    if (host == h) return true;
  }
  return false;
}

Json messages_to_json(const std::vector<Message>& list) {
  Json a = Json::array();
  for (const Message& m : list) {
    // Empty fields are written too, so read_message finds each key it requires.
    a.push_back({{"id", m.id},
                 {"eyebrow", m.eyebrow},
                 {"body", m.body},
                 {"cta_label", m.cta_label},
                 {"cta_url", m.cta_url},
                 {"from", m.from},
                 {"to", m.to},
                 {"brand", m.brand}});
  }
  return a;
}

nlohmann::ordered_json messages_answer(const std::vector<Message>& list) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const Message& m : list) {
    nlohmann::ordered_json o;
    // ordered_json keeps insertion order, so the order of these assignments is the order in the
    // answer.
    o["id"] = m.id;
    o["eyebrow"] = m.eyebrow;
    o["body"] = m.body;
    o["cta_label"] = m.cta_label;
    o["cta_url"] = m.cta_url;
    o["from"] = m.from;
    o["to"] = m.to;
    o["brand"] = m.brand;
    a.push_back(std::move(o));
  }
  return a;
}

std::vector<Message> load_news() {
  auto client = main::http_client(kNewsSeconds);
  if (!client) return cached_news();
  main::HttpRequest req;
  req.url = main::kNewsUrl;
  auto res = client->send(req);
  if (!res || res->status < 200 || res->status > 299) return cached_news();
  auto fresh = parse_news(res->body);
  if (!fresh) return cached_news();
  write_cache(*fresh);
  return *fresh;
}

}  // namespace kivo::news
