// The registry tests' second process (registry_writer, or another helper
// program), started with its standard output on a pipe, and waited for.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

namespace vantry_test {

// A helper program built beside the tests.
inline std::string programPath(const char *name) {
    const char *bin = std::getenv("VANTRY_BIN_DIR");
    return std::string(bin ? bin : ".") + "/" + name;
}

struct Child {
    pid_t pid = -1;
    int out = -1;  // read end of its standard output
};

inline Child spawnProgram(const char *name, const std::vector<std::string> &args) {
    std::vector<std::string> all{programPath(name)};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    Child child;
    if (posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    child.out = pipeFds[0];
    return child;
}

inline Child spawnWriter(const std::vector<std::string> &args) { return spawnProgram("registry_writer", args); }

struct Finished {
    int status = -1;
    std::string out;
};

// Reads everything the child writes, then reaps it.
inline Finished waitFor(Child child) {
    Finished done;
    char buffer[256];
    ssize_t n;
    while ((n = read(child.out, buffer, sizeof buffer)) > 0) done.out.append(buffer, static_cast<size_t>(n));
    close(child.out);
    if (child.pid > 0) waitpid(child.pid, &done.status, 0);
    return done;
}

inline bool exitedCleanly(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

}  // namespace vantry_test
