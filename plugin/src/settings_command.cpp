// The slot's stored settings as the camera object reads them, and the host's
// settings command for one camera slot: the linked driver's own setup, or
// the chooser, the colour question, and the stored choice.
#include "driver_operation.h"
#include "automation/camera_client.h"
#include "automation/chooser_client.h"
#include "automation/string_conversion.h"
#include "platform/dialogs.h"
#include "settings/settings_store.h"

namespace {

const char kColorQuestion[] = "Is this a single-shot color camera?";
const char kColorCaption[] = "Single-Shot Color?";
const char kMonochromeWarning[] =
    "The ASCOM camera you had connected previously was single-shot color.\n"
    "You will need to restart CCDSoft to image in monochrome.";
const char kMonochromeCaption[] = "ASCOM Camera Changed";

}  // namespace

wchar_t *CCamAPIDll::GetCameraString(int whichCcd, bool &color) {
    // Only the two slots have value names; any other index reads as no
    // driver chosen.
    std::string driver;
    if (settings::IsSlot(whichCcd)) {
        if (std::optional<settings::CPluginSettings> store = settings::CPluginSettings::Open()) {
            settings::SlotChoice choice = store->Read(whichCcd);
            driver = std::move(choice.driver);
            color = choice.color;
        }
    }
    return ToSystemString(driver.c_str()).release();
}

int CCamAPIDll::CCSettings(enumZZCAM2 const &, enumWhichCCD2 const &whichCcd) {
    return NoThrow(CAM_ERR_NOT_LINKED, [&] {
        CMutexLock lock(GetMutex());
        m_whichCcd = whichCcd;
        return ReportingDriverFailure([&] {
            if (m_pDriver) {
                m_pDriver->SetupDialog();
                return 0;
            }
            CChooserClient chooser;
            platform::UniqueBstr identifier(GetCameraString(m_whichCcd, m_bColor));
            if (!chooser.Choose("Camera", identifier) || !settings::IsSlot(m_whichCcd)) return 0;

            // The driver and its colour flag form one change: a reader never
            // meets the new driver with the old flag, even if this process
            // dies between the two writes.
            std::optional<settings::CPluginSettings> store = settings::CPluginSettings::OpenForChange();
            if (!store) return 0;
            store->WriteDriver(m_whichCcd, ToAnsi(identifier.get()).get());

            const bool yes = MessageBoxA(nullptr, kColorQuestion, kColorCaption, MB_YESNO | MB_ICONQUESTION) == IDYES;
            if (!yes && m_bColor) MessageBoxA(nullptr, kMonochromeWarning, kMonochromeCaption, MB_OK | MB_ICONWARNING);
            store->WriteColor(m_whichCcd, yes);
            store->Commit();
            return 0;
        });
    });
}
