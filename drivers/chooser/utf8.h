// Automation text is wide; the registry and the dialogs take UTF-8 (this
// platform's ANSI code page).
#pragma once

#include <string>

namespace chooser {

// Characters that cannot be converted come out as the platform's
// replacement character, never as a cut-short text.
std::string toUtf8(const std::wstring &text);
std::wstring fromUtf8(const std::string &text);

}  // namespace chooser
