#include "colour_enabler.h"

#include <mutex>

#include "platform/library.h"
#include "platform/types.h"

namespace {

using TinctureEntry = int (*)(int);
constexpr int kTinctureOrdinal = 50;

struct Binding {
    HMODULE library = nullptr;
    TinctureEntry entry = nullptr;
};

const Binding &Bind() {
    // Bound once even when two threads make the first call together.
    static std::once_flag once;
    static Binding binding;
    std::call_once(once, [] {
        binding.library = LoadLibraryA("Tincture");
        if (binding.library)
            // Through the generic function type, which every function
            // pointer converts to and from without a warning.
            binding.entry = reinterpret_cast<TinctureEntry>(reinterpret_cast<void (*)()>(
                GetProcAddress(binding.library, MAKEINTRESOURCEA(kTinctureOrdinal))));
    });
    return binding;
}

}  // namespace

int CallColourEnabler(int whichCcd) {
    const Binding &binding = Bind();
    if (!binding.library) return CO_E_DLLNOTFOUND;
    if (!binding.entry) return CO_E_ERRORINDLL;
    return binding.entry(whichCcd);
}
