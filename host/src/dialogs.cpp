/*
 * Answers the plug-in's message boxes and list choosers through the platform's dialog hook. The
 * constructor installs two static callbacks with the handler as their context, and they pass each
 * dialog on to messageBox or chooseFromList. Each dialog is answered, in turn, from the
 * command-line answers, from the terminal when interactive, or else with a fixed default. While
 * dialogs are answered, the handler records what became of --driver and whether a "cover the
 * camera" box went unconfirmed; the caller reads these through driverPick() and
 * takeUnconfirmedCover().
 */
#include "dialogs.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "console.h"
#include "results.h"

namespace host {

namespace {

// A box's text may run over several lines; on the log it takes one.
std::string OneLine(const std::string &text) {
    // Carriage returns are dropped and newlines become spaces, so "a\r\nb" becomes "a b".
    std::string out;
    for (char c : text) {
        if (c == '\r') continue;
        out += c == '\n' ? ' ' : c;
    }
    return out;
}

std::string Lower(std::string text) {
    // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values,
    // which is undefined behaviour.
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Text that is all white space comes back empty.
std::string Trimmed(const std::string &text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

bool EqualNoCase(const std::string &a, const std::string &b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

// Asks a Yes/No question on the terminal; nothing when it is not answered.
std::optional<bool> AskYesNo() {
    // Any answer other than y, yes, n or no (in any case, with surrounding spaces) asks again;
    // only end of input or Ctrl-C leaves the question unanswered.
    for (;;) {
        std::fputs("  Yes or no? [y/n] ", stderr);
        std::fflush(stderr);
        const auto line = ReadTerminalLine();
        if (!line) return std::nullopt;
        const std::string answer = Lower(Trimmed(*line));
        if (answer == "y" || answer == "yes") return true;
        if (answer == "n" || answer == "no") return false;
    }
}

}  // namespace

DialogHandler::DialogHandler(DialogAnswers answers, bool interactive)
    : answers_(std::move(answers)), interactive_(interactive) {
    PLATFORM_DIALOG_HANDLER handler{};
    handler.context = this;
    handler.messageBox = &DialogHandler::OnMessageBox;
    handler.chooseFromList = &DialogHandler::OnChooseFromList;
    // With no callback here, text prompts go to the platform's own dialog.
    handler.promptText = nullptr;
    PlatformSetDialogHandler(&handler);
}

DialogHandler::~DialogHandler() { PlatformSetDialogHandler(nullptr); }

int DialogHandler::OnMessageBox(void *self, LPCSTR text, LPCSTR caption, UINT type) {
    // Null strings from the platform become empty, so the member functions always work on
    // std::string.
    return static_cast<DialogHandler *>(self)->messageBox(text ? text : "", caption ? caption : "", type);
}

int DialogHandler::OnChooseFromList(void *self, LPCSTR title, const LPCSTR *items, int count, int preselected) {
    return static_cast<DialogHandler *>(self)->chooseFromList(title ? title : "", items, count, preselected);
}

int DialogHandler::messageBox(const std::string &text, const std::string &caption, UINT type) {
    const std::string line = "[" + caption + "] " + OneLine(text);
    // Only the button set is kept; icon and default-button flags are dropped before comparing
    // against MB_YESNO and MB_OKCANCEL.
    const UINT kind = type & MB_TYPEMASK;
    if (kind == MB_YESNO) {
        std::optional<bool> answer = answers_.yesNo;
        // --color overrides --yes/--no, but only for the box whose text is exactly the colour
        // question.
        if (answers_.colour && text == kColourQuestion) answer = answers_.colour;
        PrintMessage(line);
        if (!answer && interactive_) answer = AskYesNo();
        // A question nobody answered (no option, no terminal, or end of input) counts as No.
        const bool yes = answer.value_or(false);
        PrintMessage(std::string("  answered ") + (yes ? "Yes" : "No"));
        return yes ? IDYES : IDNO;
    }
    PrintMessage(line);
    if (caption == "Error") NotePluginErrorShown(text);
    // --no cancels OK/Cancel boxes; a plain OK box still returns IDOK below.
    if (kind == MB_OKCANCEL && answers_.yesNo == false) return IDCANCEL;
    bool answered = answers_.yesNo == true || (caption == kCoverCameraCaption && coverConfirmed_);
    // With --no given, an OK box is acknowledged without asking, and a cover box is then left
    // unconfirmed.
    if (!answered && !answers_.yesNo && interactive_) {
        std::fputs(kind == MB_OKCANCEL ? "  Press Enter to continue, Ctrl-D to cancel. " : "  Press Enter. ", stderr);
        std::fflush(stderr);
        // Any line, even an empty one, counts as Enter; end of input cancels an OK/Cancel box but
        // only leaves a plain OK box unanswered.
        answered = ReadTerminalLine().has_value();
        if (!answered && kind == MB_OKCANCEL) return IDCANCEL;
    }
    // The plug-in goes on with the exposure whatever the answer: whoever
    // takes the frame must learn that nobody covered the camera.
    if (caption == kCoverCameraCaption && !answered) unconfirmedCover_ = true;
    return IDOK;
}

bool DialogHandler::isWantedDriver(const std::string &item) const {
    // Only reached when driverProgId is set, as chooseFromList checks first.
    const std::string &progId = *answers_.driverProgId;
    const std::string &description = answers_.driverDescription;
    if (EqualNoCase(item, progId)) return true;
    // Without a description, a driver can only be matched by its ProgID.
    if (description.empty()) return false;
    // The chooser adds the ProgID when two drivers share a description.
    return item == description || item == description + " (" + progId + ")" ||
           EqualNoCase(item, description + " (" + progId + ")");
}

int DialogHandler::chooseFromList(const std::string &title, const LPCSTR *items, int count, int preselected) {
    if (answers_.driverProgId) {
        for (int i = 0; i < count; ++i) {
            // The first matching item wins; null items are skipped.
            if (items[i] && isWantedDriver(items[i])) {
                PrintMessage("[" + title + "] " + items[i]);
                driverPick_ = DriverPick::Picked;
                return i;
            }
        }
        std::string offered;
        // Null items show as empty text in the list of what was offered.
        for (int i = 0; i < count; ++i) offered += std::string(offered.empty() ? "" : ", ") + (items[i] ? items[i] : "");
        PrintMessage("[" + title + "] " + *answers_.driverProgId + " is not offered" +
                     (offered.empty() ? std::string() : " (offered: " + offered + ")"));
        driverPick_ = DriverPick::NotListed;
        return -1;
    }

    PrintMessage("[" + title + "]");
    for (int i = 0; i < count; ++i)
        PrintMessage(std::string(i == preselected ? "  * " : "    ") + std::to_string(i + 1) + ") " +
                     (items[i] ? items[i] : ""));
    // A preselection outside 0..count-1 means nothing is chosen unless the user types a number.
    int choice = preselected >= 0 && preselected < count ? preselected : -1;
    if (interactive_) {
        for (;;) {
            std::fputs("  Number (Enter keeps the marked one, 0 cancels): ", stderr);
            std::fflush(stderr);
            const auto line = ReadTerminalLine();
            // End of input cancels, even if an item was preselected.
            if (!line) return -1;
            const std::string answer = Trimmed(*line);
            if (answer.empty()) break;
            char *end = nullptr;
            const long number = std::strtol(answer.c_str(), &end, 10);
            // With count 3, "2" picks index 1, "0" gives -1 (cancel), and "4" or "2x" asks again.
            if (*end != '\0' || number < 0 || number > count) continue;
            choice = static_cast<int>(number) - 1;
            break;
        }
    }
    PrintMessage(std::string("  chosen: ") + (choice >= 0 ? items[choice] : "nothing"));
    return choice;
}

}  // namespace host
