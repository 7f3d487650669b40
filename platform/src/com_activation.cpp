// Finding class objects: those the process registered itself, then
// in-process servers named in the registry. Servers stay loaded for the
// rest of the process: objects they made may live anywhere in it, and no
// one here can tell when the last of them is gone.

#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "com_internal.h"
#include "platform/library.h"
#include "platform/com.h"

namespace {

using platform::com::threadInitialised;

// A registered class object. The entry owns one reference to it; whoever
// holds the last pointer to the entry releases it, which is never done under
// the table's lock (Release may run any code, this table's included).
struct ClassEntry {
    CLSID clsid{};
    DWORD cookie = 0;
    bool singleUse = false;
    bool used = false;
    IUnknown *object = nullptr;

    ClassEntry() = default;
    ClassEntry(const ClassEntry &) = delete;
    ClassEntry &operator=(const ClassEntry &) = delete;
    ~ClassEntry() {
        if (object) object->Release();
    }
};

class ClassTable {
public:
    DWORD add(std::shared_ptr<ClassEntry> entry) {
        std::lock_guard lock(mutex_);
        entry->cookie = nextCookie_++;
        entries_.push_back(entry);
        return entry->cookie;
    }

    std::shared_ptr<ClassEntry> remove(DWORD cookie) {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if ((*it)->cookie != cookie) continue;
            std::shared_ptr<ClassEntry> found = std::move(*it);
            entries_.erase(it);
            return found;
        }
        return nullptr;
    }

    // The earliest registration still on offer; a single-use one is handed
    // out once.
    std::shared_ptr<ClassEntry> find(const CLSID &clsid) {
        std::lock_guard lock(mutex_);
        for (const auto &entry : entries_) {
            if (entry->clsid != clsid || entry->used) continue;
            if (entry->singleUse) entry->used = true;
            return entry;
        }
        return nullptr;
    }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<ClassEntry>> entries_;
    DWORD nextCookie_ = 1;
};

class ServerLibraries {
public:
    // The library at `path`, loaded once per process; null when it does not load.
    HMODULE load(const std::string &path) {
        {
            std::lock_guard lock(mutex_);
            if (auto it = loaded_.find(path); it != loaded_.end()) return it->second;
        }
        // Loading runs the library's initialisers, which may register classes:
        // so not under the lock.
        HMODULE library = LoadLibraryA(path.c_str());
        if (!library) return nullptr;
        bool inserted = false;
        try {
            std::lock_guard lock(mutex_);
            inserted = loaded_.emplace(path, library).second;
        } catch (...) {
            FreeLibrary(library);
            throw;
        }
        // Another thread won the race: drop the extra reference. It never
        // unloads the library, as the winner's reference keeps it in.
        if (!inserted) FreeLibrary(library);
        return library;
    }

private:
    std::mutex mutex_;
    std::map<std::string, HMODULE> loaded_;
};

// Neither table is ever destroyed: class objects and libraries must outlive
// every static destructor that could still release or use them.
ClassTable &classes() {
    static ClassTable *table = new ClassTable;
    return *table;
}

ServerLibraries &servers() {
    static ServerLibraries *libraries = new ServerLibraries;
    return *libraries;
}

HRESULT classObjectFromServer(REFCLSID rclsid, REFIID riid, LPVOID *ppv) {
    const std::string key = "CLSID\\" + platform::com::guidText(rclsid) + "\\InprocServer32";
    auto path = platform::com::defaultValueText(key);
    if (!path || path->empty()) return REGDB_E_CLASSNOTREG;
    HMODULE library = servers().load(*path);
    if (!library) return CO_E_DLLNOTFOUND;
    auto getClassObject =
        reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(library, "DllGetClassObject"));
    if (!getClassObject) return CO_E_ERRORINDLL;
    return getClassObject(rclsid, riid, ppv);
}

}  // namespace

HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD, DWORD flags,
                              LPDWORD lpdwRegister) {
    if (!pUnk || !lpdwRegister) return E_INVALIDARG;
    try {
        auto entry = std::make_shared<ClassEntry>();
        entry->clsid = rclsid;
        entry->singleUse = flags == REGCLS_SINGLEUSE;
        pUnk->AddRef();
        entry->object = pUnk;
        *lpdwRegister = classes().add(std::move(entry));
        return S_OK;
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
    std::shared_ptr<ClassEntry> entry = classes().remove(dwRegister);
    if (!entry) return E_INVALIDARG;
    entry.reset();  // releases the class object, outside the table's lock
    return S_OK;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO *, REFIID riid,
                         LPVOID *ppv) {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    if (!threadInitialised()) return CO_E_NOTINITIALIZED;
    if (std::shared_ptr<ClassEntry> entry = classes().find(rclsid))
        return entry->object->QueryInterface(riid, ppv);
    if (!(dwClsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    try {
        return classObjectFromServer(rclsid, riid, ppv);
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID *ppv) {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    platform::ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, factory.put_void());
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(pUnkOuter, riid, ppv);
}
