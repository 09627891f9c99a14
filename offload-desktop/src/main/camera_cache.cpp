#include "main/camera_cache.h"

namespace kivo::main {

// Nothing is cached yet: detection recognises every card afresh.
void clear_camera_cache() {}

}  // namespace kivo::main
