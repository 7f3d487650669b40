// Dialogs: an installed handler answers; without one, a terminal on
// standard input is asked, and anything else gets the default at once with
// the dialog written to standard error.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace {

// ---------------------------------------------------------------- handler

// Records what the dialogs were asked and answers from a script.
struct Recorder {
    std::string text, caption, title, prompt, defaultText;
    UINT type = 0;
    std::vector<std::string> items;
    int preselected = -2;
    int boxAnswer = IDNO;
    int listAnswer = 1;
    std::string typed = "typed answer";

    static Recorder &of(void *context) { return *static_cast<Recorder *>(context); }
    static int messageBox(void *context, LPCSTR text, LPCSTR caption, UINT type) {
        Recorder &r = of(context);
        r.text = text;
        r.caption = caption;
        r.type = type;
        return r.boxAnswer;
    }
    static int chooseFromList(void *context, LPCSTR title, const LPCSTR *items, int count, int preselected) {
        Recorder &r = of(context);
        r.title = title;
        r.items.assign(items, items + count);
        r.preselected = preselected;
        return r.listAnswer;
    }
    static BOOL promptText(void *context, LPCSTR title, LPCSTR prompt, LPCSTR defaultText, LPSTR buffer,
                           DWORD size) {
        Recorder &r = of(context);
        r.title = title;
        r.prompt = prompt;
        r.defaultText = defaultText;
        snprintf(buffer, size, "%s", r.typed.c_str());
        return TRUE;
    }
};

// Restores the built-in dialogs after each test.
class DialogTest : public testing::Test {
protected:
    void TearDown() override { PlatformSetDialogHandler(nullptr); }
};

// Points standard input at another file for the scope of a test.
class StdinRedirect {
public:
    explicit StdinRedirect(int fd) : saved_(dup(STDIN_FILENO)) {
        std::clearerr(stdin);
        dup2(fd, STDIN_FILENO);
    }
    ~StdinRedirect() {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
        std::clearerr(stdin);
    }
    StdinRedirect(const StdinRedirect &) = delete;
    StdinRedirect &operator=(const StdinRedirect &) = delete;

private:
    int saved_;
};

// Standard input that is not a terminal but does hold an answer, so that a
// dialog which read it anyway would be caught answering from it.
class NotATerminal : public DialogTest {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        readEnd_ = fds[0];
        writeEnd_ = fds[1];
        ASSERT_EQ(write(writeEnd_, "2\nno\n", 5), 5);
        stdin_ = std::make_unique<StdinRedirect>(readEnd_);
        testing::internal::CaptureStderr();
    }
    void TearDown() override {
        stderrText_ = testing::internal::GetCapturedStderr();
        stdin_.reset();
        close(readEnd_);
        close(writeEnd_);
        DialogTest::TearDown();
    }
    std::string stderrText() {
        stderrText_ = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        return stderrText_;
    }

private:
    int readEnd_ = -1, writeEnd_ = -1;
    std::unique_ptr<StdinRedirect> stdin_;
    std::string stderrText_;
};

