// The program's commands and its entry point. Each command is a table
// entry: its options and arguments (checked before anything is loaded),
// its help, and the function that carries it out with the plug-in loaded.
#pragma once

#include <cstdio>
#include <vector>

#include "command_line.h"
#include "dialogs.h"
#include "plugin_library.h"

namespace host {
class FrameSink;
struct CameraFacts;
struct CarriedWrite;
}  // namespace host

namespace host {

struct CommandContext {
    PluginLibrary &plugin;
    DialogHandler &dialogs;
    DialogAnswers answers;   // as the global options give them
    int slot = CCD_IMAGER;
    // Set by run for the frames of its steps (see frame_sink.h).
    FrameSink *frameSink = nullptr;
    const CameraFacts *cameraFacts = nullptr;
    // The write a plan's last frame left under way (see carried_write.h).
    CarriedWrite *carriedWrite = nullptr;
};

struct Command {
    const char *name;
    const char *summary;
    const char *synopsis;
    std::vector<OptionSpec> options;   // besides --slot and --help
    const char *details;
    // Throws HostError (or UsageError) on failure.
    void (*run)(CommandContext &context, const ParsedOptions &options);
    std::vector<ArgumentSpec> arguments = {};   // words that are not options
    // Instead of run, for a command that works on the registry alone and
    // never loads the plug-in.
    void (*runAlone)(const ParsedOptions &options) = nullptr;
    // Whether the command takes the slot's lock: every one that may link
    // the camera or change its driver does.
    bool holdsSlot = true;
};

const Command &SettingsCommand();
const Command &ExposeCommand();
// What run gives expose for each frames step besides its options (names no
// option can have): the step's place ("step 2/4"), the frames in the step
// and in the plan, the step's first frame and the plan's frames before it,
// so that the progress names each frame's place in both.
inline constexpr const char kFramePlace[] = "plan:place";
inline constexpr const char kFramesInStep[] = "plan:frames-in-step";
inline constexpr const char kFramesInPlan[] = "plan:frames-in-plan";
inline constexpr const char kFirstFrame[] = "plan:first-frame";
inline constexpr const char kFramesBefore[] = "plan:frames-before";
// The plan's estimated time left, as the progress shows it ("1 h 02 min").
inline constexpr const char kPlanTimeLeft[] = "plan:time-left";
const Command &AbortCommand();
const Command &StatusCommand();
const Command &CoolCommand();
const Command &GuideCommand();
const Command &DriversCommand();
const Command &ProfileCommand();
const Command &RunCommand();
const Command &HeaderCommand();

// Every command, in the order the help lists them.
const std::vector<const Command *> &AllCommands();
// A command's options, those every command has included.
std::vector<OptionSpec> CommandOptions(const Command &command);

// The help texts, which the manual page is made from as well.
void PrintUsage(FILE *out);
void PrintCommandHelp(const Command &command, FILE *out);

// The whole program: parses argv, loads the plug-in, runs the command and
// returns the exit status.
int Main(int argc, char **argv);

}  // namespace host
