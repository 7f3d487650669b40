// Modal dialogs: a process-wide handler when one is installed, otherwise a
// question on the terminal, otherwise a line on standard error answered
// with the dialog's default.

#include "platform/dialogs.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

namespace {

// ----------------------------------------------------------------- handler

std::mutex g_handlerLock;
PLATFORM_DIALOG_HANDLER g_handler{};

PLATFORM_DIALOG_HANDLER current_handler() {
    std::lock_guard guard(g_handlerLock);
    return g_handler;
}

// --------------------------------------------------------------- helpers

// Built-in dialogs are modal for the whole process: one at a time, so that
// two questions never interleave on the terminal.
std::mutex g_consoleLock;

bool interactive() { return isatty(STDIN_FILENO) == 1; }

std::string text_or(LPCSTR text, const char *fallback) { return text ? text : fallback; }

// A dialog written to the log must stay on one line.
std::string one_line(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    bool lastWasBreak = false;
    for (char c : text) {
        const bool isBreak = c == '\r' || c == '\n';
        if (isBreak) {
            if (!lastWasBreak) out += ' ';
        } else {
            out += c;
        }
        lastWasBreak = isBreak;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

void write_error(const std::string &text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

// One line from standard input without its line end; nothing at end of
// input.
std::optional<std::string> read_line() {
    std::string line;
    for (;;) {
        const int c = std::fgetc(stdin);
        if (c == EOF) {
            if (std::ferror(stdin) && errno == EINTR) {
                std::clearerr(stdin);
                continue;
            }
            std::clearerr(stdin);  // the next dialog may ask again
            if (line.empty()) return std::nullopt;
            break;
        }
        if (c == '\n') break;
        line += static_cast<char>(c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string trimmed_lower(const std::string &text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    std::string out = text.substr(begin, end - begin);
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Copies text into a caller's buffer of size bytes, cut so that no UTF-8
// character is split.
void copy_answer(const std::string &text, LPSTR buffer, DWORD size) {
    size_t length = text.size();
    if (length > size - 1) {
        length = size - 1;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

// ----------------------------------------------------------- message box

struct Button {
    int id;
    const char *label;
};

UINT box_kind(UINT type) {
    const UINT kind = type & MB_TYPEMASK;
    return (kind == MB_OKCANCEL || kind == MB_YESNO) ? kind : MB_OK;
}

// The default button is the first one, as on the original platform.
int default_answer(UINT kind) { return kind == MB_YESNO ? IDYES : IDOK; }

const char *answer_label(int id) {
    switch (id) {
        case IDOK:
            return "OK";
        case IDCANCEL:
            return "Cancel";
        case IDYES:
            return "Yes";
        case IDNO:
            return "No";
        default:
            return "?";
    }
}

int ask_message_box(const std::string &text, const std::string &caption, UINT kind) {
    write_error("\n" + caption + "\n\n" + text + "\n\n");
    for (;;) {
        switch (kind) {
            case MB_YESNO:
                write_error("[Y/n] ");
                break;
            case MB_OKCANCEL:
                write_error("[OK/cancel] ");
                break;
            default:
                write_error("[Press Enter] ");
                break;
        }
        const std::optional<std::string> line = read_line();
        // End of input is the closest thing to closing the box unanswered.
        if (!line) return kind == MB_YESNO ? IDNO : kind == MB_OKCANCEL ? IDCANCEL : IDOK;
        const std::string answer = trimmed_lower(*line);
        if (kind == MB_OK) return IDOK;
        if (answer.empty()) return default_answer(kind);
        if (kind == MB_YESNO) {
            if (answer == "y" || answer == "yes") return IDYES;
            if (answer == "n" || answer == "no") return IDNO;
        } else {
            if (answer == "o" || answer == "ok") return IDOK;
            if (answer == "c" || answer == "cancel") return IDCANCEL;
        }
    }
}

int builtin_message_box(LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    const std::string text = text_or(lpText, "");
    const std::string caption = text_or(lpCaption, "Error");
    const UINT kind = box_kind(uType);
    std::lock_guard guard(g_consoleLock);
    if (interactive()) return ask_message_box(text, caption, kind);

    const int answer = default_answer(kind);
    std::string line = "[" + one_line(caption) + "] " + one_line(text);
    if (kind != MB_OK) line += std::string(" (answered ") + answer_label(answer) + ")";
    write_error(line + "\n");
    return answer;
}

// ------------------------------------------------------------ list choice

int ask_choice(const std::string &title, const LPCSTR *items, int count, int preselected) {
    std::string menu = "\n" + title + "\n";
    for (int i = 0; i < count; ++i) {
        menu += (i == preselected ? " * " : "   ") + std::to_string(i + 1) + ") " + text_or(items[i], "") + "\n";
    }
    write_error(menu);
    for (;;) {
        std::string prompt = "Choose 1-" + std::to_string(count);
        if (preselected >= 0) prompt += " (Enter: " + std::to_string(preselected + 1) + ")";
        write_error(prompt + ", q to cancel: ");
        const std::optional<std::string> line = read_line();
        if (!line) return -1;
        const std::string answer = trimmed_lower(*line);
        if (answer == "q") return -1;
        if (answer.empty()) {
            if (preselected >= 0) return preselected;
            continue;
        }
        char *end = nullptr;
        const long number = std::strtol(answer.c_str(), &end, 10);
        if (*end == '\0' && number >= 1 && number <= count) return static_cast<int>(number - 1);
    }
}

int builtin_choose(LPCSTR title, const LPCSTR *items, int count, int preselected) {
    if (!items || count <= 0) return -1;
    if (preselected < 0 || preselected >= count) preselected = -1;
    const std::string heading = text_or(title, "Choose");
    std::lock_guard guard(g_consoleLock);
    if (interactive()) return ask_choice(heading, items, count, preselected);

    std::string line = "[" + one_line(heading) + "]";
    for (int i = 0; i < count; ++i) line += (i ? " | " : " ") + one_line(text_or(items[i], ""));
    line += preselected >= 0 ? " (answered " + one_line(text_or(items[preselected], "")) + ")"
                             : std::string(" (cancelled)");
    write_error(line + "\n");
    return preselected;
}

// ------------------------------------------------------------ text prompt

BOOL builtin_prompt(LPCSTR title, LPCSTR prompt, LPCSTR defaultText, LPSTR buffer, DWORD size) {
    if (!buffer || size == 0) return FALSE;
    const std::string heading = text_or(title, "");
    const std::string question = text_or(prompt, "");
    const std::string offered = text_or(defaultText, "");
    std::lock_guard guard(g_consoleLock);
    if (interactive()) {
        write_error("\n" + heading + "\n" + question + (offered.empty() ? "" : " [" + offered + "]") + ": ");
        const std::optional<std::string> line = read_line();
        if (!line) return FALSE;
        copy_answer(line->empty() ? offered : *line, buffer, size);
        return TRUE;
    }
    write_error("[" + one_line(heading) + "] " + one_line(question) + " (answered \"" + one_line(offered) +
                "\")\n");
    copy_answer(offered, buffer, size);
    return TRUE;
}

}  // namespace

void PlatformSetDialogHandler(const PLATFORM_DIALOG_HANDLER *handler) {
    std::lock_guard guard(g_handlerLock);
    g_handler = handler ? *handler : PLATFORM_DIALOG_HANDLER{};
}

int MessageBoxA(HWND, LPCSTR lpText, LPCSTR lpCaption, UINT uType) {
    const PLATFORM_DIALOG_HANDLER handler = current_handler();
    if (handler.messageBox) return handler.messageBox(handler.context, lpText, lpCaption, uType);
    return builtin_message_box(lpText, lpCaption, uType);
}

int PlatformChooseFromList(LPCSTR title, const LPCSTR *items, int count, int preselected) {
    const PLATFORM_DIALOG_HANDLER handler = current_handler();
    if (handler.chooseFromList) return handler.chooseFromList(handler.context, title, items, count, preselected);
    return builtin_choose(title, items, count, preselected);
}

BOOL PlatformPromptText(LPCSTR title, LPCSTR prompt, LPCSTR defaultText, LPSTR buffer, DWORD size) {
    const PLATFORM_DIALOG_HANDLER handler = current_handler();
    if (handler.promptText) return handler.promptText(handler.context, title, prompt, defaultText, buffer, size);
    return builtin_prompt(title, prompt, defaultText, buffer, size);
}
