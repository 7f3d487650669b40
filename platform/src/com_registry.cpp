// Reading the class registrations kept under HKEY_CLASSES_ROOT.

#include <vector>

#include "com_internal.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace platform::com {

std::optional<std::string> defaultValueText(const std::string &subkey) {
    UniqueRegKey key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, subkey.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return std::nullopt;
    // Room for the usual class name or library path, so that one registry
    // call reads it.
    std::vector<char> data(256);
    for (;;) {
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(data.size());
        LSTATUS status = RegQueryValueExA(key.get(), nullptr, nullptr, &type,
                                          reinterpret_cast<BYTE *>(data.data()), &size);
        if (status == ERROR_MORE_DATA || (status == ERROR_SUCCESS && size > data.size())) {
            // Too small (or only sized so far): grow and read again, since
            // another process may change the value between the two reads.
            data.resize(size);
            continue;
        }
        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
            return std::nullopt;
        std::string text(data.data(), size);
        // Writers may or may not have stored the terminating zero.
        while (!text.empty() && text.back() == '\0') text.pop_back();
        return text;
    }
}

}  // namespace platform::com

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
    if (!lpszProgID || !lpclsid) return E_INVALIDARG;
    *lpclsid = CLSID_NULL;
    if (lpszProgID[0] == L'{')
        return SUCCEEDED(CLSIDFromString(lpszProgID, lpclsid)) ? S_OK : CO_E_CLASSSTRING;
    int size = WideCharToMultiByte(CP_UTF8, 0, lpszProgID, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return CO_E_CLASSSTRING;
    std::string progId(static_cast<size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, 0, lpszProgID, -1, progId.data(), size, nullptr, nullptr) != size)
        return CO_E_CLASSSTRING;
    progId.pop_back();  // the terminator
    // A ProgID is one key name; a separator would reach some other key.
    if (progId.find('\\') != std::string::npos) return CO_E_CLASSSTRING;
    auto text = platform::com::defaultValueText(progId + "\\CLSID");
    GUID clsid;
    if (!text || !platform::com::parseGuid(*text, clsid)) return CO_E_CLASSSTRING;
    *lpclsid = clsid;
    return S_OK;
}
