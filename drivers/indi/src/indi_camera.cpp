/*
 * Drives one INDI CCD through an IndiSession for a camera client. setConnected picks and connects
 * the device, waits for its chip description and for its definitions to settle, then switches on
 * FITS upload to clients. Two locks work together: command_ serialises the commands that send
 * requests, and mutex_ guards the session pointer, frame, exposure, cooler and guide state. Every
 * wait on the server runs with mutex_ let go. An exposure moves from Idle to Exposing and then to
 * Ready or Failed. refreshExposure advances it on each query and watches for other clients, and
 * imageArray turns the delivered FITS blob into pixels, reusing the last conversion for the same
 * blob.
 */
#include "indi_camera.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <ctime>

#include "fits_image.h"
#include "indiapi.h"
#include "platform/dispatch_object.h"
#include "setup_dialog.h"
#include "platform/strings.h"
#include "text.h"

namespace indi_bridge {
namespace {

using platform::DispatchError;

// The primary chip's image.
constexpr const char *kImage = "CCD1";
// For a device that gives its exposure property no upper limit.
constexpr double kLongestExposure = 3600.0;
// Beyond any sensor made: a larger figure from a server is a broken one.
constexpr int32_t kLargestChipSide = 1 << 20;
// Upper bound for a binning limit read from CCD_BINNING. A larger or senseless maximum falls back
// to 1 in setConnected.
constexpr int32_t kLargestBin = 1024;
// How far, in seconds, the end that the device's count-down points to, and
// the arrival of its image, may stray from the end its answer to this
// exposure pointed to before they are taken to be another client's.
constexpr double kCountdownTolerance = 0.5;
// How far, in seconds, the device's answer to an exposure request may have
// counted down from the time asked.
constexpr double kAnswerTolerance = 0.25;

std::wstring quoted(const std::string &name) { return L"\"" + platform::fromUtf8(name) + L"\""; }

// Renders a millisecond timeout as seconds for messages: 1500 ms goes to numberText as 1.5.
std::wstring seconds(std::chrono::milliseconds t) { return driver::numberText(static_cast<double>(t.count()) / 1000.0); }

// Joins the quoted names with ", " and no leading separator, so two names give "A", "B". An empty
// list gives an empty string.
std::wstring listed(const std::vector<std::string> &names) {
    std::wstring text;
    for (const std::string &name : names) text += (text.empty() ? L"" : L", ") + quoted(name);
    return text;
}

bool deviceConnected(const SessionState &s, const std::string &device) {
    // A lost server makes the device count as disconnected, whatever its last CONNECTION property
    // held.
    if (s.serverLost) return false;
    const Property *connection = s.find(device, "CONNECTION");
    return connection && connection->isOn("CONNECT");
}

uint64_t messageCount(const SessionState &s, const std::string &device) {
    const Device *d = s.find(device);
    // An unknown device counts 0 messages, so any message it sends later counts as new.
    return d ? d->messageCount : 0;
}

// What the device said since `before`, to follow a failure: " (the device
// says: ...)", or nothing.
std::wstring deviceSays(const SessionState &s, const std::string &device, uint64_t before) {
    const Device *d = s.find(device);
    // Returns nothing when no message came after the count in before. Only the latest message is
    // quoted, not all of those since.
    if (!d || d->messageCount <= before || d->messages.empty()) return L"";
    return L" (the device says: " + platform::fromUtf8(d->lastMessage()) + L")";
}

std::wstring deviceGoneMessage(const std::string &device) {
    return L"The INDI device " + quoted(device) +
           L" is no longer connected (another INDI client or the server disconnected it): set Connected to true "
           L"to connect it again.";
}

bool isFitsFormat(std::string format) {
    // Folded to lower case first, so ".FITS" matches too. The tests are prefix matches, so
    // ".fits.fz" also counts as FITS.
    std::transform(format.begin(), format.end(), format.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Some drivers leave the format out; the data then tells.
    return format.empty() || format.rfind(".fits", 0) == 0 || format.rfind(".fit", 0) == 0 ||
           format.rfind(".fts", 0) == 0;
}

bool sameValues(const Property &p, const std::vector<std::pair<std::string, double>> &values) {
    // Each named element must be present and exactly equal. Elements not named are ignored, and an
    // empty list always matches.
    for (const auto &[name, value] : values) {
        const Element *e = p.find(name);
        if (!e || e->value != value) return false;
    }
    return true;
}

// A number of the device's, or the fallback when it does not have it.
double numberOf(const Device &d, const char *property, const char *element, double fallback) {
    const Property *p = d.find(property);
    const Element *e = p ? p->find(element) : nullptr;
    return e ? e->value : fallback;
}

const Element *exposureElement(const Device &d) {
    const Property *p = d.find("CCD_EXPOSURE");
    return p ? p->find("CCD_EXPOSURE_VALUE") : nullptr;
}

const Element *temperatureElement(const Property &p) {
    // Falls back to the first element when the standard name is absent; the result is null only
    // for a property with no elements.
    const Element *e = p.find("CCD_TEMPERATURE_VALUE");
    return e ? e : (p.elements.empty() ? nullptr : &p.elements.front());
}

// What INDI has no standard property for.
driver::CameraDriver::Unreported unreported() {
    const std::wstring gain =
        L"INDI cameras do not report their gain in electrons or their full-well capacity, so this value is not "
        L"available.";
    // Each entry pairs a value key with the text given for it, handed to the CameraDriver base at
    // construction. Electrons per ADU and full-well capacity share one text.
    return {
        {driver::kElectronsPerAdu, gain},
        {driver::kFullWellCapacity, gain},
        {driver::kExposureResolution,
         L"INDI cameras do not report the resolution of their exposure times, so this value is not available."},
        {driver::kHeatSinkTemperature,
         L"INDI cameras do not report a heat sink temperature, so this value is not available."},
    };
}

std::wstring driverInfoText() {
    // The version is libindi's compile-time version macros, not the server's.
    return L"Vantry INDI bridge: operates an INDI CCD device through an INDI server (built with libindi " +
           std::to_wstring(INDI_VERSION_MAJOR) + L"." + std::to_wstring(INDI_VERSION_MINOR) + L"." +
           std::to_wstring(INDI_VERSION_RELEASE) + L").";
}

}  // namespace

// No session exists until setConnected(true); until then the link-checking members throw.
IndiCamera::IndiCamera(driver::Profile profile)
    : CameraDriver({platform::fromUtf8(kDescription), driverInfoText(), platform::fromUtf8(kDescription)},
                   unreported()),
      profile_(std::move(profile)) {}

IndiCamera::~IndiCamera() {
    // command_ is taken before mutex_, the order the commands use, so no command is midway when
    // the session is dropped. dropSession may still send an abort.
    std::lock_guard command(command_);
    Lock lock(mutex_);
    dropSession(lock);
}

// ---- connection ----

IndiCamera::Link IndiCamera::requireLink(const Lock &) {
    if (!session_) throw DispatchError(L"The camera is not connected: set Connected to true first.");
    // The server is checked before the device, so a lost server is reported as such rather than as
    // a disconnected device.
    const auto [lost, on] = session_->inspect([&](const SessionState &s) {
        return std::make_pair(s.serverLost, deviceConnected(s, device_));
    });
    if (lost) throw DispatchError(session_->serverLostMessage());
    if (!on) throw DispatchError(deviceGoneMessage(device_));
    // The Link holds its own shared pointer to the session, so a caller that lets mutex_ go keeps
    // the session alive even if dropSession clears session_.
    return {session_, device_};
}

template <typename Read>
auto IndiCamera::readDevice(Read &&read) {
    Lock lock(mutex_);
    Link link = requireLink(lock);
    // Runs read on the device's state with mutex_ still held; anything read throws reaches the
    // caller unchanged.
    return link.session->inspect([&](const SessionState &s) {
        const Device *d = s.find(link.device);
        if (!d) throw DispatchError(deviceGoneMessage(link.device));
        return read(*d);
    });
}

bool IndiCamera::connected() {
    Lock lock(mutex_);
    // False without a session. With one, true only while the server is there and CONNECTION has
    // CONNECT on.
    return session_ && session_->inspect([&](const SessionState &s) { return deviceConnected(s, device_); });
}

std::wstring IndiCamera::name() {
    Lock lock(mutex_);
    // The INDI device name is reported only while connected; otherwise the class description.
    if (session_ && session_->inspect([&](const SessionState &s) { return deviceConnected(s, device_); }))
        return platform::fromUtf8(device_);
    return platform::fromUtf8(kDescription);
}

void IndiCamera::dropSession(Lock &lock) {
    // Everything the old connection owns is moved out under the lock. The lock is then let go
    // while the server is contacted and the session released, and taken again before returning, so
    // the caller's Lock is held on exit as on entry.
    std::shared_ptr<IndiSession> session = std::move(session_);
    session_.reset();
    const std::string device = device_;
    // Read before exposure_ is reset, since the reset loses the phase.
    const bool exposing = exposure_.phase == Phase::Exposing;
    exposure_ = Exposure{};
    // Freed once the lock is let go.
    const std::shared_ptr<driver::FramePixels> pixels = std::move(pixels_);
    const std::shared_ptr<const Blob> pixelsSource = std::move(pixelsSource_);
    lock.unlock();
    // An exposure nobody will read is stopped rather than left running on
    // the device; the device itself stays connected for the server's other
    // clients.
    if (session && exposing) {
        try {
            session->sendSwitches(device, "CCD_ABORT_EXPOSURE", {{"ABORT", true}});
        } catch (const DispatchError &) {
            // The server is gone; there is nothing left to stop.
        }
    }
    // The session is dropped here, outside mutex_, so any teardown it does as the last owner runs
    // unlocked.
    session.reset();
    lock.lock();
}

void IndiCamera::setConnected(bool connect) {
    std::lock_guard command(command_);
    {
        Lock lock(mutex_);
        // Asking to connect while already connected keeps the session and all state, sub-frame
        // included.
        if (connect && session_ &&
            session_->inspect([&](const SessionState &s) { return deviceConnected(s, device_); }))
            return;
        // Also a session whose server or device went away.
        dropSession(lock);
        // A disconnect ends here, with the old session already dropped.
        if (!connect) return;
    }
    // The rest runs without mutex_, since each step waits on the server. The new session is
    // published only at the end, so a throw on the way leaves no session kept.
    const Settings settings = loadSettings(profile_);
    // The empty device name selects the session's first-camera image mode; a chosen name limits
    // images to that device.
    auto session = std::make_shared<IndiSession>(settings.server, timeouts_.server,
                                                 settings.device.empty() ? IndiSession::imagesOfFirstCamera()
                                                                         : IndiSession::imagesOf(settings.device));
    // Each step relies on what the one before waited for: a named device, then a connection, then
    // a described chip, then settled definitions.
    const std::string device = chooseDevice(*session, settings.device);
    connectDevice(*session, device);
    awaitChip(*session, device);
    // The capabilities are read from the properties a device defines, and
    // a client reads them right after connecting.
    awaitQuiet(*session, device);
    ensureImagesReachUs(*session, device);

    const Chip chip = session->inspect([&](const SessionState &s) {
        Chip c;
        const Property *info = s.find(device, "CCD_INFO");
        if (!info) throw DispatchError(deviceGoneMessage(device));
        // A chip size no camera can have is 0, which the camera's size
        // members then answer; a binning limit that makes no sense is 1.
        c.width = countFrom(info->number("CCD_MAX_X"), 0, kLargestChipSide).value_or(0);
        c.height = countFrom(info->number("CCD_MAX_Y"), 0, kLargestChipSide).value_or(0);
        if (const Property *binning = s.find(device, "CCD_BINNING")) {
            const Element *x = binning->find("HOR_BIN"), *y = binning->find("VER_BIN");
            // A missing element keeps a limit of 1. A HOR_BIN maximum of 4 gives maxBinX 4, while
            // a maximum of 0 or 5000 gives 1.
            c.maxBinX = x ? countFrom(x->max, 1, kLargestBin).value_or(1) : 1;
            c.maxBinY = y ? countFrom(y->max, 1, kLargestBin).value_or(1) : 1;
        }
        return c;
    });
    // The set-point stored for this device by an earlier process, if any, becomes setPoint_;
    // setPoint() reports it before a new one is set.
    const std::optional<double> setPoint = loadSetPoint(profile_, device);

    Lock lock(mutex_);
    session_ = std::move(session);
    device_ = device;
    settings_ = settings;
    chip_ = chip;
    // A new connection starts from the whole chip at bin 1, so no sub-frame of an earlier
    // connection carries over.
    frame_ = fullFrame(chip);
    exposure_ = Exposure{};
    forgetLastExposure();
    setPoint_ = setPoint;
    // Cooler bookkeeping is cleared, so coolerOnLocked reads the device's own switch until
    // setCoolerOn writes again.
    coolerWritten_.reset();
    coolerRevision_ = 0;
    // The epoch end leaves isPulseGuiding to the device's guide properties.
    guideEnd_ = {};
}

std::string IndiCamera::chooseDevice(IndiSession &session, const std::string &wanted) {
    // One deadline covers the whole wait for the device list, whichever branch runs.
    const auto deadline = Clock::now() + timeouts_.device;
    const std::wstring server = platform::fromUtf8(session.address().text());
    auto offered = [&] {
        return session.inspect([](const SessionState &s) { return s.deviceOrder; });
    };
    // A server answers a new client with its devices at once; one that has
    // named none by the deadline is stuck, or runs no driver at all.
    const std::wstring silent = L"The INDI server at " + server + L" did not answer within " +
                                seconds(timeouts_.device) +
                                L" s: it took the connection but named no device. Check that indiserver is not "
                                L"stuck (restart it) and that it runs the camera's driver, for example "
                                L"\"indiserver indi_simulator_ccd\".";
    // The session picks the camera and asks for its images; without them
    // the server never sends this client an image.
    if (wanted.empty()) {
        // With no device named, waits until images are enabled and the session's chosen image
        // device has defined CONNECTION.
        const WaitResult r = session.waitUntil(deadline, [](const SessionState &s) {
            return s.imagesEnabled && s.find(s.imageDevice, "CONNECTION") != nullptr;
        });
        if (r == WaitResult::ServerLost) throw DispatchError(session.serverLostMessage());
        if (r == WaitResult::TimedOut) {
            // Whether the server named any device at all tells a silent server apart from one that
            // offers no camera.
            const auto names = offered();
            if (names.empty()) throw DispatchError(silent);
            throw DispatchError(L"The INDI server at " + server + L" offers no CCD camera (it offers " +
                                listed(names) + L"): start indiserver with the camera's driver.");
        }
        return session.inspect([](const SessionState &s) { return s.imageDevice; });
    }
    const WaitResult r = session.waitUntil(
        deadline, [&](const SessionState &s) { return s.imagesEnabled && s.find(wanted, "CONNECTION") != nullptr; });
    if (r == WaitResult::ServerLost) throw DispatchError(session.serverLostMessage());
    if (r == WaitResult::TimedOut) {
        const auto names = offered();
        if (names.empty()) throw DispatchError(silent);
        const std::wstring offer = L" (it offers " + listed(names) + L")";
        throw DispatchError(L"The INDI server at " + server + L" offers no device named " + quoted(wanted) + offer +
                            L". Choose the camera in the driver's setup dialog.");
    }
    // The wanted name is returned unchanged once the server defines its CONNECTION and images are
    // enabled.
    return wanted;
}

void IndiCamera::connectDevice(IndiSession &session, const std::string &device) {
    // CONNECTION's revision and the device's message count are noted before asking, so the wait
    // and the failure text look only at what came after.
    const auto [on, revision, messages] = session.inspect([&](const SessionState &s) {
        const Property *c = s.find(device, "CONNECTION");
        if (!c) throw DispatchError(deviceGoneMessage(device));
        return std::make_tuple(c->isOn("CONNECT"), c->revision, messageCount(s, device));
    });
    // A device that is connected already says nothing more about it.
    if (on) return;
    session.sendSwitches(device, "CONNECTION", {{"CONNECT", true}, {"DISCONNECT", false}});
    // Ends on a new Alert, which is a refusal, or when CONNECT is on and the property is neither
    // Busy nor in Alert. An Alert left from before the request does not end the wait.
    const WaitResult r = session.waitUntil(Clock::now() + timeouts_.connect, [&](const SessionState &s) {
        const Property *c = s.find(device, "CONNECTION");
        if (!c) return false;
        if (c->revision > revision && c->state == PropertyState::Alert) return true;
        return c->isOn("CONNECT") && c->state != PropertyState::Busy && c->state != PropertyState::Alert;
    });
    if (r == WaitResult::ServerLost) throw DispatchError(session.serverLostMessage());
    const auto [failed, says] = session.inspect([&](const SessionState &s) {
        const Property *c = s.find(device, "CONNECTION");
        return std::make_pair(c && c->state == PropertyState::Alert, deviceSays(s, device, messages));
    });
    // A timeout is reported before a refusal, and both quote what the device said since the
    // request.
    if (r == WaitResult::TimedOut)
        throw DispatchError(L"The INDI device " + quoted(device) + L" did not connect within " +
                            seconds(timeouts_.connect) + L" s" + says +
                            L". Check that the camera is plugged in and powered.");
    if (failed)
        throw DispatchError(L"The INDI device " + quoted(device) + L" failed to connect" + says +
                            L". Check that the camera is plugged in, powered and not in use by another program.");
}

void IndiCamera::awaitChip(IndiSession &session, const std::string &device) {
    // CCD_INFO is defined with zeros and filled in a moment later.
    const WaitResult r = session.waitUntil(Clock::now() + timeouts_.properties, [&](const SessionState &s) {
        const Property *info = s.find(device, "CCD_INFO");
        // All three chip figures must be positive, and CCD_EXPOSURE and CCD_FRAME defined;
        // setConnected reads CCD_INFO right after.
        return info && info->number("CCD_MAX_X") > 0 && info->number("CCD_MAX_Y") > 0 &&
               info->number("CCD_BITSPERPIXEL") > 0 && s.find(device, "CCD_EXPOSURE") &&
               s.find(device, "CCD_FRAME");
    });
    if (r == WaitResult::ServerLost) throw DispatchError(session.serverLostMessage());
    if (r == WaitResult::TimedOut)
        throw DispatchError(L"The INDI device " + quoted(device) + L" connected but did not describe its chip "
                            L"(CCD_INFO, CCD_EXPOSURE, CCD_FRAME) within " + seconds(timeouts_.properties) +
                            L" s. Is it a camera? Choose the camera in the driver's setup dialog.");
}

void IndiCamera::awaitQuiet(IndiSession &session, const std::string &device) {
    const auto deadline = Clock::now() + timeouts_.properties;
    auto definitions = [&](const SessionState &s) {
        const Device *d = s.find(device);
        return d ? d->definitions : 0;
    };
    // Waits in rounds. A round ends early when the device defines anything new. The loop returns
    // once a whole quiet period passes or the deadline arrives. With a 500 ms quiet period,
    // definitions at 0.2 s and 0.6 s end the wait near 1.1 s.
    for (;;) {
        const uint64_t seen = session.inspect(definitions);
        // min keeps the last round from running past the overall deadline.
        const auto quietUntil = std::min(deadline, Clock::now() + timeouts_.quiet);
        const WaitResult r =
            session.waitUntil(quietUntil, [&](const SessionState &s) { return definitions(s) != seen; });
        if (r == WaitResult::ServerLost) throw DispatchError(session.serverLostMessage());
        // A device that never stops defining is taken as it is at the deadline.
        if (r == WaitResult::TimedOut || Clock::now() >= deadline) return;
    }
}

void IndiCamera::ensureImagesReachUs(IndiSession &session, const std::string &device) {
    // Only writable switches are changed: a FITS element that exists but is off, and an upload
    // mode with UPLOAD_LOCAL on. A device lacking either property is left as it is.
    const auto [fitsOff, localOnly] = session.inspect([&](const SessionState &s) {
        const Property *format = s.find(device, "CCD_TRANSFER_FORMAT");
        const Property *upload = s.find(device, "UPLOAD_MODE");
        return std::make_pair(format && format->writable() && format->find("FORMAT_FITS") &&
                                  !format->isOn("FORMAT_FITS"),
                              upload && upload->writable() && upload->isOn("UPLOAD_LOCAL"));
    });
    if (fitsOff) applySwitch(session, device, "CCD_TRANSFER_FORMAT", "FORMAT_FITS", L"the FITS transfer format");
    // applySwitch asks for UPLOAD_CLIENT on and every other element of UPLOAD_MODE off.
    if (localOnly) applySwitch(session, device, "UPLOAD_MODE", "UPLOAD_CLIENT", L"image upload to its clients");
}

// ---- requests and replies ----

void IndiCamera::applyNumbers(IndiSession &session, const std::string &device, const std::string &property,
                              const std::vector<std::pair<std::string, double>> &values, const std::wstring &what) {
    // Presence, a match with the wanted values, and the request start are taken in one inspection.
    // The reply wait therefore compares against the state before sending.
    const auto [present, same, before] = session.inspect([&](const SessionState &s) {
        const Property *p = s.find(device, property);
        return std::make_tuple(p != nullptr, p && sameValues(*p, values), RequestStart::of(s, device, p));
    });
    if (!present)
        throw DispatchError(L"The camera has no " + platform::fromUtf8(property) + L" property, so " + what +
                            L" cannot be set.");
    // Values already in place are not sent again, and no reply is awaited for them.
    if (same) return;
    session.sendNumbers(device, property, values);
    awaitReply(session, device, property, before, [&](const Property &p) { return sameValues(p, values); }, what);
}

void IndiCamera::applySwitch(IndiSession &session, const std::string &device, const std::string &property,
                             const std::string &element, const std::wstring &what) {
    // The element names are copied out so the request can state every element of the switch.
    const auto [names, on, before] = session.inspect([&](const SessionState &s) {
        std::vector<std::string> elements;
        const Property *p = s.find(device, property);
        if (p)
            for (const Element &e : p->elements) elements.push_back(e.name);
        return std::make_tuple(elements, p && p->isOn(element), RequestStart::of(s, device, p));
    });
    if (on) return;
    std::vector<std::pair<std::string, bool>> values;
    // Only the chosen element is on: elements A, B and C with B chosen send A off, B on and C off.
    for (const std::string &name : names) values.emplace_back(name, name == element);
    // An element the property does not list is still asked for as on, and so is the element when
    // the property is not defined.
    if (std::find(names.begin(), names.end(), element) == names.end()) values.emplace_back(element, true);
    session.sendSwitches(device, property, values);
    awaitReply(session, device, property, before, [&](const Property &p) { return p.isOn(element); }, what);
}

IndiCamera::RequestStart IndiCamera::RequestStart::of(const SessionState &s, const std::string &device,
                                                     const Property *p) {
    // A missing property counts as revision 0 with no Alert, so any later update of it is newer.
    return {p ? p->revision : 0, p && p->state == PropertyState::Alert, messageCount(s, device)};
}

void IndiCamera::awaitReply(IndiSession &session, const std::string &device, const std::string &property,
                            const RequestStart &before, const std::function<bool(const Property &)> &asked,
                            const std::wstring &what) {
    // A device that refused the previous request may publish the values of
    // this one while the property still carries that refusal, and state its
    // verdict in the next update: the values asked under the old Alert are
    // not yet the answer.
    auto verdictPending = [&](const Property &p) {
        return before.alert && p.state == PropertyState::Alert && asked(p);
    };
    // Ends when the property disappears, or has a newer revision, is not Busy, and is not an
    // answer still pending under an earlier Alert.
    const WaitResult r = session.waitUntil(Clock::now() + timeouts_.reply, [&](const SessionState &s) {
        const Property *p = s.find(device, property);
        return !p || (p->revision > before.revision && p->state != PropertyState::Busy && !verdictPending(*p));
    });
    // A device that never follows such an update up has left it as its answer.
    const bool answered = r == WaitResult::Done || (r == WaitResult::TimedOut && session.inspect([&](const SessionState &s) {
                              const Property *p = s.find(device, property);
                              return p && p->revision > before.revision && verdictPending(*p);
                          }));
    // failWait always throws, so a wait that neither finished nor ended in the pending case stops
    // here.
    if (!answered) failWait(session, r, L"answer the request for " + what, timeouts_.reply);
    const auto [refused, says] = session.inspect([&](const SessionState &s) {
        const Property *p = s.find(device, property);
        // A property that vanished counts as a refusal, like one in Alert.
        return std::make_pair(!p || p->state == PropertyState::Alert, deviceSays(s, device, before.messages));
    });
    if (refused) throw DispatchError(L"The camera refused " + what + says + L".");
}

void IndiCamera::failWait(IndiSession &session, WaitResult result, const std::wstring &what,
                          std::chrono::milliseconds timeout) {
    // A lost server is reported as such; anything else is reported as a timeout with the given
    // duration.
    if (result == WaitResult::ServerLost) throw DispatchError(session.serverLostMessage());
    throw DispatchError(L"The camera did not " + what + L" within " + seconds(timeout) +
                        L" s. Check the camera and the INDI server's log.");
}

// ---- chip and capabilities ----

driver::SensorFacts IndiCamera::sensor() {
    Lock lock(mutex_);
    Link link = requireLink(lock);
    driver::SensorFacts facts;
    facts.cameraXSize = chip_.width;
    facts.cameraYSize = chip_.height;
    // The facts carry 16-bit binning limits, so larger limits are capped at SHRT_MAX; setConnected
    // already keeps them at most 1024.
    facts.maxBinX = static_cast<int16_t>(std::min<int32_t>(chip_.maxBinX, SHRT_MAX));
    facts.maxBinY = static_cast<int16_t>(std::min<int32_t>(chip_.maxBinY, SHRT_MAX));
    link.session->inspect([&](const SessionState &s) {
        const Device *d = s.find(link.device);
        if (!d) throw DispatchError(deviceGoneMessage(link.device));
        facts.pixelSizeX = numberOf(*d, "CCD_INFO", "CCD_PIXEL_SIZE_X", 0.0);
        facts.pixelSizeY = numberOf(*d, "CCD_INFO", "CCD_PIXEL_SIZE_Y", 0.0);
        const Element *e = exposureElement(*d);
        // A negative minimum becomes 0. A missing or non-positive maximum becomes
        // kLongestExposure, one hour.
        facts.exposureMin = e ? std::max(0.0, e->min) : 0.0;
        facts.exposureMax = e && e->max > 0 ? e->max : kLongestExposure;
    });
    return facts;
}

int32_t IndiCamera::maxAdu() {
    const double bits = readDevice([](const Device &d) { return numberOf(d, "CCD_INFO", "CCD_BITSPERPIXEL", 0.0); });
    // 31 bits or more give INT32_MAX. Otherwise the bits must truncate to a whole 1 to 30, so 16
    // gives 65535 and 12.5 gives 4095, while 0 or NaN throw.
    if (bits >= 31) return INT32_MAX;
    const std::optional<int32_t> whole = countFrom(bits, 1, 30);
    if (!whole)
        throw DispatchError(L"The camera does not state its bits per pixel (CCD_INFO), so MaxADU is not known.");
    // Shifting an unsigned 1 keeps a shift of 30 defined; subtracting one gives the largest value
    // of that many bits.
    return static_cast<int32_t>((1u << static_cast<unsigned>(*whole)) - 1u);
}

driver::CameraCapabilities IndiCamera::capabilities() {
    // hasShutter comes from the stored settings, read under mutex_ in a separate step from the
    // device snapshot.
    const bool hasShutter = [&] {
        Lock lock(mutex_);
        requireLink(lock);
        return settings_.hasShutter;
    }();
    return readDevice([&](const Device &d) {
        driver::CameraCapabilities can;
        can.hasShutter = hasShutter;
        can.canAbortExposure = d.find("CCD_ABORT_EXPOSURE") != nullptr;
        // INDI cameras abort, they do not stop and keep the image.
        can.canStopExposure = false;
        const Property *t = d.find("CCD_TEMPERATURE");
        // A writable CCD_TEMPERATURE is what makes the set-point settable.
        can.canSetCcdTemperature = t && t->writable();
        can.canGetCoolerPower = d.find("CCD_COOLER_POWER") != nullptr;
        // Both guide properties are required, the same test pulseGuide makes.
        can.canPulseGuide =
            d.find("TELESCOPE_TIMED_GUIDE_NS") != nullptr && d.find("TELESCOPE_TIMED_GUIDE_WE") != nullptr;
        return can;
    });
}

// ---- frame ----

int32_t IndiCamera::frameValue(FrameValue which) {
    Lock lock(mutex_);
    requireLink(lock);
    // These are the client's values, in binned pixels, as last set; none reaches the device until
    // an exposure starts.
    switch (which) {
    case FrameValue::BinX: return frame_.binX;
    case FrameValue::BinY: return frame_.binY;
    case FrameValue::StartX: return frame_.startX;
    case FrameValue::StartY: return frame_.startY;
    case FrameValue::NumX: return frame_.numX;
    case FrameValue::NumY: return frame_.numY;
    }
    return 0;
}

void IndiCamera::setFrameValue(FrameValue which, int32_t value) {
    Lock lock(mutex_);
    requireLink(lock);
    switch (which) {
    case FrameValue::BinX:
        // Binning is checked at once against the chip's limit. A failing value throws and leaves
        // frame_ unchanged.
        checkBinning(true, value, chip_);
        frame_.binX = value;
        return;
    case FrameValue::BinY:
        checkBinning(false, value, chip_);
        frame_.binY = value;
        return;
    // The sub-frame is checked as a whole when an exposure starts: a client
    // changing binning and sub-frame passes through combinations that do
    // not fit.
    case FrameValue::StartX: frame_.startX = value; return;
    case FrameValue::StartY: frame_.startY = value; return;
    case FrameValue::NumX: frame_.numX = value; return;
    case FrameValue::NumY: frame_.numY = value; return;
    }
}

// ---- exposures ----

std::wstring IndiCamera::foreignChange(const Device &d) const {
    using Seconds = std::chrono::duration<double>;
    // Compares each property captured at the exposure's answer with its current copy. A newer
    // revision alone is not enough: an element's value or switch state must differ.
    for (const Property &taken : exposure_.settings) {
        const Property *now = d.find(taken.name);
        if (!now || now->revision == taken.revision) continue;
        for (const Element &e : taken.elements) {
            const Element *current = now->find(e.name);
            if (!current || current->value != e.value || current->on != e.on)
                return L"changed the sub-frame, binning or frame type while it was exposing";
        }
    }
    // While exposing, the device counts down the time left, so each update
    // points to the same end; another client's exposure, started later or
    // shorter, points to another.
    const Property *e = d.find("CCD_EXPOSURE");
    const Element *left = e ? exposureElement(d) : nullptr;
    if (e && left && e->state == PropertyState::Busy && e->revision > exposure_.revisionBefore && left->value > 0) {
        // shift is how far the end implied now lies from the recorded end. With the end recorded
        // at 10.0 s and an update at 4.0 s with 5.3 s left, the shift is -0.7, which reads as a
        // changed exposure time.
        const double shift = Seconds(e->updated - exposure_.deviceEnd).count() + left->value;
        // Some devices count down in whole seconds, a second off at worst.
        const double tolerance =
            left->value == std::round(left->value) ? kCountdownTolerance + 1.0 : kCountdownTolerance;
        if (shift > tolerance) return L"restarted the exposure";
        if (shift < -tolerance) return L"changed the exposure time";
    }
    auto slot = d.blobs.find(kImage);
    // A new image is accepted only if it is the first since the answer and arrives no more than
    // half a second before the expected end.
    if (slot != d.blobs.end() && slot->second.count > exposure_.imagesBefore) {
        if (slot->second.count > exposure_.imagesBefore + 1 ||
            Seconds(exposure_.deviceEnd - slot->second.received).count() > kCountdownTolerance)
            return L"made the camera deliver an image this exposure did not ask for";
    }
    // An empty string means nothing foreign was seen.
    return L"";
}

void IndiCamera::refreshExposure(const Lock &) {
    // Only the Exposing phase advances; Idle, Ready and Failed stay until a new exposure or
    // connection resets them.
    if (exposure_.phase != Phase::Exposing || !session_) return;
    session_->inspect([&](const SessionState &s) {
        const Device *d = s.find(device_);
        if (!d) return;
        const std::wstring foreign = foreignChange(*d);
        // Interference is checked before the image, so an image arriving with another client's
        // change is not taken.
        if (!foreign.empty()) {
            exposure_.phase = Phase::Failed;
            exposure_.failure = L"Another INDI client is using the camera: it " + foreign +
                                L", so the image would not be the one asked for. Start the exposure again once "
                                L"the other client is done.";
            return;
        }
        auto slot = d->blobs.find(kImage);
        // Ready needs an image counted after the answer and a stored blob. Holding its shared
        // pointer keeps this blob even when the slot moves on to a later image.
        if (slot != d->blobs.end() && slot->second.count > exposure_.imagesBefore && slot->second.latest) {
            exposure_.phase = Phase::Ready;
            exposure_.image = slot->second.latest;
            return;
        }
        const Property *e = d->find("CCD_EXPOSURE");
        // Only updates of CCD_EXPOSURE after the exposure's answer are considered.
        if (!e || e->revision <= exposure_.revisionBefore) return;
        if (e->state == PropertyState::Alert) {
            exposure_.phase = Phase::Failed;
            exposure_.failure = L"The exposure failed" + deviceSays(s, device_, exposure_.messagesBefore) +
                                L". Check the camera and the INDI server's log.";
        } else if (e->state == PropertyState::Idle && e->busyRevision > exposure_.revisionBefore) {
            // Exposures end Ok; one that went back to Idle was aborted. Only
            // what the device said since it last counted down can be about
            // the abort: earlier messages belong to the exposure's start.
            exposure_.phase = Phase::Failed;
            exposure_.failure = L"The exposure was aborted outside this program (by another INDI client or the "
                                L"device itself)" +
                                deviceSays(s, device_, std::max(exposure_.messagesBefore, e->busyMessages)) +
                                L"; start it again.";
        }
    });
    // The deadline is the client's requested end plus the download timeout. It applies even when
    // the device shows nothing wrong.
    if (exposure_.phase == Phase::Exposing && Clock::now() > exposure_.end + timeouts_.download) {
        exposure_.phase = Phase::Failed;
        exposure_.failure = L"The camera did not deliver the image within " + seconds(timeouts_.download) +
                            L" s of the exposure's end. Check the INDI server's log, and that no other program "
                            L"has taken over the camera.";
    }
}

CameraStatus IndiCamera::state() {
    Lock lock(mutex_);
    requireLink(lock);
    refreshExposure(lock);
    // A Ready image and no exposure both report Idle to the client; a failure reports Error.
    switch (exposure_.phase) {
    case Phase::Idle:
    case Phase::Ready: return CameraStatus::Idle;
    case Phase::Failed: return CameraStatus::Error;
    case Phase::Exposing: break;
    }
    return session_->inspect([&](const SessionState &s) {
        const Property *e = s.find(device_, "CCD_EXPOSURE");
        // Not answered yet: the request is on its way.
        if (!e || e->revision <= exposure_.revisionBefore) return CameraStatus::Exposing;
        if (e->state == PropertyState::Busy)
            return e->number("CCD_EXPOSURE_VALUE") > 0 ? CameraStatus::Exposing : CameraStatus::Reading;
        return CameraStatus::Download;
    });
}

void IndiCamera::startExposure(double duration, bool light) {
    std::lock_guard command(command_);
    Lock lock(mutex_);
    const Link link = requireLink(lock);
    refreshExposure(lock);
    if (exposure_.phase == Phase::Exposing)
        throw DispatchError(L"The camera is busy with an exposure: wait for ImageReady, or call AbortExposure, "
                            L"before starting another.");
    // The limits are derived as in sensor(): a minimum of at least 0, and a maximum of one hour
    // when the device gives none.
    const auto [minimum, maximum] = link.session->inspect([&](const SessionState &s) {
        const Device *d = s.find(link.device);
        const Element *e = d ? exposureElement(*d) : nullptr;
        return std::make_pair(e ? std::max(0.0, e->min) : 0.0, e && e->max > 0 ? e->max : kLongestExposure);
    });
    // Written so that NaN fails too. A duration below the device's minimum passes here and is
    // raised to it below.
    if (!(duration >= 0.0 && duration <= maximum))
        throw DispatchError(L"The exposure duration must be between 0 and " + driver::numberText(maximum) + L" seconds; " +
                            driver::numberText(duration) + L" was given.");
    // An invalid sub-frame throws here, before any state changes or anything is sent.
    const DeviceFrame target = toDeviceFrame(frame_, chip_);
    // The last image goes now: a new exposure supersedes it, taken or not.
    exposure_ = Exposure{};
    // mutex_ is let go for the requests that follow, while command_ keeps other commands out
    // meanwhile.
    lock.unlock();

    // Binning is sent only to a device that defines CCD_BINNING. CCD_FRAME is always sent, and
    // applyNumbers throws when it is missing.
    if (link.session->inspect([&](const SessionState &s) { return s.find(link.device, "CCD_BINNING") != nullptr; }))
        applyNumbers(*link.session, link.device, "CCD_BINNING", {{"HOR_BIN", target.binX}, {"VER_BIN", target.binY}},
                     L"binning " + std::to_wstring(target.binX) + L" x " + std::to_wstring(target.binY));
    applyNumbers(*link.session, link.device, "CCD_FRAME",
                 {{"X", target.x}, {"Y", target.y}, {"WIDTH", target.width}, {"HEIGHT", target.height}},
                 L"the sub-frame " + std::to_wstring(target.width) + L" x " + std::to_wstring(target.height) +
                     L" at (" + std::to_wstring(target.x) + L", " + std::to_wstring(target.y) + L")");
    if (link.session->inspect(
            [&](const SessionState &s) { return s.find(link.device, "CCD_FRAME_TYPE") != nullptr; }))
        applySwitch(*link.session, link.device, "CCD_FRAME_TYPE", light ? "FRAME_LIGHT" : "FRAME_DARK",
                    light ? L"a light frame" : L"a dark frame");

    // Taken after the settings are applied, so their messages are not quoted as the exposure's,
    // and only a later update counts as the answer.
    const auto [revision, messages] = link.session->inspect([&](const SessionState &s) {
        const Device *d = s.find(link.device);
        const Property *e = d ? d->find("CCD_EXPOSURE") : nullptr;
        return std::make_pair(e ? e->revision : 0, d ? d->messageCount : 0);
    });
    // The steady clock times the exposure; the wall clock gives the recorded start time.
    const auto started = Clock::now();
    const auto startedUtc = std::chrono::system_clock::now();
    // Shorter than the camera can go is as short as it can go: that is what
    // a bias frame asks for.
    const double asked = std::max(duration, minimum);
    link.session->sendNumbers(link.device, "CCD_EXPOSURE", {{"CCD_EXPOSURE_VALUE", asked}});
    // The device's answer is the barrier between images: one that reaches
    // this client before it (the end of an earlier exposure, maybe another
    // client's) is not this exposure's.
    uint64_t imagesBefore = 0;
    std::vector<Property> taken;
    // Where the device's count-down says it ends, once it has answered.
    std::optional<Clock::time_point> deviceEnd;
    const WaitResult r = link.session->waitUntil(Clock::now() + timeouts_.reply, [&](const SessionState &s) {
        const Device *d = s.find(link.device);
        const Property *e = d ? d->find("CCD_EXPOSURE") : nullptr;
        if (!e || e->revision <= revision) return false;
        // While another client's exposure runs, its count-down may come
        // before the answer to this request: the answer starts from the
        // time asked.
        const Element *left = exposureElement(*d);
        // A Busy update whose time left is more than 0.25 s from the time asked is another
        // count-down. Asking 10 s and seeing 7.3 s left keeps waiting.
        if (e->state == PropertyState::Busy && left && std::abs(left->value - asked) > kAnswerTolerance)
            return false;
        auto slot = d->blobs.find(kImage);
        // The image count at the answer is the barrier that refreshExposure and foreignChange
        // compare against.
        imagesBefore = slot == d->blobs.end() ? 0 : slot->second.count;
        // Copies of the settings as the device holds them at the answer; foreignChange later
        // compares newer versions with these.
        for (const char *name : {"CCD_FRAME", "CCD_BINNING", "CCD_FRAME_TYPE"})
            if (const Property *p = d->find(name)) taken.push_back(*p);
        // With no positive time left, deviceEnd stays empty and is computed below from the start
        // and the time asked.
        if (e->state == PropertyState::Busy && left && left->value > 0)
            deviceEnd = e->updated + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(left->value));
        return true;
    });
    // A timed-out or lost wait throws through failWait, leaving exposure_ at Idle.
    if (r != WaitResult::Done) failWait(*link.session, r, L"answer the request to start the exposure", timeouts_.reply);
    const auto [refused, says] = link.session->inspect([&](const SessionState &s) {
        const Property *e = s.find(link.device, "CCD_EXPOSURE");
        return std::make_pair(e && e->state == PropertyState::Alert, deviceSays(s, link.device, messages));
    });
    if (refused) throw DispatchError(L"The camera refused the exposure" + says + L".");

