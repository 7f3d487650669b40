#include "diagnostic_log.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include <pthread.h>
#include <signal.h>

#include "results.h"
#include "platform/debug_output.h"
#include "platform/dispatch_object.h"
#include "platform/strings.h"

namespace host {

namespace {

std::mutex logMutex;
FILE *logStream = nullptr;   // guarded by logMutex
std::string logName;         // guarded by logMutex: "the log FILE", for its failure

// What the log knows of plug-in operations repeated unchanged (a wait asks
// whether the exposure is complete once a second for minutes: four lines
// a time, the same every time). Guarded by logMutex.
struct Repeats {
    std::string previousOperation;
    std::vector<std::string> previous;   // the last operation's lines, without stamps and durations
    bool inOperation = false;
    bool differs = false;                // the operation under way has a line of its own
    std::string operation;
    std::vector<std::string> current;
    std::vector<std::string> held;       // its lines, stamped, while they repeat the last one's
    long count = 0;                      // repetitions not yet written
    std::string firstStamp, lastStamp;
};
Repeats repeats;

// Runs write with SIGPIPE held back on this thread, and takes the signal it
// raised: a log whose reader went away (a FIFO, a pipe) must not end a
// night's run. Returns what write returns: 0 or an errno.
template <typename Write>
int WithoutBrokenPipeSignal(Write write) {
    sigset_t pipe, previous;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &previous);
    const int error = write();
    // Unless one was pending before, the signal pending now is this write's.
    if (error == EPIPE && !sigismember(&previous, SIGPIPE)) {
        const timespec now{};
        while (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return error;
}

int WriteLine(FILE *stream, const std::string &line) {
    return WithoutBrokenPipeSignal([&] {
        errno = 0;
        if (std::fputs(line.c_str(), stream) >= 0 && std::fflush(stream) == 0) return 0;
        return errno ? errno : EIO;
    });
}

std::string TimeStamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%06lldZ", static_cast<long long>(micros));
    return text;
}

std::string Narrow(const wchar_t *text) { return text ? platform::toUtf8(text) : std::string(); }

std::string Seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f s", value);
    return text;
}

std::string Status(HRESULT status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

void LogEntry(const std::string &text, bool failed);

// One call into a driver (or any automation object), as it finished.
void OnDispatchCall(const platform::DispatchCall &call) {
    std::string line = "driver " + Narrow(call.className) + ".";
    line += call.member ? Narrow(call.member) : std::string("<unknown member>");
    std::string arguments;
    // The caller's last argument comes first in rgvarg.
    for (UINT i = call.params ? call.params->cArgs : 0; i > 0; --i)
        arguments += (arguments.empty() ? "" : ", ") + DescribeVariant(call.params->rgvarg[i - 1]);
    if (call.flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) line += " = " + arguments;
    else if (call.flags & DISPATCH_METHOD || !arguments.empty()) line += "(" + arguments + ")";
    if (call.status == DISP_E_EXCEPTION)
        line += " -> failed: " + Narrow(call.failure);
    else if (FAILED(call.status))
        line += " -> failed: " + Status(call.status);
    else if (call.result && call.result->vt != VT_EMPTY)
        line += " -> " + DescribeVariant(*call.result);
    else
        line += " -> done";
    LogEntry(line + " [" + Seconds(call.seconds) + "]", FAILED(call.status));
}

// Writes a stamped line; a log that cannot be written is given up.
void WriteLocked(const std::string &line) {
    if (!logStream) return;
    const int error = WriteLine(logStream, line + "\n");
    if (error == 0) return;
    // Said once, and the command goes on without its log: the frames matter
    // more than the record of how they were taken.
    logStream = nullptr;
    std::fprintf(stderr, "vantry-host: cannot write %s: %s; going on without it\n", logName.c_str(),
                 std::strerror(error));
}

std::string StampOf(const std::string &line) { return line.substr(0, line.find(' ')); }

// A line as compared with the last operation's: its duration (" [0.000012 s]") left out.
std::string WithoutDuration(const std::string &text) {
    const size_t at = text.rfind(" [");
    return at != std::string::npos && text.back() == ']' ? text.substr(0, at) : text;
}

// The line that stands for the repetitions counted, and the lines held back.
void WriteRepeatsLocked() {
    if (repeats.count > 0)
        WriteLocked(repeats.lastStamp + " " + repeats.previousOperation + ": same call and answer as before (\u00d7" +
                    std::to_string(repeats.count) + " since " + repeats.firstStamp + ")");
    repeats.count = 0;
    for (const std::string &line : repeats.held) WriteLocked(line);
    repeats.held.clear();
}

void LogEntryLocked(const std::string &text, bool failed) {
    const std::string line = TimeStamp() + " " + text;
    if (!repeats.inOperation) {
        WriteRepeatsLocked();
        repeats.previous.clear();
        WriteLocked(line);
        return;
    }
    const size_t index = repeats.current.size();
    repeats.current.push_back(WithoutDuration(text));
    if (!repeats.differs && !failed && repeats.operation == repeats.previousOperation &&
        index < repeats.previous.size() && repeats.previous[index] == repeats.current.back()) {
        repeats.held.push_back(line);
        return;
    }
    repeats.differs = true;
    WriteRepeatsLocked();
    WriteLocked(line);
}

void LogEntry(const std::string &text, bool failed) {
    std::lock_guard<std::mutex> lock(logMutex);
    if (logStream) LogEntryLocked(text, failed);
}

}  // namespace

void LogOperationStart(const std::string &operation, const std::string &text) {
    std::lock_guard<std::mutex> lock(logMutex);
    if (!logStream) return;
    repeats.inOperation = true;
    repeats.differs = false;
    repeats.operation = operation;
    repeats.current.clear();
    LogEntryLocked(text, false);
}

void LogOperationEnd(const std::string &text, bool failed) {
    std::lock_guard<std::mutex> lock(logMutex);
    if (!logStream) return;
    LogEntryLocked(text, failed);
    repeats.inOperation = false;
    if (!repeats.differs && repeats.current.size() == repeats.previous.size()) {
        // The same operation again, with the same answers: counted.
        if (repeats.count++ == 0) repeats.firstStamp = StampOf(repeats.held.front());
        repeats.lastStamp = StampOf(repeats.held.back());
        repeats.held.clear();
    } else {
        WriteRepeatsLocked();
    }
    repeats.previousOperation = repeats.operation;
    repeats.previous = failed ? std::vector<std::string>() : std::move(repeats.current);
    repeats.current.clear();
}

void DiagnosticLogScope::Closer::operator()(FILE *file) const {
    // What a failed write left in the buffer is flushed once more here.
    WithoutBrokenPipeSignal([&] { return std::fclose(file) == 0 ? 0 : errno; });
}

DiagnosticLogScope::DiagnosticLogScope(const std::optional<std::string> &path) {
    if (path) {
        file_.reset(std::fopen(path->c_str(), "a"));
        if (!file_) throw HostError("cannot write the log " + *path + ": " + std::strerror(errno));
        // Line by line, so that a crash or a kill loses nothing already logged.
        std::setvbuf(file_.get(), nullptr, _IOLBF, 0);
    }
    {
        std::lock_guard<std::mutex> lock(logMutex);
        logStream = file_ ? file_.get() : stderr;
        logName = path ? "the log " + *path : std::string("the log on standard error");
    }
    platform::SetDispatchCallWatcher(&OnDispatchCall);
    // What drivers and their libraries write for debugging (libindi's
    // connection chatter, for one) belongs here, not on standard error.
    PlatformSetDebugListener([](const char *text) { LogLine(std::string("driver debug output: ") + text); });
}

DiagnosticLogScope::~DiagnosticLogScope() {
    platform::SetDispatchCallWatcher(nullptr);
    PlatformSetDebugListener(nullptr);
    std::lock_guard<std::mutex> lock(logMutex);
    WriteRepeatsLocked();
    repeats = Repeats();
    logStream = nullptr;
}

bool LogEnabled() {
    std::lock_guard<std::mutex> lock(logMutex);
    return logStream != nullptr;
}

void LogLine(const std::string &text, bool failed) { LogEntry(text, failed); }

std::string DescribeVariant(const VARIANT &value) {
    char text[64];
    if (value.vt & VT_ARRAY) {
        SAFEARRAY *array = (value.vt & VT_BYREF) ? nullptr : value.parray;
        if (!array) return "array";
        std::string shape;
        for (UINT dimension = 1; dimension <= SafeArrayGetDim(array); ++dimension) {
            LONG upper = -1, lower = 0;
            SafeArrayGetUBound(array, dimension, &upper);
            SafeArrayGetLBound(array, dimension, &lower);
            shape += (shape.empty() ? "" : "x") + std::to_string(upper - lower + 1);
        }
        return "array " + shape;
    }
    switch (value.vt) {
    case VT_EMPTY: return "empty";
    case VT_I1: return std::to_string(static_cast<int>(value.cVal));
    case VT_UI1: return std::to_string(static_cast<unsigned>(static_cast<unsigned char>(value.cVal)));
    case VT_I2: return std::to_string(value.iVal);
    case VT_UI2: return std::to_string(value.uiVal);
    case VT_I4: return std::to_string(value.lVal);
    case VT_UI4: return std::to_string(value.ulVal);
    case VT_INT: return std::to_string(value.intVal);
    case VT_UINT: return std::to_string(value.uintVal);
    case VT_R4: std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value.fltVal)); return text;
    case VT_R8: {
        // The shortest text that reads back as the same value.
        const auto [end, error] = std::to_chars(text, text + sizeof text, value.dblVal);
        return error == std::errc() ? std::string(text, end) : std::string("?");
    }
    case VT_BOOL: return value.boolVal ? "True" : "False";
    case VT_BSTR: return "\"" + Narrow(value.bstrVal) + "\"";
    case VT_DISPATCH: return "object";
    case VT_ERROR: return "error " + Status(value.scode);
    default: std::snprintf(text, sizeof text, "value of type %u", static_cast<unsigned>(value.vt)); return text;
    }
}

}  // namespace host
