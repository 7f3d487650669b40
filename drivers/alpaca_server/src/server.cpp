/*
 * Answers the Alpaca HTTP API on top of httplib. A pre-routing hook refuses clients that are not
 * on the allow-list. Device requests are decoded, given a server transaction number from a shared
 * atomic counter, and passed to the CameraDevice they name. An imagearray answer is streamed from
 * the camera's prepared image, either as imagebytes or as chunked JSON. Management and setup
 * routes answer from the device list. A catch-all registered last turns everything else into a
 * 400. The device vector belongs to the caller and is only referenced, so it has to outlive the
 * server.
 */
#include "server.h"

#include <algorithm>
#include <functional>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "alpaca_protocol/protocol_names.h"
#include "com_thread.h"
#include "image_response.h"

namespace alpaca_server {

namespace {

// Requests are small: a form of a few parameters. Anything larger is not a
// request of this protocol.
constexpr std::size_t kMaxPayload = 16 * 1024;
// A client that stops sending in the middle of a request gives its pool thread back after this
// many seconds.
constexpr time_t kReadTimeoutSeconds = 10;
// Long enough for a slow network to take a large image.
constexpr time_t kWriteTimeoutSeconds = 60;
// An idle keep-alive connection is closed after two seconds instead of holding a connection open.
constexpr time_t kKeepAliveSeconds = 2;

// Copies httplib's parameter multimap in key order, so a duplicated key stays in the list as more
// than one pair.
Parameters parametersOf(const httplib::Request &req) {
    std::vector<std::pair<std::string, std::string>> items(req.params.begin(), req.params.end());
    return Parameters(std::move(items));
}

void badRequest(httplib::Response &res, const std::string &reason) {
    res.status = 400;
    res.set_content(reason + "\n", "text/plain; charset=utf-8");
}

// The envelope of a success: error number 0 and an empty message. Error answers overwrite both
// fields.
nlohmann::json envelope(uint32_t client, uint32_t server) {
    return {{std::string(alpaca::kClientTransactionId), client},
            {std::string(alpaca::kServerTransactionId), server},
            {std::string(alpaca::kErrorNumber), 0},
            {std::string(alpaca::kErrorMessage), ""}};
}

// The replace handler turns invalid UTF-8, for example in a driver's name, into U+FFFD instead of
// making dump throw.
void sendJson(httplib::Response &res, const nlohmann::json &body) {
    res.set_content(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                    std::string(alpaca::kJsonMediaType));
}

// Escapes the characters that matter in element text, for the driver names and ProgIDs shown on
// the setup pages.
std::string html_escape(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// A substring test, so an Accept list that names imagebytes anywhere, with or without other types,
// selects the binary form.
bool acceptsImageBytes(const httplib::Request &req) {
    const std::string accept = req.get_header_value("Accept");
    return accept.find(alpaca::kImageBytesMediaType) != std::string::npos;
}

}  // namespace

AlpacaServer::AlpacaServer(ServerSettings settings, std::vector<std::unique_ptr<CameraDevice>> &devices)
    : settings_(std::move(settings)), devices_(devices), http_(std::make_unique<httplib::Server>()) {
    // At least two pool threads even if the settings ask for fewer. httplib calls new_task_queue
    // to build the pool when it starts listening.
    const std::size_t threads = std::max<std::size_t>(2, settings_.threads);
    http_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    http_->set_payload_max_length(kMaxPayload);
    http_->set_read_timeout(kReadTimeoutSeconds);
    http_->set_write_timeout(kWriteTimeoutSeconds);
    http_->set_keep_alive_timeout(kKeepAliveSeconds);
    // Answers are written in a few large pieces; nothing is gained by
    // holding back a small one.
    http_->set_tcp_nodelay(true);
    routes();
}

AlpacaServer::~AlpacaServer() = default;

// An exact string comparison with httplib's remote_addr, which is why parse_options stores the
// allow-list in canonical form.
bool AlpacaServer::allows(const std::string &address) const {
    if (settings_.allowed.empty()) return true;
    return std::find(settings_.allowed.begin(), settings_.allowed.end(), address) != settings_.allowed.end();
}

// Safe to call from several pool threads at once because of the atomic increment. After 4294967295
// the counter wraps to 0, and the loop skips it so the next number is 1.
uint32_t AlpacaServer::nextServerTransaction() {
    uint32_t id = ++serverTransaction_;
    while (id == 0) id = ++serverTransaction_;  // 0 is no transaction number
    return id;
}

// bind_to_any_port returns the chosen port, or -1 on failure. port() is meant to be read only
// after bind() has succeeded.
bool AlpacaServer::bind() {
    if (settings_.port == 0) {
        port_ = http_->bind_to_any_port(settings_.address);
        return port_ > 0;
    }
    port_ = settings_.port;
    return http_->bind_to_port(settings_.address, settings_.port);
}

// Blocks on the calling thread until stop() is called or the listener fails.
void AlpacaServer::run() { http_->listen_after_bind(); }

void AlpacaServer::stop() { http_->stop(); }

void AlpacaServer::routes() {
    // Runs before route matching, so a refused client gets 403 for every path, including the setup
    // pages and unknown paths.
    http_->set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        if (allows(req.remote_addr)) return httplib::Server::HandlerResponse::Unhandled;
        res.status = 403;
        res.set_content("the client address " + req.remote_addr + " is not on this server's allow-list\n",
                        "text/plain; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
    });