    lock.lock();
    exposure_ = Exposure{};
    exposure_.phase = Phase::Exposing;
    exposure_.imagesBefore = imagesBefore;
    exposure_.revisionBefore = revision;
    exposure_.messagesBefore = messages;
    // end uses the duration requested, and deviceEnd the time asked, which is at least the
    // minimum. A 0 s bias on a device with a 0.001 s minimum gets end at the start and deviceEnd
    // 0.001 s later.
    exposure_.end = started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(duration));
    exposure_.deviceEnd =
        deviceEnd.value_or(started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(asked)));
    exposure_.settings = std::move(taken);
    recordExposureStart(duration, startedUtc);
}

void IndiCamera::stopExposure() {
    Lock lock(mutex_);
    requireLink(lock);
    // The link is checked first, so a disconnected camera reports that instead; otherwise this
    // always throws.
    throw DispatchError(L"This camera cannot stop an exposure early and keep the image (CanStopExposure is false): "
                        L"INDI cameras can only abort. Call AbortExposure, or wait for the exposure to end.");
}

void IndiCamera::abortExposure() {
    std::lock_guard command(command_);
    Lock lock(mutex_);
    const Link link = requireLink(lock);
    // Checked before the state, so a camera without abort says so even when nothing is exposing.
    const bool canAbort = link.session->inspect(
        [&](const SessionState &s) { return s.find(link.device, "CCD_ABORT_EXPOSURE") != nullptr; });
    if (!canAbort)
        throw DispatchError(L"This camera cannot abort an exposure (CanAbortExposure is false): wait for it to end.");
    refreshExposure(lock);
    // Nothing is sent unless this client's exposure is still running; one that has just finished
    // or failed is left as it is.
    if (exposure_.phase != Phase::Exposing) return;
    // The state is cleared before sending, so a failed send or wait still leaves no exposure.
    exposure_ = Exposure{};
    lock.unlock();
    link.session->sendSwitches(link.device, "CCD_ABORT_EXPOSURE", {{"ABORT", true}});
    // Once the device has left the exposure, no image of it can be taken
    // for the next one's.
    const WaitResult r = link.session->waitUntil(Clock::now() + timeouts_.reply, [&](const SessionState &s) {
        const Property *e = s.find(link.device, "CCD_EXPOSURE");
        // Done once CCD_EXPOSURE is no longer Busy or is gone.
        return !e || e->state != PropertyState::Busy;
    });
    if (r != WaitResult::Done) failWait(*link.session, r, L"confirm that the exposure was aborted", timeouts_.reply);
}

