// Surroundings of a camera-object test: a fresh registry, a scriptable
// driver registered as "Fake.Camera" and chosen for the imager slot, and a
// camera object made the way the host makes it. The helpers call the
// object with the host's arguments, filling in the ones the plug-in ignores.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dialog_recorder.h"
#include "fake_driver.h"
#include "test_environment.h"
#include "vantry/cam_api.h"

namespace fake {
// Readable boxes in failure messages.
void PrintTo(const Box &box, std::ostream *out);
}  // namespace fake

namespace ops {

inline constexpr char kSettingsKey[] = "Software\\Software Bisque\\CCDSoft\\Quenby";
inline constexpr wchar_t kProgId[] = L"Fake.Camera";

// Chooses progId for slot 0 (imager) or 1 (guider), as a monochrome camera.
// An empty progId leaves the slot without a driver.
void ChooseDriver(int slot, const std::string &progId);

// A driver access as text: "CameraXSize" for a read, "BinX=2" for a write,
// "PulseGuide(2,200)" for a call, its arguments in call order.
std::wstring Render(const fake::Access &access);
std::vector<std::wstring> Rendered(const fake::Script &script);

// The box through which a driver failure reaches the user.
fake::Box ErrorBox(const std::string &text);

using Camera = std::unique_ptr<CCamAPIDll>;
Camera NewCamera();

struct Temperatures {
    double ccd = -99;
    double power = -99;
    int coolerOn = -99;
    double setPoint = -99;
    bool operator==(const Temperatures &) const = default;
};
void PrintTo(const Temperatures &t, std::ostream *out);

// A case of a table that has a name prints as that name. Case tables live
// in unnamed namespaces: bring this in there with "using ops::PrintTo;".
template <typename Case>
    requires requires(const Case &c) { c.name; }
void PrintTo(const Case &c, std::ostream *out) {
    *out << c.name;
}

int Link(CCamAPIDll &camera, int slot = 0);
int ChipSize(CCamAPIDll &camera, int binX, int binY, int &width, int &height);
int NumBins(CCamAPIDll &camera);
ULONG FullDynamicRange(CCamAPIDll &camera);
void SetSubFrame(CCamAPIDll &camera, int left, int top, int right, int bottom);
void MakeExposureState(CCamAPIDll &camera, int bin);
int StartExposure(CCamAPIDll &camera, double seconds, int pictureType);
int IsComplete(CCamAPIDll &camera, int &complete);
int EndExposure(CCamAPIDll &camera, int endEarly);
int Readout(CCamAPIDll &camera, int width, int height, std::vector<uint16_t> &buffer);
int Query(CCamAPIDll &camera, Temperatures &out);
int Regulate(CCamAPIDll &camera, int coolerOn, double setPoint);
int Relays(CCamAPIDll &camera, const std::array<int, 7> &values);

// A safe array of vt with the given bounds (dimension 1 first), its
// elements taken from values in data order.
SAFEARRAY *MakeArray(VARTYPE vt, std::vector<SAFEARRAYBOUND> bounds, const std::vector<int64_t> &values);
// A width x height image of vt elements with lower bounds 0, as drivers
// deliver it.
SAFEARRAY *MakeImage(VARTYPE vt, int width, int height, const std::vector<int64_t> &values);
// Answers ImageArray reads with a fresh copy of what make builds.
void ServeImage(fake::Script &script, std::function<SAFEARRAY *()> make, VARTYPE vt);

// A second driver under a ProgID of its own, with the default camera.
struct FakeCamera {
    explicit FakeCamera(const std::wstring &progId);
    std::shared_ptr<fake::Script> script;
    fake::Registration registration;
};

// The driver and a camera object, without any dialog handling.
class DriverTest : public fake::ComTest {
protected:
    void SetUp() override;
    // Links camera_ to the default fake driver; fails the test otherwise.
    void LinkDefault();

    std::shared_ptr<fake::Script> script_ = std::make_shared<fake::Script>();
    std::unique_ptr<fake::Registration> registration_;
    Camera camera_;
};

// The usual fixture: every box is recorded and answered with OK.
class CameraTest : public DriverTest {
protected:
    std::vector<fake::Box> Boxes() const { return dialogs_.Boxes(); }

    fake::DialogRecorder dialogs_;
};

}  // namespace ops
