// The host's settings command for one camera slot: the linked driver's own
// setup, or the chooser, the colour question, and the stored choice.
#include <cstring>
#include <memory>

#include "automation/CameraClient.h"
#include "automation/ChooserClient.h"
#include "automation/StringConversion.h"
#include "platform/dialogs.h"
#include "platform/raii.h"
#include "settings/SettingsStore.h"
#include "vantry/Boundary.h"
#include "vantry/CamAPI.h"
#include "vantry/MutexLock.h"

namespace {

const char kColorQuestion[] = "Is this a single-shot color camera?";
const char kColorCaption[] = "Single-Shot Color?";
const char kMonochromeWarning[] =
    "The ASCOM camera you had connected previously was single-shot color.\n"
    "You will need to restart CCDSoft to image in monochrome.";
const char kMonochromeCaption[] = "ASCOM Camera Changed";

}  // namespace

int CCamAPIDll::CCSettings(enumZZCAM2 const &, enumWhichCCD2 const &whichCcd) {
    return NoThrow(CAM_ERR_NOT_LINKED, [&] {
        CMutexLock lock(GetMutex());
        m_whichCcd = whichCcd;
        try {
            if (m_pDriver) {
                m_pDriver->SetupDialog();
                return 0;
            }
            CChooserClient chooser;
            platform::UniqueBstr identifier(GetCameraString(m_whichCcd, m_bColor));
            BSTR chosen = identifier.release();
            bool picked = false;
            try {
                picked = chooser.Choose("Camera", chosen);
            } catch (...) {
                identifier.reset(chosen);
                throw;
            }
            identifier.reset(chosen);
            if (!picked || !settings::IsSlot(m_whichCcd)) return 0;

            std::unique_ptr<char[]> ansi(ToAnsi(identifier.get()));
            platform::UniqueRegKey key;
            if (settings::OpenPluginKey(*key.put()) != ERROR_SUCCESS) return 0;
            // Stored without its terminating zero; the reader's zero-filled
            // buffer terminates it.
            RegSetValueExA(key.get(), settings::kIdentifierValueName[m_whichCcd], 0, REG_SZ,
                           reinterpret_cast<const BYTE *>(ansi.get()), static_cast<DWORD>(std::strlen(ansi.get())));

            const bool yes = MessageBoxA(nullptr, kColorQuestion, kColorCaption, MB_YESNO | MB_ICONQUESTION) == IDYES;
            if (!yes && m_bColor) MessageBoxA(nullptr, kMonochromeWarning, kMonochromeCaption, MB_OK | MB_ICONWARNING);
            const DWORD color = yes ? 1 : 0;
            RegSetValueExA(key.get(), settings::kColorValueName[m_whichCcd], 0, REG_DWORD,
                           reinterpret_cast<const BYTE *>(&color), sizeof color);
            return 0;
        } catch (std::exception &failure) {
            return HandleException(failure);
        }
    });
}
