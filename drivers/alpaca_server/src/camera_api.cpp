/*
 * Publishes the camera members of the device API as a fixed table and turns an HTTP method, path
 * and parameter list into a checked DeviceRequest. decode_device_request splits the path,
 * validates the device number and looks the member up in the table that members() builds once. It
 * then checks that the member accepts the method, and for a PUT parses the value and any second
 * parameter. Those are read through the Parameters readers, which throw BadRequest. Parameter
 * names match regardless of ASCII case, while member names in the URL must match exactly.
 */
#include "camera_api.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "alpaca_protocol/protocol_names.h"

namespace alpaca_server {

namespace {

using K = ValueKind;
using S = Special;

// Each entry holds the URL name, the driver member, the GET kind, the PUT parameter name, the PUT
// kind, the special handling, whether a connection is required and the capability needed. The
// driver member is null where the server answers itself. Entries that stop early take the
// defaults: no special handling, needsConnection true and no capability. So devicestate, action
// and the command members require a connection, while the entries ending in false do not.
// imagearray and imagearrayvariant share the same driver member.
std::vector<MemberSpec> makeMembers() {
    // clang-format off
    return {
        // The members every device has.
        {"connected", L"Connected", K::Bool, "Connected", K::Bool, S::Connected, false},
        {"connect", nullptr, K::None, "", K::None, S::Connect, false},
        {"disconnect", nullptr, K::None, "", K::None, S::Disconnect, false},
        {"connecting", nullptr, K::Bool, "", K::None, S::Connecting, false},
        {"devicestate", nullptr, K::None, "", K::None, S::DeviceState},
        {"description", L"Description", K::String, "", K::None, S::None, false},
        {"driverinfo", L"DriverInfo", K::String, "", K::None, S::None, false},
        {"driverversion", L"DriverVersion", K::String, "", K::None, S::None, false},
        {"interfaceversion", L"InterfaceVersion", K::Int, "", K::None, S::None, false},
        {"name", L"Name", K::String, "", K::None, S::None, false},
        {"supportedactions", L"SupportedActions", K::StringList, "", K::None, S::SupportedActions, false},
        {"action", nullptr, K::None, "Action", K::String, S::Action},
        {"commandblind", nullptr, K::None, "Command", K::String, S::Command},
        {"commandbool", nullptr, K::None, "Command", K::String, S::Command},
        {"commandstring", nullptr, K::None, "Command", K::String, S::Command},
        // The camera's own.
        {"bayeroffsetx", L"BayerOffsetX", K::Int, "", K::None},
        {"bayeroffsety", L"BayerOffsetY", K::Int, "", K::None},
        {"binx", L"BinX", K::Int, "BinX", K::Int},
        {"biny", L"BinY", K::Int, "BinY", K::Int},
        {"camerastate", L"CameraState", K::Int, "", K::None},
        {"cameraxsize", L"CameraXSize", K::Int, "", K::None},
        {"cameraysize", L"CameraYSize", K::Int, "", K::None},
        {"canabortexposure", L"CanAbortExposure", K::Bool, "", K::None},
        {"canasymmetricbin", L"CanAsymmetricBin", K::Bool, "", K::None},
        {"canfastreadout", L"CanFastReadout", K::Bool, "", K::None, S::CanFastReadout},
        {"cangetcoolerpower", L"CanGetCoolerPower", K::Bool, "", K::None},
        {"canpulseguide", L"CanPulseGuide", K::Bool, "", K::None},
        {"cansetccdtemperature", L"CanSetCCDTemperature", K::Bool, "", K::None},
        {"canstopexposure", L"CanStopExposure", K::Bool, "", K::None},
        {"ccdtemperature", L"CCDTemperature", K::Double, "", K::None},
        {"cooleron", L"CoolerOn", K::Bool, "CoolerOn", K::Bool},
        {"coolerpower", L"CoolerPower", K::Double, "", K::None, S::None, true, Needs::GetCoolerPower},
        {"electronsperadu", L"ElectronsPerADU", K::Double, "", K::None},
        {"exposuremax", L"ExposureMax", K::Double, "", K::None},
        {"exposuremin", L"ExposureMin", K::Double, "", K::None},
        {"exposureresolution", L"ExposureResolution", K::Double, "", K::None},
        {"fastreadout", L"FastReadout", K::Bool, "FastReadout", K::Bool},
        {"fullwellcapacity", L"FullWellCapacity", K::Double, "", K::None},
        {"gain", L"Gain", K::Int, "Gain", K::Int},
        {"gainmax", L"GainMax", K::Int, "", K::None},
        {"gainmin", L"GainMin", K::Int, "", K::None},
        {"gains", L"Gains", K::StringList, "", K::None},
        {"hasshutter", L"HasShutter", K::Bool, "", K::None},
        {"heatsinktemperature", L"HeatSinkTemperature", K::Double, "", K::None},
        {"imagearray", L"ImageArray", K::None, "", K::None, S::ImageArray},
        {"imagearrayvariant", L"ImageArray", K::None, "", K::None, S::ImageArray},
        {"imageready", L"ImageReady", K::Bool, "", K::None},
        {"ispulseguiding", L"IsPulseGuiding", K::Bool, "", K::None},
        {"lastexposureduration", L"LastExposureDuration", K::Double, "", K::None},
        {"lastexposurestarttime", L"LastExposureStartTime", K::String, "", K::None},
        {"maxadu", L"MaxADU", K::Int, "", K::None},
        {"maxbinx", L"MaxBinX", K::Int, "", K::None},
        {"maxbiny", L"MaxBinY", K::Int, "", K::None},
        {"numx", L"NumX", K::Int, "NumX", K::Int},
        {"numy", L"NumY", K::Int, "NumY", K::Int},
        {"offset", L"Offset", K::Int, "Offset", K::Int},
        {"offsetmax", L"OffsetMax", K::Int, "", K::None},
        {"offsetmin", L"OffsetMin", K::Int, "", K::None},
        {"offsets", L"Offsets", K::StringList, "", K::None},
        {"percentcompleted", L"PercentCompleted", K::Int, "", K::None},
        {"pixelsizex", L"PixelSizeX", K::Double, "", K::None},
        {"pixelsizey", L"PixelSizeY", K::Double, "", K::None},
        {"readoutmode", L"ReadoutMode", K::Int, "ReadoutMode", K::Int},
        {"readoutmodes", L"ReadoutModes", K::StringList, "", K::None},
        {"sensorname", L"SensorName", K::String, "", K::None},
        {"sensortype", L"SensorType", K::Int, "", K::None},
        {"setccdtemperature", L"SetCCDTemperature", K::Double, "SetCCDTemperature", K::Double, S::None, true,
         Needs::SetCcdTemperature},
        {"startx", L"StartX", K::Int, "StartX", K::Int},
        {"starty", L"StartY", K::Int, "StartY", K::Int},
        {"subexposureduration", L"SubExposureDuration", K::Double, "SubExposureDuration", K::Double},
        {"abortexposure", L"AbortExposure", K::None, "", K::None, S::AbortExposure, true, Needs::AbortExposure},
        {"pulseguide", L"PulseGuide", K::None, "Direction", K::Int, S::PulseGuide, true, Needs::PulseGuide},
        {"startexposure", L"StartExposure", K::None, "Duration", K::Double, S::StartExposure},
        {"stopexposure", L"StopExposure", K::None, "", K::None, S::StopExposure, true, Needs::StopExposure},
    };
    // clang-format on
}

// ASCII-only case folding. The four-iterator std::equal returns false for strings of different
// length, and bytes outside A-Z, including UTF-8, must match exactly.
bool equalNoCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// A member whose special handling takes a PUT gets one even when put is None, for example connect,
// which carries no value. For every other member a PUT exists only when put names a kind.
bool hasPut(const MemberSpec &m) {
    switch (m.special) {
    case S::Connected:
    case S::Connect:
    case S::Disconnect:
    case S::Action:
    case S::Command:
    case S::StartExposure:
    case S::PulseGuide:
    case S::AbortExposure:
    case S::StopExposure: return true;
    default: return m.put != K::None;
    }
}

// devicestate and imagearray have get None but are read by the server's own handling, so they
// still answer GET.
bool hasGet(const MemberSpec &m) {
    switch (m.special) {
    case S::DeviceState:
    case S::ImageArray: return true;
    default: return m.get != K::None;
    }
}

// Only the field matching kind is set, and the rest keep PutValue's defaults. A kind of None or
// StringList parses nothing.
PutValue parseValue(const Parameters &p, std::string_view name, ValueKind kind) {
    PutValue v;
    switch (kind) {
    case K::Bool: v.boolean = p.required_bool(name); break;
    case K::Int: v.integer = p.required_int(name); break;
    case K::Double: v.real = p.required_double(name); break;
    case K::String: v.text = p.required_text(name); break;
    default: break;
    }
    return v;
}

}  // namespace

// Built once on first use, which is thread-safe for a function-local static, and never changed
// afterwards. The pointers find_member returns therefore stay valid for the life of the program.
const std::vector<MemberSpec> &members() {
    static const std::vector<MemberSpec> all = makeMembers();
    return all;
}

// A linear, case-sensitive search: the URL must use the lower-case name, so binx is found but BinX
// is not.
const MemberSpec *find_member(std::string_view url) {
    for (const MemberSpec &m : members())
        if (m.url == url) return &m;
    return nullptr;
}

// The first pair whose key matches wins, so a repeated name keeps its earliest value.
std::optional<std::string_view> Parameters::find(std::string_view name) const {
    for (const auto &[key, value] : items_)
        if (equalNoCase(key, name)) return std::string_view(value);
    return std::nullopt;
}

// A value that is absent, negative, signed with '+', out of range or followed by other text gives
// 0. For example, 4294967296 and 12abc both yield 0.
uint32_t Parameters::unsigned_or_zero(std::string_view name) const {
    const auto text = find(name);
    if (!text) return 0;
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec != std::errc{} || end != text->data() + text->size()) return 0;
    return value;
}

