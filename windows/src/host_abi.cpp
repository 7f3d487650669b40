// The entries of the camera class that the Windows host's compiler lays out
// differently from this one, so that a host importing the class by its
// decorated names gets what its own compiler would have made:
//
// - slot 0 of the virtual table destroys the object and, when asked, frees it;
// - constructors return the object they built;
// - the private HandleException takes the host's own exception type, whose
//   text comes from its virtual what() (table entry 1, after the destructor).
//
// The thunks are C functions with the member convention; the
// module-definition file exports them under the class members' decorated names.
#include <new>
#include <stdexcept>

#include "vantry/cam_api.h"

#if defined(__i386__)
#define HOST_MEMBER __attribute__((thiscall))
#else
#define HOST_MEMBER
#endif

void *CCamAPIDll::DeletingDestructor(unsigned int flags) {
    this->~CCamAPIDll();
    if (flags & 1) ::operator delete(static_cast<void *>(this));
    return this;
}

struct CCamAPIDllHostAbi {
    static int HandleException(CCamAPIDll &camera, const std::exception &failure) {
        return camera.HandleException(failure);
    }
};

namespace {

// An exception object built by the host's compiler: its virtual table holds
// the deleting destructor, then what().
struct HostException {
    using What = const char *(HOST_MEMBER *)(const HostException *);
    const void *const *table;
};

}  // namespace

extern "C" {

// A constructor that fails cannot report it to a caller of another
// compiler: the process ends (noexcept) rather than unwind through the host.
HOST_MEMBER CCamAPIDll *VantryHostConstruct(CCamAPIDll *self) noexcept { return new (self) CCamAPIDll(); }

HOST_MEMBER CCamAPIDll *VantryHostCopyConstruct(CCamAPIDll *self, const CCamAPIDll *other) noexcept {
    return new (self) CCamAPIDll(*other);
}

HOST_MEMBER int VantryHostHandleException(CCamAPIDll *self, const HostException *failure) noexcept {
    try {
        const char *text = nullptr;
        if (failure && failure->table) {
            auto what = reinterpret_cast<HostException::What>(failure->table[1]);
            if (what) text = what(failure);
        }
        return CCamAPIDllHostAbi::HandleException(*self, std::runtime_error(text ? text : ""));
    } catch (...) {
        return CAM_ERR_NOT_LINKED;
    }
}

}  // extern "C"

// The virtual table as the host's compiler names it points at slot 0 itself;
// this compiler's table starts two entries earlier (offset to top, type
// information).
#if defined(__i386__)
asm(".globl _VantryCameraVirtualTable\n.set _VantryCameraVirtualTable, __ZTV10CCamAPIDll+8\n");
#else
asm(".globl VantryCameraVirtualTable\n.set VantryCameraVirtualTable, _ZTV10CCamAPIDll+16\n");
#endif
