// System error texts and code-page conversion.

#include <gtest/gtest.h>

#include <string>

#include "platform/sync.h"
#include "platform/text.h"

namespace {

// ------------------------------------------------------------- error texts

struct TextCase {
    DWORD code;
    const char *text;
};

// Returns the system text the way the plug-in asks for it.
std::string system_text(DWORD code, DWORD *length) {
    LPSTR buffer = reinterpret_cast<LPSTR>(0x1);  // must be overwritten
    *length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
                             MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&buffer), 0,
                             nullptr);
    if (!buffer) return "<null>";
    std::string text(buffer);
    LocalFree(buffer);
    return text;
}

class SystemText : public testing::TestWithParam<TextCase> {};

TEST_P(SystemText, MatchesTheOriginalToTheCharacter) {
    const TextCase c = GetParam();
    DWORD length = 0;
    const std::string expected = std::string(c.text) + "\r\n";
    EXPECT_EQ(system_text(c.code, &length), expected);
    EXPECT_EQ(length, expected.size());
}

INSTANTIATE_TEST_SUITE_P(
    Codes, SystemText,
    testing::Values(
        TextCase{DWORD(S_OK), "The operation completed successfully."},
        TextCase{DWORD(E_FAIL), "Unspecified error"}, TextCase{DWORD(E_NOTIMPL), "Not implemented"},
        TextCase{DWORD(E_NOINTERFACE), "No such interface supported"},
        TextCase{DWORD(E_POINTER), "Invalid pointer"}, TextCase{DWORD(E_ABORT), "Operation aborted"},
        TextCase{DWORD(E_UNEXPECTED), "Catastrophic failure"},
        TextCase{DWORD(E_OUTOFMEMORY), "Not enough memory resources are available to complete this operation."},
        TextCase{DWORD(E_INVALIDARG), "The parameter is incorrect."},
        TextCase{DWORD(E_ACCESSDENIED), "Access is denied."},
        TextCase{DWORD(E_HANDLE), "The handle is invalid."},
        TextCase{DWORD(REGDB_E_CLASSNOTREG), "Class not registered"},
        TextCase{DWORD(REGDB_E_READREGDB), "Could not read key from registry"},
        TextCase{DWORD(CLASS_E_CLASSNOTAVAILABLE), "ClassFactory cannot supply requested class"},
        TextCase{DWORD(CLASS_E_NOAGGREGATION), "Class does not support aggregation (or class object is remote)"},
        TextCase{DWORD(CO_E_NOTINITIALIZED), "CoInitialize has not been called."},
        TextCase{DWORD(CO_E_CLASSSTRING), "Invalid class string"},
        TextCase{DWORD(CO_E_DLLNOTFOUND), "DLL for class not found"},
        TextCase{DWORD(CO_E_ERRORINDLL), "Error in the DLL"},
        TextCase{DWORD(DISP_E_EXCEPTION), "Exception occurred."},
        TextCase{DWORD(DISP_E_MEMBERNOTFOUND), "Member not found."},
        TextCase{DWORD(DISP_E_UNKNOWNNAME), "Unknown name."}, TextCase{DWORD(DISP_E_TYPEMISMATCH), "Type mismatch."},
        TextCase{DWORD(DISP_E_BADPARAMCOUNT), "Invalid number of parameters."},
        TextCase{DWORD(DISP_E_PARAMNOTFOUND), "Parameter not found."},
        TextCase{DWORD(DISP_E_BADINDEX), "Invalid index."},
        TextCase{DWORD(DISP_E_ARRAYISLOCKED), "Memory is locked."},
        TextCase{DWORD(DISP_E_OVERFLOW), "Out of present range."},
        TextCase{DWORD(DISP_E_BADVARTYPE), "Bad variable type."},
        TextCase{DWORD(DISP_E_NONAMEDARGS), "Does not support named arguments."},
        TextCase{DWORD(DISP_E_PARAMNOTOPTIONAL), "Parameter not optional."},
        TextCase{DWORD(DISP_E_UNKNOWNINTERFACE), "Unknown interface."},
        TextCase{DWORD(RPC_E_DISCONNECTED), "The object invoked has disconnected from its clients."},
        TextCase{DWORD(RPC_E_CHANGED_MODE), "Cannot change thread mode after it is set."},
        TextCase{ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
        TextCase{ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
        TextCase{ERROR_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
        TextCase{ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
        TextCase{ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
        TextCase{ERROR_MORE_DATA, "More data is available."},
        TextCase{ERROR_NO_MORE_ITEMS, "No more data is available."},
        TextCase{ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
        TextCase{ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
        TextCase{ERROR_NOT_OWNER, "Attempt to release mutex not owned by caller."},
        TextCase{ERROR_CANTREAD, "The configuration registry key could not be read."},
        TextCase{ERROR_KEY_DELETED, "Illegal operation attempted on a registry key that has been marked for deletion."},
        // Win32 codes carried in an HRESULT read like the plain code.
        TextCase{0x80070002, "The system cannot find the file specified."},
        TextCase{0x80070008, "Not enough memory resources are available to process this command."},
        TextCase{0x8007007E, "The specified module could not be found."}));

TEST(SystemTextUnknown, GivesNoTextAndNoBuffer) {
    for (DWORD code : {0x80040401u, 0x8007FFFFu, 0x12345u}) {
        DWORD length = 99;
        EXPECT_EQ(system_text(code, &length), "<null>") << std::hex << code;
        EXPECT_EQ(length, 0u);
    }
}

TEST(SystemTextIntoBuffer, CopiesWhenItFits) {
    char buffer[64];
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        DWORD(E_POINTER), 0, buffer, sizeof buffer, nullptr);
    EXPECT_EQ(std::string(buffer), "Invalid pointer\r\n");
    EXPECT_EQ(length, 17u);
}

TEST(SystemTextIntoBuffer, FailsWhenTooSmall) {
    char buffer[8] = "x";
    SetLastError(0);
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, DWORD(E_POINTER), 0, buffer, sizeof buffer,
                             nullptr),
              0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(buffer[0], '\0');
}

TEST(LocalMemory, ZeroInitClearsTheBlock) {
    auto *block = static_cast<unsigned char *>(LocalAlloc(LMEM_ZEROINIT, 32));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(block[i], 0);
    EXPECT_EQ(LocalFree(block), nullptr);
    EXPECT_EQ(LocalFree(nullptr), nullptr);
}

// -------------------------------------------------------------- code pages

std::string to_bytes(UINT codePage, const std::wstring &wide, bool terminated) {
    const int inLength = terminated ? -1 : int(wide.size());
    const int needed = WideCharToMultiByte(codePage, 0, wide.c_str(), inLength, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return "<failed>";
    std::string out(size_t(needed), '\x7F');
    const int written = WideCharToMultiByte(codePage, 0, wide.c_str(), inLength, out.data(), needed, nullptr,
                                            nullptr);
    if (written != needed) return "<size changed>";
    return out;
}

std::wstring to_wide(UINT codePage, const std::string &bytes, bool terminated) {
    const int inLength = terminated ? -1 : int(bytes.size());
    const int needed = MultiByteToWideChar(codePage, 0, bytes.c_str(), inLength, nullptr, 0);
    if (needed <= 0) return L"<failed>";
    std::wstring out(size_t(needed), L'\x7F');
    const int written = MultiByteToWideChar(codePage, 0, bytes.c_str(), inLength, out.data(), needed);
    if (written != needed) return L"<size changed>";
    return out;
}

struct RoundTrip {
    const char *name;
    std::wstring wide;
    std::string utf8;
};

class CodePageRoundTrip : public testing::TestWithParam<std::tuple<RoundTrip, UINT>> {};

TEST_P(CodePageRoundTrip, ConvertsBothWays) {
    const auto &[c, codePage] = GetParam();
    EXPECT_EQ(to_bytes(codePage, c.wide, false), c.utf8);
    EXPECT_EQ(to_wide(codePage, c.utf8, false), c.wide);
    // A terminated input converts and counts its terminator.
    EXPECT_EQ(to_bytes(codePage, c.wide, true), c.utf8 + std::string(1, '\0'));
    EXPECT_EQ(to_wide(codePage, c.utf8, true), c.wide + std::wstring(1, L'\0'));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CodePageRoundTrip,
    testing::Combine(testing::Values(RoundTrip{"Ascii", L"Gain 100", "Gain 100"},
                                     RoundTrip{"Latin", L"Gr\u00FC\u00DFe", "Gr\xC3\xBC\xC3\x9F" "e"},
                                     RoundTrip{"ThreeBytes", L"\u20AC 5", "\xE2\x82\xAC 5"},
                                     RoundTrip{"FourBytes", L"\U0001D11E", "\xF0\x9D\x84\x9E"},
                                     RoundTrip{"Mixed", L"\u00B0C\u2009\U0001F4F7!", "\xC2\xB0" "C\xE2\x80\x89\xF0\x9F\x93\xB7!"}),
                     testing::Values(UINT(CP_ACP), UINT(CP_UTF8))),
    [](const testing::TestParamInfo<std::tuple<RoundTrip, UINT>> &info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) == CP_ACP ? "Acp" : "Utf8");
    });

struct BadBytes {
    const char *name;
    std::string bytes;
    std::wstring wide;
};

class MalformedUtf8 : public testing::TestWithParam<BadBytes> {};

TEST_P(MalformedUtf8, BecomesReplacementCharacters) {
    const BadBytes &c = GetParam();
    EXPECT_EQ(to_wide(CP_UTF8, c.bytes, false), c.wide);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, MalformedUtf8,
    testing::Values(BadBytes{"StrayByte", "a\xFF" "b", L"a\uFFFDb"},
                    BadBytes{"LoneContinuation", "\x80", L"\uFFFD"},
                    BadBytes{"CutAtEnd", "ok\xE2\x82", L"ok\uFFFD"},
                    BadBytes{"CutBeforeAscii", "\xE2\x82x", L"\uFFFDx"},
                    BadBytes{"Overlong", "\xC0\xAF", L"\uFFFD\uFFFD"},
                    BadBytes{"Surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
                    BadBytes{"BeyondUnicode", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"}),
    [](const testing::TestParamInfo<BadBytes> &info) { return info.param.name; });

TEST(WideToBytes, ReplacesInvalidCodePointsWithQuestionMarks) {
    const wchar_t wide[] = {L'a', wchar_t(0xD800), wchar_t(0x110000), L'b'};
    char out[8] = {};
    BOOL usedDefault = FALSE;
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, 4, out, sizeof out, nullptr, &usedDefault), 4);
    EXPECT_EQ(std::string(out), "a??b");
    EXPECT_TRUE(usedDefault);
}

TEST(CodePageBuffers, TooSmallFailsWithInsufficientBuffer) {
    char bytes[3];
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"\u20AC", -1, bytes, sizeof bytes, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));

    wchar_t wide[2];
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, "abc", -1, wide, 2), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
}

TEST(CodePageBuffers, RejectsBadArguments) {
    wchar_t wide[4];
    struct {
        UINT codePage;
        const char *input;
        int length;
    } cases[] = {{1252, "abc", 3}, {CP_UTF8, nullptr, 3}, {CP_UTF8, "abc", 0}, {CP_UTF8, "abc", -2}};
    for (const auto &c : cases) {
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(c.codePage, 0, c.input, c.length, wide, 4), 0);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
}

}  // namespace
