// Test harness for the chooser: the driver profile written directly, the
// list prompt answered from a script, and the object loaded, registered and
// called by name as a client would.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/dialogs.h"
#include "platform/dispatch_object.h"
#include "platform/com.h"
#include "platform/library.h"

namespace chooser_test {

// --- driver profile -------------------------------------------------------

// Enters a driver in "Software\ASCOM\<deviceType> Drivers"; without a
// description the key gets no default value at all.
void registerDriver(const std::string &deviceType, const std::string &progId,
                    const std::optional<std::string> &description);
// Creates the device type's folder without entering any driver.
void createEmptyFolder(const std::string &deviceType);
// Removes the folders of the device types the tests use.
void clearProfile();

// --- scripted list prompt -------------------------------------------------

struct ListPrompt {
    std::string title;
    std::vector<std::string> items;
    int preselected;
};

// Installed for its lifetime as the process's dialog handler. Each list
// prompt is recorded and answered with the next scripted index (-1, i.e.
// cancel, once the script runs out). Any other dialog is a test failure.
class ScriptedDialogs {
public:
    ScriptedDialogs();
    ~ScriptedDialogs();
    ScriptedDialogs(const ScriptedDialogs &) = delete;
    ScriptedDialogs &operator=(const ScriptedDialogs &) = delete;

    void answer(int index);
    // Forgets the prompts seen and the answers not yet given.
    void reset();
    // When set, every prompt is answered with this index (for threads).
    void answerAlways(int index);
    std::vector<ListPrompt> prompts() const;

private:
    static int chooseFromList(void *context, LPCSTR title, const LPCSTR *items, int count, int preselected);
    static int messageBox(void *context, LPCSTR text, LPCSTR caption, UINT type);
    static BOOL promptText(void *context, LPCSTR title, LPCSTR prompt, LPCSTR defaultText, LPSTR buffer,
                           DWORD size);

    mutable std::mutex mutex_;
    std::deque<int> answers_;
    std::optional<int> always_;
    std::vector<ListPrompt> prompts_;
};

// --- the chooser library and object ----------------------------------------

// libDriverHelperChooser.so from $VANTRY_BIN_DIR, loaded and registered.
struct ChooserLibrary {
    platform::UniqueLibrary library;
    HRESULT registerStatus = E_FAIL;

    static ChooserLibrary load();
    template <typename F>
    F entry(const char *name) const {
        return reinterpret_cast<F>(GetProcAddress(library.get(), name));
    }
};

// Created by ProgID through CoCreateInstance; null on failure.
platform::ComPtr<IDispatch> createChooser();

struct CallOutcome {
    HRESULT status = E_FAIL;
    VARTYPE type = VT_EMPTY;
    std::wstring text;        // the result, when it is text
    std::wstring errorText;   // EXCEPINFO::bstrDescription
};

CallOutcome getProperty(IDispatch *object, const wchar_t *name);
CallOutcome putText(IDispatch *object, const wchar_t *name, const std::wstring &value);
// current: nullopt passes a null BSTR.
CallOutcome choose(IDispatch *object, const std::optional<std::wstring> &current);

}  // namespace chooser_test
