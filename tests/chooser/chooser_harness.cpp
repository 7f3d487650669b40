#include "chooser_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace chooser_test {
namespace {

std::string folderOf(const std::string &deviceType) { return "Software\\ASCOM\\" + deviceType + " Drivers"; }

void deleteFolder(const std::string &folder) {
    platform::UniqueRegKey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, folder.c_str(), 0, KEY_ALL_ACCESS, key.put()) != ERROR_SUCCESS) return;
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        char name[1024];
        DWORD length = sizeof name;
        if (RegEnumKeyExA(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    for (const std::string &name : names) ASSERT_EQ(RegDeleteKeyA(key.get(), name.c_str()), ERROR_SUCCESS) << name;
    key.reset();
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, folder.c_str()), ERROR_SUCCESS) << folder;
}

CallOutcome invokeByName(IDispatch *object, const wchar_t *name, WORD flags, VARIANT *args, UINT count,
                         bool put) {
    CallOutcome outcome;
    DISPID id = DISPID_UNKNOWN;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    outcome.status = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(outcome.status)) return outcome;

    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{args, put ? &named : nullptr, count, put ? 1u : 0u};
    platform::UniqueVariant result;
    platform::UniqueExcepInfo info;
    UINT argError = 0;
    outcome.status = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                                    put ? nullptr : result.get(), info.get(), &argError);
    outcome.type = result->vt;
    if (result->vt == VT_BSTR && result->bstrVal) outcome.text.assign(result->bstrVal, SysStringLen(result->bstrVal));
    if (info->bstrDescription) outcome.errorText = info->bstrDescription;
    return outcome;
}

}  // namespace

void registerDriver(const std::string &deviceType, const std::string &progId,
                    const std::optional<std::string> &description) {
    const std::string path = folderOf(deviceType) + "\\" + progId;
    platform::UniqueRegKey key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, key.put(), nullptr),
              ERROR_SUCCESS)
        << path;
    if (!description) return;
    ASSERT_EQ(RegSetValueExA(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(description->c_str()),
                             static_cast<DWORD>(description->size() + 1)),
              ERROR_SUCCESS);
}

void createEmptyFolder(const std::string &deviceType) {
    platform::UniqueRegKey key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, folderOf(deviceType).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
              ERROR_SUCCESS);
}

void clearProfile() {
    for (const char *type : {"Camera", "Telescope", "Focuser"}) deleteFolder(folderOf(type));
}

ScriptedDialogs::ScriptedDialogs() {
    PLATFORM_DIALOG_HANDLER handler{};
    handler.context = this;
    handler.messageBox = &ScriptedDialogs::messageBox;
    handler.chooseFromList = &ScriptedDialogs::chooseFromList;
    handler.promptText = &ScriptedDialogs::promptText;
    PlatformSetDialogHandler(&handler);
}

ScriptedDialogs::~ScriptedDialogs() { PlatformSetDialogHandler(nullptr); }

void ScriptedDialogs::answer(int index) {
    std::lock_guard lock(mutex_);
    answers_.push_back(index);
}

void ScriptedDialogs::reset() {
    std::lock_guard lock(mutex_);
    answers_.clear();
    always_.reset();
    prompts_.clear();
}

void ScriptedDialogs::answerAlways(int index) {
    std::lock_guard lock(mutex_);
    always_ = index;
}

std::vector<ListPrompt> ScriptedDialogs::prompts() const {
    std::lock_guard lock(mutex_);
    return prompts_;
}

int ScriptedDialogs::chooseFromList(void *context, LPCSTR title, const LPCSTR *items, int count, int preselected) {
    auto *self = static_cast<ScriptedDialogs *>(context);
    ListPrompt prompt{title ? title : "", {}, preselected};
    for (int i = 0; i < count; ++i) prompt.items.emplace_back(items[i] ? items[i] : "");
    std::lock_guard lock(self->mutex_);
    self->prompts_.push_back(std::move(prompt));
    if (self->always_) return *self->always_;
    if (self->answers_.empty()) return -1;
    const int index = self->answers_.front();
    self->answers_.pop_front();
    return index;
}

int ScriptedDialogs::messageBox(void *, LPCSTR text, LPCSTR caption, UINT) {
    ADD_FAILURE() << "unexpected message box \"" << (caption ? caption : "") << "\": " << (text ? text : "");
    return IDCANCEL;
}

BOOL ScriptedDialogs::promptText(void *, LPCSTR title, LPCSTR, LPCSTR, LPSTR, DWORD) {
    ADD_FAILURE() << "unexpected text prompt \"" << (title ? title : "") << "\"";
    return FALSE;
}

ChooserLibrary ChooserLibrary::load() {
    ChooserLibrary loaded;
    const char *binDir = std::getenv("VANTRY_BIN_DIR");
    if (!binDir) {
        ADD_FAILURE() << "VANTRY_BIN_DIR is not set";
        return loaded;
    }
    const std::string path = std::string(binDir) + "/libDriverHelperChooser.so";
    loaded.library.reset(LoadLibraryA(path.c_str()));
    if (!loaded.library) {
        ADD_FAILURE() << "cannot load " << path;
        return loaded;
    }
    auto registerServer = loaded.entry<HRESULT (*)()>("DllRegisterServer");
    if (!registerServer) {
        ADD_FAILURE() << "DllRegisterServer is not exported";
        return loaded;
    }
    loaded.registerStatus = registerServer();
    return loaded;
}

platform::ComPtr<IDispatch> createChooser() {
    CLSID clsid{};
    const HRESULT found = CLSIDFromProgID(L"DriverHelper.Chooser", &clsid);
    EXPECT_EQ(found, S_OK) << "ProgID not registered";
    platform::ComPtr<IDispatch> object;
    if (FAILED(found)) return object;
    const HRESULT created = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, object.put_void());
    EXPECT_EQ(created, S_OK);
    return object;
}

CallOutcome getProperty(IDispatch *object, const wchar_t *name) {
    return invokeByName(object, name, DISPATCH_PROPERTYGET, nullptr, 0, false);
}

CallOutcome putText(IDispatch *object, const wchar_t *name, const std::wstring &value) {
    platform::UniqueVariant argument;
    argument->vt = VT_BSTR;
    argument->bstrVal = SysAllocStringLen(value.data(), static_cast<UINT>(value.size()));
    return invokeByName(object, name, DISPATCH_PROPERTYPUT, argument.get(), 1, true);
}

CallOutcome choose(IDispatch *object, const std::optional<std::wstring> &current) {
    platform::UniqueVariant argument;
    argument->vt = VT_BSTR;
    argument->bstrVal = current ? SysAllocStringLen(current->data(), static_cast<UINT>(current->size())) : nullptr;
    return invokeByName(object, L"Choose", DISPATCH_METHOD, argument.get(), 1, false);
}

}  // namespace chooser_test
