// vantry-alpaca's image path: a 16-megapixel frame (4096 x 4096, every
// pixel within 16 bits) requested as imagearray over loopback, from the
// request to the last byte, through the server's own code (routing, the
// device's lock, the wire form the server prepared when the client saw
// imageready true), against the same number of bytes sent over a plain
// loopback socket. The JSON form of the same frame is timed beside them, and
// so is imagebytes asked for at once after a change to the camera (the wire
// form made within the request: the driver's array transposed and narrowed
// to 16 bits). The goal: imagebytes within 1.5 x the plain socket's time.
//
// Every variant is read by the same client: a socket that sends its request
// and reads into one reused 1 MiB buffer until the server closes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "alpaca_protocol/image_bytes.h"
#include "camera_device.h"
#include "fake_driver.h"
#include "interleaved.h"
#include "loopback_server.h"
#include "platform/com.h"
#include "platform/raii.h"
#include "platform/shared_array.h"
#include "server.h"

namespace {

using bench::connectTo;
using bench::PlainServer;

constexpr int kSide = 4096;

// Sends the request and reads to the end; the bytes read.
std::size_t fetch(int port, const std::string &request, std::vector<char> &buffer) {
    const int s = connectTo(port);
    if (::send(s, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) std::exit(1);
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::recv(s, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
    }
    ::close(s);
    return total;
}


}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    // The fake camera's class is written to a registry of the benchmark's
    // own, never a user's.
    char folder[] = "/tmp/vantry-bench-alpaca-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    const std::string registry = std::string(folder) + "/registry.sqlite3";
    setenv("PLATFORM_REGISTRY", registry.c_str(), 1);
    platform::ComInit com;

    // The driver: a camera whose ImageArray hands out one frame without
    // copying it, as the simulated camera does.
    auto pixels = std::shared_ptr<int32_t[]>(new int32_t[std::size_t{kSide} * kSide]);
    for (std::size_t i = 0; i < std::size_t{kSide} * kSide; ++i) pixels[i] = static_cast<int32_t>((i * 2654435761u) & 0xFFFF);
    auto script = std::make_shared<fake::Script>();
    script->DefaultCamera();
    script->SetBool(L"Connected", true);
    script->SetBool(L"ImageReady", true);
    script->SetProducer(L"ImageArray", [pixels](VARIANT &v) {
        const SAFEARRAYBOUND bounds[2] = {{kSide, 0}, {kSide, 0}};
        v.vt = VT_ARRAY | VT_I4;
        v.parray = platform::SafeArrayCreateOver(VT_I4, 2, bounds, pixels.get(), pixels);
    });
    fake::Registration registration(L"Bench.AlpacaCamera", script);

    std::vector<std::unique_ptr<alpaca_server::CameraDevice>> devices;
    devices.push_back(std::make_unique<alpaca_server::CameraDevice>("Bench.AlpacaCamera"));
    alpaca_server::ServerSettings settings;
    settings.port = 0;
    alpaca_server::AlpacaServer server(settings, devices);
    if (!server.bind()) return 1;
    std::thread serving([&server] { server.run(); });

    const std::size_t imageBytes = alpaca::kImageBytesHeaderSize + std::size_t{kSide} * kSide * 2;
    PlainServer plain(std::string(imageBytes, 'x'));
    std::vector<char> buffer(1 << 20);
    auto request = [](bool imageBytes) {
        return std::string("GET /api/v1/camera/0/imagearray?ClientTransactionID=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n") +
               (imageBytes ? "Accept: application/imagebytes\r\n" : "") + "Connection: close\r\n\r\n";
    };
    // A client polls imageready before it asks for the image: the server
    // prepares the wire form then.
    const std::string imageReady =
        "GET /api/v1/camera/0/imageready?ClientTransactionID=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // Any PUT makes the server forget its wire form.
    const std::string change =
        "PUT /api/v1/camera/0/gain HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: 6\r\nConnection: close\r\n\r\nGain=0";
    // Untimed: imageready seen, and time for the preparation to end, as
    // while a client saves the previous frame.
    auto seeImageReady = [&] {
        fetch(server.port(), imageReady, buffer);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
    std::size_t got[4] = {};
    std::vector<bench::Variant> variants = {
        {"plain loopback socket, same bytes", nullptr, [&] { got[0] = fetch(plain.port(), "GET\r\n\r\n", buffer); }, {}},
        {"imagearray as imagebytes (UInt16)", seeImageReady, [&] { got[1] = fetch(server.port(), request(true), buffer); }, {}},
        {"imagearray as JSON", seeImageReady, [&] { got[2] = fetch(server.port(), request(false), buffer); }, {}},
        {"imagebytes, prepared within the request", [&] { fetch(server.port(), change, buffer); },
         [&] { got[3] = fetch(server.port(), request(true), buffer); }, {}},
    };
    bench::PrintHeader("16 MP frame over loopback");
    bench::RunInterleaved("4096 x 4096", variants, rounds, 0);
    std::printf("\nbytes received: plain %zu, imagebytes %zu (with HTTP headers), JSON %zu, imagebytes prepared within the request %zu\n",
                got[0], got[1], got[2], got[3]);

    server.stop();
    serving.join();
    std::filesystem::remove_all(folder);
    return got[1] >= imageBytes && got[3] >= imageBytes ? 0 : 1;
}
