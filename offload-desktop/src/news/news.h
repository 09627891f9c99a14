// The news corner's messages: fetched from the maker's site, validated, cut to 10, and kept in
// "news.json" in the data folder for the launches without a network.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::news {

struct Message {
  std::string id;
  std::string eyebrow;
  std::string body;
  std::string cta_label;
  std::string cta_url;
  std::string from;
  std::string to;
  std::string brand;
};

// The fresh list (and the cache rewritten with it), else the cached list, else none. Never fails.
std::vector<Message> load_news();

// The valid messages of a news file in file order, at most 10; none when the text is not a
// readable file (not JSON, "messages" not an array or given twice).
std::optional<std::vector<Message>> parse_news(std::string_view text);
bool is_valid_message(const Message& m);
// "https://" and then exactly one of the four hosts, ended by "/", "?", "#" or the end.
bool allowed_news_link(std::string_view text);

// The cache file's array: each message an object with its keys in alphabetical order.
nlohmann::json messages_to_json(const std::vector<Message>& list);
// The answer to the page: each message with its keys in declaration order.
nlohmann::ordered_json messages_answer(const std::vector<Message>& list);

}  // namespace kivo::news
