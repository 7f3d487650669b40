// The camera class as the Windows host's own compiler sees it: the same
// declarations as vantry/cam_api.h, with nothing of this project's, built by
// clang for the MSVC ABI (--target=i686-pc-windows-msvc or
// x86_64-pc-windows-msvc). What that compiler exports for it, and the order
// of its virtual table, are the oracle the DLL's exports are generated from
// and checked against (exports.py). The bodies are empty:
// only the names and the layout matter.
namespace std {
// Declared only so that HandleException's parameter type can be written. The type's name goes into
// that member's exported name, and nothing of its definition is needed.
class exception;
}

// Each enum is here for its name, which the exported names of the members taking it are built
// from. The enumerators only give each enum a value; ZZCAM2_ASCOM is the one GetCameraId returns.
enum enumZZCAM2 { ZZCAM2_ASCOM = 10000 };
enum enumWhichCCD2 { CCD_IMAGER = 0, CCD_GUIDER = 1 };
enum enumLPTPort2 { LPT_NONE = 0 };
enum enumPictureType2 { PICTURE_LIGHT = 1 };

// __declspec(dllexport) on the class exports every member defined in it: the constructors, the
// assignment, the static, each virtual and the private ones alike.
class __declspec(dllexport) CCamAPIDll {
public:
    // Written out with bodies, rather than left to the compiler, so that each is defined here and
    // therefore exported.
    CCamAPIDll() {}
    CCamAPIDll(const CCamAPIDll &) {}
    CCamAPIDll &operator=(const CCamAPIDll &) { return *this; }
    // Static, so it takes no slot in the virtual table and is matched by its exported name alone.
    static wchar_t *GetCameraString(int, bool &) { return nullptr; }

    // In the MSVC ABI a virtual destructor takes one slot, here the first, which holds the
    // deleting destructor.
    virtual ~CCamAPIDll() {}
    // From the destructor down, the order of declaration is the order of the virtual-table slots.
    // Moving, adding or removing a virtual shifts every slot after it.
    virtual enumZZCAM2 GetCameraId() { return ZZCAM2_ASCOM; }
    virtual void SetCameraId(enumZZCAM2) {}
    virtual int GetLinked() { return 0; }
    virtual void SetLinked(int) {}
    virtual void GetDisplayName(char *, int) {}
    virtual int GetVersion() { return 0; }
    virtual int GetLineReadout() { return 0; }
    // Whether an enum or int is passed by value or as a const reference changes the exported name.
    // CCStartExposure, for instance, takes the camera id by reference but the CCD by value.
    virtual int CCSettings(enumZZCAM2 const &, enumWhichCCD2 const &) { return 0; }
    virtual int CCEstablishLink(enumLPTPort2, int const &, enumZZCAM2, enumZZCAM2 &, int, int &) { return 0; }
    virtual int CCDisconnect(int) { return 0; }
    virtual int CCGetChipSize(enumZZCAM2 const &, enumWhichCCD2 const &, int const &, int const &, int const &, int &,
                              int &, int &) { return 0; }
    virtual int CCGetNumBins(enumZZCAM2 const &, enumWhichCCD2 const &, int &) { return 0; }
    // long, not int: both are 32 bits on both MSVC targets, but they make different exported
    // names.
    virtual int CCGetBinSizeFromIndex(enumZZCAM2 const &, enumWhichCCD2 const &, int const &, long &, long &) {
        return 0;
    }
    virtual int CCSetBinnedSubFrame(enumZZCAM2 const &, enumWhichCCD2 const &, int const &, int const &,
                                    int const &, int const &) { return 0; }
    virtual void CCMakeExposureState(int *, enumZZCAM2, int, int, int, int) {}
    virtual int CCStartExposure(enumZZCAM2 const &, enumWhichCCD2, double const &, enumPictureType2, int const &,
                                int const &) { return 0; }
    virtual int CCIsExposureComplete(enumZZCAM2 const &, enumWhichCCD2, int *, unsigned int *) { return 0; }
    virtual int CCEndExposure(enumZZCAM2 const &, enumWhichCCD2, int const &, int const &) { return 0; }
    virtual int CCReadoutLine(enumZZCAM2 const &, enumWhichCCD2 const &, int const &, int const &, int const &,
                              unsigned char *) { return 0; }
    virtual int CCDumpLines(enumZZCAM2 const &, enumWhichCCD2 const &, int const &, unsigned int const &) {
        return 0;
    }
    virtual int CCReadoutImage(enumZZCAM2 const &, enumWhichCCD2 const &, int const &, int const &, int const &,
                               unsigned char *) { return 0; }
    virtual int CCRegulateTemp(int, double const &) { return 0; }
    virtual int CCQueryTemperature(double &, double &, char *, int, int &, double &) { return 0; }
    virtual int CCGetRecommendedSetpoint(double &) { return 0; }
    virtual int CCSetFan(int const &) { return 0; }
    virtual int CCActivateRelays(int const &, int const &, int const &, int const &, int const &, int const &,
                                 int const &) { return 0; }
    virtual int CCPulseOut(unsigned int, int, enumZZCAM2 const &) { return 0; }
    virtual int CCSetShutter(int) { return 0; }
    virtual int CCUpdateClock() { return 0; }
    virtual int CCSetImageProps(enumZZCAM2 const &, enumWhichCCD2 const &, int const &, void *) { return 0; }
    virtual int GetFullDynamicRange(enumZZCAM2 const &, enumWhichCCD2 const &, unsigned long &) { return 0; }
    virtual void BeforeDownload(enumZZCAM2 const &, enumWhichCCD2 const &) {}
    virtual void AfterDownload(enumZZCAM2 const &, enumWhichCCD2 const &) {}

private:
    // Private, yet exported and checked like the public members.
    void *&GetMutex() { return mutex_; }
    int HandleException(const std::exception &) { return 0; }

    // The only data member. Placed after the virtual-table pointer, it makes the object two
    // pointers in size: 8 bytes on i686, 16 on x86_64.
    void *mutex_ = nullptr;
};
