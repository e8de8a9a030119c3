// JSON text written by hand, for the output of `vastel-pack info --json`:
// objects and arrays indented by two spaces, keys in the order written.
// Strings come as UTF-16 or as host bytes and leave as UTF-8 (RFC 8259):
// quotes, backslashes and control characters escaped, an unpaired surrogate
// as its \u escape; host bytes that are no UTF-8 keep their ASCII, and
// every other byte becomes U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vastel::pack {

class json_writer {
public:
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // The key of the next value inside an object, written as given: a key
    // that may need escaping comes through json_string first.
    void key(std::string_view name);

    void value(std::u16string_view text);
    void value_bytes(std::string_view text);
    void value(uint64_t number);
    void value(bool flag);
    // A number with a fixed count of decimals, as for a ratio.
    void value_fixed(double number, int decimals);
    void null();

    // The whole text, ending in a newline once the outermost value is done.
    const std::string& text() const { return out_; }

private:
    void before_value();
    void newline();
    void close(char bracket);

    std::string out_;
    std::vector<bool> first_;   // per open object or array: nothing in it yet
    bool after_key_ = false;
};

// A JSON string literal, quotes included.
std::string json_string(std::u16string_view text);

}  // namespace vastel::pack