    auto device = [this](const httplib::Request &req, httplib::Response &res) {
        // Handlers run on pool threads, so each one is entered before it calls a driver, just as
        // main's thread is before it creates the devices.
        enter_com_thread();
        DeviceRequest request;
        try {
            // A malformed request ends with a 400 here, before a server transaction number is
            // used.
            request = decode_device_request(req.method, req.path, parametersOf(req), devices_.size());
        } catch (const BadRequest &e) {
            badRequest(res, e.what());
            return;
        }
        const uint32_t server = nextServerTransaction();
        CameraDevice &camera = *devices_[request.device];
        if (request.member->special == Special::ImageArray) {
            // Either the prepared image or a Reply that carries the error, for example when there
            // is no image yet.
            auto image = camera.image();
            if (auto *prepared = std::get_if<std::shared_ptr<const PreparedImage>>(&image)) {
                // The provider lambdas hold their own reference, so the image stays alive until
                // the last byte is sent, even if a new exposure replaces it in the camera.
                std::shared_ptr<const PreparedImage> img = *prepared;
                const uint32_t client = request.clientTransactionId;
                if (acceptsImageBytes(req)) {
                    // With the length known in advance, httplib sends a Content-Length header and
                    // calls the provider with increasing offsets until that many bytes are
                    // written. Each call writes one piece, and false from sink.write ends the
                    // response.
                    res.set_content_provider(
                        image_bytes_size(*img), std::string(alpaca::kImageBytesMediaType),
                        [img, client, server](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
                            // One buffer per pool thread, reused from one response to the next, so
                            // two responses being sent at the same moment never share one.
                            thread_local PieceBuffer buffer;
                            const std::string_view piece = image_bytes_piece(*img, client, server, offset, length, buffer);
                            return sink.write(piece.data(), piece.size());
                        });
                } else {
                    // httplib may copy the provider, so the writer's position and the piece string
                    // are kept in shared objects that every copy sees.
                    auto writer = std::make_shared<JsonImageWriter>(img, client, server);
                    auto piece = std::make_shared<std::string>();
                    res.set_chunked_content_provider(std::string(alpaca::kJsonMediaType),
                                                     [writer, piece](std::size_t, httplib::DataSink &sink) {
                                                         // When the writer has nothing left, done() ends the
                                                         // chunked body.
                                                         if (!writer->next(*piece)) {
                                                             sink.done();
                                                             return true;
                                                         }
                                                         return sink.write(piece->data(), piece->size());
                                                     });
                }
                return;
            }
            // Errors go as JSON whatever the client accepts: every client
            // reads the content type first, and JSON errors are read alike
            // by all of them.
            const Reply &reply = std::get<Reply>(image);
            nlohmann::json body = envelope(request.clientTransactionId, server);
            // The definition's image response is one of a single-plane and
            // a multi-plane image, told apart by Rank alone; an error names
            // the single plane that this server sends, or it would fit both.
            body["Type"] = 2;
            body["Rank"] = 2;
            body[std::string(alpaca::kErrorNumber)] = reply.error;
            body[std::string(alpaca::kErrorMessage)] = reply.message;
            sendJson(res, body);
            return;
        }
        // Every other member goes through handle(). An error reply leaves Value out, and a reply
        // with no value (such as a PUT) has no Value key either.
        const Reply reply = camera.handle(request);
        nlohmann::json body = envelope(request.clientTransactionId, server);
        if (reply.error != 0) {
            body[std::string(alpaca::kErrorNumber)] = reply.error;
            body[std::string(alpaca::kErrorMessage)] = reply.message;
        } else if (reply.value) {
            body[std::string(alpaca::kValue)] = *reply.value;
        }
        sendJson(res, body);
    };
    http_->Get("/api/v1/.*", device);
    http_->Put("/api/v1/.*", device);

