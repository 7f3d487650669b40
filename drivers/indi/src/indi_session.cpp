#include "indi_session.h"

#include <baseclient.h>
#include <basedevice.h>
#include <indiproperty.h>
#include <indipropertynumber.h>
#include <indipropertyswitch.h>
#include <zlib.h>

#include <csignal>
#include <ctime>

#include <pthread.h>

#include "platform/dispatch_object.h"
#include "platform/strings.h"
#include "text.h"

namespace indi_bridge {
namespace {

using platform::DispatchError;

constexpr size_t kMessagesKept = 8;

// libindi writes to its socket without suppressing SIGPIPE, and a server
// that has just died turns such a write into a signal that would end the
// host program. The signal is held back on this thread for the guard's
// scope and discarded if the write raised it. libindi's receiving thread
// inherits the mask of the thread that connects, so connecting under a
// guard keeps that thread safe for good.
class SigpipeGuard {
public:
    SigpipeGuard() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    }
    ~SigpipeGuard() {
        if (!wasPending_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                timespec immediately{0, 0};
                sigtimedwait(&pipe_, nullptr, &immediately);
            }
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard &) = delete;
    SigpipeGuard &operator=(const SigpipeGuard &) = delete;

private:
    sigset_t pipe_, previous_;
    bool wasPending_ = false;
};

PropertyState stateOf(IPState s) {
    switch (s) {
    case IPS_IDLE: return PropertyState::Idle;
    case IPS_OK: return PropertyState::Ok;
    case IPS_BUSY: return PropertyState::Busy;
    case IPS_ALERT: return PropertyState::Alert;
    }
    return PropertyState::Idle;
}

Permission permissionOf(IPerm p) {
    switch (p) {
    case IP_RO: return Permission::ReadOnly;
    case IP_WO: return Permission::WriteOnly;
    case IP_RW: return Permission::ReadWrite;
    }
    return Permission::ReadOnly;
}

// The property's values as plain data; images are taken separately.
Property copyOf(const INDI::Property &source) {
    Property copy;
    copy.name = source.getName() ? source.getName() : "";
    copy.state = stateOf(source.getState());
    copy.permission = permissionOf(source.getPermission());
    if (auto *numbers = source.getNumber()) {
        copy.type = PropertyType::Number;
        for (const auto &w : *numbers) {
            Element e;
            e.name = w.getName();
            e.value = w.getValue();
            e.min = w.getMin();
            e.max = w.getMax();
            copy.elements.push_back(std::move(e));
        }
    } else if (auto *switches = source.getSwitch()) {
        copy.type = PropertyType::Switch;
        for (const auto &w : *switches) {
            Element e;
            e.name = w.getName();
            e.on = w.getState() == ISS_ON;
            copy.elements.push_back(std::move(e));
        }
    } else if (auto *texts = source.getText()) {
        copy.type = PropertyType::Text;
        for (const auto &w : *texts) {
            Element e;
            e.name = w.getName();
            e.text = w.getText() ? w.getText() : "";
            copy.elements.push_back(std::move(e));
        }
    } else if (auto *lights = source.getLight()) {
        copy.type = PropertyType::Light;
        for (const auto &w : *lights) {
            Element e;
            e.name = w.getName();
            copy.elements.push_back(std::move(e));
        }
    } else if (auto *blobs = source.getBLOB()) {
        copy.type = PropertyType::Blob;
        for (const auto &w : *blobs) {
            Element e;
            e.name = w.getName();
            copy.elements.push_back(std::move(e));
        }
    }
    return copy;
}

bool endsWith(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// An image as the driver meant it: a ".z" format is zlib-compressed data of
// `size` bytes. Null when the data does not inflate.
std::shared_ptr<const Blob> blobOf(const void *data, size_t length, size_t size, std::string format) {
    auto blob = std::make_shared<Blob>();
    if (endsWith(format, ".z")) {
        blob->bytes.resize(size);
        uLongf inflated = static_cast<uLongf>(size);
        if (uncompress(blob->bytes.data(), &inflated, static_cast<const Bytef *>(data), static_cast<uLong>(length)) !=
            Z_OK)
            return nullptr;
        blob->bytes.resize(inflated);
        format.resize(format.size() - 2);
    } else {
        const auto *bytes = static_cast<const unsigned char *>(data);
        blob->bytes.assign(bytes, bytes + length);
    }
    blob->format = std::move(format);
    return blob;
}

}  // namespace

// Runs on libindi's thread: every notification becomes a change of the copy.
class IndiSession::Client : public INDI::BaseClient {
public:
    explicit Client(IndiSession &session) : session_(session) {}

protected:
    void serverConnected() override {
        session_.change([](SessionState &s) { s.serverLost = false; });
    }
    void serverDisconnected(int) override {
        session_.change([](SessionState &s) { s.serverLost = true; });
    }
    void newDevice(INDI::BaseDevice device) override {
        const std::string name = device.getDeviceName();
        session_.change([&](SessionState &s) { deviceNamed(s, name); });
        session_.enableImagesIfDue();
    }
    void removeDevice(INDI::BaseDevice device) override {
        const std::string name = device.getDeviceName();
        session_.change([&](SessionState &s) {
            s.devices.erase(name);
            std::erase(s.deviceOrder, name);
        });
    }
    void newProperty(INDI::Property property) override {
        store(property, true);
        session_.enableImagesIfDue();
    }
    void updateProperty(INDI::Property property) override { store(property, false); }
    void removeProperty(INDI::Property property) override {
        const std::string device = property.getDeviceName(), name = property.getName();
        session_.change([&](SessionState &s) {
            auto it = s.devices.find(device);
            if (it != s.devices.end()) it->second.properties.erase(name);
        });
    }
    void newMessage(INDI::BaseDevice device, int id) override {
        const std::string name = device.getDeviceName();
        std::string text = withoutTimestamp(device.messageQueue(static_cast<size_t>(id)));
        session_.change([&](SessionState &s) {
            Device &d = deviceNamed(s, name);
            auto &messages = d.messages;
            ++d.messageCount;
            messages.push_back(std::move(text));
            while (messages.size() > kMessagesKept) messages.pop_front();
        });
    }

private:
    static Device &deviceNamed(SessionState &s, const std::string &name) {
        auto [it, added] = s.devices.try_emplace(name);
        if (added) {
            it->second.name = name;
            s.deviceOrder.push_back(name);
        }
        return it->second;
    }

