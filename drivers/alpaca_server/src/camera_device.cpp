/*
 * Serves one camera's Alpaca members by calling its driver through the automation client. handle()
 * takes the device mutex and drops any prepared image on a PUT. It then passes the request to
 * handleLocked(), which answers the connection and action members itself, checks the connection
 * and the Can* capability, and reads or writes the driver member that the MemberSpec names. Values
 * cross as VARIANTs that read() coerces to the wanted kind, and failures become error numbers
 * through driverFailure() and numberForStatus(). prepareImageLocked() builds the image's wire form
 * on an async task and keeps it in prepared_ until forgetImageLocked() drops it; image() hands it
 * out and waits for it without the lock.
 */
#include "camera_device.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "alpaca_protocol/error_numbers.h"
#include "automation/camera_client.h"
#include "automation/string_conversion.h"
#include "image_response.h"
#include "platform/strings.h"

namespace alpaca_server {

namespace {

namespace error = alpaca::error;

// What the driver answered but the server cannot use (a value of another
// type, an array of another shape): told apart from the driver's own
// failures, which the automation client throws as std::runtime_error.
class ValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How long a connection may take; INDI cameras need a few seconds.
constexpr ConnectTimeoutMs kConnectTimeoutMs = 30000;

// Builds the three Reply shapes: an error number with its text, a value with error 0, and an empty
// success with no value, as a PUT answers.
Reply failure(int32_t number, std::string text) { return Reply{number, std::move(text), std::nullopt}; }
Reply value(nlohmann::json v) { return Reply{0, {}, std::move(v)}; }
Reply done() { return Reply{}; }

// A status in the interface facility (high word 0x8004) whose low word lies from 0x400 to 0xFFF is
// converted by the protocol library. For example, 0x80040401 is converted, while 0x80040005 falls
// through. A member the dispatch interface lacks, or E_NOTIMPL, becomes not_implemented; anything
// else becomes the caller's fallback.
int32_t numberForStatus(HRESULT status, int32_t otherwise) {
    const auto code = static_cast<uint32_t>(status);
    if ((code & 0xFFFF0000u) == 0x80040000u && (code & 0xFFFFu) >= 0x400 && (code & 0xFFFFu) <= 0xFFF)
        return alpaca::error_number_from_hresult(code);
    if (status == DISP_E_MEMBERNOTFOUND || status == DISP_E_UNKNOWNNAME || status == E_NOTIMPL)
        return error::not_implemented;
    return otherwise;
}

// A null BSTR gives an empty string. The length comes from SysStringLen, so embedded NULs are kept
// rather than ending the text.
std::string bstrText(BSTR text) { return text ? platform::toUtf8(std::wstring_view(text, SysStringLen(text))) : ""; }

// Accepts a one-dimensional SAFEARRAY of BSTRs or of VARIANTs, and converts each VARIANT item to
// text. Any other shape throws ValueError, which callers report as the driver's own error rather
// than a call failure.
nlohmann::json stringList(VARIANT &v) {
    nlohmann::json list = nlohmann::json::array();
    if (!(v.vt & VT_ARRAY) || !v.parray) throw ValueError("the driver answered no list");
    SAFEARRAY *array = v.parray;
    LONG lower = 0, upper = -1;
    if (SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(array, 1, &upper)))
        throw ValueError("the driver's list is not a one-dimensional array");
    const VARTYPE element = v.vt & ~VT_ARRAY;
    if (element != VT_BSTR && element != VT_VARIANT) throw ValueError("the driver's list holds no texts");
    platform::SafeArrayDataAccess data(array);
    if (!data) throw ValueError("the driver's list cannot be read");
    // Counts from the bounds rather than from zero. For example, bounds 1..3 give three items; an
    // empty array has upper = lower - 1 and gives none.
    for (LONG i = 0; i <= upper - lower; ++i) {
        if (element == VT_BSTR) {
            list.push_back(bstrText(static_cast<BSTR *>(data.data())[i]));
        } else {
            // Each item is converted into a fresh VARIANT, so the array's own element is left
            // unchanged.
            platform::UniqueVariant item;
            if (FAILED(VariantChangeType(item.get(), &static_cast<VARIANT *>(data.data())[i], 0, VT_BSTR)))
                throw ValueError("the driver's list holds an item that is no text");
            list.push_back(bstrText(item->bstrVal));
        }
    }
    return list;
}

// Hashes the computer's name and the ProgID joined by "/" twice with FNV-1a, the second time from
// the offset basis with its 32-bit halves swapped. The two 64-bit results fill a 36-character
// UUID-shaped text. Because only these inputs go in, the result is the same on every start.
std::string stableUniqueId(const std::string &progId) {
    // Zero-filled and given one byte less to gethostname, so the name stays NUL-terminated even
    // when it is cut short.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    // Two FNV-1a hashes of the computer's name and the ProgID make 128 bits.
    auto fnv = [&](uint64_t seed) {
        uint64_t h = seed;
        for (const std::string &part : {std::string(host), std::string("/"), progId})
            for (unsigned char c : part) h = (h ^ c) * 0x100000001b3ull;
        return h;
    };
    const uint64_t a = fnv(0xcbf29ce484222325ull), b = fnv(0x84222325cbf29ce4ull);
    char text[40];
    // The fields are a's top 32 bits, a's next 16, a's low 16, b's top 16 and b's low 48. That
    // makes 8+4+4+4+12 hex digits plus four dashes, 36 characters, which fits the 40-byte buffer
    // with its NUL.
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                  static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
    return text;
}

}  // namespace

