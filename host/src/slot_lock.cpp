#include "slot_lock.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/registry_location.h"
#include "plugin_library.h"
#include "results.h"

namespace host {
namespace {

// "vantry-host (process 1234)": the holder's name from /proc, when it can
// still be read.
std::string DescribeProcess(pid_t pid) {
    std::string name;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::getline(comm, name);
    return (name.empty() ? std::string("another program") : name) + " (process " + std::to_string(pid) + ")";
}

struct flock WholeFile(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

}  // namespace

SlotLock::SlotLock(int slot) {
    const std::string store = platform::registry::storePath();
    platform::registry::prepareFolder(store);
    const std::string path = store + "." + SlotName(slot) + ".lock";
    file_.reset(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // A store this user may only read (a read-only mount) has no room for a
    // lock either: the registry refuses the changes there already.
    if (!file_) {
        if (errno == EROFS || errno == EACCES) return;
        throw HostError("cannot lock the " + std::string(SlotName(slot)) + " slot (" + path + "): " +
                        std::strerror(errno));
    }
    struct flock lock = WholeFile(F_WRLCK);
    if (fcntl(file_.get(), F_SETLK, &lock) == 0) return;
    const int error = errno;
    if (error != EACCES && error != EAGAIN)
        throw HostError("cannot lock the " + std::string(SlotName(slot)) + " slot (" + path + "): " +
                        std::strerror(error));
    struct flock holder = WholeFile(F_WRLCK);
    const bool known = fcntl(file_.get(), F_GETLK, &holder) == 0 && holder.l_type != F_UNLCK;
    throw HostError("the " + std::string(SlotName(slot)) + " slot's camera is in use by " +
                    (known ? DescribeProcess(holder.l_pid) : std::string("another process")) +
                    ": wait until it ends, or stop it");
}

}  // namespace host
