/*
 * Wraps each camera operation the host uses so that it is forwarded to the plug-in's object and,
 * when the diagnostic log is on, written to it. Every method hands its call to Logged as a lambda,
 * with its arguments already formatted by List, and may pass a second lambda that describes what
 * the call handed back. Logged notes the slot as in use and runs the call directly when logging is
 * off. Otherwise it logs a start line, times the call and logs one end line with the result, any
 * outputs and the duration. Piece and Exact turn the values into text, with floating-point values
 * written exactly.
 */
#include "plugin_camera.h"

#include <charconv>
#include <chrono>
#include <type_traits>
#include <sstream>

#include "diagnostic_log.h"
#include "plugin_library.h"
#include "results.h"

namespace host {

namespace {

// Runs one operation; when the log is written, writes
// "plug-in <slot> <operation>(<arguments>) -> <result>[, <outputs>] [<duration>]".
// `outputs` describes what the operation handed back, read after it ran.
template <typename Operation, typename Outputs>
int Logged(int slot, const char *name, const std::string &arguments, Operation operation, Outputs outputs) {
    // The slot is noted before the early return, so it is recorded whether or not the log is
    // written.
    NoteSlotInUse(slot);
    // With the log off, no text is built and no time is taken.
    if (!LogEnabled()) return operation();
    const std::string logged = std::string("plug-in ") + SlotName(slot) + " " + name;
    // The start is logged before the operation runs, so an operation that never returns still
    // leaves its start line in the log.
    LogOperationStart(logged, logged + "(" + arguments + ") starts");
    const auto start = std::chrono::steady_clock::now();
    const int result = operation();
    // The steady clock is used, so a change of the wall clock cannot distort the duration.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::ostringstream line;
    line << logged << " -> " << DescribeResult(result);
    // Outputs are read only when the result is 0; after a failure the output variables may hold
    // whatever the caller put there.
    const std::string handedBack = result == 0 ? outputs() : std::string();
    if (!handedBack.empty()) line << ", " << handedBack;
    // Fixed notation with 6 decimals gives microseconds: a call of 12.5 ms is written "[0.012500
    // s]".
    line.precision(6);
    line << std::fixed << " [" << seconds << " s]";
    // The second argument marks the line as a failure whenever the result is nonzero.
    LogOperationEnd(line.str(), result != 0);
    return result;
}

// This overload is for operations that hand nothing back; the empty description means no ", " part
// is added to the end line.
int Logged(int slot, const char *name, const std::string &arguments, auto operation) {
    return Logged(slot, name, arguments, operation, [] { return std::string(); });
}

// A number as the shortest text that reads back as the same value.
std::string Exact(double value) {
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    // If the conversion reports an error, "?" is logged instead of a number.
    return error == std::errc() ? std::string(text, end) : std::string("?");
}

template <typename Value>
std::string Piece(const Value &value) {
    // Floating-point values go through Exact, so 1.23456789 is logged as written, where a stream's
    // default precision of 6 would give 1.23457.
    if constexpr (std::is_floating_point_v<Value>) {
        return Exact(value);
    } else {
        // Integers, the LONG and ULONG outputs and text pieces are all formatted by their stream
        // operator.
        std::ostringstream text;
        text << value;
        return text.str();
    }
}

// The values written one after the other.
template <typename... Values>
std::string List(const Values &...values) {
    // A fold over the pieces with no separator: List("bin ", 2, "x", 2) gives "bin 2x2".
    return (std::string() + ... + Piece(values));
}

}  // namespace

int PluginCamera::CCSettings(enumZZCAM2 const &camera, enumWhichCCD2 const &whichCcd) {
    return Logged(slot_, "CCSettings", "", [&] { return camera_.CCSettings(camera, whichCcd); });
}

int PluginCamera::CCEstablishLink(enumLPTPort2 port, int const &whichCcd, enumZZCAM2 camera, enumZZCAM2 &cameraOut,
                                  int unused, int &unusedOut) {
    return Logged(slot_, "CCEstablishLink", "", [&] {
        return camera_.CCEstablishLink(port, whichCcd, camera, cameraOut, unused, unusedOut);
    });
}

int PluginCamera::CCDisconnect(int coolerOff) {
    // coolerOff is logged as the raw int the caller passed.
    return Logged(slot_, "CCDisconnect", List("cooler off ", coolerOff), [&] { return camera_.CCDisconnect(coolerOff); });
}

int PluginCamera::CCGetChipSize(enumZZCAM2 const &camera, enumWhichCCD2 const &whichCcd, int const &binX,
                                int const &binY, int const &unused, int &width, int &height, int &untouched) {
    // Width and height are logged only when the call succeeds, since they are read after it
    // returns.
    return Logged(
        slot_, "CCGetChipSize", List("bin ", binX, "x", binY),
        [&] { return camera_.CCGetChipSize(camera, whichCcd, binX, binY, unused, width, height, untouched); },
        [&] { return List("width ", width, ", height ", height); });
}

int PluginCamera::CCGetNumBins(enumZZCAM2 const &camera, enumWhichCCD2 const &whichCcd, int &count) {
    return Logged(
        slot_, "CCGetNumBins", "", [&] { return camera_.CCGetNumBins(camera, whichCcd, count); },
        [&] { return List("count ", count); });
}

int PluginCamera::CCGetBinSizeFromIndex(enumZZCAM2 const &camera, enumWhichCCD2 const &whichCcd, int const &index,
                                        LONG &binX, LONG &binY) {
    return Logged(
        slot_, "CCGetBinSizeFromIndex", List("index ", index),
        [&] { return camera_.CCGetBinSizeFromIndex(camera, whichCcd, index, binX, binY); },
        [&] { return List("bin ", binX, "x", binY); });
}

int PluginCamera::CCSetBinnedSubFrame(enumZZCAM2 const &camera, enumWhichCCD2 const &whichCcd, int const &left,
                                      int const &top, int const &right, int const &bottom) {
    return Logged(slot_, "CCSetBinnedSubFrame", List("left ", left, ", top ", top, ", right ", right, ", bottom ", bottom),
                  [&] { return camera_.CCSetBinnedSubFrame(camera, whichCcd, left, top, right, bottom); });
}

int PluginCamera::CCStartExposure(enumZZCAM2 const &camera, enumWhichCCD2 whichCcd, double const &seconds,
                                  enumPictureType2 pictureType, int const &unused1, int const &unused2) {
    // The picture type is logged as its integer value.
    return Logged(slot_, "CCStartExposure", List(seconds, " s, picture type ", static_cast<int>(pictureType)), [&] {
        return camera_.CCStartExposure(camera, whichCcd, seconds, pictureType, unused1, unused2);
    });
}

int PluginCamera::CCIsExposureComplete(enumZZCAM2 const &camera, enumWhichCCD2 whichCcd, int *complete,
                                       unsigned int *untouched) {
    // complete may be null, in which case 0 is logged; untouched is never logged.
    return Logged(
        slot_, "CCIsExposureComplete", "",
        [&] { return camera_.CCIsExposureComplete(camera, whichCcd, complete, untouched); },
        [&] { return List("complete ", complete ? *complete : 0); });
}

int PluginCamera::CCEndExposure(enumZZCAM2 const &camera, enumWhichCCD2 whichCcd, int const &endEarly,
                                int const &unused) {
    return Logged(slot_, "CCEndExposure", List("end early ", endEarly),
                  [&] { return camera_.CCEndExposure(camera, whichCcd, endEarly, unused); });
}

int PluginCamera::CCReadoutImage(enumZZCAM2 const &camera, enumWhichCCD2 const &whichCcd, int const &width,
                                 int const &height, int const &unused, unsigned char *buffer) {
    // Only the dimensions are logged, not the contents of the buffer.
    return Logged(slot_, "CCReadoutImage", List(width, "x", height),
                  [&] { return camera_.CCReadoutImage(camera, whichCcd, width, height, unused, buffer); });
}

int PluginCamera::CCRegulateTemp(int coolerOn, double const &setPoint) {
    return Logged(slot_, "CCRegulateTemp", List("cooler on ", coolerOn, ", set-point ", setPoint, " C"),
                  [&] { return camera_.CCRegulateTemp(coolerOn, setPoint); });
}

int PluginCamera::CCQueryTemperature(double &ccdTemperature, double &coolerPower, char *unusedText, int unusedSize,
                                     int &coolerOn, double &setPoint) {
    return Logged(
        slot_, "CCQueryTemperature", "",
        [&] {
            return camera_.CCQueryTemperature(ccdTemperature, coolerPower, unusedText, unusedSize, coolerOn, setPoint);
        },
        [&] {
            // All four values are logged, and only after a successful call.
            return List("CCD ", ccdTemperature, " C, power ", coolerPower, " %, cooler on ", coolerOn, ", set-point ",
                        setPoint, " C");
        });
}

int PluginCamera::CCActivateRelays(int const &xPlus, int const &xMinus, int const &yPlus, int const &yMinus,
                                   int const &unused, int const &stopA, int const &stopB) {
    // Each relay duration is labelled in milliseconds; the two stop values are joined by "/".
    return Logged(slot_, "CCActivateRelays",
                  List("x+ ", xPlus, " ms, x- ", xMinus, " ms, y+ ", yPlus, " ms, y- ", yMinus, " ms, stop ", stopA,
                       "/", stopB),
                  [&] { return camera_.CCActivateRelays(xPlus, xMinus, yPlus, yMinus, unused, stopA, stopB); });
}

int PluginCamera::GetFullDynamicRange(enumZZCAM2 const &camera, enumWhichCCD2 const &whichCcd, ULONG &maximum) {
    return Logged(
        slot_, "GetFullDynamicRange", "", [&] { return camera_.GetFullDynamicRange(camera, whichCcd, maximum); },
        [&] { return List("maximum ", maximum); });
}

}  // namespace host
