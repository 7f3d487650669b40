// How failures leave a command: one exception type carrying the one-line
// message and the exit code, and the meaning of the plug-in's result codes.
#pragma once

#include <stdexcept>
#include <string>

namespace host {

enum ExitCode : int {
    kExitOk = 0,
    kExitFailure = 1,
    kExitUsage = 2,
    // What a shell reports for a program ended by Ctrl-C.
    kExitInterrupted = 130,
};

class HostError : public std::runtime_error {
public:
    explicit HostError(const std::string &message, int exitCode = kExitFailure)
        : std::runtime_error(message), exitCode_(exitCode) {}
    int exitCode() const { return exitCode_; }

private:
    int exitCode_;
};

class UsageError : public HostError {
public:
    explicit UsageError(const std::string &message) : HostError(message, kExitUsage) {}
};

// "206 (not available)", "215 (not linked)", ...
std::string DescribeResult(int result);

// Throws HostError "<operation> failed: <code> (<meaning>)" unless result is 0.
// When the plug-in has just shown a driver's failure in an error box, the
// "not linked" that follows is only its consequence: the error then points
// at that message instead.
void CheckResult(int result, const char *operation);

// The slot of the plug-in operation running, whose camera the line after a
// driver's failure names.
void NoteSlotInUse(int slot);

// Called for every error box the plug-in shows, with its text: a driver's
// failure in it becomes the reason of the line that follows.
void NotePluginErrorShown(const std::string &text);

}  // namespace host
