/*
 * Supports end-to-end tests of vantry-host by starting programs from the build folder as child
 * processes and collecting their standard output and error until both streams close. A run can
 * also send a signal once given text appears, and it kills the child at its deadline. Reference
 * frames come from the simulated camera, created in this process and driven through IDispatch with
 * property puts and then polling on ImageReady. Pixel statistics and correlation compare those
 * frames with the host's output. HostTest gives each test its own output folder and registers the
 * simulator and chooser libraries before the test body runs.
 */
#include "host_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "variants.h"
#include "platform/platform.h"
#include "platform/com.h"
#include "platform/oleauto.h"

extern char **environ;

namespace hosttest {

namespace {

using testsupport::boolArg;
using testsupport::doubleArg;
using testsupport::longArg;

// Owns both ends of one pipe. The pipe is created close-on-exec, so a spawned child keeps only the
// ends duplicated onto its standard streams. Each end is closed at most once, because closing sets
// it to -1.
class Pipe {
public:
    Pipe() {
        // If creation fails, both ends are -1, which the close helpers skip.
        if (pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;
    int read() const { return fds_[0]; }
    int write() const { return fds_[1]; }
    void closeRead() { CloseFd(fds_[0]); }
    void closeWrite() { CloseFd(fds_[1]); }

private:
    static void CloseFd(int &fd) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    int fds_[2];
};

// A late-bound call on the simulated camera.
class Driver {
public:
    // Creating the object by ProgID needs the simulator to be registered, as HostTest's
    // constructor does. A failure is recorded and leaves object_ empty, which operator bool
    // reports.
    Driver() {
        std::wstring progId(kSimulatorProgId, kSimulatorProgId + std::strlen(kSimulatorProgId));
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(progId.c_str(), &clsid), S_OK);
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object_.put_void()), S_OK);
    }
    explicit operator bool() const { return static_cast<bool>(object_); }

    // Arguments in the caller's order.
    void call(const wchar_t *name, WORD flags, std::vector<VARIANT> args, VARIANT *result = nullptr) {
        DISPID id = 0;
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        // A missing member ends only this call, through ASSERT's return, and the caller then
        // carries on.
        ASSERT_EQ(object_->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK) << "no member " << name;
        // IDispatch expects arguments last to first, so the caller's order is reversed here. For
        // example, StartExposure's {seconds, light} goes in as {light, seconds}.
        std::vector<VARIANT> reversed(args.rbegin(), args.rend());
        // A property put must name its single argument DISPID_PROPERTYPUT, while every other call
        // passes no named arguments.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{reversed.data(), flags == DISPATCH_PROPERTYPUT ? &named : nullptr,
                          static_cast<UINT>(reversed.size()), flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
        platform::UniqueExcepInfo failure;
        const HRESULT hr = object_->Invoke(id, IID_NULL, 0, flags, &params, result, failure.get(), nullptr);
        std::string description;
        // Each wide character of the error description is cut to one byte for the failure message,
        // so only plain ASCII text reads back as written.
        if (failure->bstrDescription)
            for (const wchar_t *c = failure->bstrDescription; *c; ++c) description += static_cast<char>(*c);
        ASSERT_EQ(hr, S_OK) << "calling " << name << ": " << description;
    }
    void put(const wchar_t *name, VARIANT value) { call(name, DISPATCH_PROPERTYPUT, {value}); }

private:
    platform::ComPtr<IDispatch> object_;
};

}  // namespace

