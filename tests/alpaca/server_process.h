// vantry-alpaca as a child process of a test: started on a free loopback
// port (its first line names it), stopped, frozen or killed by its process
// id. The child inherits the test's registry.
#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace alpacatest {

class ServerProcess {
public:
    // Starts $VANTRY_BIN_DIR/vantry-alpaca --listen 127.0.0.1:0 with `args`;
    // Running() tells whether it came up, Problem() why not.
    explicit ServerProcess(const std::vector<std::string> &args = {"--no-discovery"});
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    bool Running() const { return pid_ > 0; }
    int Port() const { return port_; }
    const std::string &Problem() const { return problem_; }

    // SIGSTOP and SIGCONT: a server that stops answering, and comes back.
    void Freeze();
    void Thaw();
    // SIGKILL, and waits for it.
    void Kill();
    // SIGTERM, and waits for it (thawed first). Does nothing once gone.
    void Stop();

private:
    pid_t pid_ = -1;
    int port_ = 0;
    bool frozen_ = false;
    std::string problem_;
};

}  // namespace alpacatest
