#include "abort_watch.h"

#include <cwchar>

namespace host {

void AbortWatch::seen(const platform::DispatchCall &call) {
    if (call.member && std::wcscmp(call.member, L"AbortExposure") == 0 && (call.flags & DISPATCH_METHOD) &&
        SUCCEEDED(call.status))
        aborted_ = true;
}

}  // namespace host
