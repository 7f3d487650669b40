// What the INDI server has told this client, copied out of libindi's own
// objects as it arrives: libindi changes those on its receiving thread, so
// the camera reads only these copies, under the session's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace indi_bridge {

enum class PropertyState { Idle, Ok, Busy, Alert };
enum class Permission { ReadOnly, WriteOnly, ReadWrite };
enum class PropertyType { Number, Switch, Text, Light, Blob, Unknown };

struct Element {
    std::string name;
    double value = 0, min = 0, max = 0;   // numbers
    bool on = false;                      // switches
    std::string text;                     // texts
};

struct Property {
    std::string name;
    PropertyType type = PropertyType::Unknown;
    PropertyState state = PropertyState::Idle;
    Permission permission = Permission::ReadOnly;
    // Counts definitions and updates, so that a waiter can tell a reply to
    // its own request from what was there before.
    uint64_t revision = 0;
    // The revision that last reported Busy: a short-lived state may be
    // over before anyone looks.
    uint64_t busyRevision = 0;
    // The device's message count at that Busy update: what it said since
    // then came with the property's next change, not with its start.
    uint64_t busyMessages = 0;
    // When the last definition or update arrived.
    std::chrono::steady_clock::time_point updated{};
    std::vector<Element> elements;

    const Element *find(std::string_view element) const;
    double number(std::string_view element, double fallback = 0) const;
    bool isOn(std::string_view element) const;
    bool writable() const { return permission != Permission::ReadOnly; }
    bool readable() const { return permission != Permission::WriteOnly; }
};

// A complete image (or other large object), decompressed.
struct Blob {
    std::vector<unsigned char> bytes;
    std::string format;   // ".fits", ...
};

struct BlobSlot {
    uint64_t count = 0;   // non-empty objects received so far
    std::shared_ptr<const Blob> latest;
    std::chrono::steady_clock::time_point received{};   // when the latest arrived
};

struct Device {
    std::string name;
    std::map<std::string, Property, std::less<>> properties;
    std::map<std::string, BlobSlot, std::less<>> blobs;
    std::deque<std::string> messages;   // newest last, a few kept
    uint64_t messageCount = 0;          // received so far
    uint64_t definitions = 0;           // properties defined so far

    const Property *find(std::string_view property) const;
    // DRIVER_INFO's DRIVER_INTERFACE bits, or -1 when not known yet.
    long long interfaces() const;
    bool isCcd() const;
    std::string lastMessage() const { return messages.empty() ? std::string() : messages.back(); }
};

struct SessionState {
    bool serverLost = false;
    // The device whose images this client receives, once they are enabled.
    std::string imageDevice;
    bool imagesEnabled = false;
    std::vector<std::string> deviceOrder;   // as the server first named them
    std::map<std::string, Device, std::less<>> devices;

    const Device *find(std::string_view device) const;
    const Property *find(std::string_view device, std::string_view property) const;
    // The CCD devices, in the server's order.
    std::vector<std::string> ccdDevices() const;
};

}  // namespace indi_bridge