// Locks the array's data with SafeArrayAccessData for this object's whole life; the destructor
// releases it. The caller has already checked that the array is two-dimensional, holds VT_I4 and
// has these extents.
HeldImage::HeldImage(platform::UniqueVariant array, std::size_t numX, std::size_t numY)
    : array_(std::move(array)), numX_(numX), numY_(numY) {
    void *data = nullptr;
    // If access fails, no destructor runs, so the unmatched SafeArrayUnaccessData is never called.
    // The UniqueVariant member still releases the array.
    if (FAILED(SafeArrayAccessData(array_->parray, &data))) throw ValueError("the image cannot be read");
    pixels_ = static_cast<const int32_t *>(data);
}

HeldImage::~HeldImage() { SafeArrayUnaccessData(array_->parray); }

// The client is created before Name is read, because read() goes through it. Any failure to read
// Name, including a wrong type, leaves the ProgID as the name.
CameraDevice::CameraDevice(std::string progId) : progId_(std::move(progId)), uniqueId_(stableUniqueId(progId_)) {
    client_ = std::make_unique<CCameraClient>(ToSystemString(progId_.c_str()));
    try {
        name_ = read(L"Name", ValueKind::String).get<std::string>();
    } catch (const std::exception &) {
        name_ = progId_;
    }
}

CameraDevice::~CameraDevice() {
    // A preparation still running reads the driver's array: it ends first.
    if (prepared_.valid()) prepared_.wait();
}

// Fetches the property into a VARIANT and coerces it in place with VariantChangeType. For example,
// a VT_I2 answer for an Int member becomes VT_I4. A value that cannot be coerced throws
// ValueError, whose text names the member. StringList keeps the array form, and None gives JSON
// null.
nlohmann::json CameraDevice::read(const wchar_t *member, ValueKind kind) {
    platform::UniqueVariant v;
    client_->GetProperty(member, *v.get());
    auto convert = [&](VARTYPE type) {
        if (FAILED(VariantChangeType(v.get(), v.get(), 0, type)))
            throw ValueError("the driver's " + platform::toUtf8(member) + " is not of its type");
    };
    switch (kind) {
    case ValueKind::Bool: convert(VT_BOOL); return v->boolVal != VARIANT_FALSE;
    case ValueKind::Int: convert(VT_I4); return v->lVal;
    case ValueKind::Double: convert(VT_R8); return v->dblVal;
    case ValueKind::String: convert(VT_BSTR); return bstrText(v->bstrVal);
    case ValueKind::StringList: return stringList(*v.get());
    case ValueKind::None: break;
    }
    return nullptr;
}

// Takes the field of PutValue that matches the kind. String, StringList and None have no setter
// here and are treated as a programming error.
void CameraDevice::write(const wchar_t *member, ValueKind kind, const PutValue &value) {
    switch (kind) {
    case ValueKind::Bool: client_->PutBool(member, value.boolean); break;
    case ValueKind::Int: client_->PutInt(member, value.integer); break;
    case ValueKind::Double: client_->PutDouble(member, value.real); break;
    default: throw std::logic_error("no value to write");
    }
}

