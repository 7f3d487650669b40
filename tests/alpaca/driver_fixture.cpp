#include "driver_fixture.h"

#include <cstdlib>

#include "platform/strings.h"

namespace alpacatest {

bool RegisterLibrary(const char *file, platform::UniqueLibrary &library) {
    const char *bin = std::getenv("VANTRY_BIN_DIR");
    const std::string path = std::string(bin ? bin : ".") + "/" + file;
    library.reset(LoadLibraryA(path.c_str()));
    if (!library) {
        ADD_FAILURE() << "cannot load " << path;
        return false;
    }
    auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(library.get(), "DllRegisterServer"));
    if (!registerServer || FAILED(registerServer())) {
        ADD_FAILURE() << "DllRegisterServer of " << file << " failed";
        return false;
    }
    return true;
}

platform::ComPtr<IDispatch> CreateByProgId(const wchar_t *progId) {
    platform::ComPtr<IDispatch> object;
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(progId, &clsid))) {
        ADD_FAILURE() << "no class for the ProgID";
        return object;
    }
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.put_void())))
        ADD_FAILURE() << "CoCreateInstance failed";
    return object;
}

AlpacaDriverTest::AlpacaDriverTest() { RegisterLibrary("libVantryAlpaca.so", library_); }

void AlpacaDriverTest::Configure(int port, const std::vector<std::pair<const char *, std::string>> &more) {
    fake::WriteString(kProfileKey, "Host", "127.0.0.1", true, HKEY_LOCAL_MACHINE);
    fake::WriteString(kProfileKey, "Port", std::to_string(port), true, HKEY_LOCAL_MACHINE);
    for (const auto &[name, value] : more) fake::WriteString(kProfileKey, name, value, true, HKEY_LOCAL_MACHINE);
}

simtest::CameraClient AlpacaDriverTest::NewCamera() {
    objects_.push_back(CreateByProgId(L"VantryAlpaca.Camera"));
    return simtest::CameraClient(objects_.back().get());
}

std::string FailureOf(const simtest::CallResult &result) {
    if (result.ok()) return "";
    return result.error.empty() ? "(failed without a description)" : platform::toUtf8(result.error);
}

}  // namespace alpacatest
