// pack/leftovers.h on Windows, where nothing is watched.
#include "pack/leftovers.h"

namespace fs = std::filesystem;

namespace vastel::pack {

// Not on Windows: the C runtime opens these files without delete sharing,
// so a console handler could not remove them while they are being written.
int watch_leftover(const fs::path&, bool) { return -1; }
void unwatch_leftover(int) {}

}  // namespace vastel::pack