bool IndiCamera::imageReady() {
    Lock lock(mutex_);
    requireLink(lock);
    refreshExposure(lock);
    // A failure throws on every call, not only once, until a new exposure or connection clears it.
    if (exposure_.phase == Phase::Failed) throw DispatchError(exposure_.failure);
    return exposure_.phase == Phase::Ready;
}

platform::UniqueSafeArray IndiCamera::imageArray() {
    std::shared_ptr<const Blob> image;
    std::shared_ptr<driver::FramePixels> reusable;
    {
        Lock lock(mutex_);
        requireLink(lock);
        refreshExposure(lock);
        switch (exposure_.phase) {
        case Phase::Ready: image = exposure_.image; break;
        case Phase::Failed: throw DispatchError(L"There is no image: " + exposure_.failure);
        case Phase::Exposing:
            throw DispatchError(L"The image is not ready yet: wait until ImageReady is true.");
        case Phase::Idle:
            throw DispatchError(L"There is no image: start an exposure and wait until ImageReady is true.");
        }
        // The same blob as last time hands out the pixels already converted, without reading the
        // FITS data again.
        if (pixelsSource_ == image) return handOut(pixels_);
        // Taken out while it is written into, so that no other call hands
        // it out or writes into it meanwhile.
        reusable = std::move(pixels_);
        pixelsSource_.reset();
    }
    // Read outside the lock: a large frame takes a while, and the camera
    // keeps answering meanwhile. The image itself is never changed.
    if (!isFitsFormat(image->format))
        throw DispatchError(L"The camera sent its image as \"" + platform::fromUtf8(image->format) +
                            L"\", not as FITS: set the camera's transfer format to FITS.");
    std::shared_ptr<driver::FramePixels> pixels;
    try {
        FitsImage fits(image->bytes.data(), image->bytes.size());
        // The buffer taken out above is offered for reuse at this image's size.
        pixels = driver::reuseOrAllocate(std::move(reusable), fits.width(), fits.height());
        fits.read(pixels->data());
    } catch (const ImageError &e) {
        // ImageError text is UTF-8 and is passed on to the client as it is.
        throw DispatchError(platform::fromUtf8(e.what()));
    } catch (const std::bad_alloc &) {
        throw DispatchError(L"Not enough memory to hand over the image: choose a smaller sub-frame or more binning.",
                            E_OUTOFMEMORY);
    }
    // Published only after a complete read. After a failure pixels_ stays empty, and the next call
    // reads the image again.
    Lock lock(mutex_);
    pixels_ = pixels;
    pixelsSource_ = image;
    return handOut(pixels);
}

