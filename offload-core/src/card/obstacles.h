// The operator's sentence for what stood in the way below a destination folder (an Error's
// obstacle, set by platform/beneath), each written here once.
#pragma once

#include <string>

#include "base/error.h"

namespace kivo::card {

// The whole sentence, naming the obstacle's path.
std::string obstacle_text(const Obstacle& o);
// The obstacle's sentence where the error has one, else its text.
std::string error_text(const Error& e);
// The error with its text replaced by error_text; kind, code and obstacle kept.
Error with_error_text(Error e);

}  // namespace kivo::card
