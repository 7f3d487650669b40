// System error texts, local memory, and conversion between wide strings
// (UTF-32 here) and the byte code pages (both UTF-8 here).

#include "platform/text.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/sync.h"  // SetLastError

namespace {

// ------------------------------------------------------------ error texts

struct MessageText {
    DWORD code;
    const char *text;
};

// Win32 error codes. An HRESULT of the Win32 facility (0x8007xxxx) shows the
// text of its low word.
constexpr MessageText kWin32Messages[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough memory resources are available to process this command."},
    {11, "An attempt was made to load a program with an incorrect format."},
    {12, "The access code is invalid."},
    {13, "The data is invalid."},
    {14, "Not enough memory resources are available to complete this operation."},
    {21, "The device is not ready."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {38, "Reached the end of the file."},
    {50, "The request is not supported."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {120, "This function is not supported on this system."},
    {121, "The semaphore timeout period has expired."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {170, "The requested resource is in use."},
    {183, "Cannot create a file when that file already exists."},
    {234, "More data is available."},
    {258, "The wait operation timed out."},
    {259, "No more data is available."},
    {288, "Attempt to release mutex not owned by caller."},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request."},
    {998, "Invalid access to memory location."},
    {1004, "Invalid flags."},
    {1009, "The configuration registry database is corrupt."},
    {1010, "The configuration registry key is invalid."},
    {1011, "The configuration registry key could not be opened."},
    {1012, "The configuration registry key could not be read."},
    {1013, "The configuration registry key could not be written."},
    {1016,
     "An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or "
     "write out, or flush, one of the files that contain the system's image of the registry."},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {1113, "No mapping for the Unicode character exists in the target multi-byte code page."},
    {1114, "A dynamic link library (DLL) initialization routine failed."},
    {1167, "The device is not connected."},
    {1168, "Element not found."},
    {1223, "The operation was canceled by the user."},
    {1460, "This operation returned because the timeout period expired."},
};

// Status codes of the other facilities.
constexpr MessageText kStatusMessages[] = {
    {0x80004001, "Not implemented"},
    {0x80004002, "No such interface supported"},
    {0x80004003, "Invalid pointer"},
    {0x80004004, "Operation aborted"},
    {0x80004005, "Unspecified error"},
    {0x8000FFFF, "Catastrophic failure"},
    {0x8000000A, "The data necessary to complete this operation is not yet available."},
    {0x80010105, "The server threw an exception."},
    {0x80010106, "Cannot change thread mode after it is set."},
    {0x80010108, "The object invoked has disconnected from its clients."},
    {0x8001010E, "The application called an interface that was marshalled for a different thread."},
    {0x80020001, "Unknown interface."},
    {0x80020003, "Member not found."},
    {0x80020004, "Parameter not found."},
    {0x80020005, "Type mismatch."},
    {0x80020006, "Unknown name."},
    {0x80020007, "Does not support named arguments."},
    {0x80020008, "Bad variable type."},
    {0x80020009, "Exception occurred."},
    {0x8002000A, "Out of present range."},
    {0x8002000B, "Invalid index."},
    {0x8002000C, "Unknown language."},
    {0x8002000D, "Memory is locked."},
    {0x8002000E, "Invalid number of parameters."},
    {0x8002000F, "Parameter not optional."},
    {0x80040110, "Class does not support aggregation (or class object is remote)"},
    {0x80040111, "ClassFactory cannot supply requested class"},
    {0x80040150, "Could not read key from registry"},
    {0x80040151, "Could not write key to registry"},
    {0x80040152, "Could not find the key in the registry"},
    {0x80040153, "Invalid value for registry"},
    {0x80040154, "Class not registered"},
    // The self-registration failure shares its code with this event-system
    // error, and the system's message table only knows the latter.
    {0x80040201, "An event was unable to invoke any of the subscribers"},
    {0x800401F0, "CoInitialize has not been called."},
    {0x800401F3, "Invalid class string"},
    {0x800401F8, "DLL for class not found"},
    {0x800401F9, "Error in the DLL"},
    {0x800401FD, "Object is not connected to server"},
    {0x80080005, "Server execution failed"},
};

const char *find_text(const MessageText *table, size_t size, DWORD code) {
    for (size_t i = 0; i < size; ++i)
        if (table[i].code == code) return table[i].text;
    return nullptr;
}

const char *system_text(DWORD code) {
    constexpr DWORD kWin32Facility = 0x80070000;
    if ((code & 0xFFFF0000) == kWin32Facility)
        return find_text(kWin32Messages, std::size(kWin32Messages), code & 0xFFFF);
    if (const char *text = find_text(kWin32Messages, std::size(kWin32Messages), code)) return text;
    return find_text(kStatusMessages, std::size(kStatusMessages), code);
}

// Set when the system has no text for a message number.
constexpr DWORD kErrorMessageNotFound = 317;

// ------------------------------------------------------------------ UTF-8

constexpr char32_t kReplacement = 0xFFFD;

bool is_scalar_value(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

void append_utf8(std::string &out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one character at in[*pos] and advances past it. A malformed
// sequence yields one replacement character per maximal ill-formed part, so
// that a stray byte never swallows the valid text that follows it.
char32_t decode_utf8(std::string_view in, size_t *pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(in[i]); };
    const unsigned char lead = byte(*pos);
    ++*pos;
    if (lead < 0x80) return lead;

    int trailing;
    char32_t c;
    unsigned char low = 0x80, high = 0xBF;  // range of the first trailing byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        trailing = 1;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trailing = 2;
        c = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trailing = 3;
        c = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return kReplacement;
    }
    for (int i = 0; i < trailing; ++i) {
        if (*pos >= in.size()) return kReplacement;
        const unsigned char b = byte(*pos);
        if (b < low || b > high) return kReplacement;
        low = 0x80;
        high = 0xBF;
        c = (c << 6) | (b & 0x3F);
        ++*pos;
    }
    return c;
}

// Copies a converted string out, the way both conversions report sizes:
// a zero capacity asks for the size needed.
template <typename Char>
int deliver(const std::basic_string<Char> &converted, Char *out, int capacity) {
    if (converted.size() > static_cast<size_t>(INT_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int needed = static_cast<int>(converted.size());
    if (capacity == 0) return needed;
    if (needed > capacity) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, converted.data(), converted.size() * sizeof(Char));
    return needed;
}

bool is_utf8_code_page(UINT codePage) { return codePage == CP_ACP || codePage == CP_UTF8; }

}  // namespace

// ---------------------------------------------------------- local memory

HLOCAL LocalAlloc(UINT uFlags, size_t uBytes) {
    // Every allocation is a distinct block, even an empty one.
    const size_t size = uBytes ? uBytes : 1;
    void *p = (uFlags & LMEM_ZEROINIT) ? std::calloc(1, size) : std::malloc(size);
    if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

HLOCAL LocalFree(HLOCAL hMem) {
    std::free(hMem);
    return nullptr;
}

// ------------------------------------------------------------ error texts

DWORD FormatMessageA(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD, LPSTR lpBuffer, DWORD nSize,
                     va_list *) {
    const bool allocate = (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) != 0;
    if (!lpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    LPSTR *allocated = reinterpret_cast<LPSTR *>(lpBuffer);
    if (allocate)
        *allocated = nullptr;
    else if (nSize > 0)
        lpBuffer[0] = '\0';

    if (!(dwFlags & FORMAT_MESSAGE_FROM_SYSTEM)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const char *text = system_text(dwMessageId);
    if (!text) {
        SetLastError(kErrorMessageNotFound);
        return 0;
    }

    const std::string message = std::string(text) + "\r\n";
    const size_t needed = message.size() + 1;
    if (allocate) {
        // nSize is the least size the caller wants allocated.
        auto *buffer = static_cast<LPSTR>(LocalAlloc(LMEM_FIXED, needed > nSize ? needed : nSize));
        if (!buffer) return 0;
        std::memcpy(buffer, message.c_str(), needed);
        *allocated = buffer;
    } else {
        if (needed > nSize) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        std::memcpy(lpBuffer, message.c_str(), needed);
    }
    return static_cast<DWORD>(message.size());
}

// ----------------------------------------------------------- code pages

int WideCharToMultiByte(UINT CodePage, DWORD, LPCWCH lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCCH lpDefaultChar, LPBOOL lpUsedDefaultChar) {
    if (!is_utf8_code_page(CodePage) || !lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 ||
        cbMultiByte < 0 || (cbMultiByte > 0 && !lpMultiByteStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const size_t length =
        cchWideChar == -1 ? std::wcslen(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
    const char fallback = lpDefaultChar ? *lpDefaultChar : '?';
    bool usedDefault = false;

    std::string converted;
    converted.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<char32_t>(lpWideCharStr[i]);
        if (is_scalar_value(c)) {
            append_utf8(converted, c);
        } else {
            converted += fallback;
            usedDefault = true;
        }
    }
    if (lpUsedDefaultChar) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
    return deliver(converted, lpMultiByteStr, cbMultiByte);
}

int MultiByteToWideChar(UINT CodePage, DWORD, LPCCH lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar) {
    if (!is_utf8_code_page(CodePage) || !lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 ||
        cchWideChar < 0 || (cchWideChar > 0 && !lpWideCharStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const size_t length =
        cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    const std::string_view in(lpMultiByteStr, length);

    std::wstring converted;
    converted.reserve(length);
    for (size_t pos = 0; pos < in.size();) converted += static_cast<wchar_t>(decode_utf8(in, &pos));
    return deliver(converted, lpWideCharStr, cchWideChar);
}
