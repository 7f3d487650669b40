// Records every dialog the code under test opens and answers from a script.
// Installed for its lifetime; restores the built-in dialogs when destroyed.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace fake {

struct Box {
    std::string text;
    std::string caption;
    UINT style;
    bool operator==(const Box &) const = default;
};

struct ListPrompt {
    std::string title;
    std::vector<std::string> items;
    int preselected;
};

class DialogRecorder {
public:
    DialogRecorder();
    ~DialogRecorder();
    DialogRecorder(const DialogRecorder &) = delete;
    DialogRecorder &operator=(const DialogRecorder &) = delete;

    // Answers for the next message boxes, in order; afterwards IDOK for an
    // OK box and IDNO for a Yes/No box.
    void AnswerBoxes(std::vector<int> answers);
    // Answers for the next list prompts (index, or -1 to cancel); afterwards
    // the preselected item.
    void AnswerLists(std::vector<int> answers);

    std::vector<Box> Boxes() const;
    std::vector<ListPrompt> Lists() const;
    void Clear();

private:
    static int OnBox(void *self, LPCSTR text, LPCSTR caption, UINT type);
    static int OnList(void *self, LPCSTR title, const LPCSTR *items, int count, int preselected);
    static BOOL OnText(void *self, LPCSTR title, LPCSTR prompt, LPCSTR defaultText, LPSTR buffer, DWORD size);

    mutable std::mutex mutex_;
    std::vector<Box> boxes_;
    std::vector<ListPrompt> lists_;
    std::deque<int> boxAnswers_;
    std::deque<int> listAnswers_;
};

}  // namespace fake
