// PlatformSetDialogHandler for the tests' Windows build. The plug-in's code
// is linked into the test program, and calls MessageBoxA through the
// program's import table; the first install points that entry at
// AnswerBox, which asks the installed handler, so that no test ever waits
// on a window nobody sees.
#include "platform/dialogs.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::mutex handlerMutex;
PLATFORM_DIALOG_HANDLER installed{};

// The first button: what a box answers when nobody is asked.
int FirstButton(UINT type) {
    switch (type & MB_TYPEMASK) {
        case MB_YESNO:
        case MB_YESNOCANCEL: return IDYES;
        case MB_ABORTRETRYIGNORE: return IDABORT;
        case MB_RETRYCANCEL: return IDRETRY;
        default: return IDOK;
    }
}

int WINAPI AnswerBox(HWND, LPCSTR text, LPCSTR caption, UINT type) {
    PLATFORM_DIALOG_HANDLER handler;
    {
        std::lock_guard lock(handlerMutex);
        handler = installed;
    }
    // The handler runs unlocked: a test may hold one box open while other
    // threads show theirs.
    if (handler.messageBox) return handler.messageBox(handler.context, text, caption, type);
    std::fprintf(stderr, "[message box] %s: %s\n", caption ? caption : "", text ? text : "");
    return FirstButton(type);
}

// The import table entry through which module calls function of dll, or
// null when it imports no such function by name.
void **ImportEntry(HMODULE module, const char *dll, const char *function) {
    auto *base = reinterpret_cast<BYTE *>(module);
    auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    auto *headers = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return nullptr;
    for (auto *entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
        if (_stricmp(reinterpret_cast<const char *>(base + entry->Name), dll) != 0) continue;
        // The names stay in the lookup table; the loader overwrote the
        // address table's copy with the addresses.
        DWORD lookup = entry->OriginalFirstThunk ? entry->OriginalFirstThunk : entry->FirstThunk;
        auto *name = reinterpret_cast<const IMAGE_THUNK_DATA *>(base + lookup);
        auto *address = reinterpret_cast<IMAGE_THUNK_DATA *>(base + entry->FirstThunk);
        for (; name->u1.AddressOfData != 0; ++name, ++address) {
            if (IMAGE_SNAP_BY_ORDINAL(name->u1.Ordinal)) continue;
            auto *byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME *>(base + name->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char *>(byName->Name), function) == 0)
                return reinterpret_cast<void **>(&address->u1.Function);
        }
    }
    return nullptr;
}

void Redirect(void **entry, void *target) {
    DWORD previous = 0;
    if (!VirtualProtect(entry, sizeof *entry, PAGE_READWRITE, &previous)) return;
    *entry = target;
    VirtualProtect(entry, sizeof *entry, previous, &previous);
}

void AnswerBoxesHere() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (void **entry = ImportEntry(GetModuleHandleA(nullptr), "user32.dll", "MessageBoxA"))
            Redirect(entry, reinterpret_cast<void *>(&AnswerBox));
    });
}

}  // namespace

void PlatformSetDialogHandler(const PLATFORM_DIALOG_HANDLER *handler) {
    AnswerBoxesHere();
    std::lock_guard lock(handlerMutex);
    installed = handler ? *handler : PLATFORM_DIALOG_HANDLER{};
}