TEST_F(DialogTest, HandlerReceivesTheMessageBoxAndAnswersIt) {
    Recorder r;
    PLATFORM_DIALOG_HANDLER handler{&r, &Recorder::messageBox, &Recorder::chooseFromList, &Recorder::promptText};
    PlatformSetDialogHandler(&handler);
    handler.messageBox = nullptr;  // the platform keeps its own copy

    EXPECT_EQ(MessageBoxA(nullptr, "Overwrite the flat?", "Camera", MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(r.text, "Overwrite the flat?");
    EXPECT_EQ(r.caption, "Camera");
    EXPECT_EQ(r.type, UINT(MB_YESNO | MB_ICONQUESTION));
}

TEST_F(DialogTest, HandlerReceivesTheListAndThePrompt) {
    Recorder r;
    const PLATFORM_DIALOG_HANDLER handler{&r, nullptr, &Recorder::chooseFromList, &Recorder::promptText};
    PlatformSetDialogHandler(&handler);

    const LPCSTR items[] = {"Simulator", "Main camera", "Guider"};
    EXPECT_EQ(PlatformChooseFromList("Choose a camera", items, 3, 2), 1);
    EXPECT_EQ(r.title, "Choose a camera");
    EXPECT_EQ(r.items, (std::vector<std::string>{"Simulator", "Main camera", "Guider"}));
    EXPECT_EQ(r.preselected, 2);

    char buffer[32] = {};
    EXPECT_TRUE(PlatformPromptText("Server", "Address:", "localhost", buffer, sizeof buffer));
    EXPECT_EQ(r.prompt, "Address:");
    EXPECT_EQ(r.defaultText, "localhost");
    EXPECT_STREQ(buffer, "typed answer");
}

TEST_F(NotATerminal, MessageBoxesAnswerTheFirstButtonAtOnce) {
    struct {
        UINT type;
        int answer;
        const char *note;
    } cases[] = {{MB_OK | MB_ICONERROR, IDOK, ""},
                 {MB_OKCANCEL, IDOK, " (answered OK)"},
                 {MB_YESNO | MB_ICONQUESTION, IDYES, " (answered Yes)"}};
    for (const auto &c : cases) {
        EXPECT_EQ(MessageBoxA(nullptr, "Cooler failed.\r\nCheck power.", "Error", c.type), c.answer) << c.type;
        EXPECT_EQ(stderrText(), std::string("[Error] Cooler failed. Check power.") + c.note + "\n") << c.type;
    }
}

TEST_F(NotATerminal, NullMembersFallBackToTheBuiltInDialog) {
    Recorder r;
    const PLATFORM_DIALOG_HANDLER handler{&r, nullptr, &Recorder::chooseFromList, nullptr};
    PlatformSetDialogHandler(&handler);
    EXPECT_EQ(MessageBoxA(nullptr, "Shutter stuck", nullptr, MB_OK), IDOK);
    EXPECT_EQ(stderrText(), "[Error] Shutter stuck\n");
    EXPECT_TRUE(r.text.empty());
}

TEST_F(NotATerminal, ListAnswersThePreselectedItem) {
    const LPCSTR items[] = {"Simulator", "Main camera"};
    struct {
        int preselected;
        int answer;
        const char *line;
    } cases[] = {{1, 1, "[Cameras] Simulator | Main camera (answered Main camera)\n"},
                 {0, 0, "[Cameras] Simulator | Main camera (answered Simulator)\n"},
                 {-1, -1, "[Cameras] Simulator | Main camera (cancelled)\n"},
                 {7, -1, "[Cameras] Simulator | Main camera (cancelled)\n"}};
    for (const auto &c : cases) {
        EXPECT_EQ(PlatformChooseFromList("Cameras", items, 2, c.preselected), c.answer) << c.preselected;
        EXPECT_EQ(stderrText(), c.line);
    }
    EXPECT_EQ(PlatformChooseFromList("Cameras", items, 0, 0), -1);
}

TEST_F(NotATerminal, PromptAnswersTheDefaultText) {
    char buffer[6];
    EXPECT_TRUE(PlatformPromptText("Server", "Port", "7624", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "7624");
    EXPECT_EQ(stderrText(), "[Server] Port (answered \"7624\")\n");

    // Cut to the buffer without splitting a character: "Zürich" has a
    // two-byte u-umlaut at bytes 1-2.
    char tiny[3];
    EXPECT_TRUE(PlatformPromptText("Site", "Name", "Z\xC3\xBCrich", tiny, sizeof tiny));
    EXPECT_STREQ(tiny, "Z");
    EXPECT_TRUE(PlatformPromptText("Site", "Name", nullptr, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "");
    EXPECT_FALSE(PlatformPromptText("Site", "Name", "x", buffer, 0));
}

// -------------------------------------------------------------- terminal

// A pseudo-terminal on standard input, fed a scripted answer.
class OnATerminal : public DialogTest {
protected:
    void SetUp() override {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave_, 0);
        termios mode{};
        ASSERT_EQ(tcgetattr(slave_, &mode), 0);
        mode.c_lflag |= ICANON;
        mode.c_lflag &= ~tcflag_t(ECHO);
        mode.c_cc[VEOF] = 4;
        ASSERT_EQ(tcsetattr(slave_, TCSANOW, &mode), 0);
        stdin_ = std::make_unique<StdinRedirect>(slave_);
        testing::internal::CaptureStderr();
    }
    void TearDown() override {
        shown_ = testing::internal::GetCapturedStderr();
        stdin_.reset();
        close(slave_);
        close(master_);
        DialogTest::TearDown();
    }
    void type(const std::string &keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size()));
    }
    std::string shown() {
        shown_ = testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        return shown_;
    }

private:
    int master_ = -1, slave_ = -1;
    std::unique_ptr<StdinRedirect> stdin_;
    std::string shown_;
};

TEST_F(OnATerminal, MessageBoxReadsTheAnswer) {
    struct {
        UINT type;
        const char *keys;
        int answer;
    } cases[] = {{MB_YESNO, "y\n", IDYES},        {MB_YESNO, "No\n", IDNO},   {MB_YESNO, "\n", IDYES},
                 {MB_YESNO, "maybe\nn\n", IDNO},  {MB_OKCANCEL, "c\n", IDCANCEL},
                 {MB_OKCANCEL, "\n", IDOK},       {MB_OK, "\n", IDOK},        {MB_OKCANCEL, "\x04", IDCANCEL}};
    for (const auto &c : cases) {
        type(c.keys);
        EXPECT_EQ(MessageBoxA(nullptr, "Start the exposure?", "Camera", c.type), c.answer) << c.keys;
    }
    const std::string text = shown();
    EXPECT_NE(text.find("Camera"), std::string::npos);
    EXPECT_NE(text.find("Start the exposure?"), std::string::npos);
}

TEST_F(OnATerminal, ListTakesANumberThePreselectionOrCancel) {
    const LPCSTR items[] = {"Simulator", "Main camera", "Guider"};
    struct {
        const char *keys;
        int preselected;
        int answer;
    } cases[] = {{"2\n", 0, 1}, {"\n", 2, 2}, {"q\n", 2, -1}, {"9\nx\n\n1\n", -1, 0}, {"\x04", 1, -1}};
    for (const auto &c : cases) {
        type(c.keys);
        EXPECT_EQ(PlatformChooseFromList("Cameras", items, 3, c.preselected), c.answer) << c.keys;
    }
    const std::string text = shown();
    EXPECT_NE(text.find("2) Main camera"), std::string::npos) << text;
    EXPECT_NE(text.find("* 3) Guider"), std::string::npos) << text;
}

TEST_F(OnATerminal, PromptTakesTheLineOrTheDefault) {
    char buffer[32];
    type("\n");
    EXPECT_TRUE(PlatformPromptText("Server", "Address", "localhost", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "localhost");
    type("192.168.1.20\n");
    EXPECT_TRUE(PlatformPromptText("Server", "Address", "localhost", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "192.168.1.20");
    type("\x04");
    EXPECT_FALSE(PlatformPromptText("Server", "Address", "localhost", buffer, sizeof buffer));
}

}  // namespace
