// The FITS and PNG writers live in a module of their own,
// libVantryHostFiles.so, beside the plug-in: the libraries they need
// (cfitsio brings in the network and TLS libraries) are loaded only by the
// commands that write files, and the others start without them. The host
// loads the module on the first write; FitsWriter::write and
// WritePngPreview forward to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fits_writer.h"
#include "png_preview.h"

namespace host {

// The writers themselves, inside the module. Both throw WriteFailure.
void WriteFitsFile(std::vector<uint16_t> &chunk, int fd, const FrameView &frame, const FitsHeader &header);
void WritePngFile(int fd, const FrameView &frame);

struct FileWriterEntries {
    void (*writeFits)(std::vector<uint16_t> &chunk, int fd, const FrameView &frame, const FitsHeader &header);
    void (*writePng)(int fd, const FrameView &frame);
};

// Loads the module now (a command that will write files calls it before
// its first exposure, so that a missing module costs no frame). Throws
// HostError.
void LoadFileWriters();

inline constexpr const char kFileWritersModule[] = "VantryHostFiles";
inline constexpr const char kFileWritersEntry[] = "VantryHostFileWriters";
using FileWritersEntry = const FileWriterEntries *(*)();

}  // namespace host
