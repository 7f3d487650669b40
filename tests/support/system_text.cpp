#include "system_text.h"

namespace fake {

std::string SystemText(HRESULT status) {
    // Asked as the plug-in asks: a text with inserts, which nobody fills,
    // is no text.
    LPSTR buffer = nullptr;
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr,
                                        static_cast<DWORD>(status), LOCALE_USER_DEFAULT,
                                        reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
    platform::UniqueLocalMemory owned(buffer);
    return length > 0 && buffer ? std::string(buffer, length) : "Unknown exception";
}

}  // namespace fake
