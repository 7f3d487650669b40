/*
 * Reads a plan file and turns it into a Plan, refusing it at the first mistake with a message that
 * names the file and line. ReadPlanText loads the bytes after checking the file's type and size.
 * TooDeepAt scans them for nesting that is too deep before the TOML parser runs. PlanReader then
 * walks the parsed table, checking each setting's type and range and how the settings of one step
 * go together. Failures to read come as HostError; mistakes in the content come as UsageError.
 */
#include "plan_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include <toml++/toml.h>

#include "owners/unique_resource.h"
#include "results.h"

namespace host {

namespace {

// Traits for UniqueResource: a descriptor is an int, -1 means none, and closing calls close().
struct FileDescriptorTraits {
    using Handle = int;
    static constexpr int invalid() noexcept { return -1; }
    static void close(int fd) noexcept { ::close(fd); }
};
using UniqueFileDescriptor = platform::UniqueResource<FileDescriptorTraits>;

[[noreturn]] void CannotRead(const std::string &path, const std::string &why) {
    throw HostError("cannot read the plan " + path + ": " + why);
}

// The whole file, at most kLargestPlan bytes. A folder, a FIFO or a device
// is refused by its type before anything is read (opening without blocking,
// so that a FIFO without a writer does not hang the program).
std::string ReadPlanText(const std::string &path) {
    // O_NONBLOCK keeps open from waiting for a writer when the path is a FIFO, and O_NOCTTY keeps
    // a terminal device from becoming the controlling terminal.
    UniqueFileDescriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) CannotRead(path, std::strerror(errno));
    struct stat info {};
    if (fstat(fd.get(), &info) != 0) CannotRead(path, std::strerror(errno));
    if (S_ISDIR(info.st_mode)) CannotRead(path, "it is a folder, not a file");
    if (S_ISFIFO(info.st_mode)) CannotRead(path, "it is a FIFO, not a file");
    if (!S_ISREG(info.st_mode)) CannotRead(path, "it is not a regular file");
    const std::string tooLarge = "it is larger than " + std::to_string(kLargestPlan / 1024) + " KiB: no plan is";
    // The size from fstat is checked first, so an oversized file is refused without being read;
    // the loop checks again as the text grows.
    if (static_cast<uintmax_t>(info.st_size) > kLargestPlan) CannotRead(path, tooLarge);
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd.get(), buffer, sizeof buffer);
        // A read interrupted by a signal is retried.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) CannotRead(path, std::strerror(errno));
        if (got == 0) break;
        text.append(buffer, static_cast<size_t>(got));
        // The file may grow while it is read.
        if (text.size() > kLargestPlan) CannotRead(path, tooLarge);
    }
    return text;
}

// The line at which arrays and inline tables first nest deeper than
// kDeepestPlan, or 0. The parser descends recursively into them, so a
// hostile file could exhaust the stack; strings and comments are skipped
// as TOML reads them.
int TooDeepAt(const std::string &text) {
    // Depth counts every [ and { outside strings and comments, table headers included: [[step]]
    // goes to 2 and back to 0 on its own line. A stray closing bracket never takes depth below 0.
    int depth = 0, line = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
        } else if (c == '#') {
            while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
        } else if (c == '"' || c == '\'') {
            // Three equal quotes open a multi-line string, which may span lines; a single quote
            // opens a string that ends at the line's end. Example: in name = "" the first quote is
            // not followed by two more, so the scan opens a one-line string and closes it at the
            // next quote.
            const bool multiLine = text.compare(i, 3, std::string(3, c)) == 0;
            const size_t open = multiLine ? 3 : 1;
            for (i += open; i < text.size(); ++i) {
                if (text[i] == '\n') {
                    ++line;
                    if (!multiLine) break;   // the parser reports the unclosed string
                } else if (c == '"' && text[i] == '\\') {
                    if (i + 1 < text.size() && text[i + 1] == '\n') ++line;
                    ++i;
                } else if (text[i] == c && (!multiLine || text.compare(i, 3, std::string(3, c)) == 0)) {
                    // A closing """ may be followed by up to two more quotes.
                    if (multiLine) {
                        // Moves to the last of the three closing quotes, then past any further
                        // quotes, which belong to the string's content.
                        i += 2;
                        while (i + 1 < text.size() && text[i + 1] == c) ++i;
                    }
                    break;
                }
            }
        } else if (c == '[' || c == '{') {
            if (++depth > kDeepestPlan) return line;
        } else if (c == ']' || c == '}') {
            if (depth > 0) --depth;
        }
    }
    return 0;
}

class PlanReader {
public:
    explicit PlanReader(std::string path) : path_(std::move(path)) {}

