// The diagnostic log (-v, --log FILE): every plug-in operation the host
// calls and every call into a driver's automation object, each with its
// arguments, result and duration and a UTC time stamp - what a bug report
// about a misbehaving driver needs.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "platform/oleauto.h"

namespace host {

// Writes the log for the life of the object: to the file (appended to,
// created when missing) or, without one, to standard error. Throws
// HostError when the file cannot be opened.
class DiagnosticLogScope {
public:
    explicit DiagnosticLogScope(const std::optional<std::string> &path);
    ~DiagnosticLogScope();
    DiagnosticLogScope(const DiagnosticLogScope &) = delete;
    DiagnosticLogScope &operator=(const DiagnosticLogScope &) = delete;

private:
    struct Closer {
        void operator()(FILE *file) const;
    };
    std::unique_ptr<FILE, Closer> file_;
};

bool LogEnabled();
// One line, after its time stamp; a no-op when no log is being written.
// `failed`: the line tells of a failure (which is always written whole).
void LogLine(const std::string &text, bool failed = false);

// A plug-in operation's lines: the one that starts it, the driver calls it
// makes meanwhile (LogLine), the one with its result. An operation that
// repeats the one before it line for line (durations aside), and fails
// nowhere, is not written again: the repetitions are counted, and one line
// ("<operation>: same call and answer as before (×N since <time>)") says
// so as soon as something else is written or the log ends. A line that
// differs, and every failure, is written as it comes (with the lines of
// its operation held back until then).
void LogOperationStart(const std::string &operation, const std::string &text);
void LogOperationEnd(const std::string &text, bool failed);

// "2.5", "True", "\"CCD Simulator\"", "array 1388x1039", ...
std::string DescribeVariant(const VARIANT &value);

}  // namespace host
