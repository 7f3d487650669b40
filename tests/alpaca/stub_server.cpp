/*
 * Runs a scripted Alpaca camera on loopback with cpp-httplib, listening on a thread of its own.
 * Each camera request goes through handle, which counts it, may hold it while its member is
 * frozen, and then answers from a handler the test installed or from values_, with PUT form fields
 * stored back into values_. The tables are shared between the server's threads and the test's
 * calls, so every access takes mutex_.
 */
#include "stub_server.h"

#include <chrono>

namespace alpacatest {

StubServer::StubServer() {
    values_ = {
        {"connected", false},        {"name", "Stub Camera"},   {"hasshutter", true},
        {"canabortexposure", true},  {"canstopexposure", true}, {"cansetccdtemperature", true},
        {"cangetcoolerpower", true}, {"canpulseguide", true},   {"cameraxsize", 8},
        {"cameraysize", 6},          {"maxbinx", 2},            {"maxbiny", 2},
        {"pixelsizex", 5.4},         {"pixelsizey", 5.4},       {"electronsperadu", 1.5},
        {"fullwellcapacity", 40000}, {"exposuremin", 0.001},    {"exposuremax", 3600},
        {"exposureresolution", 0.001}, {"maxadu", 65535},       {"binx", 1},
        {"biny", 1},                 {"startx", 0},             {"starty", 0},
        {"numx", 8},                 {"numy", 6},               {"camerastate", 0},
        {"imageready", false},       {"ccdtemperature", -5.0},  {"cooleron", false},
        {"coolerpower", 0.0},        {"setccdtemperature", -10.0}, {"ispulseguiding", false},
    };
    // The captures are the device number and a lower-case member name; a member name with capitals
    // or digits matches neither route.
    server_.Get(R"(/api/v1/camera/(\d+)/([a-z]+))",
                [this](const httplib::Request &q, httplib::Response &r) { handle(q, r); });
    server_.Put(R"(/api/v1/camera/(\d+)/([a-z]+))",
                [this](const httplib::Request &q, httplib::Response &r) { handle(q, r); });
    server_.Get("/management/v1/configureddevices", [](const httplib::Request &, httplib::Response &r) {
        const nlohmann::json list = nlohmann::json::array(
            {{{"DeviceName", "Stub Camera"}, {"DeviceType", "Camera"}, {"DeviceNumber", 0}, {"UniqueID", "stub-0"}}});
        r.set_content(envelope(list), "application/json");
    });
    // The port is chosen by the system, so several stubs can run at once, and port() knows it
    // before the first request.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() ends only a server that runs already.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

StubServer::~StubServer() {
    // Wakes any request held by freeze first, so stop and join need not wait out its 30-second
    // hold.
    release();
    server_.stop();
    thread_.join();
}

std::string StubServer::envelope(const nlohmann::json &value, int errorNumber, const std::string &message) {
    nlohmann::json answer = {{"ClientTransactionID", 0}, {"ServerTransactionID", 0},
                             {"ErrorNumber", errorNumber}, {"ErrorMessage", message}};
    // PUT answers pass null and so carry only the error fields, with no Value.
    if (!value.is_null()) answer["Value"] = value;
    return answer.dump();
}

void StubServer::set(const std::string &member, nlohmann::json value) {
    std::lock_guard lock(mutex_);
    values_[member] = std::move(value);
}

nlohmann::json StubServer::value(const std::string &member) {
    std::lock_guard lock(mutex_);
    // A missing member is added as null by the map's operator[], and a later GET of it then
    // answers with no Value.
    return values_[member];
}

void StubServer::answer(const std::string &member, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[member] = std::move(handler);
}

int StubServer::calls(const std::string &member) {
    std::lock_guard lock(mutex_);
    return calls_[member];
}

void StubServer::freeze(const std::string &member) {
    std::lock_guard lock(mutex_);
    frozen_ = member;
    // Only one member is frozen at a time; a new call replaces the last and re-arms the hold.
    frozenRelease_ = false;
}

void StubServer::release() {
    std::lock_guard lock(mutex_);
    frozenRelease_ = true;
    released_.notify_all();
}

void StubServer::handle(const httplib::Request &request, httplib::Response &response) {
    const std::string device = request.matches[1], member = request.matches[2];
    Handler handler;
    {
        std::unique_lock lock(mutex_);
        // Counted before the freeze check, so calls() includes requests that were held and never
        // answered.
        ++calls_[member];
        if (member == frozen_) {
            // Like a stopped process: no answer at all, until released (at
            // the latest when the test ends).
            released_.wait_for(lock, std::chrono::seconds(30), [&] { return frozenRelease_; });
            return;
        }
        if (device != "0") {
            response.status = 400;
            response.set_content("No camera " + device + " on this server", "text/plain");
            return;
        }
        const auto it = handlers_.find(member);
        if (it != handlers_.end()) handler = it->second;
    }
    // The handler is copied under the lock and called outside it, so it may call set or value
    // without deadlocking on the non-recursive mutex.
    if (handler) return handler(request, response);
    std::lock_guard lock(mutex_);
    if (request.method == "PUT") {
        // The form's value field is the member's value, however cased.
        for (const auto &[name, text] : request.params) {
            std::string lower = name;
            for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // Example: member binx with form field "BinX=2" stores the JSON number 2, and text
            // that does not parse as JSON, such as "abc", is stored as a string; a PUT with no
            // matching field leaves values_ alone and still answers success.
            if (lower != member) continue;
            const auto parsed = nlohmann::json::parse(text == "true" || text == "false" ? text : text, nullptr, false);
            values_[member] = parsed.is_discarded() ? nlohmann::json(text) : parsed;
        }
        response.set_content(envelope(nullptr), "application/json");
        return;
    }
    const auto value = values_.find(member);
    if (value == values_.end()) {
        // Members missing from values_ answer error 0x400.
        response.set_content(envelope(0, 0x400, "Stub: " + member + " is not implemented"), "application/json");
        return;
    }
    response.set_content(envelope(value->second), "application/json");
}

}  // namespace alpacatest