    // The depth check must come before parsing, because the parser's recursion is what it guards.
    Plan read() {
        const std::string text = ReadPlanText(path_);
        if (const int at = TooDeepAt(text))
            fail(at, "arrays and tables nest deeper than " + std::to_string(kDeepestPlan) + " levels");
        toml::table root;
        try {
            // toml::parse throws parse_error on bad syntax; the error's line becomes the line of
            // the UsageError.
            root = toml::parse(text, path_);
        } catch (const toml::parse_error &error) {
            fail(static_cast<int>(error.source().begin.line), std::string(error.description()));
        }
        Plan plan;
        // The 64-bit FNV-1a hash of the raw bytes, so any change to the file, even in a comment or
        // a blank, changes contentHash.
        plan.contentHash = 14695981039346656037ull;
        for (const unsigned char c : text) plan.contentHash = (plan.contentHash ^ c) * 1099511628211ull;
        // Each top-level key is matched by name; a key that is none of the four ends the read at
        // its line.
        for (auto &&[key, node] : root) {
            const std::string name(key.str());
            if (name == "output") {
                plan.output = this->text(node, name);
                plan.outputLine = line(node);
            }
            else if (name == "png") plan.png = boolean(node, name);
            else if (name == "object") plan.object = headerText(node, name);
            else if (name == "step") plan.steps = steps(node);
            else fail(line(key), "unknown setting \"" + name + "\" (output, png, object or [[step]])");
        }
        if (plan.steps.empty()) fail(1, "the plan has no [[step]]");
        if (plan.output.empty()) fail(line(*root.get("output")), "output must name a folder");
        return plan;
    }

private:
    // Every check ends here by throwing, so the first mistake stops the read and later ones are
    // not reported.
    [[noreturn]] void fail(int lineNumber, const std::string &what) const {
        throw UsageError(path_ + ":" + std::to_string(lineNumber) + ": " + what);
    }

    template <typename Sourced>
    static int line(const Sourced &sourced) {
        return static_cast<int>(sourced.source().begin.line);
    }

    // text, boolean, number and whole return the value only when the node has that exact TOML
    // type, and otherwise fail at the node's line.
    std::string text(const toml::node &node, const std::string &name) const {
        if (auto value = node.value_exact<std::string>()) return *value;
        fail(line(node), name + " must be text in quotes");
    }

    bool boolean(const toml::node &node, const std::string &name) const {
        if (auto value = node.value_exact<bool>()) return *value;
        fail(line(node), name + " must be true or false");
    }

    // Accepts a TOML integer or float, so wait = 900 and wait = 900.0 are the same. Infinity and
    // NaN are refused before the range check, whose bounds are inclusive.
    double number(const toml::node &node, const std::string &name, double min, double max) const {
        std::optional<double> value;
        if (auto real = node.value_exact<double>()) value = *real;
        else if (auto whole = node.value_exact<int64_t>()) value = static_cast<double>(*whole);
        if (!value || !std::isfinite(*value)) fail(line(node), name + " must be a number");
        if (*value < min || *value > max)
            fail(line(node), name + " must be between " + Format(min) + " and " + Format(max));
        return *value;
    }

    // Only TOML integers pass: count = 2.0 is refused as not whole.
    long whole(const toml::node &node, const std::string &name, long min, long max) const {
        const auto value = node.value_exact<int64_t>();
        if (!value) fail(line(node), name + " must be a whole number");
        if (*value < min || *value > max)
            fail(line(node), name + " must be between " + std::to_string(min) + " and " + std::to_string(max));
        return static_cast<long>(*value);
    }

