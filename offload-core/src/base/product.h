// The program's name and version, as every room that names them (the user agent, the update
// check, the window) gives them.
#pragma once

namespace kivo {

inline constexpr char kProductName[] = "Kivo";
inline constexpr char kVersion[] = "0.7.16";

}  // namespace kivo
