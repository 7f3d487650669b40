// Handing an interface from one thread to another. Objects of this platform
// are free-threaded, so the stream carries the interface itself rather than
// a proxy: the receiving thread gets the very same object.

#include <atomic>
#include <new>
#include <utility>

#include "com_internal.h"
#include "platform/com_object.h"

namespace {

// One freed stream's memory kept per thread: every access of an automation
// client hands its interface over through a new stream, and the allocator's
// round trip was a good part of that access's cost. The pointer itself is
// plain per-thread data (initial-exec, no guard: read on every hand-over);
// the object that frees it at thread exit is made once per thread, when the
// thread first keeps memory.
__attribute__((tls_model("initial-exec"))) thread_local void *t_spareStream = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local bool t_spareFreedAtExit = false;
struct SpareStreamRelease {
    ~SpareStreamRelease() { ::operator delete(std::exchange(t_spareStream, nullptr)); }
};
thread_local SpareStreamRelease t_spareRelease;

void keepSpareStream(void *memory) {
    if (!t_spareFreedAtExit) {
        t_spareFreedAtExit = true;
        static_cast<void>(&t_spareRelease);  // made now, destroyed at thread exit
    }
    t_spareStream = memory;
}

// A stream that only carries an interface; it has no bytes to read or write.
class MarshalStream final : public platform::ComObject<IStream, IID_IStream> {
public:
    static void *operator new(size_t size, const std::nothrow_t &) noexcept {
        if (void *memory = std::exchange(t_spareStream, nullptr)) return memory;
        return ::operator new(size, std::nothrow);
    }
    static void operator delete(void *memory) noexcept {
        if (!t_spareStream)
            keepSpareStream(memory);
        else
            ::operator delete(memory);
    }
    static void operator delete(void *memory, const std::nothrow_t &) noexcept { operator delete(memory); }

    // Takes over one reference to `carried`, which is its interface `iid`.
    MarshalStream(IUnknown *carried, REFIID iid) : carried_(carried), iid_(iid) {}

    IUnknown *carried() const { return carried_; }

    // Releases the caller's reference. The last reference needs no atomic
    // decrement: nobody else holds one that could be copied meanwhile.
    void spend() {
        if (references() == 1)
            lastReleased();
        else
            Release();
    }

    // The carried reference itself, when it is an `iid` and the caller
    // holds the stream's last reference (the stream is spent right after):
    // handing it over spares a reference taken here and dropped there.
    // Null otherwise.
    IUnknown *takeCarried(REFIID iid) {
        if (iid != iid_ || references() != 1) return nullptr;
        return std::exchange(carried_, nullptr);
    }

    // The stream itself when it is one of ours, else null. Asked through a
    // private interface identifier: cheaper than a dynamic_cast on the
    // hand-over path, and safe for any IStream.
    static MarshalStream *from(IStream *stream) {
        void *self = nullptr;
        if (FAILED(stream->QueryInterface(kSelfIid, &self))) return nullptr;
        return static_cast<MarshalStream *>(self);  // no reference taken, see QueryInterface
    }

    HRESULT QueryInterface(REFIID riid, void **ppv) override {
        if (ppv && riid == kSelfIid) {
            // Internal identity query: answers the object without a reference.
            *ppv = this;
            return S_OK;
        }
        return ComObject::QueryInterface(riid, ppv);
    }
    HRESULT Read(void *, ULONG, ULONG *) override { return E_NOTIMPL; }
    HRESULT Write(const void *, ULONG, ULONG *) override { return E_NOTIMPL; }

private:
    static constexpr IID kSelfIid = {0x3c1a5e10, 0x7d2b, 0x4f61, {0x9a, 0x0e, 0x52, 0xb7, 0x44, 0x18, 0xc6, 0x2d}};
    ~MarshalStream() override {
        if (carried_) carried_->Release();
    }

    IUnknown *carried_;
    const IID iid_;
};

}  // namespace

HRESULT CoMarshalInterThreadInterfaceInStream(REFIID riid, LPUNKNOWN pUnk, LPSTREAM *ppStm) {
    if (!ppStm) return E_INVALIDARG;
    *ppStm = nullptr;
    if (!pUnk) return E_INVALIDARG;
    if (!platform::com::threadInitialised()) return CO_E_NOTINITIALIZED;
    IUnknown *carried = nullptr;
    HRESULT hr = pUnk->QueryInterface(riid, reinterpret_cast<void **>(&carried));
    if (FAILED(hr)) return hr;
    auto *stream = new (std::nothrow) MarshalStream(carried, riid);
    if (!stream) {
        carried->Release();
        return E_OUTOFMEMORY;
    }
    *ppStm = stream;
    return S_OK;
}

HRESULT CoGetInterfaceAndReleaseStream(LPSTREAM pStm, REFIID iid, LPVOID *ppv) {
    if (!pStm) return E_INVALIDARG;
    // Only streams made by CoMarshalInterThreadInterfaceInStream carry an
    // interface.
    MarshalStream *marshalled = MarshalStream::from(pStm);
    // The stream is spent whatever happens below: the caller gave it up.
    struct Spend {
        IStream *stream;
        MarshalStream *ours;
        ~Spend() {
            if (ours)
                ours->spend();
            else
                stream->Release();
        }
    } spend{pStm, marshalled};
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    if (!platform::com::threadInitialised()) return CO_E_NOTINITIALIZED;
    if (!marshalled) return E_INVALIDARG;
    if (IUnknown *taken = marshalled->takeCarried(iid)) {
        *ppv = taken;
        return S_OK;
    }
    return marshalled->carried()->QueryInterface(iid, ppv);
}