platform::UniqueSafeArray IndiCamera::handOut(const std::shared_ptr<driver::FramePixels> &pixels) {
    platform::UniqueSafeArray array = driver::FramePixels::handOut(pixels);
    // An empty array means the hand-out could not be made, and it is reported as out of memory.
    if (!array.get())
        throw DispatchError(L"Not enough memory to hand over the image: choose a smaller sub-frame or more binning.",
                            E_OUTOFMEMORY);
    return array;
}

// ---- cooling ----

bool IndiCamera::coolerOnLocked(const SessionState &s) const {
    const Property *cooler = s.find(device_, "CCD_COOLER");
    // Without CCD_COOLER the answer is the value setCoolerOn last wrote; failing that, whether
    // CCD_TEMPERATURE is Busy.
    if (!cooler) {
        if (coolerWritten_) return *coolerWritten_;
        // Without a switch, a device heading for a set-point is cooling.
        const Property *t = s.find(device_, "CCD_TEMPERATURE");
        return t && t->state == PropertyState::Busy;
    }
    // The written value stands until the switch shows a revision newer than the one seen when
    // writing, or for good if the switch cannot be read.
    if (coolerWritten_ && (!cooler->readable() || cooler->revision <= coolerRevision_)) return *coolerWritten_;
    return cooler->isOn("COOLER_ON");
}

