// What a termination signal removes before the packer stops: the files and
// the folder being written, watched from their creation until they are
// complete or removed. Only the POSIX tool watches anything; on Windows
// every path is refused and the ordinary cleanup alone removes it.
#pragma once

#include <filesystem>

namespace vastel::pack {

// Starts watching path, a file or (with folder) an empty-once-its-files-go
// folder; the first call installs the handlers of SIGINT, SIGTERM and SIGHUP,
// leaving an ignored signal ignored. Returns the slot, or -1 when none is
// free, the path is too long to copy, or nothing is watched here.
int watch_leftover(const std::filesystem::path& path, bool folder);

// Stops watching the slot that watch_leftover returned; -1 is ignored.
void unwatch_leftover(int slot);

}  // namespace vastel::pack