    // %g keeps range messages short: -273.15 prints as -273.15 and 100.0 as 100.
    static std::string Format(double value) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%g", value);
        return buffer;
    }

    std::vector<PlanStep> steps(const toml::node &node) const {
        const toml::array *array = node.as_array();
        // is_array_of_tables holds only when every element is a table, which the as_table call
        // below relies on.
        if (!array || !array->is_array_of_tables()) fail(line(node), "step must be written as [[step]] tables");
        std::vector<PlanStep> result;
        for (const toml::node &element : *array) result.push_back(step(*element.as_table()));
        return result;
    }

    PlanStep step(const toml::table &table) const {
        PlanStep step;
        step.line = line(table);
        int kinds = 0;
        // Exactly one of the three kind keys decides what the step is. Once that is settled, each
        // key of the table is checked only against that kind's settings.
        for (const char *kind : {"cool", "frames", "warm"}) kinds += table.contains(kind) ? 1 : 0;
        if (kinds != 1) fail(step.line, "a step has exactly one of cool, frames or warm");

        // Set-points run from absolute zero to 100 C; kNoLimit leaves time and level without an
        // upper bound.
        constexpr double kLowest = -273.15, kHighest = 100.0;
        const double kNoLimit = std::numeric_limits<double>::max();
        for (auto &&[key, value] : table) {
            const std::string name(key.str());
            const int at = line(key);
            auto refuse = [&](const char *allowed) {
                fail(at, "unknown setting \"" + name + "\" in this step (" + allowed + ")");
            };
            if (table.contains("cool")) {
                step.kind = PlanStep::Kind::Cool;
                if (name == "cool") step.setPoint = number(value, name, kLowest, kHighest);
                else if (name == "wait") step.wait = number(value, name, 0, kLongestWait);
                else refuse("cool, wait");
            } else if (table.contains("warm")) {
                step.kind = PlanStep::Kind::Warm;
                if (name == "warm") {
                    // warm = true only switches the cooler off and leaves setPoint empty; warm =
                    // false is refused rather than ignored.
                    if (value.is_boolean()) {
                        if (!boolean(value, name)) fail(at, "warm = false: leave the step out instead");
                    } else {
                        step.setPoint = number(value, name, kLowest, kHighest);
                    }
                } else if (name == "wait") {
                    step.wait = number(value, name, 0, kLongestWait);
                } else {
                    refuse("warm, wait");
                }
            } else {
                step.kind = PlanStep::Kind::Frames;
                if (name == "frames") step.type = frameType(value);
                else if (name == "count") step.count = whole(value, name, 1, 1000000);
                else if (name == "time") {
                    step.seconds = number(value, name, 0, kNoLimit);
                    // The lines of time, bin, name, dither and level are kept with the step so
                    // that a message about one can point at its line.
                    step.timeLine = at;
                } else if (name == "bin") {
                    step.bin = whole(value, name, 1, 64);
                    step.binLine = at;
                }
                else if (name == "filter") step.filter = filter(value);
                else if (name == "object") step.object = headerText(value, name);
                else if (name == "delay") step.delay = number(value, name, 0, kLongestDelay);
                else if (name == "name") {
                    step.name = headerText(value, name);
                    step.nameLine = at;
                } else if (name == "dither") {
                    step.dither = whole(value, name, 1, kLongestDither);
                    step.ditherLine = at;
                }
                else if (name == "dither_every") step.ditherEvery = whole(value, name, 1, 1000000);
                else if (name == "settle") step.settle = number(value, name, 0, kLongestDelay);
                else if (name == "level") {
                    step.level = number(value, name, 0, kNoLimit);
                    // number allows 0 as the lower bound, so a zero level is refused here.
                    if (*step.level <= 0) fail(at, "level must be more than 0");
                    step.levelLine = at;
                }
                else if (name == "tolerance") step.tolerance = number(value, name, 0.001, 0.5);
                else if (name == "reject_median") step.rejectMedian = number(value, name, 0.001, 100);
                else refuse("frames, count, time, bin, filter, object, delay, name, dither, dither_every, settle, "
                            "level, tolerance, reject_median");
            }
        }
        if (step.kind == PlanStep::Kind::Cool && step.wait && !step.setPoint) fail(step.line, "cool needs a set-point");
        // A bias is the readout of an unexposed chip: a time would make it a dark.
        if (step.type == "bias" && step.seconds && *step.seconds != 0)
            fail(line(*table.get("time")),
                 "a bias has no exposure time: leave time out (or give 0), or take frames = \"dark\"");
        // Dithering moves the image between lights; it would spoil flats and
        // means nothing in the dark.
        if (step.dither == 0)
            for (const char *key : {"dither_every", "settle"})
                if (table.contains(key)) fail(line(*table.get(key)), std::string(key) + " goes with dither");
        // dither is at least 1 whenever it is given, so a nonzero value means the key was there.
        if (step.dither != 0 && step.type != "light")
            fail(step.ditherLine, "dither is for light frames, not " + step.type);
        if (step.level && step.type != "flat") fail(step.levelLine, "level is for flat frames, not " + step.type);
        // tolerance without level is refused, though tolerance keeps its default when level comes
        // alone.
        if (table.contains("tolerance") && !step.level) fail(line(*table.get("tolerance")), "tolerance goes with level");
        // A warm step with a wait needs a number to warm to, so warm = true together with a wait
        // is refused.
        if (step.kind == PlanStep::Kind::Warm && step.wait && !step.setPoint)
            fail(step.line, "wait goes with warm = <set-point>: there is nothing to reach with the cooler off");
        return step;
    }

    std::string frameType(const toml::node &node) const {
        const std::string type = text(node, "frames");
        for (const char *known : {"light", "bias", "dark", "flat", "autodark"})
            if (strcasecmp(type.c_str(), known) == 0) return known;
        fail(line(node), "frames is light, bias, dark, flat or autodark, not \"" + type + "\"");
    }

    // A text for a frame's header, which holds printable ASCII only: found
    // here rather than after the first exposures.
    std::string headerText(const toml::node &node, const std::string &name) const {
        // Each byte must be printable ASCII, 0x20 to 0x7e. The bytes of multi-byte UTF-8
        // characters are refused whether char is signed or not.
        const std::string value = text(node, name);
        for (char c : value)
            if (c < 0x20 || c > 0x7e)
                fail(line(node), name + " takes letters, digits, blanks and punctuation of ASCII only");
        return value;
    }

    std::string filter(const toml::node &node) const {
        const std::string name = headerText(node, "filter");
        // It becomes part of the file names.
        for (char c : name)
            if (c == '/' || c == '\\')
                fail(line(node), "filter must not contain slashes");
        return name;
    }

    std::string path_;
};

}  // namespace

// Each call uses a fresh PlanReader, which holds only the path for its messages.
Plan ReadPlan(const std::string &path) { return PlanReader(path).read(); }

}  // namespace host
