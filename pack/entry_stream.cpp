#include "pack/entry_stream.h"

#include "pack/files.h"
#include "pack/little_endian.h"
#include "format/payload_format.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vastel::pack {

namespace {

// Keeps only a reference to the sink, which must outlive it. Once the sink refuses a piece,
// stopped stays set and the sink is not called again.
struct piece_buffer {
    std::unique_ptr<char[]> data{new char[stream_piece_size]};
    size_t used = 0;
    const stream_sink& sink;
    bool stopped = false;

    explicit piece_buffer(const stream_sink& s) : sink(s) {}

    bool flush() {
        if (used > 0 && !stopped) stopped = !sink(data.get(), used);
        used = 0;
        return !stopped;
    }
    bool put(const void* bytes, size_t n) {
        const char* p = static_cast<const char*>(bytes);
        while (n > 0) {
            // A full buffer is emptied before copying, so take is at least 1 and the loop
            // advances.
            if (used == stream_piece_size && !flush()) return false;
            size_t take = std::min(n, stream_piece_size - used);
            std::memcpy(data.get() + used, p, take);
            used += take;
            p += take;
            n -= take;
        }
        return true;
    }
};

bool put_header(piece_buffer& out, const entry& e) {
    std::string bytes;
    // A two-unit name takes 4 bytes, its zero unit 2 and the size 8: 14 in all.
    bytes.reserve(2 * e.name.size() + 10);
    for (char16_t unit : e.name) append_little(bytes, unit, 2);
    append_little(bytes, 0, 2);
    append_little(bytes, e.size, entry_size_field_length);
    return out.put(bytes.data(), bytes.size());
}

}  // namespace

std::string produce_entry_stream(const std::vector<entry>& entries, const stream_sink& sink) {
    piece_buffer out(sink);
    const std::string stopped = "stopped while writing the entry stream";
    for (const auto& e : entries) {
        if (!put_header(out, e)) return stopped;
        file_handle file = open_file(e.source, "rb");
        if (!file) return e.shown + ": cannot be opened for reading: " + std::strerror(errno);
        uint64_t remaining = e.size;
        while (remaining > 0) {
            if (out.used == stream_piece_size && !out.flush()) return stopped;
            size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, stream_piece_size - out.used));
            size_t got = std::fread(out.data.get() + out.used, 1, want, file.get());
            out.used += got;
            remaining -= got;
            // A short count means end of file or an error; ferror tells them apart.
            if (got < want) {
                if (std::ferror(file.get())) return e.shown + ": read failed: " + std::strerror(errno);
                return e.shown + ": became shorter while it was being packed";
            }
        }
        if (std::fgetc(file.get()) != EOF) return e.shown + ": became longer while it was being packed";
    }
    const char end_marker[2] = {0, 0};
    if (!out.put(end_marker, 2) || !out.flush()) return stopped;
    return "";
}

}  // namespace vastel::pack
