// A scripted "DriverHelper.Chooser": a DeviceType property, and a Choose
// method that answers a ProgID of the test's choosing.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "fake_driver.h"

namespace settings_test {

// Choose answers `picked` (empty: nothing picked) and, when asked to,
// remembers the very string it was handed.
inline void AnswerChoose(fake::Script &chooser, const std::wstring &picked, BSTR *handed = nullptr) {
    chooser.SetMethodResult(L"Choose", [picked, handed](const DISPPARAMS &params, VARIANT &result) {
        if (handed && params.cArgs == 1) *handed = params.rgvarg[0].bstrVal;
        result.vt = VT_BSTR;
        result.bstrVal = SysAllocString(picked.c_str());
    });
}

// Answers "Never.Picked" unless `script` says otherwise; registered for as
// long as it lives.
struct ScriptedChooser {
    explicit ScriptedChooser(const std::function<void(fake::Script &)> &adjust = {}) {
        script->SetString(L"DeviceType", L"Telescope");
        AnswerChoose(*script, L"Never.Picked");
        if (adjust) adjust(*script);
        registration = std::make_unique<fake::Registration>(L"DriverHelper.Chooser", script);
    }
    std::shared_ptr<fake::Script> script = std::make_shared<fake::Script>();
    std::unique_ptr<fake::Registration> registration;
};

}  // namespace settings_test