// Chooses a fallback number from the member when the status maps to nothing. A settable ordinary
// member gives invalid_value. The two last-exposure getters give value_not_set, which overrides
// the first rule. Any other member gives driver_first.
Reply CameraDevice::driverFailure(const MemberSpec &member, const char *text) {
    const HRESULT status = client_->LastFailure();
    // A driver that refuses a value it was given, or has no value yet,
    // says so only in words; the member tells which it is.
    int32_t otherwise = error::driver_first;
    // Special members such as connect or startexposure are excluded, because their refusals are
    // not about a value the client sent.
    if (member.put != ValueKind::None && member.special == Special::None) otherwise = error::invalid_value;
    if (member.url == "lastexposureduration" || member.url == "lastexposurestarttime") otherwise = error::value_not_set;
    // The client's text for a missing member speaks of a lost interface.
    if (status == DISP_E_MEMBERNOTFOUND || status == DISP_E_UNKNOWNNAME)
        return failure(error::not_implemented,
                       "This camera's driver does not implement " + platform::toUtf8(member.driver ? member.driver : L"") + ".");
    // An empty or missing exception text is replaced, so the reply always carries a message.
    return failure(numberForStatus(status, otherwise), text && *text ? text : "the driver failed");
}

std::optional<Reply> CameraDevice::refuseUnlessConnected() {
    if (client_->IsConnected()) return std::nullopt;
    return failure(error::not_connected, "The camera is not connected: connect it first (PUT connected or connect).");
}

// The mutex serialises every driver call for this device, so two requests never reach the driver
// at once.
Reply CameraDevice::handle(const DeviceRequest &request) {
    std::lock_guard lock(mutex_);
    // Any change may concern the image (a new exposure, an abort, a
    // disconnection); the wire form is made again when next asked for.
    if (request.put) forgetImageLocked();
    try {
        return handleLocked(request);
    } catch (const ValueError &e) {
        return failure(error::driver_first, e.what());
    } catch (const std::exception &e) {
        return driverFailure(*request.member, e.what());
    }
}

// The server's own checks of a value, where the protocol says which error a
// wrong one is; the driver checks the rest.
std::optional<Reply> CameraDevice::checkPut(const DeviceRequest &r) {
    // Only some members are checked here. A PUT to any other member reaches the driver unchecked,
    // and the driver's refusal comes back through driverFailure.
    const std::string_view url = r.member->url;
    const int32_t v = r.value.integer;
    if (url == "binx" || url == "biny") {
        // The limit is read from the driver each time. For example, with MaxBinX 4 a value of 5 is
        // refused with the text "must be between 1 and 4; it is 5."
        const int32_t maximum = read(url == "binx" ? L"MaxBinX" : L"MaxBinY", ValueKind::Int).get<int32_t>();
        if (v < 1 || v > maximum)
            return failure(error::invalid_value, std::string(r.member->parameter) + " must be between 1 and " +
                                                     std::to_string(maximum) + "; it is " + std::to_string(v) + ".");
    } else if ((url == "numx" || url == "numy") && v < 1) {
        return failure(error::invalid_value, std::string(r.member->parameter) + " must be at least 1.");
    } else if ((url == "startx" || url == "starty") && v < 0) {
        return failure(error::invalid_value, std::string(r.member->parameter) + " must not be negative.");
    } else if (url == "pulseguide") {
        if (v < 0 || v > 3)
            return failure(error::invalid_value, "Direction must be 0 (north), 1 (south), 2 (east) or 3 (west).");
        // The second parameter is the pulse's duration.
        if (r.second.integer < 0) return failure(error::invalid_value, "Duration must not be negative.");
    } else if (url == "startexposure") {
        const double maximum = read(L"ExposureMax", ValueKind::Double).get<double>();
        if (r.value.real < 0 || r.value.real > maximum)
            return failure(error::invalid_value,
                           "Duration must be between 0 and ExposureMax (" + std::to_string(maximum) + " s).");
        // Only CameraState 0 counts as idle; any other state refuses the exposure with
        // invalid_operation.
        if (read(L"CameraState", ValueKind::Int).get<int32_t>() != 0)
            return failure(error::invalid_operation, "The camera is not idle: an exposure is running or being read.");
        // Checks the sub-frame the driver currently holds, once per axis, against the chip size in
        // binned pixels.
        for (const auto &[start, num, size, bin] :
             {std::tuple{L"StartX", L"NumX", L"CameraXSize", L"BinX"}, std::tuple{L"StartY", L"NumY", L"CameraYSize", L"BinY"}}) {
            // The values are widened to 64 bits so that s + n cannot overflow for large driver
            // values.
            const int64_t s = read(start, ValueKind::Int).get<int32_t>(), n = read(num, ValueKind::Int).get<int32_t>();
            // A bin of 0 or less is clamped to 1, which avoids a division by zero. For example,
            // CameraXSize 4096 with BinX 2 gives 2048, so StartX 1000 with NumX 1100 (2100) is
            // refused.
            const int64_t chip = read(size, ValueKind::Int).get<int32_t>() / std::max(1, read(bin, ValueKind::Int).get<int32_t>());
            if (s < 0 || n < 1 || s + n > chip)
                return failure(error::invalid_value, "The sub-frame does not fit on the chip: " +
                                                          platform::toUtf8(start) + " + " + platform::toUtf8(num) +
                                                          " (" + std::to_string(s + n) + ") exceeds " +
                                                          std::to_string(chip) + " binned pixels.");
        }
    }
    return std::nullopt;
}

