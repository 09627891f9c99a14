// The page's files, embedded compressed in the program: the page itself (index.html, its script,
// style sheet and assets), the window icons and the page-side interface script.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kivo::main {

// A file of the page by its path below the page root ("index.html", "assets/icon.png"). The bytes
// stay valid for the life of the process. None for anything not embedded.
std::optional<std::string_view> page_file(std::string_view path);
// An icon by its path below icons/ ("128x128.png").
std::optional<std::string_view> icon_file(std::string_view name);
// The script that gives the page its `kivo` global (invoke, listen, version, updater, relaunch).
std::string_view page_api_script();

// The Content-Type for a page path, by its extension.
std::string content_type(std::string_view path);

}  // namespace kivo::main
