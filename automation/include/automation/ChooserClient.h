// The client of the platform's device chooser, "DriverHelper.Chooser".
// Never entered in DeviceInUseList.
#pragma once

#include "automation/DispatchClient.h"

class CChooserClient : public CDispatchClient {
public:
    CChooserClient();

    // Offers the drivers of deviceType with progId preselected. True when
    // the user picked one: progId is then replaced by a fresh copy (the old
    // string freed). Throws only when writing DeviceType fails.
    bool Choose(const char *deviceType, BSTR &progId);
};
