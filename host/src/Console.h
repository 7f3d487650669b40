// The terminal side of the program: whether standard input and error are
// terminals, a progress display that is a bar on a terminal and plain
// lines otherwise, and questions asked on the terminal.
//
// Progress and messages go to standard error; standard output carries only
// results (file names, status figures), so that it can be piped.
#pragma once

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

class Progress {
public:
    // title: what is going on ("frame 1/3 light 2 s"). A progress that is
    // not shown draws nothing at all.
    explicit Progress(std::string title, bool shown = true);
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // fraction 0..1 of the exposure; note a short state ("exposing",
    // "reading out").
    void update(double fraction, const std::string &state);
    // Ends the display.
    void finish(const std::string &state);

private:
    std::string title_;
    bool shown_;
    bool bar_;
    std::string lastState_;
};

}  // namespace host