    void store(const INDI::Property &property, bool definition) {
        const std::string device = property.getDeviceName();
        Property copy = copyOf(property);
        // Images are copied before taking the lock: they are large, and the
        // camera's calls must not wait for the copy.
        std::vector<std::pair<std::string, std::shared_ptr<const Blob>>> images;
        if (auto *blobs = property.getBLOB()) {
            for (const auto &w : *blobs) {
                // An empty object is the driver defining or resetting the
                // property, not an image.
                if (w.getBlobLen() <= 0 || !w.getBlob()) continue;
                auto blob = blobOf(w.getBlob(), static_cast<size_t>(w.getBlobLen()),
                                   static_cast<size_t>(std::max(w.getSize(), 0)), w.getFormat() ? w.getFormat() : "");
                if (blob) images.emplace_back(w.getName(), std::move(blob));
            }
        }
        session_.change([&](SessionState &s) {
            Device &d = deviceNamed(s, device);
            if (definition) ++d.definitions;
            Property &stored = d.properties[copy.name];
            copy.revision = stored.revision + 1;
            const bool busy = copy.state == PropertyState::Busy;
            copy.busyRevision = busy ? copy.revision : stored.busyRevision;
            copy.busyMessages = busy ? d.messageCount : stored.busyMessages;
            const auto now = std::chrono::steady_clock::now();
            copy.updated = now;
            stored = std::move(copy);
            for (auto &[name, blob] : images) {
                BlobSlot &slot = d.blobs[name];
                ++slot.count;
                slot.latest = std::move(blob);
                slot.received = now;
            }
        });
    }

