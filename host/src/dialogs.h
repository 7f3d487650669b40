// The host's answer to the plug-in's dialogs. Every message box appears on
// standard error as "[caption] text". Answers come from the command line
// when it gives them; otherwise they are asked on the terminal when
// standard input is one; otherwise OK boxes are acknowledged, Yes/No boxes
// answer No, and a list keeps its preselected item, so that an unattended
// run never waits for input. Text prompts are left to the platform's own
// dialog, which behaves the same way.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "platform/dialogs.h"

namespace host {

inline constexpr const char *kColourQuestion = "Is this a single-shot color camera?";
// The box a camera without a shutter shows before a dark frame.
inline constexpr const char *kCoverCameraCaption = "Dark Frame";

struct DialogAnswers {
    std::optional<bool> yesNo;    // every Yes/No box (--yes, --no)
    std::optional<bool> colour;   // the single-shot colour question (--color)
    // The driver to pick in the chooser's list (--driver), by its ProgID or
    // by its description, which is what the chooser lists.
    std::optional<std::string> driverProgId;
    std::string driverDescription;
};

enum class DriverPick { NotAsked, Picked, NotListed };

// Installed for the life of the object (one at a time); restores the
// platform's built-in dialogs when destroyed.
class DialogHandler {
public:
    DialogHandler(DialogAnswers answers, bool interactive);
    ~DialogHandler();
    DialogHandler(const DialogHandler &) = delete;
    DialogHandler &operator=(const DialogHandler &) = delete;

    void setAnswers(DialogAnswers answers) { answers_ = std::move(answers); }
    // What became of --driver at the last list the handler saw.
    DriverPick driverPick() const { return driverPick_; }
    // Whether a "cover the camera" box was closed without anyone saying
    // the camera is covered (no --yes, nobody at a terminal) since the
    // last call.
    bool takeUnconfirmedCover() { return std::exchange(unconfirmedCover_, false); }
    // While set, the user has said that the camera is covered: "cover the
    // camera" boxes are acknowledged without asking again.
    void setCoverConfirmed(bool confirmed) { coverConfirmed_ = confirmed; }

private:
    static int OnMessageBox(void *self, LPCSTR text, LPCSTR caption, UINT type);
    static int OnChooseFromList(void *self, LPCSTR title, const LPCSTR *items, int count, int preselected);
    int messageBox(const std::string &text, const std::string &caption, UINT type);
    int chooseFromList(const std::string &title, const LPCSTR *items, int count, int preselected);
    bool isWantedDriver(const std::string &item) const;

    DialogAnswers answers_;
    bool interactive_;
    DriverPick driverPick_ = DriverPick::NotAsked;
    bool unconfirmedCover_ = false;
    bool coverConfirmed_ = false;
};

}  // namespace host
