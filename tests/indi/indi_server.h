// A real INDI server with Debian's CCD simulator ("CCD Simulator", 1280 x
// 1024, 16 bits), started and stopped by a test or benchmark.
//
// indiserver listens on every interface and cannot be told otherwise, so
// it is only ever started inside a network namespace of the process's own
// that has nothing but loopback: the tests and the benchmark move into one
// (EnterPrivateNetwork) before they start a server.
#pragma once

#include <string>

#include <sys/types.h>

namespace inditest {

inline constexpr const char *kDevice = "CCD Simulator";

// Why an INDI server must not be started here, or empty when this process
// has a network of its own with only loopback, and loopback is up.
std::string NetworkProblem();

// Moves the calling thread, and every thread and process it starts from
// then on, into a new network namespace with loopback up, as
// `unshare --net` does; needs root (CAP_SYS_ADMIN). Call it from the main
// thread before anything connects. Does nothing when already there.
// Empty, or why it could not.
std::string EnterPrivateNetwork();

class IndiServer {
public:
    // Starts `indiserver -p port indi_simulator_ccd` and waits until the
    // port accepts connections. Running() tells whether it did; Problem()
    // says why not.
    explicit IndiServer(int port);
    ~IndiServer();
    IndiServer(const IndiServer &) = delete;
    IndiServer &operator=(const IndiServer &) = delete;

    // Ends the server (by its process id) and waits for it; the simulator
    // it started ends with it. Does nothing once stopped.
    void Stop();
    bool Running() const { return pid_ > 0; }
    int Port() const { return port_; }
    const std::string &Problem() const { return problem_; }

private:
    int port_;
    pid_t pid_ = -1;
    std::string problem_;
    std::string log_;
};

}  // namespace inditest
