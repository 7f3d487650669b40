/*
 * Gives a run's frames their folder, their names and a write that never leaves a half-written file
 * under a final name. OutputFolder creates and probes the folder, checks free space and reports
 * leftover ".part" files. PendingFile claims a name by creating "<final>.part" exclusively under
 * an exclusive lock, then fsyncs it and renames it without replacing anything. FrameNamer splits a
 * pattern into literal and field pieces and expands them per frame. next() scans the folder for
 * the same head and tail around {seq} and keeps its own counter, so numbers only rise. The static
 * reported set, shared by every OutputFolder under a mutex, limits the leftover report to once per
 * folder per process.
 */
#include "output_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <system_error>

#include "console.h"
#include "results.h"
#include "write_failure.h"

namespace host {

namespace {

// Appended to a final name while it is written; NumberOf strips it, so a name still being written
// counts as taken.
constexpr const char *kTemporarySuffix = ".part";
// The only endings NumberOf accepts; longestName uses the longest of them.
constexpr const char *kExtensions[] = {".fits", ".png"};

std::string SystemReason(int error) { return std::strerror(error); }

// A number's digits in a name cannot go beyond this: more would not be a
// frame's number.
constexpr int kHighestSequence = 99999999;

// The size test comes first, so the offset given to compare never wraps below zero.
bool EndsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Removes the ending only when it is there, and says whether it was.
bool StripEnd(std::string &text, const std::string &end) {
    if (!EndsWith(text, end)) return false;
    text.resize(text.size() - end.size());
    return true;
}

// The number of a file of the folder whose name is head, digits, tail and
// one of a frame's endings; nothing for another file.
std::optional<int> NumberOf(std::string name, const std::string &head, const std::string &tail) {
    // Example: "M31_0007.fits.part" becomes "M31_0007.fits" here, then "M31_0007" below.
    StripEnd(name, kTemporarySuffix);
    bool known = false;
    // The || stops after the first match, so at most one extension is removed.
    for (const char *extension : kExtensions) known = known || StripEnd(name, extension);
    if (!known) return std::nullopt;
    // "_ended-early" may belong to the tail itself.
    for (const bool early : {false, true}) {
        std::string rest = name;
        if (early && !StripEnd(rest, kEndedEarlySuffix)) continue;
        // A rest that starts with head is at least as long as head, so the substr below never
        // starts past its end.
        if (!StripEnd(rest, tail) || rest.compare(0, head.size(), head) != 0) continue;
        const std::string digits = rest.substr(head.size());
        // Eight digits at most keep stoi from overflowing and match kHighestSequence.
        if (digits.empty() || digits.size() > 8 ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        return std::stoi(digits);
    }
    return std::nullopt;
}

// When absolute() fails its result is empty, and the path is shown as given.
std::string Absolute(const std::filesystem::path &path) {
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    return absolute.empty() ? path.string() : absolute.string();
}

// pathconf gives -1 on failure or when there is no limit; 255 stands in for the limit then.
long NameMax(const std::filesystem::path &directory) {
    errno = 0;
    const long max = pathconf(directory.c_str(), _PC_NAME_MAX);
    return max > 0 ? max : 255;
}

// What a leftover temporary file holds, judged from its bytes.
std::string DescribeLeftover(const std::string &name, int fd, uintmax_t size) {
    const bool fits = EndsWith(name, std::string(".fits") + kTemporarySuffix);
    const bool png = EndsWith(name, std::string(".png") + kTemporarySuffix);
    const std::string partial = "a partial file left by an interrupted run (it can be deleted)";
    if (fits) {
        // The header's cards, record after record, up to END.
        long width = -1, height = -1, bitpix = 0;
        uintmax_t headerBytes = 0;
        char record[2880];
        // Reads 2880-byte records one after another, at most 100 of them; a short read means the
        // file stops inside its header.
        for (bool ended = false; !ended && headerBytes < 2880 * 100;) {
            if (pread(fd, record, sizeof record, static_cast<off_t>(headerBytes)) != static_cast<ssize_t>(sizeof record))
                return partial;
            // A FITS file begins with the SIMPLE card; any other start is not one.
            if (headerBytes == 0 && std::strncmp(record, "SIMPLE  =", 9) != 0) return partial;
            headerBytes += sizeof record;
            for (int card = 0; card < 36 && !ended; ++card) {
                // Each record holds 36 cards of 80 bytes; the keyword fills the first 8 columns,
                // padded with spaces, and the value follows "= " from column 10.
                const std::string text(record + card * 80, 80);
                const std::string key = text.substr(0, 8);
                auto value = [&] { return std::strtol(text.c_str() + 10, nullptr, 10); };
                if (key == "END     ") ended = true;
                else if (key == "NAXIS1  ") width = value();
                else if (key == "NAXIS2  ") height = value();
                else if (key == "BITPIX  ") bitpix = value();
            }
        }
        // Without both sizes and BITPIX the data's length cannot be known.
        if (width < 0 || height < 0 || bitpix == 0) return partial;
        // Example: 100 by 100 pixels at BITPIX 16 is 20000 bytes, padded to 7 records (20160);
        // with one header record the file is complete at 23040 bytes or more.
        const uintmax_t data = static_cast<uintmax_t>(width) * static_cast<uintmax_t>(height) *
                               static_cast<uintmax_t>(bitpix < 0 ? -bitpix : bitpix) / 8;
        if (size >= headerBytes + (data + 2879) / 2880 * 2880)
            return "a complete FITS frame left by an interrupted run (rename it to " +
                   name.substr(0, name.size() - std::strlen(kTemporarySuffix)) + " to keep it)";
        return partial;
    }
    if (png) {
        // A whole PNG ends with its IEND chunk.
        static const unsigned char kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
        unsigned char tail[12] = {};
        // The size test keeps the read's offset from going below zero.
        if (size >= 12 && pread(fd, tail, sizeof tail, static_cast<off_t>(size - 12)) == 12 &&
            std::memcmp(tail, kEnd, sizeof tail) == 0)
            return "a complete PNG preview left by an interrupted run (rename it to " +
                   name.substr(0, name.size() - std::strlen(kTemporarySuffix)) + " to keep it)";
    }
    return partial;
}

// Creates, writes and removes a small file: fails where a frame would.
std::string CannotCreate(const std::filesystem::path &directory) {
    // mkstemp fills in the X's with a name no other file has, so concurrent runs do not collide;
    // it needs a writable buffer, hence a std::string.
    std::string probe = (directory / ".vantry-check-XXXXXX").string();
    const int fd = mkstemp(probe.data());
    if (fd < 0) return SystemReason(errno);
    std::string why;
    const char byte = 0;
    // fsync reports write errors, such as a full disk, that a write may only report later.
    if (write(fd, &byte, 1) != 1 || fsync(fd) != 0) why = SystemReason(errno);
    // The first error is kept; close's error counts only when nothing failed before it.
    if (close(fd) != 0 && why.empty()) why = SystemReason(errno);
    // Removed whatever happened; an empty reason means the folder takes files.
    unlink(probe.c_str());
    return why;
}

// The cast keeps bytes above 0x7f, as in UTF-8 text, from reading as negative and so as control
// characters.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

bool HasControlCharacter(const std::string &text) { return std::any_of(text.begin(), text.end(), IsControl); }

// A value in a name: no folders, and nothing that would break the printed
// path across lines or drive a terminal.
std::string Sanitised(std::string text) {
    for (char &c : text)
        if (c == '/' || IsControl(c)) c = '_';
    return text;
}

// snprintf cuts the text at 47 characters; "%04.0f" of a number up to kHighestSequence needs 8.
std::string Formatted(const char *format, double value) {
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// gmtime_r writes into the caller's tm, so calls from several threads do not share one buffer.
std::tm UtcOf(std::chrono::system_clock::time_point time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&t, &utc);
    return utc;
}

struct FieldSpec {
    const char *name;
    const char *help;
};
// The fields a pattern may name, in the order FieldHelp lists them.
constexpr FieldSpec kFields[] = {
    {"type", "light, bias, dark, flat or autodark"},
    {"object", "the object (--object or the header settings; NA when unset)"},
    {"filter", "the filter (--filter or the header settings; NA when unset)"},
    {"exposure", "the exposure time: 300s, 0.5s"},
    {"bin", "the binning: 2x2"},
    {"temp", "the CCD temperature in whole degrees: -10C (NA when unknown)"},
    {"date", "the UTC date of the start: 2024-05-01"},
    {"time", "the UTC time of the start: 210733"},
    {"seq", "the sequence number: 0001"},
};

bool IsField(const std::string &name) {
    for (const FieldSpec &field : kFields)
        if (name == field.name) return true;
    return false;
}

}  // namespace

// create_directories accepts a folder that already exists; is_directory then refuses a path naming
// a plain file.
OutputFolder::OutputFolder(std::filesystem::path directory, bool probe) : directory_(std::move(directory)) {
    if (directory_.empty()) throw UsageError("the output folder must have a name (\"\" names no folder)");
    std::error_code error;
    std::filesystem::create_directories(directory_, error);
    if (error || !std::filesystem::is_directory(directory_))
        throw HostError("cannot use the output folder " + Absolute(directory_) +
                        (error ? ": " + error.message() : std::string(": not a folder")));
    if (!probe) return;
    if (const std::string why = CannotCreate(directory_); !why.empty())
        throw HostError("cannot create files in the output folder " + Absolute(directory_) +
                        ": " + why);
}

// f_bavail counts the blocks free to unprivileged users; when statvfs fails, the check is skipped.
void OutputFolder::checkRoomFor(uintmax_t frameBytes) const {
    struct statvfs space {};
    if (statvfs(directory_.c_str(), &space) == 0) {
        const uintmax_t free = static_cast<uintmax_t>(space.f_bavail) * space.f_frsize;
        if (free < frameBytes)
            throw HostError("the output folder " + Absolute(directory_) +
                            " has room for no frame (" +
                            std::to_string(frameBytes) + " bytes needed, " + std::to_string(free) +
                            " free): " + SystemReason(ENOSPC));
    }
}

// The mutex and set are shared by every OutputFolder of the process; only the claim in the set is
// locked, and the scan runs outside the lock.
void OutputFolder::reportLeftovers() const {
    static std::mutex mutex;
    static std::set<std::string> reported;
    {
        const std::lock_guard lock(mutex);
        // Keyed by the absolute path, so a second OutputFolder for the same path reports nothing.
        if (!reported.insert(Absolute(directory_)).second) return;
    }
    std::error_code error;
    std::vector<std::filesystem::path> leftovers;
    // With an error code the iteration stops quietly at the first error instead of throwing.
    for (std::filesystem::directory_iterator it(directory_, error), end; !error && it != end; it.increment(error))
        if (EndsWith(it->path().filename().string(), kTemporarySuffix)) leftovers.push_back(it->path());
    // Sorted so the report comes out in name order.
    std::sort(leftovers.begin(), leftovers.end());
    for (const std::filesystem::path &path : leftovers) {
        // O_NOFOLLOW refuses a symbolic link and O_NONBLOCK keeps a FIFO from blocking the open;
        // non-regular files are skipped below.
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat info {};
        // A file another process is writing is locked by it.
        const bool inUse = flock(fd, LOCK_SH | LOCK_NB) != 0;
        if (!inUse && fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
            PrintMessage("left in the output folder: " + Absolute(path) + ": " +
                         DescribeLeftover(path.filename().string(), fd, static_cast<uintmax_t>(info.st_size)));
        // Closing also drops the shared lock taken above.
        close(fd);
    }
}

PendingFile::PendingFile(std::filesystem::path finalPath)
    : final_(std::move(finalPath)), temporary_(final_.string() + kTemporarySuffix) {}

// fd_ below zero means claim never created the file, so any file under that name belongs to
// someone else and stays.
PendingFile::~PendingFile() {
    if (fd_ < 0) return;
    close(fd_);
    // Created by this object (exclusively), so this process's to remove.
    if (!published_) unlink(temporary_.c_str());
}

bool PendingFile::claim() {
    // O_EXCL makes the create the claim: of two processes creating the same name, only one
    // succeeds.
    fd_ = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        // fd_ stays -1, so the destructor leaves the other owner's file alone.
        if (errno == EEXIST) return false;
        throw WriteFailure(SystemReason(errno));
    }
    // Held until the file is published: tells a later run's report that
    // this file is being written, not left behind.
    flock(fd_, LOCK_EX | LOCK_NB);
    return true;
}

bool PendingFile::publish() {
    // A rename is complete or not at all; what it renames must be on the
    // disk first, or a power cut could leave an empty file under the name.
    if (fsync(fd_) != 0) throw WriteFailure(SystemReason(errno));
    // RENAME_NOREPLACE fails with EEXIST when the final name exists, so a file another process
    // published is never replaced.
    if (renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, final_.c_str(), RENAME_NOREPLACE) == 0) {
        published_ = true;
        return true;
    }
    // The temporary file stays until the destructor removes it.
    if (errno == EEXIST) return false;
    // EINVAL or ENOSYS means the file system or kernel lacks the flag; only then is the link
    // tried.
    if (errno != EINVAL && errno != ENOSYS) throw WriteFailure(SystemReason(errno));
    // A file system without a no-replace rename: a hard link refuses an
    // existing name just as well.
    if (link(temporary_.c_str(), final_.c_str()) != 0) {
        if (errno == EEXIST) return false;
        throw WriteFailure(SystemReason(errno));
    }
    // Set before the unlink: the data now lives under the final name, and the destructor must not
    // remove the temporary name again.
    published_ = true;
    unlink(temporary_.c_str());
    return true;
}

const char *FrameNamer::FieldHelp() {
    // Built once on first call; the returned pointer stays valid for the rest of the program.
    static const std::string help = [] {
        std::string text;
        for (const FieldSpec &field : kFields) {
            std::string name = std::string("  {") + field.name + "}";
            // Pads "  {name}" to 14 columns so the help texts line up; the longest, "
            // {exposure}", takes 12.
            name.resize(14, ' ');
            text += name + field.help + "\n";
        }
        return text;
    }();
    return help.c_str();
}

FrameNamer::FrameNamer(std::filesystem::path directory, const std::optional<std::string> &pattern,
                       const std::string &prefix)
    : directory_(std::move(directory)) {
    // Without a pattern, prefix "M31" gives "M31_0001", "M31_0002", and so on.
    if (!pattern) {
        if (prefix.empty() || prefix.find('/') != std::string::npos)
            throw UsageError("--prefix must be a file name without '/'");
        if (HasControlCharacter(prefix))
            throw UsageError("--prefix must not hold control characters (a line end, a tab, an escape)");
        pieces_ = {{prefix + "_", ""}, {"", "seq"}};
        return;
    }
    const std::string &text = *pattern;
    if (text.empty() || text.find('/') != std::string::npos)
        throw UsageError("--name must be a file name without '/'");
    if (HasControlCharacter(text))
        throw UsageError("--name must not hold control characters (a line end, a tab, an escape)");
    bool hasSequence = false;
    size_t at = 0;
    // Text between fields is kept as literal pieces, and a '}' without a '{' is literal too;
    // "{object}-{filter}" gives object, "-", filter, and then "_" and seq from below.
    while (at < text.size()) {
        const size_t open = text.find('{', at);
        if (open == std::string::npos) {
            pieces_.push_back({text.substr(at), ""});
            break;
        }
        if (open > at) pieces_.push_back({text.substr(at, open - at), ""});
        const size_t close = text.find('}', open);
        if (close == std::string::npos) throw UsageError("--name has a '{' without its '}'");
        const std::string field = text.substr(open + 1, close - open - 1);
        // "{}" names the field "", which is no field.
        if (!IsField(field))
            throw UsageError("--name has no field {" + field + "}; the fields are " +
                             "{type} {object} {filter} {exposure} {bin} {temp} {date} {time} {seq}");
        hasSequence = hasSequence || field == "seq";
        pieces_.push_back({"", field});
        at = close + 1;
    }
    // Every frame needs a name of its own, whatever the other fields say.
    if (!hasSequence) pieces_.insert(pieces_.end(), {{"_", ""}, {"", "seq"}});
}

std::string FrameNamer::expand(const NameFields &fields, int sequence) const {
    // At least four digits, zero-padded: 7 gives "0007", 12345 stays "12345".
    return expand(fields, Formatted("%04.0f", static_cast<double>(sequence)));
}

// The text form lets highestInFolder put a marker where the number goes.
std::string FrameNamer::expand(const NameFields &fields, const std::string &sequence) const {
    std::string name;
    for (const Piece &piece : pieces_) {
        const std::string &f = piece.field;
        if (f.empty()) name += piece.literal;
        else if (f == "seq") name += sequence;
        else if (f == "type") name += fields.type;
        else if (f == "object") name += fields.object.empty() ? "NA" : Sanitised(fields.object);
        else if (f == "filter") name += fields.filter.empty() ? "NA" : Sanitised(fields.filter);
        else if (f == "exposure") name += Formatted("%gs", fields.exposureSeconds);
        else if (f == "bin") name += std::to_string(fields.binning) + "x" + std::to_string(fields.binning);
        else if (f == "temp")
            name += fields.temperature ? Formatted("%.0fC", std::round(*fields.temperature) + 0.0) : "NA";
        else if (f == "date" || f == "time") {
            // Both fields come from the same UTC start, so a frame's date and time agree.
            const std::tm utc = UtcOf(fields.start);
            char text[48];
            if (f == "date")
                std::snprintf(text, sizeof text, "%04d-%02d-%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
            else
                std::snprintf(text, sizeof text, "%02d%02d%02d", utc.tm_hour, utc.tm_min, utc.tm_sec);
            name += text;
        }
    }
    return name;
}

int FrameNamer::highestInFolder(const NameFields &fields) const {
    // The name around its number: the pattern has one {seq} (one is added
    // when it has none); with several, each claim finds its own way.
    int sequences = 0;
    for (const Piece &piece : pieces_) sequences += piece.field == "seq";
    if (sequences != 1) return 0;
    // The number as a marker that no value holds (values are sanitised
    // of control characters).
    const std::string marker = "\x01";
    // Example: with "{type}_{object}" the name is "light_M31_" then the marker, so head is
    // "light_M31_" and tail is "". Head and tail hold the other fields' values, so with {date} in
    // the pattern each day is numbered apart.
    const std::string name = expand(fields, marker);
    const size_t at = name.find(marker);
    const std::string head = name.substr(0, at), tail = name.substr(at + marker.size());

    int highest = 0;
    DIR *folder = opendir(directory_.c_str());
    if (!folder) throw WriteFailure(SystemReason(errno));
    // errno is cleared before each readdir so that a null at the folder's end can be told from a
    // failure.
    errno = 0;
    while (const dirent *entry = readdir(folder)) {
        if (const std::optional<int> number = NumberOf(entry->d_name, head, tail))
            highest = std::max(highest, *number);
        errno = 0;
    }
    const int error = errno;
    closedir(folder);
    // The folder is closed before the throw.
    if (error != 0) throw WriteFailure(SystemReason(error));
    return highest;
}

// Not a name's length: the longest extension plus ".part", 5 + 5 = 10 bytes.
size_t FrameNamer::longestName() const {
    size_t longest = 0;
    for (const char *extension : kExtensions) longest = std::max(longest, std::strlen(extension));
    return longest + std::strlen(kTemporarySuffix);
}

void FrameNamer::checkLength(const NameFields &fields) const {
    // The widest a temperature can make its field; the time fields have
    // one width.
    NameFields widest = fields;
    // -100 gives "-100C", the widest temperature; endedEarly is cleared because next() drops that
    // suffix when it does not fit.
    widest.temperature = -100.0;
    widest.endedEarly = false;
    // At least 9999 so the number takes its least width, four digits.
    const std::string name = expand(widest, std::max(sequence_, 9999));
    // Example: a 30-byte name needs 40 bytes against a limit of 255.
    const size_t length = name.size() + longestName();
    const long max = NameMax(directory_);
    if (length > static_cast<size_t>(max))
        throw UsageError("the file names would be too long: " + name + ".fits.part has " + std::to_string(length) +
                         " bytes, the output folder takes " + std::to_string(max) +
                         " at most; give a shorter --name, --prefix, object or filter");
}

std::filesystem::path FrameNamer::next(const NameFields &fields) {
    // Example: with 0003 and 0007 in the folder and sequence_ at 1, this frame is 0008 and
    // sequence_ becomes 9; a deleted 0005 is never reused.
    sequence_ = std::max(sequence_, highestInFolder(fields) + 1);
    // Beyond eight digits NumberOf could no longer read the number back.
    if (sequence_ > kHighestSequence) throw WriteFailure("no number left for another frame of that name");
    const std::string name = expand(fields, sequence_++);
    const std::filesystem::path base = directory_ / name;
    // A frame ended early says so in its name, unless that would make the
    // name too long (its header says so anyway: ENDEARLY).
    if (fields.endedEarly &&
        name.size() + std::strlen(kEndedEarlySuffix) + longestName() <= static_cast<size_t>(NameMax(directory_)))
        return base.string() + kEndedEarlySuffix;
    return base;
}

}  // namespace host
