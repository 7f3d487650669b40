// What a host command costs as a user runs it: a whole process, from spawn
// to exit, against the least a C++ program costs (bench_empty_program).
// `status` links the simulated camera, reads it and disconnects; the goal
// is within 4 times the empty program. Variants are interleaved, warm
// caches (each variant runs once before the rounds). A second baseline loads
// the C++ runtime and SQLite, which every host command loads before its
// main: the share of a command's cost that is the host's own.
//
// The registry is a private one in a fresh folder under $TMPDIR, with the
// simulated camera chosen for the imager slot.
//
// Usage: bench_commands [ROUNDS]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "interleaved.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

// Runs the program with its output to /dev/null; false when it failed.
bool Spawn(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &arg : args) argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    const char *binDir = std::getenv("VANTRY_BIN_DIR");
    const fs::path bin = binDir ? fs::path(binDir) : fs::path(argv[0]).parent_path();
    char folder[] = "/tmp/vantry-bench-commands-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    setenv("PLATFORM_REGISTRY", (fs::path(folder) / "registry.sqlite3").c_str(), 1);
    const std::string host = (bin / "vantry-host").string();
    for (const char *library : {"libVantrySimulator.so", "libDriverHelperChooser.so"})
        if (!Spawn({(bin / "regsvr").string(), (bin / library).string()})) return 1;
    if (!Spawn({host, "settings", "--driver", "VantrySim.Camera", "--color", "no"})) return 1;

    std::vector<bench::Variant> variants = {
        {"empty C++ program", nullptr, [&] { Spawn({(bin / "bench_empty_program").string()}); }, {}},
        {"empty C++ program with the C++ runtime and SQLite", nullptr,
         [&] { Spawn({(bin / "bench_empty_program_with_libraries").string()}); }, {}},
        {"vantry-host --version", nullptr, [&] { Spawn({host, "--version"}); }, {}},
        {"vantry-host status", nullptr, [&] { Spawn({host, "status"}); }, {}},
    };
    for (bench::Variant &v : variants) v.run();   // warm caches
    std::printf("Host commands as whole processes, %d interleaved rounds, warm caches\n\n", rounds);
    bench::PrintHeader("command");
    bench::RunInterleaved("process", variants, rounds, 0);
    fs::remove_all(folder);
    return 0;
}
