// The application configuration built into the program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"

namespace kivo::main {

inline constexpr char kProductName[] = "Kivo";
inline constexpr char kVersion[] = "0.7.16";
inline constexpr char kIdentifier[] = "com.ziviziruzede.kivo";
// The minisign public key that every self-update must be signed with: the base64 text of the
// two-line key file. Its secret half never enters the repository (see the README).
inline constexpr char kUpdatePublicKey[] =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMTg0QTIzNjFDMjY5NDZCMwpSV1N6Um1uQ1lTTktH"
    "Q1RwNFB6YVdXZ3d0ZXd1QndrVmJZRjkza01zYVZjUFJDa3RKWnYySlh0MQo=";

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
