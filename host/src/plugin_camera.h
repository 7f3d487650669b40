// The plug-in's camera object as the commands call it: each operation the
// host uses, forwarded through the object's virtual table and written to
// the diagnostic log with its arguments, result and duration.
#pragma once

#include "vantry/cam_api.h"

namespace host {

// Holds a reference to a camera object and the slot it serves. It does not own the object, so
// whoever owns the object (PluginLibrary in this program) must keep it alive for as long as this
// wrapper is used.
class PluginCamera {
public:
    // The slot labels each log line and is passed to NoteSlotInUse; it does not change which
    // object is called.
    PluginCamera(CCamAPIDll &camera, int slot) : camera_(camera), slot_(slot) {}
    // Copying is deleted because each wrapper is bound by reference to one object.
    PluginCamera(const PluginCamera &) = delete;
    PluginCamera &operator=(const PluginCamera &) = delete;

    int CCSettings(enumZZCAM2 const &camera, enumWhichCCD2 const &whichCcd);
    int CCEstablishLink(enumLPTPort2 port, int const &whichCcd, enumZZCAM2 camera, enumZZCAM2 &cameraOut, int unused,
                        int &unusedOut);
    int CCDisconnect(int coolerOff);
    int CCGetChipSize(enumZZCAM2 const &camera, enumWhichCCD2 const &whichCcd, int const &binX, int const &binY,
                      int const &unused, int &width, int &height, int &untouched);
    int CCGetNumBins(enumZZCAM2 const &camera, enumWhichCCD2 const &whichCcd, int &count);
    int CCGetBinSizeFromIndex(enumZZCAM2 const &camera, enumWhichCCD2 const &whichCcd, int const &index, LONG &binX,
                              LONG &binY);
    int CCSetBinnedSubFrame(enumZZCAM2 const &camera, enumWhichCCD2 const &whichCcd, int const &left, int const &top,
                            int const &right, int const &bottom);
    int CCStartExposure(enumZZCAM2 const &camera, enumWhichCCD2 whichCcd, double const &seconds,
                        enumPictureType2 pictureType, int const &unused1, int const &unused2);
    // complete may be null; the logging copes with that and then reports 0.
    int CCIsExposureComplete(enumZZCAM2 const &camera, enumWhichCCD2 whichCcd, int *complete, unsigned int *untouched);
    int CCEndExposure(enumZZCAM2 const &camera, enumWhichCCD2 whichCcd, int const &endEarly, int const &unused);
    int CCReadoutImage(enumZZCAM2 const &camera, enumWhichCCD2 const &whichCcd, int const &width, int const &height,
                       int const &unused, unsigned char *buffer);
    int CCRegulateTemp(int coolerOn, double const &setPoint);
    int CCQueryTemperature(double &ccdTemperature, double &coolerPower, char *unusedText, int unusedSize,
                           int &coolerOn, double &setPoint);
    int CCActivateRelays(int const &xPlus, int const &xMinus, int const &yPlus, int const &yMinus, int const &unused,
                         int const &stopA, int const &stopB);
    int GetFullDynamicRange(enumZZCAM2 const &camera, enumWhichCCD2 const &whichCcd, ULONG &maximum);

private:
    // A reference, not owned: PluginLibrary destroys this wrapper before the object it refers to.
    CCamAPIDll &camera_;
    int slot_;
};

}  // namespace host
