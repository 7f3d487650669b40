// An in-process server as a plug-in would ship one: DllGetClassObject hands
// out the class factory of its one class.
#include <atomic>
#include <new>

#include "platform/com_object.h"
#include "test_server.h"

namespace {

class Thing final : public platform::ComObject<ITestThing, IID_ITestThing> {
public:
    HRESULT Answer(LONG *value) override {
        if (!value) return E_POINTER;
        *value = kServerAnswer;
        return S_OK;
    }

private:
    ~Thing() override = default;
};

// Lives as long as the library; its count only tells callers it is shared.
class Factory final : public platform::ComFactory<Thing> {
    void lastReleased() override {}
};

Factory factory;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid,
                                                                              LPVOID *ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (rclsid != CLSID_TestServerThing) return CLASS_E_CLASSNOTAVAILABLE;
    return factory.QueryInterface(riid, ppv);
}
