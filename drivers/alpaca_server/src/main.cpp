// vantry-alpaca: publishes camera drivers as Alpaca cameras.
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "camera_device.h"
#include "com_thread.h"
#include "discovery.h"
#include "options.h"
#include "server.h"

int main(int argc, char **argv) {
    using namespace alpaca_server;
    int exitCode = 0;
    const std::optional<Options> options = parse_options(argc, argv, exitCode);
    if (!options) return exitCode;

    // SIGINT and SIGTERM are taken by one thread with sigwait, blocked in
    // every other (the threads started below inherit the mask).
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A client that goes away mid-response must not end the server.
    signal(SIGPIPE, SIG_IGN);

    enter_com_thread();
    std::vector<std::unique_ptr<CameraDevice>> devices;
    for (const std::string &progId : options->devices) {
        for (const auto &d : devices)
            if (d->progId() == progId) {
                std::cerr << "vantry-alpaca: " << progId << " is given twice; each driver is published once\n";
                return 2;
            }
        try {
            devices.push_back(std::make_unique<CameraDevice>(progId));
        } catch (const std::exception &e) {
            std::cerr << "vantry-alpaca: cannot create the camera driver " << progId << ": " << e.what()
                      << " (is it registered? see vantry-host drivers)\n";
            return 1;
        }
    }

    ServerSettings settings;
    settings.address = options->address;
    settings.port = options->port;
    settings.allowed = options->allowed;
    settings.threads = options->threads;
    AlpacaServer server(settings, devices);
    if (!server.bind()) {
        std::cerr << "vantry-alpaca: cannot listen on " << options->address << ":" << options->port << ": "
                  << std::strerror(errno) << "\n";
        return 1;
    }
    std::unique_ptr<DiscoveryResponder> discovery;
    if (options->discovery) {
        discovery = std::make_unique<DiscoveryResponder>(options->address, server.port(),
                                                         [&server](const std::string &a) { return server.allows(a); });
        if (!discovery->start(options->discoveryPort)) {
            std::cerr << "vantry-alpaca: discovery is off: cannot use UDP port " << options->discoveryPort << ": "
                      << std::strerror(errno) << "\n";
            discovery.reset();
        }
    }

    std::cout << "vantry-alpaca: serving " << devices.size() << " camera" << (devices.size() == 1 ? "" : "s")
              << " on http://" << options->address << ":" << server.port() << "/";
    for (std::size_t i = 0; i < devices.size(); ++i)
        std::cout << (i ? ", " : " (") << i << ": " << devices[i]->progId();
    std::cout << "); no authentication" << (options->allowed.empty() ? "" : ", allow-list in force") << std::endl;

    std::atomic<bool> served{false};
    std::thread signals([&server, &stopSignals, &served] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        // stop() does nothing to a server that has not begun to listen yet:
        // a signal right after the start is repeated until it has stopped.
        while (!served) {
            server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    server.run();
    served = true;
    // run() also ends when the server fails: the signal thread ends too.
    pthread_kill(signals.native_handle(), SIGTERM);
    signals.join();

    if (discovery) discovery->stop();
    for (std::size_t i = 0; i < devices.size(); ++i)
        if (devices[i]->shutdown()) std::cout << "vantry-alpaca: camera " << i << ": exposure aborted" << std::endl;
    std::cout << "vantry-alpaca: stopped" << std::endl;
    return 0;
}