double IndiCamera::ccdTemperature() {
    return readDevice([](const Device &d) {
        const Property *t = d.find("CCD_TEMPERATURE");
        const Element *e = t && t->readable() ? temperatureElement(*t) : nullptr;
        if (!e) throw DispatchError(L"This camera does not report its temperature (it has no CCD_TEMPERATURE).");
        return e->value;
    });
}

bool IndiCamera::coolerOn() {
    Lock lock(mutex_);
    const Link link = requireLink(lock);
    return link.session->inspect([&](const SessionState &s) {
        const Property *t = s.find(device_, "CCD_TEMPERATURE");
        // A camera counts as having a cooler if it has a cooler switch or a writable temperature.
        if (!s.find(device_, "CCD_COOLER") && !(t && t->writable()))
            throw DispatchError(L"This camera has no cooler (CanSetCCDTemperature is false).");
        return coolerOnLocked(s);
    });
}

void IndiCamera::setCoolerOn(bool on) {
    std::lock_guard command(command_);
    Lock lock(mutex_);
    const Link link = requireLink(lock);
    const auto [cooler, elements, revision, settable] = link.session->inspect([&](const SessionState &s) {
        const Property *c = s.find(device_, "CCD_COOLER");
        const Property *t = s.find(device_, "CCD_TEMPERATURE");
        std::vector<std::string> names;
        if (c)
            for (const Element &e : c->elements) names.push_back(e.name);
        // The revision is captured before sending, so coolerOnLocked ignores the switch until the
        // device updates it.
        return std::make_tuple(c != nullptr, names, c ? c->revision : 0, t && t->writable());
    });
    if (!cooler && !settable)
        throw DispatchError(L"This camera has no cooler (CanSetCCDTemperature is false): it cannot be switched on.");
    // Without a cooler switch the device regulates to whatever set-point it
    // was last given, and nothing turns that off.
    if (!cooler && !on)
        throw DispatchError(L"The INDI device " + quoted(link.device) +
                            L" has no cooler switch (CCD_COOLER): it cannot switch its cooler off and keeps "
                            L"regulating to its last set-point. Give it a warmer set-point instead.");
    const std::optional<double> setPoint = setPoint_;
    lock.unlock();
    if (cooler) {
        const std::string wanted = on ? "COOLER_ON" : "COOLER_OFF";
        std::vector<std::pair<std::string, bool>> values;
        // Every element is stated with only the wanted one on, as in applySwitch; no reply is
        // awaited.
        for (const std::string &name : elements) values.emplace_back(name, name == wanted);
        if (std::find(elements.begin(), elements.end(), wanted) == elements.end()) values.emplace_back(wanted, true);
        link.session->sendSwitches(link.device, "CCD_COOLER", values);
    }
    lock.lock();
    // Recorded even without a switch, which is only reached with on true; coolerOnLocked then
    // reports true.
    coolerWritten_ = on;
    coolerRevision_ = revision;
    lock.unlock();
    // A set-point given while the cooler was off takes effect now.
    if (on && setPoint && settable)
        link.session->sendNumbers(link.device, "CCD_TEMPERATURE", {{"CCD_TEMPERATURE_VALUE", *setPoint}});
}