    IndiSession &session_;
};

template <typename Change>
void IndiSession::change(Change &&apply) {
    {
        std::lock_guard lock(mutex_);
        apply(state_);
    }
    changed_.notify_all();
}

IndiSession::IndiSession(const ServerAddress &address, std::chrono::milliseconds timeout, Images images)
    : address_(address), images_(std::move(images)), client_(std::make_unique<Client>(*this)) {
    client_->setServer(address_.host.c_str(), static_cast<unsigned int>(address_.port));
    const auto ms = std::max<long long>(timeout.count(), 1);
    client_->setConnectionTimeout(static_cast<uint32_t>(ms / 1000), static_cast<uint32_t>(ms % 1000) * 1000u);
    SigpipeGuard guard;
    if (!client_->connectServer()) throw DispatchError(unreachableMessage());
}

IndiSession::~IndiSession() {
    {
        // libindi's thread may be about to send; it must not wait for this
        // lock while the disconnection below waits for that thread.
        std::lock_guard sending(sendMutex_);
        closing_ = true;
    }
    SigpipeGuard guard;
    client_->disconnectServer();
    client_.reset();
}

void IndiSession::enableImagesIfDue() {
    if (!images_.wanted) return;
    const std::string device = inspect([&](const SessionState &s) -> std::string {
        if (s.imagesEnabled) return "";
        if (!images_.device.empty()) return s.find(images_.device) ? images_.device : "";
        const std::vector<std::string> cameras = s.ccdDevices();
        return cameras.empty() ? "" : cameras.front();
    });
    if (device.empty()) return;
    {
        std::lock_guard sending(sendMutex_);
        if (closing_) return;
        SigpipeGuard guard;
        client_->setBLOBMode(B_ALSO, device.c_str(), nullptr);
    }
    change([&](SessionState &s) {
        s.imageDevice = device;
        s.imagesEnabled = true;
    });
}

WaitResult IndiSession::waitUntil(Clock::time_point deadline,
                                  const std::function<bool(const SessionState &)> &done) const {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (done(state_)) return WaitResult::Done;
        if (state_.serverLost) return WaitResult::ServerLost;
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout)
            return done(state_) ? WaitResult::Done : WaitResult::TimedOut;
    }
}

void IndiSession::requireServer() const {
    if (inspect([](const SessionState &s) { return s.serverLost; })) throw DispatchError(serverLostMessage());
}

void IndiSession::sendNumbers(const std::string &device, const std::string &property,
                              const std::vector<std::pair<std::string, double>> &values) {
    requireServer();
    INDI::PropertyNumber request(values.size());
    request.setDeviceName(device.c_str());
    request.setName(property.c_str());
    for (size_t i = 0; i < values.size(); ++i) {
        request[i].setName(values[i].first.c_str());
        request[i].setValue(values[i].second);
    }
    std::lock_guard sending(sendMutex_);
    SigpipeGuard guard;
    client_->sendNewNumber(request);
}

void IndiSession::sendSwitches(const std::string &device, const std::string &property,
                               const std::vector<std::pair<std::string, bool>> &values) {
    requireServer();
    INDI::PropertySwitch request(values.size());
    request.setDeviceName(device.c_str());
    request.setName(property.c_str());
    for (size_t i = 0; i < values.size(); ++i) {
        request[i].setName(values[i].first.c_str());
        request[i].setState(values[i].second ? ISS_ON : ISS_OFF);
    }
    std::lock_guard sending(sendMutex_);
    SigpipeGuard guard;
    client_->sendNewSwitch(request);
}

std::wstring IndiSession::serverLostMessage() const {
    return L"The INDI server at " + platform::fromUtf8(address_.text()) +
           L" closed the connection: is indiserver still running? Reconnect the camera once it runs again.";
}

std::wstring IndiSession::unreachableMessage() const {
    return L"Cannot reach the INDI server at " + platform::fromUtf8(address_.text()) +
           L": is indiserver running? Check the server's host and port in the driver's setup dialog.";
}

}  // namespace indi_bridge
