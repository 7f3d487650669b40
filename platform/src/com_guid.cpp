// Class identifiers as text.

#include <cstdio>

#include "com_internal.h"

namespace platform::com {

namespace {

constexpr size_t kGuidLength = 38;  // {8-4-4-4-12}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads `digits` hex digits at `at`; false on anything else.
bool readHex(std::string_view text, size_t at, size_t digits, uint64_t &out) {
    out = 0;
    for (size_t i = 0; i < digits; ++i) {
        int d = hexDigit(text[at + i]);
        if (d < 0) return false;
        out = (out << 4) | static_cast<uint64_t>(d);
    }
    return true;
}

}  // namespace

bool parseGuid(std::string_view text, GUID &guid) {
    if (text.size() != kGuidLength || text[0] != '{' || text[37] != '}' || text[9] != '-' ||
        text[14] != '-' || text[19] != '-' || text[24] != '-')
        return false;
    uint64_t d1, d2, d3, d4a, d4b;
    if (!readHex(text, 1, 8, d1) || !readHex(text, 10, 4, d2) || !readHex(text, 15, 4, d3) ||
        !readHex(text, 20, 4, d4a) || !readHex(text, 25, 12, d4b))
        return false;
    guid.Data1 = static_cast<uint32_t>(d1);
    guid.Data2 = static_cast<uint16_t>(d2);
    guid.Data3 = static_cast<uint16_t>(d3);
    guid.Data4[0] = static_cast<uint8_t>(d4a >> 8);
    guid.Data4[1] = static_cast<uint8_t>(d4a);
    for (int i = 0; i < 6; ++i) guid.Data4[2 + i] = static_cast<uint8_t>(d4b >> (8 * (5 - i)));
    return true;
}

std::string guidText(const GUID &g) {
    char text[kGuidLength + 1];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

}  // namespace platform::com

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (!pclsid) return E_INVALIDARG;
    if (!lpsz) {
        *pclsid = CLSID_NULL;
        return S_OK;
    }
    // Only ASCII can spell a class identifier; stop early on anything longer.
    std::string narrow;
    for (const OLECHAR *p = lpsz; *p; ++p) {
        if (*p < 0 || *p > 0x7F || narrow.size() > 38) return CO_E_CLASSSTRING;
        narrow.push_back(static_cast<char>(*p));
    }
    GUID parsed;
    if (!platform::com::parseGuid(narrow, parsed)) return CO_E_CLASSSTRING;
    *pclsid = parsed;
    return S_OK;
}

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    const std::string text = platform::com::guidText(rguid);
    const int needed = static_cast<int>(text.size()) + 1;
    if (!lpsz || cchMax < needed) return 0;
    for (size_t i = 0; i < text.size(); ++i) lpsz[i] = static_cast<OLECHAR>(text[i]);
    lpsz[text.size()] = L'\0';
    return needed;
}