// Members answered without the driver's connection come first: the connection members, supported
// actions, actions and commands. After that the connection is required where the MemberSpec says
// so, the Can* capability is checked, and finally the member is read or written.
Reply CameraDevice::handleLocked(const DeviceRequest &r) {
    const MemberSpec &m = *r.member;
    switch (m.special) {
    case Special::Connected:
        if (!r.put) return value(client_->IsConnected());
        // A PUT to connected falls through and connects or disconnects according to its boolean
        // value.
        [[fallthrough]];
    case Special::Connect:
    case Special::Disconnect: {
        // Connect always wants true and Disconnect always false; connected takes the value the
        // client sent.
        const bool wanted = m.special == Special::Connect || (m.special == Special::Connected && r.value.boolean);
        // Connect() blocks for up to kConnectTimeoutMs and returns false when the state is not
        // reached in time.
        if (!client_->Connect(kConnectTimeoutMs, wanted))
            return failure(error::driver_first, wanted ? "The camera did not connect in time."
                                                       : "The camera did not disconnect in time.");
        return done();
    }
    case Special::Connecting: return value(false);  // connecting completes within the request
    case Special::SupportedActions:
        try {
            return value(read(m.driver, ValueKind::StringList));
        } catch (const ValueError &) {
            // A wrong-shaped list is still reported as an error. Only a member the driver lacks
            // becomes an empty list.
            throw;
        } catch (const std::exception &) {
            // A driver without the member offers no actions.
            if (numberForStatus(client_->LastFailure(), 0) == error::not_implemented) return value(nlohmann::json::array());
            throw;
        }
    // Every action and every command is refused, even for a connected camera.
    case Special::Action: return failure(error::action_not_implemented, "The action \"" + r.value.text + "\" is not implemented by this camera.");
    case Special::Command: return failure(error::not_implemented, "This camera takes no device-specific commands.");
    default: break;
    }

    // This check sits after the members above, so those answer even while the camera is
    // disconnected.
    if (m.needsConnection)
        if (auto refused = refuseUnlessConnected()) return *refused;

    if (m.special == Special::CanFastReadout) {
        try {
            return value(read(m.driver, ValueKind::Bool));
        } catch (const ValueError &) {
            throw;
        } catch (const std::exception &) {
            // A camera without fast read-out.
            if (numberForStatus(client_->LastFailure(), 0) == error::not_implemented) return value(false);
            throw;
        }
    }
    if (m.special == Special::DeviceState) return deviceState();

    // Members that depend on an optional ability are refused with not_implemented when the
    // driver's Can* flag is false, before the member itself is called.
    const wchar_t *capability = nullptr;
    switch (m.needs) {
    case Needs::AbortExposure: capability = L"CanAbortExposure"; break;
    case Needs::StopExposure: capability = L"CanStopExposure"; break;
    case Needs::PulseGuide: capability = L"CanPulseGuide"; break;
    case Needs::SetCcdTemperature: capability = L"CanSetCCDTemperature"; break;
    case Needs::GetCoolerPower: capability = L"CanGetCoolerPower"; break;
    case Needs::Nothing: break;
    }
    if (capability && !read(capability, ValueKind::Bool).get<bool>())
        return failure(error::not_implemented,
                       "This camera cannot do that: " + platform::toUtf8(capability) + " is false.");

    if (!r.put) {
        // m.get picks the coercion, so every GET answers in the kind the protocol expects.
        nlohmann::json answer = read(m.driver, m.get);
        // Seen false, the image kept is an earlier exposure's (one this
        // server did not start, perhaps): it is forgotten.
        if (m.url == "imageready") answer == true ? void(prepareImageLocked()) : forgetImageLocked();
        return value(std::move(answer));
    }
    // Only PUTs reach this point, because GETs have already returned.
    if (auto refused = checkPut(r)) return *refused;
    switch (m.special) {
    case Special::StartExposure: {
        // IDispatch takes arguments last first, so args[0] holds the light flag and args[1], the
        // first argument, holds the duration.
        VARIANT args[2];
        VariantInit(&args[0]);
        args[0].vt = VT_BOOL;
        args[0].boolVal = r.second.boolean ? VARIANT_TRUE : VARIANT_FALSE;
        VariantInit(&args[1]);
        args[1].vt = VT_R8;
        args[1].dblVal = r.value.real;
        DISPPARAMS params{args, nullptr, 2, 0};
        client_->CallMethod(m.driver, params);
        return done();
    }
    // The direction has already been checked to lie from 0 to 3, so narrowing it to 16 bits loses
    // nothing.
    case Special::PulseGuide: client_->PulseGuide(static_cast<int16_t>(r.value.integer), r.second.integer); return done();
    case Special::AbortExposure:
    case Special::StopExposure: client_->Call(m.driver); return done();
    // Any other PUT writes the single value in the member's put kind.
    default: write(m.driver, m.put, r.value); return done();
    }
}

