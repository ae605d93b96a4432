/*
 * Formats printf-style into a 256-byte stack buffer, so a longer text comes back cut to 255
 * characters.
 */
#include "midifile/SmfMessage.h"

#include <cstdarg>
#include <cstdio>

namespace velotone {

std::string SmfMessage(const char* Format, ...)
{
    char buf[256];
    va_list args;
    va_start(args, Format);
    std::vsnprintf(buf, sizeof buf, Format, args);
    va_end(args);
    return buf;
}

} // namespace velotone
