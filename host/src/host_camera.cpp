/*
 * Implements the object that the colour enabler creates, and the publication that makes it
 * creatable. Each object holds a slot under a mutex: property 23 sets or reads it, and property 25
 * reads or writes a named DWORD in that slot's host key. A caller therefore sets the slot before
 * the setting. HostCameraPublication registers the class factory for its lifetime and makes the
 * ProgID key name the class, revoking the registration when that write fails.
 */
#include "host_camera.h"

#include <string>

#include "registry.h"
#include "results.h"
#include "platform/raii.h"
#include "platform/strings.h"

namespace host {

namespace {

// A setting name becomes a registry value name: it must name something and
// must not be mistaken for a path.
std::string SettingName(const platform::Arguments &args) {
    // The index is the first positional argument; a put has checked for two arguments (index and
    // value) before this.
    if (args.count() < 1) throw platform::DispatchError::bare(DISP_E_BADPARAMCOUNT);
    const std::string name = platform::toUtf8(platform::Arguments::toString(args.positional(0)));
    if (name.empty() || name.find('\\') != std::string::npos)
        throw platform::DispatchError(L"A setting needs a name without backslashes.", E_INVALIDARG);
    return name;
}

// The ProgID's CLSID key, whose default value holds the class identifier.
const char kClsidKey[] = "CCDSoft.Camera\\CLSID";

}  // namespace

const std::vector<platform::DispatchMember> &HostCameraObject::members() const {
    static const std::vector<platform::DispatchMember> table = {
        {L"CameraSlot", kHostCameraSlot},
        {L"Setting", kHostCameraSetting},
    };
    return table;
}

// Locked, so a read does not race a put made on another thread.
int HostCameraObject::slot() const {
    std::lock_guard lock(mutex_);
    return slot_;
}

void HostCameraObject::invoke(DISPID id, WORD flags, const platform::Arguments &args, VARIANT *result) {
    if (id == kHostCameraSlot) {
        if (flags & DISPATCH_PROPERTYPUT) {
            const LONG slot = platform::Arguments::toLong(args.putValue());
            // Only 0 and 1 are accepted; the slot is left unchanged otherwise.
            if (slot != 0 && slot != 1)
                throw platform::DispatchError(L"The camera slot is 0 (imager) or 1 (guider); " +
                                                  std::to_wstring(slot) + L" was given.",
                                              E_INVALIDARG);
            std::lock_guard lock(mutex_);
            slot_ = slot;
            return;
        }
        if (flags & DISPATCH_PROPERTYGET) {
            setResult(result, static_cast<LONG>(slot()));
            return;
        }
    } else if (id == kHostCameraSetting) {
        if (flags & DISPATCH_PROPERTYPUT) {
            if (args.count() != 2) throw platform::DispatchError::bare(DISP_E_BADPARAMCOUNT);
            const std::string name = SettingName(args);
            // A negative LONG wraps: -1 is stored as 0xFFFFFFFF and comes back as -1 from the cast
            // on the get.
            const DWORD value = static_cast<DWORD>(platform::Arguments::toLong(args.putValue()));
            // The slot is read at each call, so the value goes under whatever slot is set at that
            // moment.
            if (WriteDword(HKEY_CURRENT_USER, HostSlotKeyPath(slot()), name.c_str(), value) != ERROR_SUCCESS)
                throw platform::DispatchError(L"The host's setting could not be stored in the registry.");
            return;
        }
        if (flags & DISPATCH_PROPERTYGET) {
            const std::string name = SettingName(args);
            const auto value = ReadDword(HKEY_CURRENT_USER, HostSlotKeyPath(slot()), name.c_str());
            // A missing value is an error, not zero.
            if (!value) throw platform::DispatchError(L"The host has no such setting for this camera slot.");
            setResult(result, static_cast<LONG>(*value));
            return;
        }
    }
    // Other identifiers, and calls that are neither a put nor a get, end here.
    throw platform::DispatchError::bare(DISP_E_MEMBERNOTFOUND);
}

HostCameraPublication::HostCameraPublication() {
    // adopt takes the new factory's reference without adding one.
    platform::ComPtr<IClassFactory> factory =
        platform::ComPtr<IClassFactory>::adopt(new platform::ClassFactory<HostCameraObject>);
    // MULTIPLEUSE lets the one registration serve every creation while it lasts.
    HRESULT hr = CoRegisterClassObject(kHostCameraClsid, factory.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                       &cookie_);
    if (FAILED(hr)) throw HostError("cannot publish the host's automation object " + std::string(kHostCameraProgId));

    // Like an installed program's, the name stays registered from one run
    // to the next: it is written only when missing or pointing elsewhere,
    // so that a command does not pay for a registry write each time.
    const std::string clsid = platform::guidToString(kHostCameraClsid);
    // A null value name reads the key's default value; a matching one skips the write.
    if (ReadString(HKEY_CLASSES_ROOT, kClsidKey, nullptr) == clsid) return;
    platform::UniqueRegKey key;
    LSTATUS status = RegCreateKeyExA(HKEY_CLASSES_ROOT, kClsidKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
    if (status == ERROR_SUCCESS)
        status = RegSetValueExA(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(clsid.c_str()),
                                static_cast<DWORD>(clsid.size() + 1));
    if (status != ERROR_SUCCESS) {
        // The destructor does not run for a constructor that throws, so the registration is
        // revoked here.
        CoRevokeClassObject(cookie_);
        throw HostError("cannot register " + std::string(kHostCameraProgId) + " in the registry");
    }
}

HostCameraPublication::~HostCameraPublication() { CoRevokeClassObject(cookie_); }

}  // namespace host