// Collects each listed property as a {Name, Value} object. A read that throws for any reason is
// skipped. For example, a camera without a cooler leaves CoolerPower out of the list instead of
// failing the whole answer.
Reply CameraDevice::deviceState() {
    // The operational properties the camera reports; one it cannot report
    // is left out rather than given a value.
    static const std::pair<const wchar_t *, ValueKind> kState[] = {
        {L"CameraState", ValueKind::Int},      {L"CCDTemperature", ValueKind::Double},
        {L"CoolerPower", ValueKind::Double},   {L"HeatSinkTemperature", ValueKind::Double},
        {L"ImageReady", ValueKind::Bool},      {L"IsPulseGuiding", ValueKind::Bool},
        {L"PercentCompleted", ValueKind::Int},
    };
    nlohmann::json list = nlohmann::json::array();
    for (const auto &[member, kind] : kState) {
        try {
            nlohmann::json answer = read(member, kind);
            // Seeing ImageReady here prepares or forgets the image, just as a GET of imageready
            // does.
            if (kind == ValueKind::Bool && std::wstring_view(member) == L"ImageReady")
                answer == true ? void(prepareImageLocked()) : forgetImageLocked();
            list.push_back({{"Name", platform::toUtf8(member)}, {"Value", std::move(answer)}});
        } catch (const std::exception &) {
        }
    }
    return value(std::move(list));
}

// Must be called with mutex_ held. It blocks until a running preparation finishes, so its result
// can be examined.
void CameraDevice::forgetImageLocked() {
    // Waits for a preparation still running (it reads the driver's array);
    // a request still sending the old image keeps its own reference.
    if (!prepared_.valid()) return;
    // The result may be nullptr, when the preparation ran out of memory.
    std::shared_ptr<PreparedImage> image = prepared_.get();
    // Resetting prepared_ makes valid() false, so the next prepareImageLocked() starts a new
    // preparation.
    prepared_ = {};
    // Held by no request any more: its memory serves the next image.
    if (image && image.use_count() == 1) spare_ = std::make_unique<WireBuffer>(image->takeBuffer());
}

