// Where a run's files go and what they are called.
//
// The output folder is checked before the first exposure: a folder in which
// no file can be created, or which has no room for one frame, fails the run
// before any light is spent. Each file is written under a temporary name in
// the same folder ("<name>.part") and renamed to its final name only when it
// is complete, so that a crash or a kill never leaves a half-written file
// under a name that a stacker would pick up.
//
// Names come from a pattern: "<prefix>_{seq}" unless the user gives one
// with --name. A frame's number follows the highest number of that name in
// the folder (a deleted frame's number is not used again). Several
// processes may write into one folder: a name is claimed by creating its
// temporary file exclusively, and published by a rename that never
// replaces a file; a name taken meanwhile passes to the next number.
// Nothing is ever overwritten, and a process removes only files it created.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace host {

class OutputFolder {
public:
    // Creates the folder when missing and checks that files can be
    // created in it (unless `probe` is false: this process is writing
    // there already, and a failure of that write is reported). Throws
    // HostError naming the folder and the system's reason.
    // An empty name is a UsageError.
    explicit OutputFolder(std::filesystem::path directory, bool probe = true);
    const std::filesystem::path &directory() const { return directory_; }
    // Throws HostError unless the folder's disk has room for a file of
    // that many bytes.
    void checkRoomFor(uintmax_t bytes) const;
    // Says on standard error what temporary files (NAME.part) other runs
    // left in the folder: a complete frame or preview (kept whole, to be
    // renamed by hand), or a partial file. Files another process is still
    // writing are left out; nothing is touched. Once per folder and process.
    void reportLeftovers() const;

private:
    std::filesystem::path directory_;
};

// A file being written under its temporary name "<final>.part", which this
// process created (and so owns): removed when the object goes away unless
// it was published.
class PendingFile {
public:
    explicit PendingFile(std::filesystem::path finalPath);
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    const std::filesystem::path &temporary() const { return temporary_; }
    const std::filesystem::path &final() const { return final_; }
    // Creates the temporary file, refusing an existing one: false when the
    // name is taken. Throws WriteFailure for any other failure.
    bool claim();
    // The claimed file, open for writing.
    int fd() const { return fd_; }
    // Flushes the file to the disk and gives it its final name, unless a
    // file of that name appeared meanwhile (false; the temporary file is
    // removed when the object goes). Throws WriteFailure.
    bool publish();

private:
    std::filesystem::path final_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    bool published_ = false;
};

// What a frame's name may be made of.
struct NameFields {
    std::string type;            // "light", "dark", ...
    std::string object;
    std::string filter;
    double exposureSeconds = 0;
    int binning = 1;
    std::optional<double> temperature;   // CCD, degrees C
    std::chrono::system_clock::time_point start;
    bool endedEarly = false;
};

// Marks the name of a frame whose exposure was ended early.
inline constexpr const char *kEndedEarlySuffix = "_ended-early";

class FrameNamer {
public:
    // The fields a pattern may use, as the help lists them.
    static const char *FieldHelp();

    // pattern: a --name pattern, or nothing for "<prefix>_{seq}". Throws
    // UsageError for an unknown field, a '/' or an empty name.
    FrameNamer(std::filesystem::path directory, const std::optional<std::string> &pattern, const std::string &prefix);

    // Throws UsageError when a name for these fields (whatever the
    // temperature and time) would be longer than the folder takes, in any
    // of its forms (NAME.fits.part, NAME.png.part).
    void checkLength(const NameFields &fields) const;
    const std::filesystem::path &directory() const { return directory_; }

    // The frame's path without extension: the number after the highest one
    // of that name in the folder (and after the last one this namer gave).
    // Throws WriteFailure when the folder cannot be read.
    std::filesystem::path next(const NameFields &fields);

private:
    struct Piece {
        std::string literal;   // text as it stands, or
        std::string field;     // a field's name ("seq", "object", ...)
    };
    std::string expand(const NameFields &fields, int sequence) const;
    std::string expand(const NameFields &fields, const std::string &sequence) const;
    // The highest number of the names the fields give, 0 when none.
    int highestInFolder(const NameFields &fields) const;
    size_t longestName() const;

    std::filesystem::path directory_;
    std::vector<Piece> pieces_;
    int sequence_ = 1;
};

}  // namespace host
