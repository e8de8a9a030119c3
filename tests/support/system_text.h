// Test support: the system text the fatal reports print for an error code,
// as a string, read at test time (Wine's texts differ from Windows').
#pragma once

#include <string>

#include "console/fatal.h"

inline std::string system_text(unsigned long code) {
    char text[2048];
    vastel::system_error_text(code, text, sizeof text);
    return text;
}
