#include "output_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <system_error>

#include "results.h"
#include "write_failure.h"

namespace host {

namespace {

constexpr const char *kTemporarySuffix = ".part";
constexpr const char *kExtensions[] = {".fits", ".png"};

std::string SystemReason(int error) { return std::strerror(error); }

bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0 || errno != ENOENT; }

// Creates, writes and removes a small file: fails where a frame would.
std::string CannotCreate(const std::filesystem::path &directory) {
    std::string probe = (directory / ".vantry-check-XXXXXX").string();
    const int fd = mkstemp(probe.data());
    if (fd < 0) return SystemReason(errno);
    std::string why;
    const char byte = 0;
    if (write(fd, &byte, 1) != 1 || fsync(fd) != 0) why = SystemReason(errno);
    if (close(fd) != 0 && why.empty()) why = SystemReason(errno);
    unlink(probe.c_str());
    return why;
}

std::string Sanitised(std::string text) {
    for (char &c : text)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20) c = '_';
    return text;
}

std::string Formatted(const char *format, double value) {
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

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

OutputFolder::OutputFolder(std::filesystem::path directory) : directory_(std::move(directory)) {
    std::error_code error;
    std::filesystem::create_directories(directory_, error);
    if (error || !std::filesystem::is_directory(directory_))
        throw HostError("cannot use the output folder " + std::filesystem::absolute(directory_).string() +
                        (error ? ": " + error.message() : std::string(": not a folder")));
    if (const std::string why = CannotCreate(directory_); !why.empty())
        throw HostError("cannot create files in the output folder " + std::filesystem::absolute(directory_).string() +
                        ": " + why);
}

void OutputFolder::checkRoomFor(uintmax_t frameBytes) const {
    struct statvfs space {};
    if (statvfs(directory_.c_str(), &space) == 0) {
        const uintmax_t free = static_cast<uintmax_t>(space.f_bavail) * space.f_frsize;
        if (free < frameBytes)
            throw HostError("the output folder " + std::filesystem::absolute(directory_).string() +
                            " has room for no frame (" +
                            std::to_string(frameBytes) + " bytes needed, " + std::to_string(free) +
                            " free): " + SystemReason(ENOSPC));
    }
}

PendingFile::PendingFile(std::filesystem::path finalPath)
    : final_(std::move(finalPath)), temporary_(final_.string() + kTemporarySuffix) {}

PendingFile::~PendingFile() {
    if (!published_) unlink(temporary_.c_str());
}

bool PendingFile::publish() {
    // A rename is complete or not at all; what it renames must be on the
    // disk first, or a power cut could leave an empty file under the name.
    const int fd = open(temporary_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw WriteFailure(SystemReason(errno));
    const bool synced = fsync(fd) == 0;
    const int syncError = errno;
    close(fd);
    if (!synced) throw WriteFailure(SystemReason(syncError));

    if (renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, final_.c_str(), RENAME_NOREPLACE) == 0) {
        published_ = true;
        return true;
    }
    if (errno == EEXIST) return false;
    if (errno != EINVAL && errno != ENOSYS) throw WriteFailure(SystemReason(errno));
    // A file system without a no-replace rename: a hard link refuses an
    // existing name just as well.
    if (link(temporary_.c_str(), final_.c_str()) != 0) {
        if (errno == EEXIST) return false;
        throw WriteFailure(SystemReason(errno));
    }
    unlink(temporary_.c_str());
    published_ = true;
    return true;
}

const char *FrameNamer::FieldHelp() {
    static const std::string help = [] {
        std::string text;
        for (const FieldSpec &field : kFields) {
            std::string name = std::string("  {") + field.name + "}";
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
    if (!pattern) {
        if (prefix.empty() || prefix.find('/') != std::string::npos)
            throw UsageError("--prefix must be a file name without '/'");
        pieces_ = {{prefix + "_", ""}, {"", "seq"}};
        return;
    }
    const std::string &text = *pattern;
    if (text.empty() || text.find('/') != std::string::npos)
        throw UsageError("--name must be a file name without '/'");
    bool hasSequence = false;
    size_t at = 0;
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
    std::string name;
    for (const Piece &piece : pieces_) {
        const std::string &f = piece.field;
        if (f.empty()) name += piece.literal;
        else if (f == "seq") name += Formatted("%04.0f", static_cast<double>(sequence));
        else if (f == "type") name += fields.type;
        else if (f == "object") name += fields.object.empty() ? "NA" : Sanitised(fields.object);
        else if (f == "filter") name += fields.filter.empty() ? "NA" : Sanitised(fields.filter);
        else if (f == "exposure") name += Formatted("%gs", fields.exposureSeconds);
        else if (f == "bin") name += std::to_string(fields.binning) + "x" + std::to_string(fields.binning);
        else if (f == "temp")
            name += fields.temperature ? Formatted("%.0fC", std::round(*fields.temperature) + 0.0) : "NA";
        else if (f == "date" || f == "time") {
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

bool FrameNamer::taken(const std::filesystem::path &base) const {
    for (const std::string &variant : {base.string(), base.string() + kEndedEarlySuffix})
        for (const char *extension : kExtensions)
            if (Exists(variant + extension) || Exists(variant + extension + kTemporarySuffix)) return true;
    return false;
}

std::filesystem::path FrameNamer::next(const NameFields &fields) {
    for (;; ++sequence_) {
        const std::filesystem::path base = directory_ / expand(fields, sequence_);
        if (taken(base)) continue;
        ++sequence_;
        return fields.endedEarly ? std::filesystem::path(base.string() + kEndedEarlySuffix) : base;
    }
}

}  // namespace host
