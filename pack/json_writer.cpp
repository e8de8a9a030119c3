#include "pack/json_writer.h"

#include "pack/utf.h"

#include <cstdio>

namespace vastel::pack {

namespace {

void append_escape(std::string& out, unsigned unit) {
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", unit);
    out += escape;
}

}  // namespace

std::string json_string(std::u16string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            bool paired = unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
            if (!paired) {
                append_escape(out, unit);
                continue;
            }
            out += *utf16_to_utf8(text.substr(i, 2));
            ++i;
        } else if (unit == u'"' || unit == u'\\') {
            out += '\\';
            out += static_cast<char>(unit);
        } else if (unit == u'\n') {
            out += "\\n";
        } else if (unit == u'\r') {
            out += "\\r";
        } else if (unit == u'\t') {
            out += "\\t";
        } else if (unit < 0x20) {
            append_escape(out, unit);
        } else {
            out += *utf16_to_utf8(text.substr(i, 1));
        }
    }
    return out + "\"";
}

void json_writer::newline() {
    out_ += '\n';
    out_.append(2 * first_.size(), ' ');
}

void json_writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
        newline();
    }
}

void json_writer::key(std::string_view name) {
    before_value();
    out_ += '"';
    out_ += name;
    out_ += "\": ";
    after_key_ = true;
}

void json_writer::begin_object() {
    before_value();
    out_ += '{';
    first_.push_back(true);
}

void json_writer::begin_array() {
    before_value();
    out_ += '[';
    first_.push_back(true);
}

void json_writer::close(char bracket) {
    bool empty = first_.back();
    first_.pop_back();
    if (!empty) newline();
    out_ += bracket;
    if (first_.empty()) out_ += '\n';
}

void json_writer::end_object() { close('}'); }

void json_writer::end_array() { close(']'); }

void json_writer::value(std::u16string_view text) {
    before_value();
    out_ += json_string(text);
}

void json_writer::value_bytes(std::string_view text) {
    std::u16string wide;
    if (auto converted = utf8_to_utf16(text)) {
        wide = *converted;
    } else {
        // A name the host gave as bytes only: JSON has no form for them.
        for (char c : text) wide.push_back(static_cast<unsigned char>(c) < 0x80 ? static_cast<char16_t>(c) : u'\uFFFD');
    }
    value(wide);
}

void json_writer::value(uint64_t number) {
    before_value();
    out_ += std::to_string(number);
}

void json_writer::value(bool flag) {
    before_value();
    out_ += flag ? "true" : "false";
}

void json_writer::value_fixed(double number, int decimals) {
    before_value();
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, number);
    out_ += text;
}

void json_writer::null() {
    before_value();
    out_ += "null";
}

}  // namespace vastel::pack