// The environment variable wins; otherwise the result is the folder of the running test
// executable, found through /proc/self/exe.
std::filesystem::path BinDir() {
    if (const char *dir = std::getenv("VANTRY_BIN_DIR")) return dir;
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

std::vector<std::string> RunResult::outLines() const {
    std::vector<std::string> lines;
    std::istringstream stream(out);
    // getline drops each line end. A last line without a newline still counts, and a trailing
    // newline adds no empty line.
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

RunResult RunProgram(const std::string &program, const std::vector<std::string> &args, const RunOptions &options) {
    RunResult result;
    const std::string path = (BinDir() / program).string();
    std::vector<std::string> argvText{path};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // argv points into argvText, so argvText must stay alive and unchanged until posix_spawn has
    // returned.
    for (std::string &arg : argvText) argv.push_back(arg.data());
    argv.push_back(nullptr);

    Pipe out, err;
    // A terminal for standard error: the child writes to the pseudo-
    // terminal's far end, the test reads the near one in place of the pipe.
    int terminal = -1;
    std::string terminalName;
    if (options.stderrTerminal) {
        // O_NOCTTY keeps the pseudo-terminal from becoming this process's controlling terminal;
        // the child opens the far end by name with O_NOCTTY as well.
        terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) {
            ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
            if (terminal >= 0) close(terminal);
            return result;
        }
        terminalName = ptsname(terminal);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write(), STDOUT_FILENO);
    if (terminal >= 0)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, terminalName.c_str(), O_WRONLY | O_NOCTTY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, err.write(), STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write ends must be closed here. Only then are the child's copies the last ones,
    // so read returns 0 when the child exits and the loop below can end.
    out.closeWrite();
    err.closeWrite();
    // A failed start returns a result whose exitCode is still -1.
    if (spawned != 0) {
        if (terminal >= 0) close(terminal);
        ADD_FAILURE() << "cannot start " << path << ": " << std::strerror(spawned);
        return result;
    }

    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    bool interrupted = false;
    // The near end of a terminal reads until the child's end is closed.
    pollfd fds[2] = {{out.read(), POLLIN, 0}, {terminal >= 0 ? terminal : err.read(), POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    // Counts the streams that have not yet reached end of file or failed.
    int open = 2;
    while (open > 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            // After SIGKILL the loop stops reading, and waitpid below still reaps the child.
            kill(pid, SIGKILL);
            ADD_FAILURE() << program << " did not finish within " << options.timeout.count() << " s; stderr:\n"
                          << result.err;
            break;
        }
        // Waking at least every 100 ms lets the deadline be checked even while the child is
        // silent. A failed poll, such as one interrupted by a signal, is simply retried.
        if (poll(fds, 2, 100) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            // A stream whose read returns 0 or fails is dropped by setting its fd to -1, which
            // poll ignores from then on.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                fds[i].fd = -1;
                --open;
            }
        }
        // The text is sought in all of standard error read so far, so a match split across two
        // reads is still found. It triggers only once per run.
        if (!interrupted && !options.interruptOn.empty() && result.err.find(options.interruptOn) != std::string::npos) {
            if (options.signal != 0) kill(pid, options.signal);
            if (options.onInterrupt) options.onInterrupt();
            interrupted = true;
        }
    }
    if (terminal >= 0) close(terminal);
    int status = 0;
    // Retries when a signal interrupts the wait, so the child is always reaped and status is
    // filled.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal reports 128 plus the signal number, as shells do: SIGINT gives 130
    // and SIGKILL gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

RunResult RunHost(const std::vector<std::string> &args, const RunOptions &options) {
    return RunProgram("vantry-host", args, options);
}

// Reads the fixed 33-byte start of a PNG: the 8-byte signature, then the first chunk's 4-byte
// length, its "IHDR" type, its 13 data bytes and its CRC. A shorter file, a wrong signature or a
// different first chunk gives nullopt.
std::optional<PngHeader> ReadPngHeader(const std::filesystem::path &path) {
    std::ifstream file(path, std::ios::binary);
    unsigned char bytes[33] = {};
    if (!file.read(reinterpret_cast<char *>(bytes), sizeof bytes)) return std::nullopt;
    static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (std::memcmp(bytes, kSignature, 8) != 0 || std::memcmp(bytes + 12, "IHDR", 4) != 0) return std::nullopt;
    auto big = [&](int at) {
        return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
    };
    // Width and height are big-endian at offsets 16 and 20; bit depth and colour type are single
    // bytes at 24 and 25.
    return PngHeader{big(16), big(20), bytes[24], bytes[25]};
}

std::vector<int32_t> ReferenceFrame(const FrameRequest &request) {
    std::vector<int32_t> pixels;
    Driver driver;
    if (!driver) return pixels;
    // Binning and subframe are put before StartExposure so that the exposure uses them.
    driver.put(L"Connected", boolArg(true));
    driver.put(L"BinX", longArg(request.bin));
    driver.put(L"BinY", longArg(request.bin));
    driver.put(L"StartX", longArg(request.startX));
    driver.put(L"StartY", longArg(request.startY));
    driver.put(L"NumX", longArg(request.numX));
    driver.put(L"NumY", longArg(request.numY));
    driver.call(L"StartExposure", DISPATCH_METHOD, {doubleArg(request.seconds), boolArg(request.light)});
    // The wait allows 60 s beyond the exposure time, truncated to whole seconds: a 2.5 s exposure
    // gives 62 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60) +
                          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::duration<double>(request.seconds));
    for (;;) {
        platform::UniqueVariant ready;
        driver.call(L"ImageReady", DISPATCH_PROPERTYGET, {}, ready.get());
        if (ready->vt == VT_BOOL && ready->boolVal) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the simulated camera never had its image ready";
            return pixels;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    platform::UniqueVariant image;
    driver.call(L"ImageArray", DISPATCH_PROPERTYGET, {}, image.get());
    EXPECT_EQ(image->vt, VT_ARRAY | VT_I4);
    if (image->vt == (VT_ARRAY | VT_I4)) {
        platform::SafeArrayDataAccess data(image->parray);
        const auto *values = static_cast<const int32_t *>(data.data());
        // Copies numX times numY values; for example, 100 by 80 binned pixels gives 8000 values.
        pixels.assign(values, values + static_cast<size_t>(request.numX) * static_cast<size_t>(request.numY));
    }
    driver.put(L"Connected", boolArg(false));
    return pixels;
}

namespace {

template <typename T>
Statistics MeasureAny(const std::vector<T> &pixels) {
    Statistics s;
    if (pixels.empty()) return s;
    double sum = 0, squares = 0;
    // Starting the minimum at the highest 16-bit value lets the first pixel lower it; the maximum
    // starts at 0.
    s.minimum = 65535;
    for (T value : pixels) {
        const auto v = static_cast<uint16_t>(value);
        sum += v;
        squares += double(v) * v;
        s.minimum = std::min(s.minimum, v);
        s.maximum = std::max(s.maximum, v);
    }
    s.mean = sum / pixels.size();
    s.deviation = std::sqrt(std::max(0.0, squares / pixels.size() - s.mean * s.mean));
    return s;
}

}  // namespace

Statistics Measure(const std::vector<uint16_t> &pixels) { return MeasureAny(pixels); }
Statistics Measure(const std::vector<int32_t> &pixels) { return MeasureAny(pixels); }

double Correlation(const std::vector<uint16_t> &a, const std::vector<int32_t> &b) {
    // Vectors of different sizes, or empty ones, give 0 instead of a correlation.
    if (a.size() != b.size() || a.empty()) return 0;
    const Statistics sa = Measure(a), sb = Measure(b);
    double sum = 0;
    // b is read as 16 bits unsigned, as Measure reads it, so its values match sb.mean.
    for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - sa.mean) * (static_cast<uint16_t>(b[i]) - sb.mean);
    // Dividing the summed products by n and by both population deviations gives Pearson's r.
    return sum / a.size() / (sa.deviation * sb.deviation);
}

std::string SimulatorProfilePath() { return std::string("Software\\ASCOM\\Camera Drivers\\") + kSimulatorProgId; }

// Slot 1 maps to the guider key, and any other slot number maps to the main camera key.
std::string HostSlotKey(int slot) {
    return std::string("Software\\Software Bisque\\CCDSoft\\ASCOM Camera") + (slot == 1 ? " Guider" : "");
}

std::string PluginKey() { return "Software\\Software Bisque\\CCDSoft\\Quenby"; }

HostTest::HostTest() {
    const char *registry = std::getenv("PLATFORM_REGISTRY");
    // The output folder goes beside the file named by PLATFORM_REGISTRY when that is set, and in
    // the system temporary folder otherwise.
    std::filesystem::path base = registry ? std::filesystem::path(registry).parent_path()
                                          : std::filesystem::temp_directory_path();
    std::string pattern = (base / "host-output-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place. If it fails, output_ stays empty, which the check
    // below reports and the destructor skips.
    if (mkdtemp(pattern.data())) output_ = pattern;
    EXPECT_FALSE(output_.empty()) << "no output folder";
    // Each library is registered by running regsvr on it, and a nonzero exit is reported together
    // with its standard error.
    for (const char *library : {"libVantrySimulator.so", "libDriverHelperChooser.so"}) {
        const RunResult registered = RunProgram("regsvr", {(BinDir() / library).string()});
        EXPECT_EQ(registered.exitCode, 0) << library << ": " << registered.err;
    }
}

HostTest::~HostTest() {
    std::error_code ignored;
    // Removes the folder and everything in it; errors go to the error code so teardown never
    // throws.
    if (!output_.empty()) std::filesystem::remove_all(output_, ignored);
}

void HostTest::SetSimulator(const char *name, const std::string &value) {
    fake::WriteString(SimulatorProfilePath(), name, value, true, HKEY_LOCAL_MACHINE);
}

// Runs the host's settings command; a nonzero exit ends only this helper through ASSERT's return.
void HostTest::ChooseSimulator(const char *slot, bool colour) {
    const RunResult chosen =
        RunHost({"settings", "--slot", slot, "--driver", kSimulatorProgId, "--color", colour ? "yes" : "no"});
    ASSERT_EQ(chosen.exitCode, 0) << chosen.err;
}

std::vector<std::string> HostTest::OutputFiles() const {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(output_)) names.push_back(entry.path().filename());
    // Sorting makes comparisons independent of the order in which the directory lists its entries.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace hosttest
