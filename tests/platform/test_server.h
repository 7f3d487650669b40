// What the in-process test server (libplatform_test_server.so) and the
// tests that load it agree on.
#pragma once

#include "platform/com.h"

// {6B1E2C74-3F0A-4D5B-9E21-8A7C3D9F1E05}
inline constexpr CLSID CLSID_TestServerThing = {
    0x6B1E2C74, 0x3F0A, 0x4D5B, {0x9E, 0x21, 0x8A, 0x7C, 0x3D, 0x9F, 0x1E, 0x05}};
// {0C5D8A13-77E2-4B90-A1F4-52E6B8C0D9A7}
inline constexpr IID IID_ITestThing = {
    0x0C5D8A13, 0x77E2, 0x4B90, {0xA1, 0xF4, 0x52, 0xE6, 0xB8, 0xC0, 0xD9, 0xA7}};

struct ITestThing : IUnknown {
    // Says who made the object: the server's objects answer kServerAnswer.
    virtual HRESULT Answer(LONG *value) = 0;

protected:
    ~ITestThing() = default;
};

inline constexpr LONG kServerAnswer = 4711;
