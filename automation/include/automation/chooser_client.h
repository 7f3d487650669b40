// The client of the platform's device chooser, "DriverHelper.Chooser".
// Never entered in DeviceInUseList.
#pragma once

#include <optional>

#include "automation/dispatch_client.h"

class CChooserClient : public CDispatchClient {
public:
    CChooserClient();

    // Offers the drivers of deviceType with progId preselected. True when
    // the user picked one: progId is then replaced by a fresh copy (the old
    // string freed). Throws only when writing DeviceType fails.
    bool Choose(const char *deviceType, BSTR &progId);
    // The same with an owned string, replaced by the pick.
    bool Choose(const char *deviceType, platform::UniqueBstr &progId);

private:
    // Offers the drivers with `current` preselected; a copy of the pick.
    std::optional<platform::UniqueBstr> Pick(const char *deviceType, BSTR current);
};
