#include "indi_server.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace inditest {
namespace {

using Clock = std::chrono::steady_clock;

// A socket closed on every path.
struct Socket {
    int fd;
    explicit Socket(int type) : fd(socket(AF_INET, type | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd >= 0) close(fd);
    }
};

bool Accepts(int port) {
    Socket s(SOCK_STREAM);
    if (s.fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(s.fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
}

// The interfaces of this process's network namespace (/sys shows the
// namespace it was mounted in, /proc/self/net this process's own).
std::vector<std::string> Interfaces() {
    std::ifstream dev("/proc/self/net/dev");
    std::vector<std::string> names;
    std::string line;
    while (std::getline(dev, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        name.erase(0, name.find_first_not_of(' '));
        names.push_back(name);
    }
    return names;
}

bool Reap(pid_t pid, std::chrono::milliseconds within) {
    const auto deadline = Clock::now() + within;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string Tail(const std::string &path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

}  // namespace

std::string NetworkProblem() {
    const std::vector<std::string> names = Interfaces();
    for (const std::string &name : names)
        if (name != "lo")
            return "this process shares a network with others (it has interface \"" + name +
                   "\"), and indiserver listens on every interface";
    Socket s(SOCK_DGRAM);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (s.fd < 0 || ioctl(s.fd, SIOCGIFFLAGS, &request) != 0) return "loopback cannot be inspected";
    if (!(request.ifr_flags & IFF_UP)) return "loopback is down in this network namespace (ip link set lo up)";
    return "";
}

std::string EnterPrivateNetwork() {
    if (NetworkProblem().empty()) return "";
    if (unshare(CLONE_NEWNET) != 0)
        return std::string("cannot enter a network namespace of its own (needs root): ") + strerror(errno);
    Socket s(SOCK_DGRAM);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    if (s.fd < 0 || ioctl(s.fd, SIOCGIFFLAGS, &request) != 0)
        return std::string("cannot read loopback: ") + strerror(errno);
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    if (ioctl(s.fd, SIOCSIFFLAGS, &request) != 0) return std::string("cannot bring loopback up: ") + strerror(errno);
    return NetworkProblem();
}

IndiServer::IndiServer(int port) : port_(port) {
    if (std::string why = NetworkProblem(); !why.empty()) {
        problem_ = "not starting indiserver: " + why;
        return;
    }
    if (Accepts(port)) {
        problem_ = "port " + std::to_string(port) + " is taken already";
        return;
    }
    log_ = (std::filesystem::temp_directory_path() /
            ("vantry-indiserver-" + std::to_string(getpid()) + "-" + std::to_string(port) + ".log"))
               .string();
    const std::string portText = std::to_string(port);
    // The local socket is abstract, so it belongs to this namespace too;
    // naming it after the port lets two servers run side by side.
    const std::string local = "/tmp/vantry-indiserver-" + portText;
    std::vector<std::string> args = {"indiserver", "-p", portText, "-u", local, "indi_simulator_ccd"};
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The server must not outlive a test process that dies without its
    // destructors (a crash, a sanitizer's abort, CTest's time-out): it is
    // told to end with this thread, which started it.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        problem_ = std::string("cannot start indiserver: ") + strerror(errno);
        return;
    }
    if (pid == 0) {
        // Only async-signal-safe calls until exec: this process may have threads.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
            dup2(out, STDERR_FILENO) < 0)
            _exit(127);
        // Nothing else of the test's (its sockets, its registry) goes along.
        close_range(STDERR_FILENO + 1, ~0u, 0);
        execvp("indiserver", argv.data());
        _exit(127);   // not installed: the server "ends at once", with this status
    }
    pid_ = pid;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!Accepts(port)) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            problem_ = WIFEXITED(status) && WEXITSTATUS(status) == 127
                           ? std::string("cannot run indiserver (is indi-bin installed?)")
                           : "indiserver ended at once; its output:\n" + Tail(log_);
            return;
        }
        if (Clock::now() >= deadline) {
            Stop();
            problem_ = "indiserver did not accept connections on port " + portText + " within 10 s; its output:\n" +
                       Tail(log_);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

IndiServer::~IndiServer() {
    Stop();
    if (!log_.empty()) std::filesystem::remove(log_);
}

void IndiServer::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!Reap(pid_, std::chrono::seconds(3))) {
        kill(pid_, SIGKILL);
        Reap(pid_, std::chrono::seconds(3));
    }
    pid_ = -1;
}

}  // namespace inditest
