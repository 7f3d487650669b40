/*
 * Installs a scripted handler for message boxes, list prompts and text prompts while the recorder
 * lives, with the recorder as the handler's context. Each box and list prompt is appended under
 * one mutex and answered from the queue that AnswerBoxes or AnswerLists filled, with a default
 * once that queue is empty. Text prompts are neither locked nor recorded.
 */
#include "dialog_recorder.h"

#include <cstring>

namespace fake {

DialogRecorder::DialogRecorder() {
    // The handler carries this as its context, which each static callback casts back to the
    // recorder.
    PLATFORM_DIALOG_HANDLER handler{this, &OnBox, &OnList, &OnText};
    PlatformSetDialogHandler(&handler);
}

DialogRecorder::~DialogRecorder() { PlatformSetDialogHandler(nullptr); }

void DialogRecorder::AnswerBoxes(std::vector<int> answers) {
    std::lock_guard lock(mutex_);
    // Replaces any answers still queued rather than adding to them.
    boxAnswers_.assign(answers.begin(), answers.end());
}

void DialogRecorder::AnswerLists(std::vector<int> answers) {
    std::lock_guard lock(mutex_);
    listAnswers_.assign(answers.begin(), answers.end());
}

std::vector<Box> DialogRecorder::Boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
}

std::vector<ListPrompt> DialogRecorder::Lists() const {
    std::lock_guard lock(mutex_);
    return lists_;
}

void DialogRecorder::Clear() {
    std::lock_guard lock(mutex_);
    boxes_.clear();
    lists_.clear();
}

int DialogRecorder::OnBox(void *context, LPCSTR text, LPCSTR caption, UINT type) {
    auto *self = static_cast<DialogRecorder *>(context);
    std::lock_guard lock(self->mutex_);
    // A null text or caption is recorded as an empty string, so no std::string is built from a
    // null pointer.
    self->boxes_.push_back({text ? text : "", caption ? caption : "", type});
    if (!self->boxAnswers_.empty()) {
        int answer = self->boxAnswers_.front();
        self->boxAnswers_.pop_front();
        return answer;
    }
    // With no scripted answer, a box whose button type is Yes/No gets IDNO and any other box gets
    // IDOK.
    return (type & MB_TYPEMASK) == MB_YESNO ? IDNO : IDOK;
}

int DialogRecorder::OnList(void *context, LPCSTR title, const LPCSTR *items, int count, int preselected) {
    auto *self = static_cast<DialogRecorder *>(context);
    std::lock_guard lock(self->mutex_);
    ListPrompt prompt{title ? title : "", {}, preselected};
    // Copies exactly count entries from items; a count of zero or less records an empty list.
    for (int i = 0; i < count; ++i) prompt.items.emplace_back(items[i]);
    self->lists_.push_back(prompt);
    if (!self->listAnswers_.empty()) {
        int answer = self->listAnswers_.front();
        self->listAnswers_.pop_front();
        return answer;
    }
    return preselected;
}

BOOL DialogRecorder::OnText(void *, LPCSTR, LPCSTR, LPCSTR defaultText, LPSTR buffer, DWORD size) {
    // Copies the default text, truncated to size - 1 characters and always terminated; a null
    // buffer or zero size refuses the prompt.
    if (!buffer || size == 0) return FALSE;
    std::strncpy(buffer, defaultText ? defaultText : "", size - 1);
    buffer[size - 1] = '\0';
    return TRUE;
}

}  // namespace fake
