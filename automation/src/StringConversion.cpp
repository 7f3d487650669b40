#include "automation/StringConversion.h"

#include <memory>

#include "platform/text.h"

char *ToAnsi(const wchar_t *wide) {
    if (!wide) wide = L"";
    int size = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        // Text the code page cannot take still reads as text, just empty.
        char *empty = new char[1];
        empty[0] = '\0';
        return empty;
    }
    char *ansi = new char[size];
    if (WideCharToMultiByte(CP_ACP, 0, wide, -1, ansi, size, nullptr, nullptr) <= 0) ansi[0] = '\0';
    return ansi;
}

BSTR ToSystemString(const char *ansi) {
    if (!ansi) ansi = "";
    int count = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, ansi, -1, nullptr, 0);
    if (count <= 0) return SysAllocString(L"");
    std::unique_ptr<wchar_t[]> wide(new wchar_t[count]);
    if (MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, ansi, -1, wide.get(), count) <= 0) wide[0] = L'\0';
    return SysAllocString(wide.get());
}
