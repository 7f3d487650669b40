#include "camera_fixture.h"

#include <cstring>
#include <sstream>

#include <gtest/gtest.h>

namespace fake {

void PrintTo(const Box &box, std::ostream *out) {
    *out << "{\"" << box.text << "\", \"" << box.caption << "\", style 0x" << std::hex << box.style << std::dec << "}";
}

}  // namespace fake

namespace ops {

namespace {

// The host's arguments that the plug-in does not read.
const enumZZCAM2 kModel = ZZCAM2_ASCOM;
const enumWhichCCD2 kImager = CCD_IMAGER;

}  // namespace

void ChooseDriver(int slot, const std::string &progId) {
    const char *name = slot == 0 ? "Imager" : "Guider";
    const char *color = slot == 0 ? "ImagerColor" : "GuiderColor";
    fake::WriteString(kSettingsKey, name, progId);
    fake::WriteDword(kSettingsKey, color, 0);
}

std::wstring Render(const fake::Access &access) {
    if (access.flags == DISPATCH_PROPERTYGET) return access.member;
    if (access.flags == DISPATCH_PROPERTYPUT)
        return access.member + L"=" + (access.arguments.empty() ? L"?" : access.arguments[0].value);
    std::wstring text = access.member + L"(";
    for (size_t i = access.arguments.size(); i-- > 0;) {
        text += access.arguments[i].value;
        if (i > 0) text += L",";
    }
    return text + L")";
}

std::vector<std::wstring> Rendered(const fake::Script &script) {
    std::vector<std::wstring> out;
    for (const fake::Access &access : script.Accesses()) out.push_back(Render(access));
    return out;
}

fake::Box ErrorBox(const std::string &text) {
    return {"ASCOM Interface Exception: " + text, "Error", MB_ICONERROR | MB_OK};
}

Camera NewCamera() { return Camera(AllocObject()); }

void PrintTo(const Temperatures &t, std::ostream *out) {
    *out << "{ccd " << t.ccd << ", power " << t.power << ", cooler " << t.coolerOn << ", set-point " << t.setPoint
         << "}";
}

int Link(CCamAPIDll &camera, int slot) {
    enumZZCAM2 modelOut = kModel;
    int unusedOut = 0;
    return camera.CCEstablishLink(LPT_NONE, slot, kModel, modelOut, 0, unusedOut);
}

int ChipSize(CCamAPIDll &camera, int binX, int binY, int &width, int &height) {
    int untouched = 0;
    return camera.CCGetChipSize(kModel, kImager, binX, binY, 0, width, height, untouched);
}

int NumBins(CCamAPIDll &camera) {
    int count = -1;
    EXPECT_EQ(camera.CCGetNumBins(kModel, kImager, count), 0);
    return count;
}

ULONG FullDynamicRange(CCamAPIDll &camera) {
    ULONG maximum = 0;
    EXPECT_EQ(camera.GetFullDynamicRange(kModel, kImager, maximum), 0);
    return maximum;
}

void SetSubFrame(CCamAPIDll &camera, int left, int top, int right, int bottom) {
    EXPECT_EQ(camera.CCSetBinnedSubFrame(kModel, kImager, left, top, right, bottom), 0);
}

void MakeExposureState(CCamAPIDll &camera, int bin) { camera.CCMakeExposureState(nullptr, kModel, bin, 0, 0, 0); }

int StartExposure(CCamAPIDll &camera, double seconds, int pictureType) {
    return camera.CCStartExposure(kModel, kImager, seconds, static_cast<enumPictureType2>(pictureType), 0, 0);
}

int IsComplete(CCamAPIDll &camera, int &complete) {
    unsigned int untouched = 0;
    return camera.CCIsExposureComplete(kModel, kImager, &complete, &untouched);
}

int EndExposure(CCamAPIDll &camera, int endEarly) { return camera.CCEndExposure(kModel, kImager, endEarly, 0); }

int Readout(CCamAPIDll &camera, int width, int height, std::vector<uint16_t> &buffer) {
    return camera.CCReadoutImage(kModel, kImager, width, height, 0, reinterpret_cast<unsigned char *>(buffer.data()));
}

int Query(CCamAPIDll &camera, Temperatures &out) {
    char unusedText[8] = {};
    return camera.CCQueryTemperature(out.ccd, out.power, unusedText, sizeof unusedText, out.coolerOn, out.setPoint);
}

int Regulate(CCamAPIDll &camera, int coolerOn, double setPoint) { return camera.CCRegulateTemp(coolerOn, setPoint); }

int Relays(CCamAPIDll &camera, const std::array<int, 7> &v) {
    return camera.CCActivateRelays(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
}

SAFEARRAY *MakeArray(VARTYPE vt, std::vector<SAFEARRAYBOUND> bounds, const std::vector<int64_t> &values) {
    SAFEARRAY *array = SafeArrayCreate(vt, static_cast<UINT>(bounds.size()), bounds.data());
    if (!array) return nullptr;
    void *data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) return array;
    const UINT size = SafeArrayGetElemsize(array);
    for (size_t i = 0; i < values.size(); ++i) {
        char *element = static_cast<char *>(data) + i * size;
        if (vt == VT_R8) {
            const double value = static_cast<double>(values[i]);
            std::memcpy(element, &value, sizeof value);
        } else {
            // Integer elements: the low bytes of the value, little-endian.
            std::memcpy(element, &values[i], size < sizeof values[i] ? size : sizeof values[i]);
        }
    }
    SafeArrayUnaccessData(array);
    return array;
}

SAFEARRAY *MakeImage(VARTYPE vt, int width, int height, const std::vector<int64_t> &values) {
    return MakeArray(vt, {{static_cast<ULONG>(width), 0}, {static_cast<ULONG>(height), 0}}, values);
}

void ServeImage(fake::Script &script, std::function<SAFEARRAY *()> make, VARTYPE vt) {
    script.SetProducer(L"ImageArray", [make = std::move(make), vt](VARIANT &value) {
        value.vt = static_cast<VARTYPE>(VT_ARRAY | vt);
        value.parray = make();
    });
}

FakeCamera::FakeCamera(const std::wstring &progId)
    : script(std::make_shared<fake::Script>()), registration(progId, script) {
    script->DefaultCamera();
}

void DriverTest::SetUp() {
    fake::ComTest::SetUp();
    ASSERT_TRUE(SUCCEEDED(com_.status()));
    script_->DefaultCamera();
    registration_ = std::make_unique<fake::Registration>(kProgId, script_);
    ChooseDriver(0, fake::Narrow(kProgId));
    camera_ = NewCamera();
    ASSERT_TRUE(camera_);
}

void DriverTest::LinkDefault() {
    ASSERT_EQ(Link(*camera_), 0);
    ASSERT_EQ(camera_->GetLinked(), 1);
    script_->ClearAccesses();
}

}  // namespace ops
