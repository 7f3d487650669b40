// A small Alpaca server scripted by a test, on loopback: it answers every
// camera member of device 0 from a table of values (PUTs of a member store
// its value), and a test replaces any member's answer with its own, to send
// errors, broken JSON, short images or nothing at all.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace alpacatest {

class StubServer {
public:
    using Handler = std::function<void(const httplib::Request &, httplib::Response &)>;

    StubServer();
    ~StubServer();
    StubServer(const StubServer &) = delete;
    StubServer &operator=(const StubServer &) = delete;

    int port() const { return port_; }
    // The Value GET answers for a member (lower case), and what a PUT stores.
    void set(const std::string &member, nlohmann::json value);
    nlohmann::json value(const std::string &member);
    // Replaces the answer to `member` (GET and PUT alike).
    void answer(const std::string &member, Handler handler);
    // How many requests reached `member`.
    int calls(const std::string &member);
    // Holds every request for `member` until release() (or the stub goes).
    void freeze(const std::string &member);
    void release();

    // The form of a plain Alpaca answer.
    static std::string envelope(const nlohmann::json &value, int errorNumber = 0, const std::string &message = "");

private:
    void handle(const httplib::Request &request, httplib::Response &response);

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool frozenRelease_ = false;
    std::map<std::string, nlohmann::json> values_;
    std::map<std::string, Handler> handlers_;
    std::map<std::string, int> calls_;
    std::string frozen_;
};

}  // namespace alpacatest