double IndiCamera::coolerPower() {
    return readDevice([](const Device &d) {
        const Property *p = d.find("CCD_COOLER_POWER");
        if (!p || p->elements.empty())
            throw DispatchError(L"This camera does not report its cooler power (CanGetCoolerPower is false).");
        // The first element is taken, whatever its name.
        return p->elements.front().value;
    });
}

double IndiCamera::setPoint() {
    Lock lock(mutex_);
    const Link link = requireLink(lock);
    // A set-point asked by this process, or loaded from the profile at connection, comes before
    // the device's reading.
    if (setPoint_) return *setPoint_;
    // None asked yet, by this process or an earlier one: the temperature the
    // chip is at.
    return link.session->inspect([&](const SessionState &s) {
        const Property *t = s.find(device_, "CCD_TEMPERATURE");
        const Element *e = t && t->readable() ? temperatureElement(*t) : nullptr;
        if (!e) throw DispatchError(L"This camera has no cooler (CanSetCCDTemperature is false).");
        return e->value;
    });
}

void IndiCamera::setSetPoint(double celsius) {
    std::lock_guard command(command_);
    Lock lock(mutex_);
    const Link link = requireLink(lock);
    const auto [settable, minimum, maximum, on] = link.session->inspect([&](const SessionState &s) {
        const Property *t = s.find(device_, "CCD_TEMPERATURE");
        const Element *e = t ? temperatureElement(*t) : nullptr;
        // The cooler's state is read in the same inspection, so the decision to send below matches
        // the limits checked.
        return std::make_tuple(t && t->writable() && e, e ? e->min : 0.0, e ? e->max : 0.0, coolerOnLocked(s));
    });
    if (!settable)
        throw DispatchError(L"This camera's temperature cannot be set (CanSetCCDTemperature is false).");
    // celsius == celsius is false only for NaN. The range applies only when the device gives one
    // with max above min.
    if (!(celsius == celsius) || (maximum > minimum && (celsius < minimum || celsius > maximum)))
        throw DispatchError(L"SetCCDTemperature must be between " + driver::numberText(minimum) + L" and " + driver::numberText(maximum) +
                            L" \u00B0C; " + driver::numberText(celsius) + L" was given.");
    // Kept even with the cooler off, so setCoolerOn(true) can send it later.
    setPoint_ = celsius;
    lock.unlock();
    // Kept for the next process, which cannot learn it from the device. One
    // that cannot be stored still holds for this connection.
    storeSetPoint(profile_, link.device, celsius);
    // With the cooler off the set-point waits: sending it would make many
    // INDI drivers start cooling on their own.
    if (on) link.session->sendNumbers(link.device, "CCD_TEMPERATURE", {{"CCD_TEMPERATURE_VALUE", celsius}});
}

