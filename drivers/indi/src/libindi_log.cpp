// libindi's client library writes its own chatter ("connectServer: creating
// new connection...", socket errors) through IDLog straight to standard
// error, where it would mix with the host program's output. This library
// defines IDLog itself: libindi's calls go through the dynamic linker, and
// a library loaded on its own (as drivers are) is searched before the
// libraries it depends on. The text goes to the debug output, which the
// host program writes to its diagnostic log.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/debug_output.h"

namespace {

void toDebugOutput(const char *format, va_list arguments) {
    if (!format) return;
    char text[1024];
    const int length = std::vsnprintf(text, sizeof text, format, arguments);
    if (length < 0) return;
    std::string line = "libindi: ";
    line += text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    OutputDebugStringA(line.c_str());
}

}  // namespace

extern "C" __attribute__((visibility("default"), format(printf, 1, 0))) void IDLogVA(const char *format,
                                                                                     va_list arguments) {
    toDebugOutput(format, arguments);
}

extern "C" __attribute__((visibility("default"), format(printf, 1, 2))) void IDLog(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    toDebugOutput(format, arguments);
    va_end(arguments);
}
