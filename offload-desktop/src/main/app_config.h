// The application configuration built into the program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/product.h"
#include "update/update_key.h"

namespace kivo::main {

using kivo::kProductName;
using kivo::kVersion;
inline constexpr char kIdentifier[] = "com.ziviziruzede.kivo";
using update::kUpdatePublicKey;

struct WindowConfig {
  std::string label = "main";
  std::string title = "Kivo";
  std::string page = "index.html";
  int width = 1200;
  int height = 880;
  int min_width = 720;
  int min_height = 600;
  std::string icon = "icons/128x128.png";
  bool file_drop = false;  // drags reach the page's own drag events
};

struct AppConfig {
  std::string product_name = kProductName;
  std::string version = kVersion;
  std::string identifier = kIdentifier;
  WindowConfig window;
  std::string content_security_policy;  // with the script hashes
  // The policy of every page a report scheme serves.
  std::string report_content_security_policy;
  std::string update_endpoint;
  std::string update_public_key = kUpdatePublicKey;
  std::string install_mode = "passive";
  // Where the web view keeps its own data (local storage, caches); none keeps it in memory.
  std::optional<std::filesystem::path> web_data_dir;
};

// The policy with the build-time hashes of the page's inline script and of the page-side
// interface added to its script sources.
const std::string& content_security_policy();

// Fails when the embedded page is missing its window's document or icon. The web view's data
// goes into the folder named by the identifier inside `data_home`.
Result<AppConfig> build_app_config(const std::optional<std::filesystem::path>& data_home);

}  // namespace kivo::main
