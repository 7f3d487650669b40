#include "scripted_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace inditest {
namespace {

bool SendAll(int fd, const std::string &text) {
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Takes the complete top-level elements off the front of `buffer`: a
// client sends one flat element per request, "<name .../>" or "<name>...</name>".
std::string NextElement(std::string &buffer) {
    const size_t start = buffer.find('<');
    if (start == std::string::npos) return "";
    const size_t nameEnd = buffer.find_first_of(" />", start + 1);
    const size_t tagEnd = buffer.find('>', start);
    if (nameEnd == std::string::npos || tagEnd == std::string::npos) return "";
    size_t end = tagEnd + 1;
    if (buffer[tagEnd - 1] != '/') {
        const std::string closing = "</" + buffer.substr(start + 1, nameEnd - start - 1) + ">";
        const size_t close = buffer.find(closing, tagEnd);
        if (close == std::string::npos) return "";
        end = close + closing.size();
    }
    std::string element = buffer.substr(start, end - start);
    buffer.erase(0, end);
    return element;
}

std::string Numbers(const std::string &device, const std::string &name, const std::string &state,
                    const std::string &perm, const std::vector<std::pair<std::string, double>> &values) {
    std::string xml = "<defNumberVector device=\"" + device + "\" name=\"" + name + "\" state=\"" + state +
                      "\" perm=\"" + perm + "\" timeout=\"60\">";
    for (const auto &[element, value] : values)
        xml += "<defNumber name=\"" + element + "\" format=\"%g\" min=\"-50\" max=\"3600\" step=\"0\">" +
               std::to_string(value) + "</defNumber>";
    return xml + "</defNumberVector>\n";
}

}  // namespace

std::string SwitchlessCoolerCamera(const std::string &device) {
    return "<defSwitchVector device=\"" + device +
           "\" name=\"CONNECTION\" state=\"Ok\" perm=\"rw\" rule=\"OneOfMany\" timeout=\"60\">"
           "<defSwitch name=\"CONNECT\">On</defSwitch><defSwitch name=\"DISCONNECT\">Off</defSwitch>"
           "</defSwitchVector>\n" +
           Numbers(device, "CCD_INFO", "Ok", "ro",
                   {{"CCD_MAX_X", 64}, {"CCD_MAX_Y", 48}, {"CCD_PIXEL_SIZE_X", 5}, {"CCD_PIXEL_SIZE_Y", 5},
                    {"CCD_BITSPERPIXEL", 16}}) +
           Numbers(device, "CCD_EXPOSURE", "Idle", "rw", {{"CCD_EXPOSURE_VALUE", 1}}) +
           Numbers(device, "CCD_FRAME", "Idle", "rw", {{"X", 0}, {"Y", 0}, {"WIDTH", 64}, {"HEIGHT", 48}}) +
           Numbers(device, "CCD_TEMPERATURE", "Busy", "rw", {{"CCD_TEMPERATURE_VALUE", -5}});
}

ScriptedServer::ScriptedServer(int port, std::string definitions,
                               std::function<std::string(const std::string &)> reply)
    : definitions_(std::move(definitions)), reply_(std::move(reply)) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 || listen(fd, 4) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0) {
        if (fd >= 0) close(fd);
        return;
    }
    listener_ = fd;
    thread_ = std::thread([this] { Serve(); });
}

ScriptedServer::~ScriptedServer() {
    if (thread_.joinable()) {
        (void)!write(wake_[1], "x", 1);
        thread_.join();
    }
    for (int fd : {listener_, wake_[0], wake_[1]})
        if (fd >= 0) close(fd);
}

void ScriptedServer::Serve() {
    int client = -1;
    std::string buffer;
    bool defined = false;
    for (;;) {
        pollfd watched[2] = {{wake_[0], POLLIN, 0}, {client >= 0 ? client : listener_, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) continue;
        if (watched[0].revents) break;
        if (!watched[1].revents) continue;
        if (client < 0) {
            client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            continue;
        }
        char chunk[4096];
        const ssize_t n = recv(client, chunk, sizeof chunk, 0);
        if (n <= 0) {
            close(client);
            client = -1;
            buffer.clear();
            defined = false;
            continue;
        }
        buffer.append(chunk, static_cast<size_t>(n));
        if (!defined) defined = SendAll(client, definitions_);
        for (std::string element = NextElement(buffer); !element.empty(); element = NextElement(buffer)) {
            const std::string answer = reply_(element);
            if (answer == kHangUp) {
                close(client);
                client = -1;
                buffer.clear();
                defined = false;
                break;
            }
            if (!answer.empty()) SendAll(client, answer);
        }
    }
    if (client >= 0) close(client);
}

}  // namespace inditest