// ---- guiding ----

void IndiCamera::pulseGuide(int32_t direction, int32_t milliseconds) {
    std::lock_guard command(command_);
    Lock lock(mutex_);
    const Link link = requireLink(lock);
    const auto [present, longest] = link.session->inspect([&](const SessionState &s) {
        const Property *ns = s.find(device_, "TELESCOPE_TIMED_GUIDE_NS");
        const Property *we = s.find(device_, "TELESCOPE_TIMED_GUIDE_WE");
        double max = 0;
        for (const Property *p : {ns, we})
            if (p)
                for (const Element &e : p->elements) max = std::max(max, e.max);
        // The longest pulse is the largest element maximum across both properties, or 60000 ms
        // when neither gives one.
        return std::make_pair(ns && we, max > 0 ? max : 60000.0);
    });
    if (!present)
        throw DispatchError(L"This camera has no guide port (CanPulseGuide is false): guide through the mount "
                            L"instead.");
    driver::checkGuidePulse(direction, milliseconds, longest);
    // guideEnd_ only moves later, so a short pulse during a longer one keeps the longer end.
    guideEnd_ = std::max(guideEnd_, Clock::now() + std::chrono::milliseconds(milliseconds));
    lock.unlock();
    const double ms = milliseconds;
    // Each request sets the other direction on its axis to 0: direction 1 for 500 ms sends N 0 and
    // S 500.
    auto only = [&](int32_t wanted) { return direction == wanted ? ms : 0.0; };
    // Directions 0 and 1 use the north-south property. The others use east-west, where 2 is E and
    // 3 is W.
    if (direction <= 1)
        link.session->sendNumbers(link.device, "TELESCOPE_TIMED_GUIDE_NS",
                                  {{"TIMED_GUIDE_N", only(0)}, {"TIMED_GUIDE_S", only(1)}});
    else
        link.session->sendNumbers(link.device, "TELESCOPE_TIMED_GUIDE_WE",
                                  {{"TIMED_GUIDE_W", only(3)}, {"TIMED_GUIDE_E", only(2)}});
}

