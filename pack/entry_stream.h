// Produces the entry stream of a scanned folder: for each entry its UTF-16LE
// name with a zero unit, its size as u64 LE and its content, then the end
// marker. The bytes go to a sink in large pieces; files are read in order,
// one at a time.
#pragma once

#include "pack/scan.h"

#include <functional>
#include <string>
#include <vector>

namespace vastel::pack {

// Receives the next piece of the stream; returns false to stop.
using stream_sink = std::function<bool(const char* data, size_t size)>;

// Size of the pieces handed to the sink.
constexpr size_t stream_piece_size = size_t(4) << 20;

// Returns "" when the whole stream was delivered, otherwise why not: a file
// that cannot be read or whose size changed since the walk (the stream would
// contradict the sizes already written), or a sink that stopped.
std::string produce_entry_stream(const std::vector<entry>& entries, const stream_sink& sink);

}  // namespace vastel::pack
