/* Message boxes a library shows, recorded instead of shown: its import of
   MessageBoxA is pointed at a recorder that answers IDOK. */
#pragma once

#include <windows.h>

typedef struct {
    char text[256];
    char caption[64];
    UINT type;
} RecordedBox;

/* Patches `library`'s import of user32's MessageBoxA; false when it has none. */
BOOL RecordMessageBoxes(HMODULE library);
void ClearMessageBoxes(void);
int MessageBoxCount(void);
const RecordedBox *MessageBoxAt(int index);

/* Exactly `count` boxes since the last clear; with count 1, that box's text,
   caption and type. */
#define CHECK_BOXES(count, wantText, wantCaption, wantType)             \
    do {                                                                \
        CHECK_EQ_INT(MessageBoxCount(), (count));                       \
        if ((count) == 1 && MessageBoxCount() == 1) {                   \
            CHECK_EQ_STR(MessageBoxAt(0)->text, (wantText));            \
            CHECK_EQ_STR(MessageBoxAt(0)->caption, (wantCaption));      \
            CHECK_EQ_INT(MessageBoxAt(0)->type, (wantType));            \
        }                                                               \
    } while (0)
