/*
 * Reaches the FITS and PNG writers through a table that the writer module returns, loading the
 * module on first use. The path overloads create the file and hand its descriptor to the
 * descriptor overloads, which forward to the module. An existing file yields AlreadyExists instead
 * of being overwritten.
 */
#include "file_writers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "results.h"
#include "platform/library.h"
#include "write_failure.h"

namespace host {

namespace {

// Loaded once, on the first write, and kept until the process ends: the
// writers may be called until then.
const FileWriterEntries &Writers() {
    // If loading throws, the static stays uninitialised and the next call tries again. The module
    // is never unloaded, so the table's pointers stay valid.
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

// Creates path, refusing an existing file, and has write fill it; a
// failed write removes the file it created.
template <typename Write>
bool WriteNewFile(const std::string &path, Write write) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        // An existing file is reported rather than thrown; O_EXCL makes the check and the creation
        // one step.
        if (errno == EEXIST) return false;
        throw WriteFailure(std::strerror(errno));
    }
    try {
        write(fd);
    } catch (...) {
        close(fd);
        unlink(path.c_str());
        throw;
    }
    if (close(fd) != 0) {
        // errno is kept before unlink, which may change it.
        const int error = errno;
        unlink(path.c_str());
        throw WriteFailure(std::strerror(error));
    }
    return true;
}

}  // namespace

void LoadFileWriters() { Writers(); }

void FitsWriter::write(int fd, const FrameView &frame, const FitsHeader &header) {
    // chunk_ is the conversion scratch space, kept between frames.
    Writers().writeFits(chunk_, fd, frame, header);
}

FitsOutcome FitsWriter::write(const std::string &path, const FrameView &frame, const FitsHeader &header) {
    return WriteNewFile(path, [&](int fd) { write(fd, frame, header); }) ? FitsOutcome::Written
                                                                         : FitsOutcome::AlreadyExists;
}

void WritePngPreview(int fd, const FrameView &frame) { Writers().writePng(fd, frame); }

PngOutcome WritePngPreview(const std::string &path, const FrameView &frame) {
    return WriteNewFile(path, [&](int fd) { WritePngPreview(fd, frame); }) ? PngOutcome::Written
                                                                           : PngOutcome::AlreadyExists;
}

}  // namespace host
