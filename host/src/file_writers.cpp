#include "file_writers.h"

#include "results.h"
#include "platform/library.h"

namespace host {

namespace {

// Loaded once, on the first write, and kept until the process ends: the
// writers may be called until then.
const FileWriterEntries &Writers() {
    static const FileWriterEntries *entries = [] {
        HMODULE module = LoadLibraryA(kFileWritersModule);
        if (!module)
            throw HostError(std::string("cannot load the file writers: lib") + kFileWritersModule +
                            ".so must lie beside the camera plug-in");
        auto entry = reinterpret_cast<FileWritersEntry>(GetProcAddress(module, kFileWritersEntry));
        const FileWriterEntries *table = entry ? entry() : nullptr;
        if (!table) throw HostError(std::string("lib") + kFileWritersModule + ".so has no " + kFileWritersEntry);
        return table;
    }();
    return *entries;
}

}  // namespace

void LoadFileWriters() { Writers(); }

FitsOutcome FitsWriter::write(const std::string &path, const FrameView &frame, const FitsHeader &header) {
    return Writers().writeFits(chunk_, path, frame, header);
}

PngOutcome WritePngPreview(const std::string &path, const FrameView &frame) { return Writers().writePng(path, frame); }

}  // namespace host
