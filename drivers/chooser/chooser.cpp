#include "chooser.h"

#include <climits>
#include <cwctype>
#include <map>

#include "driver_profile.h"
#include "platform/dialogs.h"
#include "platform/strings.h"

namespace chooser {
namespace {

enum : DISPID { kDeviceType = 1, kChoose = 2 };

// Callers written for other automation clients pass the current ProgID as
// a null string, an empty variant or by reference; all mean "this text".
std::wstring textArgument(const VARIANT &value) {
    switch (value.vt) {
    case VT_EMPTY:
    case VT_NULL:
        return {};
    case VT_BSTR:
        return value.bstrVal ? std::wstring(value.bstrVal, SysStringLen(value.bstrVal)) : std::wstring();
    case VT_BSTR | VT_BYREF: {
        const BSTR *text = static_cast<const BSTR *>(value.byref);
        return text && *text ? std::wstring(*text, SysStringLen(*text)) : std::wstring();
    }
    default:
        return platform::Arguments::toString(value);
    }
}

bool isBlank(const std::wstring &text) {
    for (wchar_t c : text)
        if (!std::iswspace(static_cast<wint_t>(c))) return false;
    return true;
}

std::string promptTitle(const std::string &deviceType) {
    const char first = deviceType.empty() ? '\0' : deviceType.front();
    const bool vowel = std::string("AEIOUaeiou").find(first) != std::string::npos && first != '\0';
    return std::string("Choose ") + (vowel ? "an " : "a ") + deviceType + " driver";
}

// What the user sees for each driver: its description, with the ProgID
// added when two drivers describe themselves alike, so that the user can
// tell them apart.
std::vector<std::string> itemTexts(const std::vector<RegisteredDriver> &drivers) {
    std::map<std::string, int> uses;
    for (const RegisteredDriver &driver : drivers) ++uses[driver.description];
    std::vector<std::string> items;
    items.reserve(drivers.size());
    for (const RegisteredDriver &driver : drivers) {
        if (uses[driver.description] > 1 && driver.description != driver.progId)
            items.push_back(driver.description + " (" + driver.progId + ")");
        else
            items.push_back(driver.description);
    }
    return items;
}

int indexOf(const std::vector<RegisteredDriver> &drivers, const std::wstring &progId) {
    if (progId.empty()) return -1;
    for (size_t i = 0; i < drivers.size(); ++i)
        if (platform::namesEqualNoCase(platform::fromUtf8(drivers[i].progId).c_str(), progId.c_str()))
            return static_cast<int>(i);
    return -1;
}

}  // namespace

const std::vector<platform::DispatchMember> &Chooser::members() const {
    static const std::vector<platform::DispatchMember> table = {
        {L"DeviceType", kDeviceType},
        {L"Choose", kChoose},
    };
    return table;
}

void Chooser::invoke(DISPID id, WORD flags, const platform::Arguments &args, VARIANT *result) {
    switch (id) {
    case kDeviceType:
        if (flags & DISPATCH_PROPERTYPUT) {
            setDeviceType(textArgument(args.putValue()));
            return;
        }
        if (flags & DISPATCH_PROPERTYGET) {
            if (result) setResult(result, deviceType());
            return;
        }
        break;
    case kChoose:
        if (flags & DISPATCH_METHOD) {
            const std::wstring current = args.count() == 0 ? std::wstring() : textArgument(args.positional(0));
            const std::wstring picked = choose(current);
            if (result) setResult(result, picked);
            return;
        }
        break;
    default:
        break;
    }
    throw platform::DispatchError::bare(DISP_E_MEMBERNOTFOUND);
}

std::wstring Chooser::deviceType() const {
    std::lock_guard lock(mutex_);
    return deviceType_;
}

void Chooser::setDeviceType(std::wstring deviceType) {
    std::lock_guard lock(mutex_);
    deviceType_ = std::move(deviceType);
}

std::wstring Chooser::choose(const std::wstring &current) const {
    const std::wstring type = deviceType();
    if (isBlank(type))
        throw platform::DispatchError(
            L"No device type is set: write DeviceType (for example \"Camera\") before calling Choose.",
            E_INVALIDARG);
    // A backslash would reach into some other part of the registry.
    if (type.find(L'\\') != std::wstring::npos)
        throw platform::DispatchError(L"The device type \"" + type +
                                          L"\" is not valid: it may not contain a backslash.",
                                      E_INVALIDARG);

    const std::string typeUtf8 = platform::toUtf8(type);
    std::vector<RegisteredDriver> drivers;
    try {
        drivers = registeredDrivers(typeUtf8);
    } catch (const ProfileError &e) {
        throw platform::DispatchError(L"Cannot list the " + type + L" drivers. " + platform::fromUtf8(e.what()));
    }
    // Nothing to choose from: an empty prompt would only confuse.
    if (drivers.empty() || drivers.size() > INT_MAX) return {};

    const std::vector<std::string> items = itemTexts(drivers);
    std::vector<LPCSTR> itemPointers;
    itemPointers.reserve(items.size());
    for (const std::string &item : items) itemPointers.push_back(item.c_str());

    const std::string title = promptTitle(typeUtf8);
    const int count = static_cast<int>(itemPointers.size());
    const int picked = PlatformChooseFromList(title.c_str(), itemPointers.data(), count, indexOf(drivers, current));
    // Anything but a listed index (cancel, or a handler answering nonsense)
    // leaves the caller's choice as it was.
    if (picked < 0 || picked >= count) return {};
    return platform::fromUtf8(drivers[static_cast<size_t>(picked)].progId);
}

}  // namespace chooser

// The library serves the chooser, which enters nothing in the driver profile.
const driver::ServedClass &driver::servedClass() {
    static const ServedClass served = {chooser::kChooserClsid, chooser::kChooserProgId,
                                       chooser::kChooserDescription, nullptr, &classObject<chooser::Chooser>};
    return served;
}
