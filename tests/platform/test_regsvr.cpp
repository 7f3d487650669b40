// The registration tool, run as a separate program on a test server: the
// class it registers can be created by ProgID from another thread, and
// after unregistration it cannot.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch_object.h"
#include "platform/platform.h"
#include "platform/com.h"
#include "platform/oleauto.h"
#include "platform/registry.h"

extern char **environ;

namespace {

// The class that regsvr_server.cpp registers.
const CLSID kServerClsid = {0x8F3C2B71, 0x6A4D, 0x4C1E, {0xB5, 0xE2, 0x0D, 0x9A, 0x7F, 0x61, 0x4C, 0x2B}};
const wchar_t kServerProgId[] = L"PlatformTest.RegsvrServer";

std::string binDir() {
    const char *dir = std::getenv("VANTRY_BIN_DIR");
    return dir ? dir : "";
}
std::string serverPath() { return binDir() + "/libplatform_test_regsvr_server.so"; }

struct RunResult {
    int exitCode = -1;
    std::string output;  // standard output and standard error together
};

// Runs the tool with `args`; `extraEnv` entries ("NAME=value") are added to
// this process's environment for the child.
RunResult runRegsvr(const std::vector<std::string> &args, const std::vector<std::string> &extraEnv = {}) {
    RunResult result;
    const std::string program = binDir() + "/regsvr";
    std::vector<char *> argv{const_cast<char *>(program.c_str())};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (char **e = environ; *e; ++e) envp.push_back(*e);
    for (const std::string &e : extraEnv) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned == 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<size_t>(n));
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    }
    close(fds[0]);
    return result;
}

// Runs `body` on a new thread that has initialised COM, as a client of the
// server would.
template <typename Body>
void onClientThread(Body body) {
    std::thread client([&] {
        platform::ComInit com;
        ASSERT_TRUE(SUCCEEDED(com.status()));
        body();
    });
    client.join();
}

std::optional<std::string> classesDefault(const std::string &path) {
    platform::UniqueRegKey key;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return std::nullopt;
    char data[4096] = {};
    DWORD size = sizeof data - 1;
    if (RegQueryValueExA(key.get(), nullptr, nullptr, nullptr, reinterpret_cast<BYTE *>(data), &size) !=
        ERROR_SUCCESS)
        return std::string();
    return std::string(data);
}

std::string realPath(const std::string &path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    return resolved ? resolved.get() : "";
}

TEST(Regsvr, RegisteredClassIsCreatedByProgIdUntilUnregistered) {
    ASSERT_FALSE(binDir().empty()) << "VANTRY_BIN_DIR is not set";
    const std::string server = serverPath();

    RunResult reg = runRegsvr({server});
    ASSERT_EQ(reg.exitCode, 0) << reg.output;
    EXPECT_EQ(reg.output, "DllRegisterServer in " + server + " succeeded.\n");
    const std::string classKey = "CLSID\\" + platform::guidToString(kServerClsid);
    EXPECT_EQ(classesDefault(classKey + "\\InprocServer32"), realPath(server))
        << "the server's own path, not the tool's";

    onClientThread([&] {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(kServerProgId, &clsid), S_OK);
        EXPECT_TRUE(clsid == kServerClsid);
        platform::ComPtr<IDispatch> thermometer;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, thermometer.put_void()),
                  S_OK);

        LPOLESTR names[] = {const_cast<LPOLESTR>(L"temperature")};
        DISPID id = DISPID_UNKNOWN;
        ASSERT_EQ(thermometer->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        platform::UniqueVariant value;
        ASSERT_EQ(thermometer->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, value.get(),
                                      nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(value->vt, VT_R8);
        EXPECT_DOUBLE_EQ(value->dblVal, -12.5);
    });

    RunResult unreg = runRegsvr({"/u", "/s", server});
    ASSERT_EQ(unreg.exitCode, 0) << unreg.output;
    EXPECT_EQ(unreg.output, "") << "silent mode printed";
    EXPECT_EQ(classesDefault(classKey), std::nullopt);

    onClientThread([&] {
        CLSID clsid{};
        EXPECT_TRUE(FAILED(CLSIDFromProgID(kServerProgId, &clsid)));
        platform::ComPtr<IDispatch> thermometer;
        EXPECT_EQ(CoCreateInstance(kServerClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, thermometer.put_void()),
                  REGDB_E_CLASSNOTREG);
        EXPECT_FALSE(thermometer);
    });
}

TEST(Regsvr, ExitCodesAndMessages) {
    ASSERT_FALSE(binDir().empty()) << "VANTRY_BIN_DIR is not set";
    const std::string server = serverPath();
    const std::string missing = binDir() + "/libplatform_test_no_such_server.so";
    // A library without the registration entries.
    const std::string noEntries = binDir() + "/libplatform_test_ordinal.so";

    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::vector<std::string> env;
        int exitCode;
        std::string outputHas;  // empty: the output must be empty
    } cases[] = {
        {"no arguments", {}, {}, 2, "Usage"},
        {"--help", {"--help"}, {}, 0, "Usage"},
        {"-h", {"-h"}, {}, 0, "Usage"},
        {"unknown option", {"-x", server}, {}, 2, "unknown option"},
        {"two libraries", {server, server}, {}, 2, "Usage"},
        {"library missing", {missing}, {}, 3, "failed to load"},
        {"library missing, silent", {"/s", missing}, {}, 3, ""},
        {"no DllRegisterServer", {noEntries}, {}, 4, "DllRegisterServer"},
        {"no DllUnregisterServer", {"/u", noEntries}, {}, 4, "DllUnregisterServer"},
        {"registration fails", {server}, {"PLATFORM_TEST_REGISTRATION_FAILS=1"}, 5, "0x80040201"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RunResult r = runRegsvr(c.args, c.env);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        if (c.outputHas.empty())
            EXPECT_EQ(r.output, "");
        else
            EXPECT_NE(r.output.find(c.outputHas), std::string::npos) << r.output;
    }
}

}  // namespace