bool IndiCamera::isPulseGuiding() {
    Lock lock(mutex_);
    const Link link = requireLink(lock);
    // True until the latest requested end passes, then for as long as either guide property is
    // Busy.
    if (Clock::now() < guideEnd_) return true;
    return link.session->inspect([&](const SessionState &s) {
        for (const char *name : {"TELESCOPE_TIMED_GUIDE_NS", "TELESCOPE_TIMED_GUIDE_WE"}) {
            const Property *p = s.find(device_, name);
            if (p && p->state == PropertyState::Busy) return true;
        }
        return false;
    });
}

// ---- setup ----

void IndiCamera::setupDialog() {
    // The prompts run without any lock: the user may take minutes, and the
    // camera keeps answering meanwhile.
    Settings settings = loadSettings(profile_);
    if (!editSettings(settings)) return;
    // Only the profile changes. A connected session keeps its device until setConnected connects
    // anew after a disconnect.
    const LSTATUS status = storeSettings(profile_, settings);
    if (status != ERROR_SUCCESS)
        throw DispatchError(L"The settings could not be saved in the driver profile (registry error " +
                            std::to_wstring(status) + L"); check that the registry store is writable.");
}

}  // namespace indi_bridge

// The library serves the bridge, entered among the camera drivers.
const driver::ServedClass &driver::servedClass() {
    // A function-local static, built once on the first call; its last entry is classObject
    // instantiated for IndiCamera.
    static const ServedClass served = {indi_bridge::kCameraClsid, indi_bridge::kProgId, indi_bridge::kDescription,
                                       "Camera", &classObject<indi_bridge::IndiCamera>};
    return served;
}
