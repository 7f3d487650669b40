// The platform's list-choice and text prompts on Windows, for a driver's
// setup dialog. Windows has no call that asks for a line of text, so this
// build asks nothing: it says where the settings live and answers
// "cancelled", which leaves every setting as it was.
#include <string>

#include "platform/dialogs.h"

namespace {

void explain(LPCSTR title, LPCSTR question) {
    const std::string text = std::string(question ? question : "") +
                             "\n\nThis build of the driver asks for no settings here: they are the values of its "
                             "entry in the driver profile, in the registry, and take effect at the next connection.";
    MessageBoxA(nullptr, text.c_str(), title, MB_OK | MB_ICONINFORMATION);
}

}  // namespace

PLATFORM_EXTERN_C int PlatformChooseFromList(LPCSTR title, const LPCSTR *, int, int) {
    explain(title, title);
    return -1;
}

PLATFORM_EXTERN_C BOOL PlatformPromptText(LPCSTR title, LPCSTR prompt, LPCSTR, LPSTR buffer, DWORD size) {
    if (buffer && size > 0) buffer[0] = '\0';
    explain(title, prompt);
    return FALSE;
}
