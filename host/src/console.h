// The terminal side of the program: whether standard input and error are
// terminals, a progress display that is a bar on a terminal and plain
// lines otherwise, and questions asked on the terminal.
//
// Progress and messages go to standard error; standard output carries only
// results (file names, status figures), so that it can be piped.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace host {

bool StdinIsTerminal();
bool StderrIsTerminal();

// Writes one message line to standard error, first ending a progress bar
// that is being drawn, so that the two never share a line.
void PrintMessage(const std::string &line);

// Reads one line from the terminal; nothing at end of input or when Ctrl-C
// interrupts the read.
std::optional<std::string> ReadTerminalLine();

// How often a long step is reported when standard error is no terminal.
inline constexpr std::chrono::seconds kPlainProgressInterval{10};

// "42 s", "4:05", "1:04:05": a time left, rounded up to whole seconds.
std::string DescribeTimeLeft(double seconds);

class Progress {
public:
    // title: what is going on ("frame 1/3 light 2 s"). A progress that is
    // not shown draws nothing at all.
    explicit Progress(std::string title, bool shown = true);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // fraction 0..1 of the exposure; note a short state ("exposing",
    // "reading out") and, while it is known, the time left. Off a terminal
    // a line is written when the state changes, and every
    // kPlainProgressInterval while it stays.
    void update(double fraction, const std::string &state, std::optional<double> secondsLeft = std::nullopt);
    // Ends the display.
    void finish(const std::string &state);

private:
    std::string title_;
    bool shown_;
    bool bar_;
    std::string lastState_;
    std::chrono::steady_clock::time_point lastLine_{};
};

}  // namespace host
