// The module's one entry: the table of its writers.
#include "file_writers.h"

extern "C" __attribute__((visibility("default"))) const host::FileWriterEntries *VantryHostFileWriters() {
    static const host::FileWriterEntries entries{&host::WriteFitsFile, &host::WritePngFile};
    return &entries;
}
