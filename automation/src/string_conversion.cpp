/*
 * Converts text between wide strings and the system ANSI code page in both directions. A null
 * input is read as empty, and a failed conversion yields an empty string rather than an error.
 */
#include "automation/string_conversion.h"

#include "platform/text.h"

std::unique_ptr<char[]> ToAnsi(const wchar_t *wide) {
    if (!wide) wide = L"";
    // A length of -1 makes the size include the terminating null, so the buffer below has room for
    // it.
    int size = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        // Text the code page cannot take still reads as text, just empty.
        auto empty = std::make_unique<char[]>(1);
        empty[0] = '\0';
        return empty;
    }
    auto ansi = std::make_unique<char[]>(static_cast<size_t>(size));
    if (WideCharToMultiByte(CP_ACP, 0, wide, -1, ansi.get(), size, nullptr, nullptr) <= 0) ansi[0] = '\0';
    return ansi;
}

platform::UniqueBstr ToSystemString(const char *ansi) {
    if (!ansi) ansi = "";
    int count = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, ansi, -1, nullptr, 0);
    if (count <= 0) return platform::UniqueBstr(SysAllocString(L""));
    auto wide = std::make_unique<wchar_t[]>(static_cast<size_t>(count));
    if (MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, ansi, -1, wide.get(), count) <= 0) wide[0] = L'\0';
    return platform::UniqueBstr(SysAllocString(wide.get()));
}