std::optional<Reply> CameraDevice::prepareImageLocked() {
    // The imagearray MemberSpec is looked up once; driverFailure needs it to pick error numbers.
    static const MemberSpec &member = *find_member("imagearray");
    // At most one preparation per device: an existing or finished one is kept.
    if (prepared_.valid()) return std::nullopt;
    try {
        platform::UniqueVariant v;
        client_->GetProperty(L"ImageArray", *v.get());
        VARTYPE element = VT_EMPTY;
        // Falls back to the element type in vt when the array carries no type of its own. A
        // non-array value leaves VT_EMPTY, which the check below refuses.
        if ((v->vt & VT_ARRAY) && v->parray && FAILED(SafeArrayGetVartype(v->parray, &element)))
            element = v->vt & ~VT_ARRAY;
        LONG lowX = 1, lowY = 1, highX = -1, highY = -1;
        // Requires a two-dimensional VT_I4 array with both lower bounds at 0. An upper bound of -1
        // allows an empty dimension, giving size 0.
        if (!(v->vt & VT_ARRAY) || !v->parray || element != VT_I4 || SafeArrayGetDim(v->parray) != 2 ||
            FAILED(SafeArrayGetLBound(v->parray, 1, &lowX)) || FAILED(SafeArrayGetLBound(v->parray, 2, &lowY)) ||
            FAILED(SafeArrayGetUBound(v->parray, 1, &highX)) || FAILED(SafeArrayGetUBound(v->parray, 2, &highY)) ||
            lowX != 0 || lowY != 0 || highX < -1 || highY < -1)
            return failure(error::driver_first, "The driver's image is not a two-dimensional array of 32-bit integers.");
        // For example, bounds 0..4095 and 0..3071 give a 4096 x 3072 image. HeldImage locks the
        // array's data for the task.
        auto held = std::make_shared<HeldImage>(std::move(v), static_cast<std::size_t>(highX + 1),
                                                static_cast<std::size_t>(highY + 1));
        // The driver's array is let go as soon as the wire form is made.
        WireBuffer spare = spare_ ? std::move(*spare_) : WireBuffer{};
        spare_.reset();
        prepared_ = std::async(std::launch::async,
                               [held = std::move(held), spare = std::move(spare)]() mutable -> std::shared_ptr<PreparedImage> {
                                   // Moving the HeldImage into a local releases it, and with it
                                   // the driver's array, when the task returns. It then no longer
                                   // depends on when the task's stored callable is destroyed.
                                   std::shared_ptr<HeldImage> image = std::move(held);
                                   try {
                                       return prepare_image(*image, std::move(spare));
                                   } catch (const std::bad_alloc &) {
                                       // A failed allocation inside the task becomes nullptr,
                                       // which image() reports as lack of memory.
                                       return nullptr;
                                   }
                               })
                        .share();
        return std::nullopt;
    } catch (const std::bad_alloc &) {
        return failure(error::driver_first, "Not enough memory for the image.");
    } catch (const std::system_error &) {
        return failure(error::driver_first, "No thread to prepare the image.");
    } catch (const ValueError &e) {
        return failure(error::driver_first, e.what());
    } catch (const std::exception &e) {
        return driverFailure(member, e.what());
    }
}

std::variant<Reply, std::shared_ptr<const PreparedImage>> CameraDevice::image() {
    static const MemberSpec &member = *find_member("imagearray");
    // A copy of prepared_, so a later forgetImageLocked() on another request cannot take the
    // result from this waiter.
    std::shared_future<std::shared_ptr<PreparedImage>> pending;
    {
        std::lock_guard lock(mutex_);
        try {
            if (auto refused = refuseUnlessConnected()) return *refused;
            // When ImageReady is false, any kept image belongs to an earlier exposure, so it is
            // dropped before refusing.
            if (!read(L"ImageReady", ValueKind::Bool).get<bool>()) {
                forgetImageLocked();
                return failure(error::invalid_operation, "There is no image ready: take an exposure and wait for imageready.");
            }
        } catch (const ValueError &e) {
            return failure(error::driver_first, e.what());
        } catch (const std::exception &e) {
            return driverFailure(member, e.what());
        }
        // Starts the preparation if an imageready GET has not already done so, or reports why the
        // driver's image cannot be had.
        if (auto refused = prepareImageLocked()) return *refused;
        pending = prepared_;
    }
    // Waited for without the lock: the device answers other requests
    // meanwhile.
    std::shared_ptr<const PreparedImage> image = pending.get();
    if (!image) return failure(error::driver_first, "Not enough memory for the image.");
    return image;
}

// Drops the prepared image first. A disconnected camera is left as it is and gives false.
bool CameraDevice::shutdown() {
    std::lock_guard lock(mutex_);
    forgetImageLocked();
    bool stopped = false;
    try {
        if (!client_->IsConnected()) return false;
        const int32_t state = read(L"CameraState", ValueKind::Int).get<int32_t>();
        // States 1 and 2 count as an exposure to stop. Abort is preferred, and stop is used only
        // when abort is not offered.
        if (state == 1 || state == 2) {
            if (read(L"CanAbortExposure", ValueKind::Bool).get<bool>()) {
                client_->Call(L"AbortExposure");
                stopped = true;
            } else if (read(L"CanStopExposure", ValueKind::Bool).get<bool>()) {
                client_->Call(L"StopExposure");
                stopped = true;
            }
        }
    } catch (const std::exception &) {
    }
    try {
        client_->Disconnect(kConnectTimeoutMs);
    } catch (const std::exception &) {
    }
    // True only when an abort or stop call went out without throwing.
    return stopped;
}

}  // namespace alpaca_server
