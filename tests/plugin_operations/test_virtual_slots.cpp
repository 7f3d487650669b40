// The host knows the camera object only by the order of its virtual table:
// it calls slot n as a plain function taking the object first. With this
// ABI the virtual destructor fills two entries (complete, then deleting),
// so slot n >= 1 is entry n + 1.
#include <cstring>

#include <gtest/gtest.h>

#include "camera_fixture.h"

namespace ops {
namespace {

using Strings = std::vector<std::wstring>;

// Reads the object's first pointer-sized word as its virtual table pointer, as the ABI described
// at the top places it at offset zero.
void **Table(CCamAPIDll &object) { return *reinterpret_cast<void ***>(&object); }

// Declared only, so that a type such as Slot<int(double &)> picks the function-type specialization
// below and a signature that is not a function type fails to compile.
template <typename Signature>
struct Slot;

template <typename R, typename... A>
struct Slot<R(A...)> {
    static R Call(CCamAPIDll &object, int slot, A... args) {
        // Slot n reads table entry n + 1 because entries 0 and 1 are the two destructors; for
        // example, slot 24 reads entry 25. Reference types in A stay references, so out-parameters
        // such as int & reach the object unchanged.
        auto entry = reinterpret_cast<R (*)(CCamAPIDll *, A...)>(Table(object)[slot + 1]);
        // The object goes first as an ordinary argument, the way the host calls it.
        return entry(&object, args...);
    }
};

using Model = const enumZZCAM2 &;
using Ccd = const enumWhichCCD2 &;
// Named objects, because the Model and Ccd aliases are const references and need something that
// outlives the call to bind to.
const enumZZCAM2 kModel = ZZCAM2_ASCOM;
const enumWhichCCD2 kImager = CCD_IMAGER;

using VirtualSlotTest = CameraTest;

TEST_F(VirtualSlotTest, SlotsWithoutADriverAnswerFromTheObject) {
    CCamAPIDll &c = *camera_;
    // Slot 2 stores 42, which is not one of the named models, and slot 1 returns exactly that
    // value.
    EXPECT_EQ(Slot<enumZZCAM2()>::Call(c, 1), ZZCAM2_ASCOM);
    Slot<void(enumZZCAM2)>::Call(c, 2, static_cast<enumZZCAM2>(42));
    EXPECT_EQ(Slot<enumZZCAM2()>::Call(c, 1), 42);

    // Slot 4 with 7 makes slot 3 read 1, not 7, and 0 brings it back to 0. The second test shows
    // slot 3 also reads 1 after a link through slot 9.
    EXPECT_EQ(Slot<int()>::Call(c, 3), 0);
    Slot<void(int)>::Call(c, 4, 7);
    EXPECT_EQ(Slot<int()>::Call(c, 3), 1);
    Slot<void(int)>::Call(c, 4, 0);
    EXPECT_EQ(Slot<int()>::Call(c, 3), 0);

    char name[8];
    // Filling with 'x' would make EXPECT_STREQ run past the four letters if slot 5 wrote no
    // terminator. With a length of 5 it writes four characters and a zero.
    std::memset(name, 'x', sizeof name);
    Slot<void(char *, int)>::Call(c, 5, name, 5);
    EXPECT_STREQ(name, "ASCO");
    EXPECT_EQ(Slot<int()>::Call(c, 6), 5);
    EXPECT_EQ(Slot<int()>::Call(c, 7), 0);

    // The -1 starting values show that slot 11 writes a width even with no driver.
    int width = -1, height = -1, untouched = 0;
    EXPECT_EQ((Slot<int(Model, Ccd, const int &, const int &, const int &, int &, int &, int &)>::Call(
                  c, 11, kModel, kImager, 1, 1, 0, width, height, untouched)),
              0);
    EXPECT_EQ(width, 0);
    int bins = -1;
    // With no driver, slot 12 reports a single binning.
    EXPECT_EQ((Slot<int(Model, Ccd, int &)>::Call(c, 12, kModel, kImager, bins)), 0);
    EXPECT_EQ(bins, 1);
    LONG binX = -1, binY = -1;
    EXPECT_EQ((Slot<int(Model, Ccd, const int &, LONG &, LONG &)>::Call(c, 13, kModel, kImager, 5, binX, binY)), 0);
    EXPECT_EQ(binX, 1);

    unsigned char line[8] = {};
    EXPECT_EQ((Slot<int(Model, Ccd, const int &, const int &, const int &, unsigned char *)>::Call(
                  c, 19, kModel, kImager, 1, 2, 3, line)),
              0);
    EXPECT_EQ((Slot<int(Model, Ccd, const int &, const unsigned int &)>::Call(c, 20, kModel, kImager, 1, 2u)), 0);
    // Starting at 99 shows that slot 24 really overwrites the set point with 0.0.
    double setPoint = 99;
    EXPECT_EQ((Slot<int(double &)>::Call(c, 24, setPoint)), 0);
    EXPECT_EQ(setPoint, 0.0);
    EXPECT_EQ((Slot<int(const int &)>::Call(c, 25, 1)), 0);
    EXPECT_EQ((Slot<int(unsigned int, int, Model)>::Call(c, 27, 1u, 2, kModel)), 0);
    EXPECT_EQ((Slot<int(int)>::Call(c, 28, 1)), 0);
    EXPECT_EQ((Slot<int()>::Call(c, 29)), 0);
    EXPECT_EQ((Slot<int(Model, Ccd, const int &, void *)>::Call(c, 30, kModel, kImager, 3, nullptr)), 0);
    ULONG range = 0;
    EXPECT_EQ((Slot<int(Model, Ccd, ULONG &)>::Call(c, 31, kModel, kImager, range)), 0);
    // With no driver, slot 31 reports a 16-bit range.
    EXPECT_EQ(range, 65535u);
    // These void slots return nothing to check. The empty access list at the end shows they did
    // not reach the script.
    Slot<void(Model, Ccd)>::Call(c, 32, kModel, kImager);
    Slot<void(Model, Ccd)>::Call(c, 33, kModel, kImager);

    // Without a link the driver operations refuse.
    EXPECT_EQ((Slot<int(Model, enumWhichCCD2, const double &, enumPictureType2, const int &, const int &)>::Call(
                  c, 16, kModel, kImager, 1.0, PICTURE_LIGHT, 0, 0)),
              CAM_ERR_NOT_LINKED);
    int complete = 7;
    unsigned int untouchedFlag = 0;
    EXPECT_EQ((Slot<int(Model, enumWhichCCD2, int *, unsigned int *)>::Call(c, 17, kModel, kImager, &complete,
                                                                            &untouchedFlag)),
              CAM_ERR_NOT_LINKED);
    // Unlike slots 16, 17, 22 and 26, slot 18 returns 0 without a link.
    EXPECT_EQ((Slot<int(Model, enumWhichCCD2, const int &, const int &)>::Call(c, 18, kModel, kImager, 0, 0)), 0);
    EXPECT_EQ((Slot<int(int, const double &)>::Call(c, 22, 1, -5.0)), CAM_ERR_NOT_LINKED);
    EXPECT_EQ((Slot<int(const int &, const int &, const int &, const int &, const int &, const int &,
                        const int &)>::Call(c, 26, 1, 0, 0, 0, 0, 0, 0)),
              CAM_ERR_NOT_LINKED);
    EXPECT_EQ((Slot<int(int)>::Call(c, 10, 1)), 0);
    // None of the slots above touched the fake driver.
    EXPECT_TRUE(script_->Accesses().empty());
}

TEST_F(VirtualSlotTest, SlotsDriveALinkedFakeAndTheDeletingDestructorDropsIt) {
    CCamAPIDll &c = *camera_;
    enumZZCAM2 modelOut = ZZCAM2_ASCOM;
    int unusedOut = 0;
    // Slot 9 links through LPT_NONE as the imager, and slot 3 then reads 1.
    EXPECT_EQ((Slot<int(enumLPTPort2, const int &, enumZZCAM2, enumZZCAM2 &, int, int &)>::Call(
                  c, 9, LPT_NONE, 0, kModel, modelOut, 0, unusedOut)),
              0);
    EXPECT_EQ(Slot<int()>::Call(c, 3), 1);
    // Cleared so that the rendered list below begins with the settings slot's SetupDialog().
    script_->ClearAccesses();

    // With a link, the settings slot opens the driver's own setup.
    EXPECT_EQ((Slot<int(Model, Ccd)>::Call(c, 8, kModel, kImager)), 0);
    Slot<void(int *, enumZZCAM2, int, int, int, int)>::Call(c, 15, nullptr, kModel, 2, 0, 0, 0);
    // The expected list traces this call: after BinX=2 and BinY=2 it shows StartX=4, StartY=6,
    // NumX=6 (10 − 4) and NumY=2 (8 − 6).
    EXPECT_EQ((Slot<int(Model, Ccd, const int &, const int &, const int &, const int &)>::Call(c, 14, kModel, kImager,
                                                                                             4, 6, 10, 8)),
              0);
    // A flat frame is started with light set to -1, as StartExposure(0.5,-1) in the rendered list
    // shows.
    EXPECT_EQ((Slot<int(Model, enumWhichCCD2, const double &, enumPictureType2, const int &, const int &)>::Call(
                  c, 16, kModel, kImager, 0.5, PICTURE_FLAT_FIELD, 0, 0)),
              0);
    // With ImageReady true, slot 17 reports complete as 1.
    script_->SetBool(L"ImageReady", true);
    int complete = 0;
    unsigned int untouchedFlag = 0;
    EXPECT_EQ((Slot<int(Model, enumWhichCCD2, int *, unsigned int *)>::Call(c, 17, kModel, kImager, &complete,
                                                                            &untouchedFlag)),
              0);
    EXPECT_EQ(complete, 1);
    // Slot 18 with 1 ends the exposure, rendered as StopExposure().
    EXPECT_EQ((Slot<int(Model, enumWhichCCD2, const int &, const int &)>::Call(c, 18, kModel, kImager, 1, 0)), 0);
    ServeImage(*script_, [] { return MakeImage(VT_I4, 2, 1, {11, 12}); }, VT_I4);
    // The buffer holds four 16-bit slots but the image is 2 by 1. Expecting 11, 12, 0, 0 shows the
    // pixels copied and the two slots past the image set to zero rather than left as 0xBEEF.
    std::vector<uint16_t> pixels(4, 0xBEEF);
    EXPECT_EQ((Slot<int(Model, Ccd, const int &, const int &, const int &, unsigned char *)>::Call(
                  c, 21, kModel, kImager, 2, 1, 0, reinterpret_cast<unsigned char *>(pixels.data()))),
              0);
    EXPECT_EQ(pixels, (std::vector<uint16_t>{11, 12, 0, 0}));
    // Rendered as CoolerOn=-1 followed by SetCCDTemperature=-5.
    EXPECT_EQ((Slot<int(int, const double &)>::Call(c, 22, 1, -5.0)), 0);
    double ccd = 0, power = 0, setPoint = 0;
    int coolerOn = 0;
    char text[4] = {};
    // Set so that slot 23 reports the cooler on; the set point it reads back is the -5 written
    // just above.
    script_->SetBool(L"CoolerOn", true);
    EXPECT_EQ((Slot<int(double &, double &, char *, int, int &, double &)>::Call(c, 23, ccd, power, text, 4, coolerOn,
                                                                                setPoint)),
              0);
    EXPECT_EQ(ccd, 20.0);
    EXPECT_EQ(coolerOn, 1);
    EXPECT_EQ(setPoint, -5.0);
    // The pairs become pulses. 0 − 25 = −25 gives west (3) for 25, and 10 − 0 = 10 gives north (0)
    // for 10.
    EXPECT_EQ((Slot<int(const int &, const int &, const int &, const int &, const int &, const int &,
                        const int &)>::Call(c, 26, 0, 25, 10, 0, 0, 0, 0)),
              0);
    EXPECT_EQ(Rendered(*script_),
              (Strings{L"SetupDialog()", L"BinX=2", L"BinY=2", L"StartX=4", L"StartY=6", L"NumX=6", L"NumY=2",
                       L"CameraState", L"StartExposure(0.5,-1)", L"Connected", L"ImageReady", L"StopExposure()",
                       L"ImageArray", L"CoolerOn=-1", L"SetCCDTemperature=-5", L"CoolerOn", L"CCDTemperature",
                       L"SetCCDTemperature", L"CoolerPower", L"PulseGuide(3,25)", L"PulseGuide(0,10)"}));

    script_->ClearAccesses();
    // Entry 1 is the deleting destructor. Releasing the pointer hands ownership to it, so the
    // fixture does not delete the object a second time.
    auto deleting = reinterpret_cast<void (*)(CCamAPIDll *)>(Table(c)[1]);
    deleting(camera_.release());
    // Destroying the object writes Connected=0 twice, and no driver instance survives it.
    EXPECT_EQ(Rendered(*script_), (Strings{L"Connected=0", L"Connected=0"}));
    EXPECT_EQ(script_->InstancesAlive(), 0);
    EXPECT_TRUE(Boxes().empty());
}

}  // namespace
}  // namespace ops
