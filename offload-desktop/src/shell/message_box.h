// The page's alerts as the program's own message box: titled with the product's name, the
// message's first paragraph as its headline and the others below it, one button, modal to the
// window that shows the page.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>
#include <vector>

namespace kivo::shell {

// Alerts of `view`'s page open the message box; other script dialogs keep WebKit's handling.
void answer_alerts(WebKitWebView* view);

// The paragraphs of a message: cut at blank lines (a line break, blanks or tabs, a line break),
// each trimmed, empty ones dropped; a single line break stays inside its paragraph.
std::vector<std::string> message_paragraphs(std::string_view text);

}  // namespace kivo::shell