std::optional<bool> parse_bool(std::string_view text) {
    if (equalNoCase(text, "true")) return true;
    if (equalNoCase(text, "false")) return false;
    return std::nullopt;
}

// Rejects surrounding spaces, a leading '+', trailing text and values outside int32. For example,
// 2147483648 gives nullopt, while -2147483648 is accepted.
std::optional<int32_t> parse_int(std::string_view text) {
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// from_chars accepts inf and nan spellings, so the isfinite test is what keeps them out. Values
// too large for a double already fail with result_out_of_range.
std::optional<double> parse_double(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

namespace {
// A value that is present but empty is returned as it is. The typed readers then reject it, while
// required_text accepts it.
std::string_view required(const Parameters &p, std::string_view name) {
    const auto text = p.find(name);
    if (!text) throw BadRequest("the parameter " + std::string(name) + " is missing");
    return *text;
}
// Never returns, which lets callers dereference the optional right after the check.
[[noreturn]] void malformed(std::string_view name, std::string_view what) {
    throw BadRequest("the parameter " + std::string(name) + " must be " + std::string(what));
}
}  // namespace

bool Parameters::required_bool(std::string_view name) const {
    const auto v = parse_bool(required(*this, name));
    if (!v) malformed(name, "true or false");
    return *v;
}

int32_t Parameters::required_int(std::string_view name) const {
    const auto v = parse_int(required(*this, name));
    if (!v) malformed(name, "a whole number of 32 bits");
    return *v;
}

double Parameters::required_double(std::string_view name) const {
    const auto v = parse_double(required(*this, name));
    if (!v) malformed(name, "a finite number");
    return *v;
}

std::string Parameters::required_text(std::string_view name) const { return std::string(required(*this, name)); }

// Validation runs in this order: prefix, member name present, device number, member lookup, then
// method. So an unknown member is reported before an unsupported method.
DeviceRequest decode_device_request(std::string_view method, std::string_view path, const Parameters &parameters,
                                    std::size_t deviceCount) {
    const std::string_view prefix = "/api/v1/camera/";
    // The prefix is compared case-sensitively, and any device type other than camera fails here.
    if (path.substr(0, prefix.size()) != prefix)
        throw BadRequest("this server serves cameras only, under " + std::string(prefix) + "<device number>/<member>");
    std::string_view rest = path.substr(prefix.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) throw BadRequest("the URL names no member after the device number");
    const std::string_view number = rest.substr(0, slash);
    // Everything after the first slash is the member name, so a further slash makes the name
    // unknown.
    const std::string_view name = rest.substr(slash + 1);
    // Plain decimal: no sign, no leading zeros, no spaces.
    std::size_t device = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), device);
    // Leading zeros are refused except for a lone 0: 0 and 12 pass, 012 fails. from_chars into an
    // unsigned type already rejects signs and spaces.
    if (number.empty() || ec != std::errc{} || end != number.data() + number.size() ||
        (number.size() > 1 && number[0] == '0'))
        throw BadRequest("the device number must be a whole number, not \"" + std::string(number) + "\"");
    if (device >= deviceCount)
        throw BadRequest("there is no camera " + std::to_string(device) + ": this server has " +
                         std::to_string(deviceCount) + " (0 to " + std::to_string(deviceCount - 1) + ")");
    const MemberSpec *member = find_member(name);
    if (!member) throw BadRequest("a camera has no member \"" + std::string(name) + "\"");

    DeviceRequest r;
    r.device = device;
    r.member = member;
    // Read leniently for both methods: a missing or malformed ID becomes 0 rather than failing the
    // request.
    r.clientTransactionId = parameters.unsigned_or_zero(alpaca::kClientTransactionId);
    if (method == "GET") {
        if (!hasGet(*member)) throw BadRequest(std::string(name) + " is not read with GET; use PUT");
        return r;
    }
    if (method != "PUT") throw BadRequest("the device API answers GET and PUT only");
    if (!hasPut(*member)) throw BadRequest(std::string(name) + " cannot be written; read it with GET");
    r.put = true;
    // Members with an empty parameter, such as connect or abortexposure, get no value parsed.
    // Example: a PUT to startexposure with Duration=2.5 and Light=true sets value.real to 2.5 and
    // second.boolean to true.
    if (!member->parameter.empty()) r.value = parseValue(parameters, member->parameter, member->put);
    switch (member->special) {
    case S::StartExposure: r.second.boolean = parameters.required_bool("Light"); break;
    case S::PulseGuide: r.second.integer = parameters.required_int("Duration"); break;
    // Action's Parameters is optional and becomes an empty string when absent.
    case S::Action: r.second.text = parameters.find("Parameters").value_or(""); break;
    // Raw is read leniently: absent, or anything other than true or false, counts as false rather
    // than raising BadRequest.
    case S::Command: r.second.boolean = parse_bool(parameters.find("Raw").value_or("false")).value_or(false); break;
    default: break;
    }
    return r;
}

}  // namespace alpaca_server
