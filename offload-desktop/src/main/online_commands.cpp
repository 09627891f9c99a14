/*
 * These command bodies read their values from Args, hand them to the update, news, web-form and
 * push code, and turn what comes back into JSON. The form commands answer null on success and pass
 * a failed post on as their own error. The push alert differs: its outcome reaches the caller only
 * when `check` is true.
 */
#include "main/online_commands.h"

#include "base/text.h"
#include "main/answers.h"
#include "main/push.h"
#include "main/web_forms.h"
#include "news/news.h"
#include "update/update_check.h"

namespace kivo::main {

namespace {

std::optional<UpdateInfo> answer_of(const std::optional<update::UpdateInfo>& info) {
  if (!info) return std::nullopt;
  return UpdateInfo{info->latest, info->url};
}

Result<OrderedJson> null_or(const Status& s) {
  if (!s) return fail(s.error());
  return nullptr;
}

}  // namespace

Result<OrderedJson> check_for_update(const Args&, const Call&) {
  return to_json(answer_of(update::update_check_daily()));
}

Result<OrderedJson> check_for_update_now(const Args&, const Call&) {
  update::UpdateCheckAnswer a = update::update_check_now();
  return to_json(UpdateCheckAnswer{answer_of(a.notice), a.current, a.failed});
}

Result<OrderedJson> news_messages(const Args&, const Call&) {
  return news::messages_answer(news::load_news());
}

Result<OrderedJson> subscribe_updates(const Args& a, const Call&) {
  return null_or(post_subscribe(a.text("email"), a.text("source")));
}

Result<OrderedJson> send_feedback(const Args& a, const Call&) {
  // The cast keeps the low eight bits, so ratings from 0 to 255 pass unchanged.
  return null_or(post_feedback(static_cast<std::uint8_t>(a.whole("rating")), a.text("message"),
                               a.text("name"), a.text("company"), a.text("email"),
                               a.flag("publish"), a.text("source"), a.opt_text("previous")));
}

Result<OrderedJson> send_contact(const Args& a, const Call&) {
  return null_or(post_contact(a.text("name"), a.text("email"), a.text("kind"), a.text("message")));
}

Result<OrderedJson> send_push(const Args& a, const Call&) {
  const bool check = a.flag("check");
  std::string topic(trim(a.text("topic")));
  // Tested after trimming, so a topic of spaces counts as unset: null for an ordinary call, an
  // error for one with `check`.
  if (topic.empty()) {
    if (check) return fail(Error::other("no push topic is set - nothing was sent"));
    return nullptr;
  }
  PushOutcome out = post_push(topic, a.text("title"), a.text("body"));
  if (!check) return nullptr;
  if (out.error) return fail(Error::other(*out.error));
  // Reached only when the post had no error, so the warning travels as a successful answer and not
  // as a failure.
  if (out.unencrypted) return kPushUnencrypted;
  return nullptr;
}

}  // namespace kivo::main