    auto management = [this](const httplib::Request &req, httplib::Response &res, nlohmann::json value) {
        // A missing or unreadable ClientTransactionID is read as 0.
        const uint32_t client = parametersOf(req).unsigned_or_zero(alpaca::kClientTransactionId);
        nlohmann::json body = envelope(client, nextServerTransaction());
        body[std::string(alpaca::kValue)] = std::move(value);
        sendJson(res, body);
    };
    http_->Get("/management/apiversions", [management](const httplib::Request &req, httplib::Response &res) {
        management(req, res, nlohmann::json::array({1}));
    });
    http_->Get("/management/v1/description", [management](const httplib::Request &req, httplib::Response &res) {
        management(req, res,
                   {{"ServerName", "vantry-alpaca"},
                    {"Manufacturer", "Vantry"},
                    {"ManufacturerVersion", VANTRY_VERSION},
                    {"Location", ""}});
    });
    // DeviceNumber is the device's position in the list, which follows the order in which --device
    // was given.
    http_->Get("/management/v1/configureddevices", [this, management](const httplib::Request &req, httplib::Response &res) {
        nlohmann::json list = nlohmann::json::array();
        for (std::size_t i = 0; i < devices_.size(); ++i)
            list.push_back({{"DeviceName", devices_[i]->name()},
                            {"DeviceType", "Camera"},
                            {"DeviceNumber", i},
                            {"UniqueID", devices_[i]->uniqueId()}});
        management(req, res, std::move(list));
    });

    // The setup pages: settings are not made over the network; the page
    // says where they are made.
    auto setupPage = [this](std::size_t first, std::size_t last) {
        // Lists the cameras from first up to last, not including last: all of them for /setup, or
        // the single one that was asked for.
        std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>vantry-alpaca</title></head><body>"
                           "<h1>vantry-alpaca</h1><p>Camera settings are made on the server's computer "
                           "(<code>vantry-host profile PROGID NAME=VALUE</code>), not over the network.</p><ul>";
        for (std::size_t i = first; i < last; ++i)
            page += "<li>Camera " + std::to_string(i) + ": " + html_escape(devices_[i]->name()) + " (" +
                    html_escape(devices_[i]->progId()) + ")</li>";
        return page + "</ul></body></html>";
    };
    http_->Get("/setup", [this, setupPage](const httplib::Request &, httplib::Response &res) {
        res.set_content(setupPage(0, devices_.size()), "text/html; charset=utf-8");
    });
    http_->Get(R"(/setup/v1/camera/(\d{1,9})/setup)", [this, setupPage](const httplib::Request &req, httplib::Response &res) {
        // The pattern allows at most nine digits, so the value is below one billion and stoul
        // cannot overflow.
        const std::size_t n = std::stoul(req.matches[1].str());
        // A number beyond the published cameras gets a 400, not an empty page.
        if (n >= devices_.size()) return badRequest(res, "there is no camera " + std::to_string(n));
        res.set_content(setupPage(n, n + 1), "text/html; charset=utf-8");
    });

    // Everything else is a request this server cannot understand.
    auto unknown = [](const httplib::Request &req, httplib::Response &res) {
        badRequest(res, req.method + " " + req.path + " is not a request of this server");
    };
    // Registered last: httplib tries routes in the order they were added, so these only catch
    // paths that no earlier pattern matched.
    http_->Get(".*", unknown);
    http_->Put(".*", unknown);
    http_->Post(".*", unknown);
    http_->Delete(".*", unknown);
}

}  // namespace alpaca_server
