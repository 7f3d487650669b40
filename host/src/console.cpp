/*
 * Handles the program's terminal input and output on standard error and standard input. Message
 * lines and progress bars share one flag that says whether a bar occupies the current line, so a
 * message ends the bar's line first instead of overwriting it. Progress redraws one bar in place
 * when standard error is a terminal. Otherwise it prints occasional plain lines. finish draws the
 * last state and closes the bar line, and the destructor also closes it. ReadTerminalLine reads
 * one answer line, and DescribeTimeLeft formats the time shown in progress.
 */
#include "console.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace host {

namespace {

// Set while a progress bar occupies the current line of standard error.
bool g_barLineOpen = false;

// Writes the newline only when a bar is open, so repeated calls add no blank lines.
void CloseBarLine() {
    if (g_barLineOpen) {
        std::fputc('\n', stderr);
        g_barLineOpen = false;
    }
}

}  // namespace

bool StdinIsTerminal() { return isatty(STDIN_FILENO) == 1; }
bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void PrintMessage(const std::string &line) {
    CloseBarLine();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// Reads up to a newline. EOF with nothing read, or EOF interrupted by a signal, gives nullopt. EOF
// after some characters returns them. clearerr lets later reads try again. An empty line that ends
// in a newline returns "", not nullopt.
std::optional<std::string> ReadTerminalLine() {
    std::string line;
    for (;;) {
        errno = 0;
        const int c = std::fgetc(stdin);
        if (c == EOF) {
            std::clearerr(stdin);
            // Ctrl-C while waiting for an answer counts as no answer.
            if (line.empty() || errno == EINTR) return std::nullopt;
            break;
        }
        if (c == '\n') break;
        line += static_cast<char>(c);
    }
    // Drops a trailing carriage return, so "yes\r" becomes "yes".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Whether to draw a bar is decided once, at construction.
Progress::Progress(std::string title, bool shown)
    : title_(std::move(title)), shown_(shown), bar_(StderrIsTerminal()) {}

Progress::~Progress() { CloseBarLine(); }

std::string DescribeTimeLeft(double seconds) {
    const long total = static_cast<long>(std::ceil(std::max(0.0, seconds)));
    char text[32];
    if (total < 60)
        std::snprintf(text, sizeof text, "%ld s", total);
    else if (total < 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
    return text;
}

void Progress::update(double fraction, const std::string &state, std::optional<double> secondsLeft) {
    if (!shown_) return;
    const std::string left = secondsLeft ? ", " + DescribeTimeLeft(*secondsLeft) + " left" : std::string();
    if (!bar_) {
        // Plain output: a line per change of state, and now and then
        // during a long one, not one per poll.
        const auto now = std::chrono::steady_clock::now();
        // lastState_ is updated even when no line is printed, so a state that has not been printed
        // yet still counts as seen.
        if (state != lastState_ || now - lastLine_ >= kPlainProgressInterval) {
            PrintMessage(title_ + ": " + state + left);
            lastLine_ = now;
        }
        lastState_ = state;
        return;
    }
    constexpr int kWidth = 30;
    fraction = std::clamp(fraction, 0.0, 1.0);
    // A 30-character bar: 0.5 fills 15 '#' and 15 '.', and the percentage shows 50.
    const int filled = static_cast<int>(std::lround(fraction * kWidth));
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '.');
    // \r goes back to the start of the line and \033[K erases the rest, so shorter text leaves no
    // remains of the last draw.
    std::fprintf(stderr, "\r\033[K%s [%s] %3d%% %s%s", title_.c_str(), bar.c_str(),
                 static_cast<int>(std::lround(fraction * 100)), state.c_str(), left.c_str());
    std::fflush(stderr);
    g_barLineOpen = true;
    lastState_ = state;
}

void Progress::finish(const std::string &state) {
    if (!shown_) return;
    if (bar_) {
        // Draws the bar at 100% with the final state before ending its line.
        update(1.0, state);
        CloseBarLine();
    } else if (state != lastState_) {
        PrintMessage(title_ + ": " + state);
    }
    lastState_ = state;
}

}  // namespace host
