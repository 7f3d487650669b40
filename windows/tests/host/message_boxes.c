/*
 * Redirects a loaded module's MessageBoxA import to a recorder that keeps each box's text, caption
 * and type and answers IDOK. RecordMessageBoxes walks the module's import descriptors to the
 * user32.dll entry, matches the import by name and overwrites its bound address slot, lifting page
 * protection for the write. The count keeps rising past the 16 stored boxes, so MessageBoxCount
 * reports every call since the last clear.
 */
#include "message_boxes.h"

#include <stdio.h>
#include <string.h>

enum { kMaxBoxes = 16 };
static RecordedBox g_boxes[kMaxBoxes];
static LONG g_count;

static int WINAPI RecordMessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    (void)owner;
    /* Each caller gets its own index; calls beyond the sixteenth are counted but not stored. */
    LONG index = InterlockedIncrement(&g_count) - 1;
    if (index < kMaxBoxes) {
        snprintf(g_boxes[index].text, sizeof g_boxes[index].text, "%s", text ? text : "(null)");
        snprintf(g_boxes[index].caption, sizeof g_boxes[index].caption, "%s", caption ? caption : "(null)");
        g_boxes[index].type = type;
    }
    return IDOK;
}

BOOL RecordMessageBoxes(HMODULE library) {
    BYTE *base = (BYTE *)library;
    IMAGE_NT_HEADERS *headers = (IMAGE_NT_HEADERS *)(base + ((IMAGE_DOS_HEADER *)base)->e_lfanew);
    IMAGE_DATA_DIRECTORY imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!imports.VirtualAddress) return FALSE;
    for (IMAGE_IMPORT_DESCRIPTOR *module = (IMAGE_IMPORT_DESCRIPTOR *)(base + imports.VirtualAddress);
         module->Name; ++module) {
        if (_stricmp((const char *)(base + module->Name), "user32.dll") != 0) continue;
        IMAGE_THUNK_DATA *names = (IMAGE_THUNK_DATA *)(base + module->OriginalFirstThunk);
        IMAGE_THUNK_DATA *bound = (IMAGE_THUNK_DATA *)(base + module->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++bound) {
            /* Imports by ordinal carry no name to compare, so they are passed over. */
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            IMAGE_IMPORT_BY_NAME *name = (IMAGE_IMPORT_BY_NAME *)(base + names->u1.AddressOfData);
            if (strcmp((const char *)name->Name, "MessageBoxA") != 0) continue;
            DWORD previous;
            if (!VirtualProtect(&bound->u1.Function, sizeof bound->u1.Function, PAGE_READWRITE, &previous))
                return FALSE;
            bound->u1.Function = (ULONG_PTR)RecordMessageBoxA;
            /* Restores the page's earlier protection once the address is written. */
            VirtualProtect(&bound->u1.Function, sizeof bound->u1.Function, previous, &previous);
            return TRUE;
        }
    }
    return FALSE;
}

void ClearMessageBoxes(void) { InterlockedExchange(&g_count, 0); }
int MessageBoxCount(void) { return (int)g_count; }
const RecordedBox *MessageBoxAt(int index) { return index < kMaxBoxes ? &g_boxes[index] : NULL; }
