#include "snapshot.h"

#include <charconv>

namespace indi_bridge {
namespace {

// INDI's DRIVER_INTERFACE bit for a CCD.
constexpr long long kCcdInterface = 1 << 1;

}  // namespace

const Element *Property::find(std::string_view element) const {
    for (const Element &e : elements)
        if (e.name == element) return &e;
    return nullptr;
}

double Property::number(std::string_view element, double fallback) const {
    const Element *e = find(element);
    return e ? e->value : fallback;
}

bool Property::isOn(std::string_view element) const {
    const Element *e = find(element);
    return e && e->on;
}

const Property *Device::find(std::string_view property) const {
    auto it = properties.find(property);
    return it == properties.end() ? nullptr : &it->second;
}

long long Device::interfaces() const {
    const Property *info = find("DRIVER_INFO");
    const Element *bits = info ? info->find("DRIVER_INTERFACE") : nullptr;
    if (!bits) return -1;
    long long value = 0;
    auto [end, error] = std::from_chars(bits->text.data(), bits->text.data() + bits->text.size(), value);
    if (error != std::errc() || end == bits->text.data()) return -1;
    return value;
}

bool Device::isCcd() const {
    const long long bits = interfaces();
    // A driver too old to state its interfaces shows itself by its exposure property.
    if (bits < 0) return find("CCD_EXPOSURE") != nullptr;
    return (bits & kCcdInterface) != 0;
}

const Device *SessionState::find(std::string_view device) const {
    auto it = devices.find(device);
    return it == devices.end() ? nullptr : &it->second;
}

const Property *SessionState::find(std::string_view device, std::string_view property) const {
    const Device *d = find(device);
    return d ? d->find(property) : nullptr;
}

std::vector<std::string> SessionState::ccdDevices() const {
    std::vector<std::string> names;
    for (const std::string &name : deviceOrder) {
        const Device *d = find(name);
        if (d && d->isCcd()) names.push_back(name);
    }
    return names;
}

}  // namespace indi_bridge
