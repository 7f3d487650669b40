// A 16-megapixel frame (4096 x 4096, every pixel within 16 bits) read out
// through the Alpaca camera driver over loopback, as the plug-in's
// CCReadoutImage reads it: the driver's ImageArray (the imagearray request
// to vantry-alpaca's own server code, the binary answer received and
// decoded into the array the driver hands out) and the plug-in's conversion
// of that array into the host's 16-bit buffer. Against the baseline: the
// same number of bytes over a plain loopback socket, plus the bare
// conversion of the wire's pixels into the host's buffer. The goal: within
// 1.5 x the baseline, measured in the same run.
//
// The server publishes a camera that hands out one frame without copying it
// (as the simulated camera does), so neither side renders anything.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "alpaca_camera.h"
#include "alpaca_protocol/image_bytes.h"
#include "alpaca_protocol/transpose.h"
#include "automation/image_copy.h"
#include "camera_device.h"
#include "fake_driver.h"
#include "interleaved.h"
#include "loopback_server.h"
#include "platform/com.h"
#include "platform/oleauto.h"
#include "platform/raii.h"
#include "platform/shared_array.h"
#include "server.h"
#include "variants.h"

namespace {

using bench::connectTo;
using bench::PlainServer;

constexpr int kSide = 4096;

// The baseline's receiver: the whole answer into one buffer of its size.
std::size_t receiveAll(int port, std::vector<char> &into) {
    const int s = connectTo(port);
    ::send(s, "GET\r\n\r\n", 7, 0);
    std::size_t total = 0;
    for (;;) {
        if (total == into.size()) into.resize(into.size() * 2);
        const ssize_t n = ::recv(s, into.data() + total, into.size() - total, 0);
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
    }
    ::close(s);
    return total;
}

VARIANT invoke(IDispatch *camera, const wchar_t *name, WORD flags, std::vector<VARIANT> args = {}) {
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    camera->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    DISPID put = DISPID_PROPERTYPUT;
    const bool isPut = flags == DISPATCH_PROPERTYPUT;
    DISPPARAMS params{args.data(), isPut ? &put : nullptr, static_cast<UINT>(args.size()), isPut ? 1u : 0u};
    VARIANT result;
    VariantInit(&result);
    platform::UniqueExcepInfo info;
    if (FAILED(camera->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &result, info.get(), nullptr))) {
        std::fprintf(stderr, "%ls failed: %ls\n", name, info->bstrDescription ? info->bstrDescription : L"");
        std::exit(1);
    }
    return result;
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    char folder[] = "/tmp/vantry-bench-alpaca-client-XXXXXX";
    if (!mkdtemp(folder)) return 1;
    setenv("PLATFORM_REGISTRY", (std::string(folder) + "/registry.sqlite3").c_str(), 1);
    platform::ComInit com;

    // The published camera: one frame handed out without copying.
    const std::size_t count = std::size_t{kSide} * kSide;
    auto pixels = std::shared_ptr<int32_t[]>(new int32_t[count]);
    for (std::size_t i = 0; i < count; ++i) pixels[i] = static_cast<int32_t>((i * 2654435761u) & 0xFFFF);
    auto script = std::make_shared<fake::Script>();
    script->DefaultCamera();
    script->SetBool(L"Connected", true);
    script->SetBool(L"ImageReady", true);
    script->Set(L"NumX", kSide);
    script->Set(L"NumY", kSide);
    script->Set(L"CameraXSize", kSide);
    script->Set(L"CameraYSize", kSide);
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

    // The driver, pointed at it.
    const driver::Profile profile = alpaca_driver::cameraProfile();
    profile.writeString("Host", "127.0.0.1");
    profile.writeInteger("Port", server.port());
    IDispatch *camera = new alpaca_driver::AlpacaCamera(profile);
    invoke(camera, L"Connected", DISPATCH_PROPERTYPUT, {testsupport::boolArg(true)});

    // The baseline's bytes: the binary answer as the server sends it.
    std::vector<uint16_t> wire(count);
    for (std::size_t x = 0; x < kSide; ++x)
        for (std::size_t y = 0; y < kSide; ++y) wire[x * kSide + y] = static_cast<uint16_t>(pixels[y * kSide + x]);
    alpaca::ImageBytesHeader header;
    header.image_element_type = alpaca::ElementType::Int32;
    header.transmission_element_type = alpaca::ElementType::UInt16;
    header.rank = 2;
    header.dimension1 = header.dimension2 = kSide;
    const auto head = alpaca::encode_header(header);
    std::string payload(reinterpret_cast<const char *>(head.data()), head.size());
    payload.append(reinterpret_cast<const char *>(wire.data()), count * 2);
    PlainServer plain(payload);

    std::vector<char> received(payload.size() + 4096);
    std::vector<uint16_t> host(count);   // the host's buffer (4096 is a multiple of 4: no padding)
    bool same = true;
    std::vector<bench::Variant> variants = {
        {"plain loopback socket + bare conversion", nullptr,
         [&] {
             receiveAll(plain.port(), received);
             alpaca::wire_to_driver(reinterpret_cast<const uint16_t *>(received.data() + alpaca::kImageBytesHeaderSize),
                                    kSide, kSide, host.data());
         },
         {}},
        {"Alpaca driver ImageArray + the plug-in's conversion",
         // No exposure is started through this driver, so each read
         // downloads the server's image afresh.
         nullptr,
         [&] {
             VARIANT image = invoke(camera, L"ImageArray", DISPATCH_PROPERTYGET);
             {
                 platform::SafeArrayDataAccess data(image.parray);
                 CopyImageRows(data.data(), 4, kSide, kSide, host.data());
             }
             same = same && host[1] == static_cast<uint16_t>(pixels[1]) && host[count - 1] == static_cast<uint16_t>(pixels[count - 1]);
             // Unlocked first: a locked array is not destroyed.
             VariantClear(&image);
         },
         {}},
    };
    bench::PrintHeader("16 MP read-out over loopback");
    bench::RunInterleaved("4096 x 4096", variants, rounds, 0);
    std::printf("\nthe driver's pixels %s the camera's\n", same ? "are" : "are NOT");

    camera->Release();
    server.stop();
    serving.join();
    std::filesystem::remove_all(folder);
    return same ? 0 : 1;
}
