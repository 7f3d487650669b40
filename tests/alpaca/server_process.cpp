/*
 * Starts vantry-alpaca as a forked child on a loopback port the system picks, reads that port from
 * the child's standard output through a pipe, and keeps the child's process id so the test can
 * stop, freeze, thaw or kill it. Every later control goes through pid_: Stop thaws before sending
 * SIGTERM, and Kill and Stop reap the child and set pid_ to -1, which makes Running false and
 * later calls do nothing.
 */
#include "server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

namespace alpacatest {

ServerProcess::ServerProcess(const std::vector<std::string> &args) {
    const char *bin = std::getenv("VANTRY_BIN_DIR");
    const std::string program = std::string(bin ? bin : ".") + "/vantry-alpaca";
    std::vector<std::string> words = {program, "--listen", "127.0.0.1:0"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // These pointers point into words, so words must stay alive until execv; the forked child
    // works on its own copy of both.
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        problem_ = "no pipe";
        return;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        problem_ = "fork failed";
        close(out[0]);
        close(out[1]);
        return;
    }
    if (pid == 0) {
        // Both pipe ends close on exec, but the descriptor dup2 makes has no such flag, so only
        // the write end, as standard output, reaches vantry-alpaca.
        dup2(out[1], STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // With the parent's write end closed, read returns 0 once the child exits, which ends the wait
    // at once instead of at the deadline.
    close(out[1]);
    pid_ = pid;
    // The first line: "... http://127.0.0.1:PORT/ ...".
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);   // later output goes nowhere; the server ignores SIGPIPE
    // The server's first line names where it listens: "... http://127.0.0.1:PORT/ ...".
    static constexpr std::string_view kPrefix = "http://127.0.0.1:";
    const size_t at = line.find(kPrefix);
    const size_t digits = at == std::string::npos ? at : at + kPrefix.size();
    const size_t end = digits == std::string::npos ? digits : line.find_first_not_of("0123456789", digits);
    if (end != std::string::npos && end > digits && end - digits <= 5 && line[end] == '/') {
        port_ = std::stoi(line.substr(digits, end - digits));
    } else {
        problem_ = "vantry-alpaca did not say where it listens: \"" + line + "\"";
        Kill();
    }
}

ServerProcess::~ServerProcess() { Stop(); }

void ServerProcess::Freeze() {
    if (pid_ > 0 && kill(pid_, SIGSTOP) == 0) frozen_ = true;
}

void ServerProcess::Thaw() {
    if (pid_ > 0 && frozen_) kill(pid_, SIGCONT);
    frozen_ = false;
}

void ServerProcess::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void ServerProcess::Stop() {
    if (pid_ <= 0) return;
    // A stopped process does not act on SIGTERM until it is continued.
    Thaw();
    kill(pid_, SIGTERM);
    // A server that does not end on SIGTERM within a minute is killed.
    for (int i = 0; i < 600; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        usleep(100000);
    }
    Kill();
}

}  // namespace alpacatest
