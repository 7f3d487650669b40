/*
 * Mounts a tmpfs of a given size over a folder, inside a mount namespace private to the test
 * process, and keeps in problem_ the reason when that could not be done. The namespace is entered
 * once per process by a static lambda, so every later ScratchDisk reuses its outcome, failure
 * included. The destructor unmounts only when problem_ is empty, so only a successful mount is
 * ever undone.
 */
#include "scratch_disk.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace hosttest {

namespace {

// The stream's state is checked after close, so a failed open, write or flush all give false.
bool WriteFile(const char *path, const std::string &text) {
    std::ofstream file(path);
    file << text;
    file.close();
    return static_cast<bool>(file);
}

// Once per process: a mount namespace of its own, with nothing shared
// back to the rest of the system.
std::string EnterPrivateMounts() {
    static const std::string problem = [] () -> std::string {
        if (unshare(CLONE_NEWNS) != 0) {
            // Kept because the second unshare overwrites errno, and the message names both
            // failures.
            const int asRoot = errno;
            // Without root: a user namespace in which this user is root.
            const uid_t uid = getuid();
            const gid_t gid = getgid();
            if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                return std::string("no mount namespace of its own: ") + std::strerror(asRoot) + ", and " +
                       std::strerror(errno) + " as a user";
            // Written before gid_map, since the kernel refuses a gid map from an unprivileged
            // process until setgroups is denied.
            WriteFile("/proc/self/setgroups", "deny");
            if (!WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
                !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
                return "cannot map this user in a user namespace";
        }
        // Recursively private, so mounts made here never propagate back to the namespace the
        // process came from.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("cannot make the mounts private: ") + std::strerror(errno);
        return "";
    }();
    return problem;
}

}  // namespace

ScratchDisk::ScratchDisk(std::filesystem::path folder, const std::string &size, bool readOnly)
    : folder_(std::move(folder)) {
    problem_ = EnterPrivateMounts();
    if (!problem_.empty()) return;
    const std::string options = "size=" + size;
    if (mount("vantry-scratch", folder_.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) != 0)
        problem_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
}

ScratchDisk::~ScratchDisk() {
    // MNT_DETACH unmounts lazily, so a file still open under the folder does not block the
    // teardown.
    if (problem_.empty()) umount2(folder_.c_str(), MNT_DETACH);
}

}  // namespace hosttest
