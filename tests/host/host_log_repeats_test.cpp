// The diagnostic log's short form for a plug-in operation repeated
// unchanged: counted on one line, while every operation that differs and
// every failure is written whole.
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "diagnostic_log.h"

namespace {

using Strings = std::vector<std::string>;

// One logging call for Write to make. Start and End bracket an operation, Line is a call inside
// it, and Outside passes only its text. failed marks Line and End steps as failures.
struct Step {
    enum Kind { Start, Line, End, Outside } kind;
    std::string text;
    bool failed = false;
};

// The lines of a log, without their time stamps, and with the time stamp
// in a count line replaced by "T".
Strings WrittenLines(const std::string &path) {
    std::ifstream file(path);
    Strings lines;
    const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z)");
    for (std::string line; std::getline(file, line);)
        lines.push_back(std::regex_replace(line.substr(line.find(' ') + 1), stamp, "T"));
    return lines;
}

void Write(const std::vector<Step> &steps) {
    for (const Step &step : steps) {
        switch (step.kind) {
        case Step::Start: host::LogOperationStart("op", step.text); break;
        case Step::Line: host::LogLine(step.text, step.failed); break;
        case Step::End: host::LogOperationEnd(step.text, step.failed); break;
        case Step::Outside: host::LogLine(step.text); break;
        }
    }
}

// One successful operation of three steps. The duration is varied between repeats to show that it
// is not part of what counts as the same.
std::vector<Step> Operation(const std::string &answer, const std::string &duration = "[1 s]", bool failed = false) {
    return {{Step::Start, "op() starts"},
            {Step::Line, "driver X.Ready -> " + answer + " " + duration, failed},
            {Step::End, "op -> 0 " + duration}};
}

std::vector<Step> Joined(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> steps;
    for (const auto &part : parts) steps.insert(steps.end(), part.begin(), part.end());
    return steps;
}

TEST(DiagnosticLogRepeats, RepeatedOperationsAreCountedAndEverythingElseIsWritten) {
    // A failed End with no driver call in between, which is written whole every time.
    const std::vector<Step> failing = {
        {Step::Start, "op() starts"}, {Step::End, "op -> 206 (not available)", true}};
    struct Case {
        const char *name;
        std::vector<Step> steps;
        Strings expected;
    };
    const Strings full = {"op() starts", "driver X.Ready -> False [1 s]", "op -> 0 [1 s]"};
    // In the first case, three alike give one full operation and then a count of 2, for the two
    // repeats after it.
    const Case cases[] = {
        {"the same three times, durations aside",
         Joined({Operation("False"), Operation("False", "[2 s]"), Operation("False", "[3 s]")}),
         {full[0], full[1], full[2], "op: same call and answer as before (\u00d72 since T)"}},
        {"a changed answer is written after the count",
         Joined({Operation("False"), Operation("False"), Operation("True")}),
         {full[0], full[1], full[2], "op: same call and answer as before (\u00d71 since T)", "op() starts",
          "driver X.Ready -> True [1 s]", "op -> 0 [1 s]"}},
        {"a failed operation, each time",
         Joined({failing, failing}),
         {"op() starts", "op -> 206 (not available)", "op() starts", "op -> 206 (not available)"}},
        {"a failed driver call, each time",
         Joined({Operation("error", "[1 s]", true), Operation("error", "[1 s]", true)}),
         {full[0], "driver X.Ready -> error [1 s]", full[2], full[0], "driver X.Ready -> error [1 s]", full[2]}},
        {"another line between two alike",
         Joined({Operation("False"), {{Step::Outside, "light panel on"}}, Operation("False")}),
         {full[0], full[1], full[2], "light panel on", full[0], full[1], full[2]}},
    };
    const std::string path = testing::TempDir() + "repeats.log";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the file lets each case start from an empty log.
        std::remove(path.c_str());
        {
            // The scope ends before the file is read back, so the log is closed by then.
            const host::DiagnosticLogScope log(path);
            Write(c.steps);
        }
        EXPECT_EQ(WrittenLines(path), c.expected);
    }
}

}  // namespace
