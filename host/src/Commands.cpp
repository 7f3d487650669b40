#include "Commands.h"

#include <cstdio>
#include <optional>
#include <string>

#include "Console.h"
#include "HostCamera.h"
#include "Results.h"
#include "platform/raii.h"

namespace host {

namespace {

const char kProgram[] = "vantry-host";

const OptionSpec kSlotOption{"slot", "imager|guider", "the camera slot (default: imager)"};
const OptionSpec kHelpOption{"help", nullptr, "show this help"};

const std::vector<const Command *> &AllCommands() {
    static const std::vector<const Command *> commands = {&SettingsCommand(), &ExposeCommand(), &StatusCommand(),
                                                          &CoolCommand(),     &GuideCommand(),  &AbortCommand()};
    return commands;
}

void PrintOptions(const std::vector<OptionSpec> &options) {
    for (const OptionSpec &option : options) {
        std::string left = std::string("  --") + option.name + (option.valueName ? std::string(" ") + option.valueName : "");
        if (left.size() < 30) left.resize(30, ' ');
        else left += "\n" + std::string(30, ' ');
        std::printf("%s%s\n", left.c_str(), option.help);
    }
}

void PrintUsage(FILE *out) {
    std::fprintf(out,
        "%s: the imaging host's stand-in for the Vantry camera plug-in.\n"
        "It loads the plug-in, drives a camera slot through it, and saves FITS images.\n\n"
        "Usage: %s [--yes | --no] <command> [options]\n"
        "       %s <command> --help\n\n"
        "Commands:\n",
        kProgram, kProgram, kProgram);
    for (const Command *command : AllCommands()) std::fprintf(out, "  %-10s %s\n", command->name, command->summary);
    std::fprintf(out,
        "\nOptions of every command:\n"
        "  --slot imager|guider          the camera slot (default: imager)\n"
        "  --yes, --no                   answer the plug-in's Yes/No questions (default: No)\n\n"
        "The plug-in's message boxes appear on standard error as \"[caption] text\".\n"
        "OK boxes are acknowledged. On a terminal, a question that no option answers\n"
        "is asked there; otherwise nothing ever waits for input.\n\n"
        "Settings are kept in the registry: $PLATFORM_REGISTRY when set, else\n"
        "~/.config/vantry/registry.sqlite3.\n\n"
        "Exit status: 0 success, 1 failure, 2 wrong usage, 130 interrupted (Ctrl-C).\n");
}

void PrintCommandHelp(const Command &command) {
    std::printf("Usage: %s %s %s\n\n%s\n\nOptions:\n", kProgram, command.name, command.synopsis, command.summary);
    std::vector<OptionSpec> options{kSlotOption};
    options.insert(options.end(), command.options.begin(), command.options.end());
    options.push_back({"yes", nullptr, "answer Yes/No questions with Yes"});
    options.push_back({"no", nullptr, "answer Yes/No questions with No (the default)"});
    options.push_back(kHelpOption);
    PrintOptions(options);
    if (command.details && *command.details) std::printf("\n%s\n", command.details);
}

const Command *FindCommand(const std::string &name) {
    for (const Command *command : AllCommands())
        if (name == command->name) return command;
    return nullptr;
}

int Fail(const char *command, const std::string &message, int code) {
    std::fflush(stdout);
    PrintMessage(std::string(kProgram) + (command ? std::string(" ") + command : std::string()) + ": " + message);
    return code;
}

int Run(const Command &command, const ParsedOptions &options, const DialogAnswers &answers) {
    platform::ComInit com;
    if (FAILED(com.status())) throw HostError("cannot initialise the component model");
    DialogHandler dialogs(answers, StdinIsTerminal());
    // Published before the plug-in is loaded and withdrawn after it is
    // unloaded: the plug-in may ask for it at any time in between.
    HostCameraPublication publication;
    PluginLibrary plugin;
    CommandContext context{plugin, dialogs, answers};
    if (auto slot = options.value("slot")) context.slot = ParseSlot(*slot);
    command.run(context, options);
    return kExitOk;
}

}  // namespace

int Main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    DialogAnswers answers;
    std::vector<std::string> rest;
    for (const std::string &arg : args) {
        if (arg == "--yes" || arg == "--no") {
            if (answers.yesNo && *answers.yesNo != (arg == "--yes"))
                return Fail(nullptr, "--yes and --no contradict each other", kExitUsage);
            answers.yesNo = arg == "--yes";
        } else {
            rest.push_back(arg);
        }
    }
    if (rest.empty()) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    if (rest[0] == "--help" || rest[0] == "-h" || rest[0] == "help") {
        PrintUsage(stdout);
        return kExitOk;
    }
    const Command *command = FindCommand(rest[0]);
    if (!command) return Fail(nullptr, "unknown command \"" + rest[0] + "\" (see --help)", kExitUsage);

    try {
        std::vector<OptionSpec> specs{kSlotOption, kHelpOption};
        specs.insert(specs.end(), command->options.begin(), command->options.end());
        const ParsedOptions options = ParseOptions({rest.begin() + 1, rest.end()}, specs);
        if (options.has("help")) {
            PrintCommandHelp(*command);
            return kExitOk;
        }
        if (auto slot = options.value("slot")) ParseSlot(*slot);
        return Run(*command, options, answers);
    } catch (const HostError &error) {
        return Fail(command->name, error.what(), error.exitCode());
    } catch (const std::exception &error) {
        return Fail(command->name, error.what(), kExitFailure);
    }
}

}  // namespace host
