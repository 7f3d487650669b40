/*
 * The command-line front end. It prints the general and per-command help from the command tables,
 * parses argv with CLI11 into a Request, and runs the chosen command. Main handles the bare "help"
 * word itself. A Parser then defines one CLI11 subcommand per entry of AllCommands, and collect
 * checks repeats, value forms and required arguments. Run either calls a command's runAlone, or
 * sets up the component model, the slot lock, dialogs, the host camera publication and the plug-in
 * before calling run. Every failure goes through Fail, which turns it into a message on standard
 * error and an exit status.
 */
#include "commands.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <optional>
#include <string>

#include "console.h"
#include "diagnostic_log.h"
#include "host_camera.h"
#include "results.h"
#include "slot_lock.h"
#include "platform/raii.h"

namespace host {

namespace {

const char kProgram[] = "vantry-host";

// Added only to commands that load the plug-in; runAlone commands do not get it.
const OptionSpec kSlotOption{"slot", "imager|guider", "the camera slot (default: imager)", ValueKind::Slot};
const OptionSpec kHelpOption{"help", nullptr, "show this help"};

// Pads the name column to 30 characters. A name that already fills it puts the help on the next
// line, indented 30. For example, "  --slot imager|guider" is 22 characters and gets 8 spaces.
void PrintOptionLine(FILE *out, const std::string &name, const char *help) {
    std::string left = "  " + name;
    if (left.size() < 30) left.resize(30, ' ');
    else left += "\n" + std::string(30, ' ');
    std::fprintf(out, "%s%s\n", left.c_str(), help);
}

// Flags print as "--name", valued options as "--name VALUE".
void PrintOptions(FILE *out, const std::vector<OptionSpec> &options) {
    for (const OptionSpec &option : options)
        PrintOptionLine(out,
                        std::string("--") + option.name + (option.valueName ? std::string(" ") + option.valueName : ""),
                        option.help);
}

}  // namespace

void PrintUsage(FILE *out) {
    std::fprintf(out,
        "%s: the imaging host's stand-in for the Vantry camera plug-in.\n"
        "It loads the plug-in, drives a camera slot through it, and saves FITS images.\n\n"
        "Usage: %s [--yes | --no] [-v | --log FILE] <command> [options]\n"
        "       %s <command> --help\n"
        "       %s --version\n\n"
        "Commands:\n",
        kProgram, kProgram, kProgram, kProgram);
    // Names are left-aligned in 10 columns, followed by the summary.
    for (const Command *command : AllCommands()) std::fprintf(out, "  %-10s %s\n", command->name, command->summary);
    std::fprintf(out,
        "\nOptions of every command:\n"
        "  --slot imager|guider          the camera slot (default: imager)\n"
        "  --yes, --no                   answer the plug-in's Yes/No questions (default: No)\n"
        "  -v, --verbose                 write the diagnostic log to standard error\n"
        "  --log FILE                    append the diagnostic log to FILE\n\n"
        "The diagnostic log has a line, with a UTC time stamp, for every plug-in\n"
        "operation (arguments, result, duration) and every call into the camera driver\n"
        "(member, arguments, result or failure, duration), and what drivers' libraries\n"
        "write for debugging (libindi's chatter): attach it to a bug report. An\n"
        "operation repeated with the same answers is counted on one line.\n\n"
        "Numbers are decimal (\"0x10\" is refused); an option is given once, as\n"
        "\"--name value\" or \"--name=value\".\n\n"
        "The plug-in's message boxes appear on standard error as \"[caption] text\".\n"
        "OK boxes are acknowledged. On a terminal, a question that no option answers\n"
        "is asked there; otherwise nothing ever waits for input.\n\n"
        "Settings are kept in the registry: $PLATFORM_REGISTRY when set, else\n"
        "~/.config/vantry/registry.sqlite3. One vantry-host at a time drives a slot:\n"
        "a second one on a slot in use is refused, naming the process that has it.\n\n"
        "Exit status: 0 success, 1 failure, 2 wrong usage; interrupted, 128 + the\n"
        "signal: 130 Ctrl-C, 143 SIGTERM, 129 SIGHUP.\n");
}

namespace {

// Shared by the help and by Parser::define, so the options that are listed are exactly those that
// are accepted. --slot always comes first.
std::vector<OptionSpec> OptionsOf(const Command &command) {
    std::vector<OptionSpec> options;
    if (!command.runAlone) options.push_back(kSlotOption);
    options.insert(options.end(), command.options.begin(), command.options.end());
    return options;
}

}  // namespace

// --yes, --no and --help belong to the top-level parser rather than to OptionsOf, so they are
// added here for display only. details prints only when it is non-null and non-empty.
void PrintCommandHelp(const Command &command, FILE *out) {
    std::fprintf(out, "Usage: %s %s %s\n\n%s\n", kProgram, command.name, command.synopsis, command.summary);
    if (!command.arguments.empty()) {
        std::fprintf(out, "\nArguments:\n");
        for (const ArgumentSpec &argument : command.arguments)
            PrintOptionLine(out, std::string(argument.name) + (argument.repeated ? "..." : ""), argument.help);
    }
    std::fprintf(out, "\nOptions:\n");
    std::vector<OptionSpec> options = OptionsOf(command);
    options.push_back({"yes", nullptr, "answer Yes/No questions with Yes"});
    options.push_back({"no", nullptr, "answer Yes/No questions with No (the default)"});
    options.push_back(kHelpOption);
    PrintOptions(out, options);
    if (command.details && *command.details) std::fprintf(out, "\n%s\n", command.details);
}

std::vector<OptionSpec> CommandOptions(const Command &command) { return OptionsOf(command); }

namespace {

// Linear search by exact name; returns nullptr when no command matches.
const Command *FindCommand(const std::string &name) {
    for (const Command *command : AllCommands())
        if (name == command->name) return command;
    return nullptr;
}

// Flushing stdout first puts any output already written ahead of the failure message when both
// streams go to one place. The message reads "vantry-host[ command]: message", and the code is
// passed back for Main to return.
int Fail(const char *command, const std::string &message, int code) {
    std::fflush(stdout);
    LogLine("failed (exit status " + std::to_string(code) + "): " + message);
    PrintMessage(std::string(kProgram) + (command ? std::string(" ") + command : std::string()) + ": " + message);
    return code;
}

// One command's options as CLI11 holds them while it parses.
struct CommandParser {
    // Points into the static command table.
    const Command *command = nullptr;
    CLI::App *app = nullptr;
    // Each spec paired with its CLI11 option, read back by collect.
    std::vector<std::pair<OptionSpec, CLI::Option *>> options;
    std::vector<std::vector<std::string>> arguments;   // one list per ArgumentSpec
    bool help = false;
};

// What the command line asks for, once CLI11 has parsed it.
struct Request {
    const Command *command = nullptr;   // none: the program's own help or version
    ParsedOptions options;
    DialogAnswers answers;
    bool help = false;
    bool version = false;
    bool log = false;                     // -v or --log
    std::optional<std::string> logFile;   // --log FILE; -v alone: standard error
};

// CLI11 takes the words apart; the values' forms and the arguments' counts
// are checked here, so that every mistake reads the same way.
class Parser {
public:
    // parsers_ gets its final size before define runs and is never resized. The argument callbacks
    // hold references into its elements, and a resize would leave them dangling.
    Parser() : app_("", kProgram), parsers_(AllCommands().size()) {
        // The help is the program's own, printed from the command tables.
        app_.set_help_flag();
        // set_help_flag() with no name removes CLI11's built-in help, which would print and exit
        // on its own; -h only sets help_.
        app_.add_flag("-h,--help", help_);
        app_.add_flag("--version", version_);
        yes_ = app_.add_flag("--yes");
        no_ = app_.add_flag("--no");
        verbose_ = app_.add_flag("-v,--verbose");
        // TakeAll keeps every --log given, so a repeat can be counted and refused in parse.
        log_ = app_.add_option("--log")->type_name("FILE")->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
        for (size_t i = 0; i < AllCommands().size(); ++i) define(*AllCommands()[i], parsers_[i]);
    }

    // Throws CLI::ParseError or UsageError.
    Request parse(const std::vector<std::string> &args) {
        // CLI11's vector overload of parse expects the words in reverse order.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app_.parse(reversed);
        Request request;
        request.help = help_;
        request.version = version_;
        if (yes_->count() && no_->count()) throw UsageError("--yes and --no contradict each other");
        // Either flag sets yesNo, true for --yes and false for --no; with neither, yesNo is left
        // as it is.
        if (yes_->count() || no_->count()) request.answers.yesNo = yes_->count() != 0;
        if (log_->count() > 1) throw UsageError("--log is given twice");
        if (log_->count()) request.logFile = log_->results().front();
        request.log = verbose_->count() || log_->count();
        // Only a subcommand CLI11 actually parsed fills the command.
        for (CommandParser &parser : parsers_) {
            if (!parser.app->parsed()) continue;
            request.command = parser.command;
            request.help = request.help || parser.help;
            // With help requested, options are not checked, so help still prints when a value is
            // wrong.
            if (!request.help) request.options = collect(parser);
        }
        return request;
    }

    // The command whose words were being read when parsing failed.
    const Command *commandSeen() const {
        for (const CommandParser &parser : parsers_)
            if (parser.app->parsed()) return parser.command;
        return nullptr;
    }

private:
    void define(const Command &command, CommandParser &parser) {
        parser.command = &command;
        parser.app = app_.add_subcommand(command.name, command.summary);
        // --yes, --no and --version may also follow the command's name.
        parser.app->fallthrough();
        parser.app->set_help_flag();
        parser.app->add_flag("-h,--help", parser.help);
        for (const OptionSpec &spec : OptionsOf(command)) {
            const std::string flag = std::string("--") + spec.name;
            // A repeat is collected and refused with the other mistakes.
            CLI::Option *option = spec.valueName ? parser.app->add_option(flag)->type_name(spec.valueName)
                                                 : parser.app->add_flag(flag);
            option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
            parser.options.emplace_back(spec, option);
        }
        // Sized before the callbacks below capture references to its elements.
        parser.arguments.resize(command.arguments.size());
        for (size_t i = 0; i < command.arguments.size(); ++i) {
            std::vector<std::string> &words = parser.arguments[i];
            // A repeated argument collects all its words; a single one replaces its list with the
            // one word it receives.
            if (command.arguments[i].repeated)
                parser.app->add_option(command.arguments[i].name, words);
            else
                parser.app->add_option_function<std::string>(command.arguments[i].name,
                                                             [&words](const std::string &word) { words = {word}; });
        }
    }

    // Turns one parsed subcommand into ParsedOptions. Options not given are skipped. More than one
    // occurrence is refused, a flag is stored as an empty string, and a value is checked with
    // CheckValue before it is stored. Required arguments must have words, and all words are then
    // appended in the order of the specs.
    static ParsedOptions collect(const CommandParser &parser) {
        ParsedOptions parsed;
        for (const auto &[spec, option] : parser.options) {
            if (option->count() == 0) continue;
            const std::string flag = std::string("--") + spec.name;
            if (option->count() > 1) throw UsageError(flag + " is given twice");
            if (!spec.valueName) {
                parsed.values_[spec.name] = "";
                continue;
            }
            // Guards against a counted option that carries no result.
            const std::string text = option->results().empty() ? std::string() : option->results().front();
            CheckValue(spec, text);
            parsed.values_[spec.name] = text;
        }
        const std::vector<ArgumentSpec> &specs = parser.command->arguments;
        for (size_t i = 0; i < specs.size(); ++i) {
            if (specs[i].required && parser.arguments[i].empty())
                throw UsageError(std::string(specs[i].name) + " is missing: " + specs[i].help);
            parsed.arguments_.insert(parsed.arguments_.end(), parser.arguments[i].begin(), parser.arguments[i].end());
        }
        return parsed;
    }

    CLI::App app_;
    std::vector<CommandParser> parsers_;
    bool help_ = false;
    bool version_ = false;
    CLI::Option *yes_ = nullptr;
    CLI::Option *no_ = nullptr;
    CLI::Option *verbose_ = nullptr;
    CLI::Option *log_ = nullptr;
};

// Constructs the runtime objects in order: the component model, then the slot lock, dialogs, the
// publication and the plug-in. They are destroyed in reverse, so the plug-in goes first and the
// component model last.
int Run(const Command &command, const ParsedOptions &options, const DialogAnswers &answers) {
    // A runAlone command needs none of these objects and returns before any of them is created.
    if (command.runAlone) {
        command.runAlone(options);
        return kExitOk;
    }
    platform::ComInit com;
    if (FAILED(com.status())) throw HostError("cannot initialise the component model");
    // The imager is the default; --slot overrides it.
    int slot = CCD_IMAGER;
    if (auto name = options.value("slot")) slot = ParseSlot(*name);
    // Before anything touches the camera: a second process on the slot is
    // refused before it links, reconfigures or disconnects the first's camera.
    std::optional<SlotLock> slotLock;
    if (command.holdsSlot) slotLock.emplace(slot);
    // DialogHandler learns here whether questions may be asked on the terminal.
    DialogHandler dialogs(answers, StdinIsTerminal());
    // Published before the plug-in is loaded and withdrawn after it is
    // unloaded: the plug-in may ask for it at any time in between.
    HostCameraPublication publication;
    PluginLibrary plugin;
    CommandContext context{plugin, dialogs, answers, slot};
    command.run(context, options);
    return kExitOk;
}

}  // namespace

// The order here is the order used by the usage listing, by FindCommand and by the parser's
// subcommands.
const std::vector<const Command *> &AllCommands() {
    static const std::vector<const Command *> commands = {&SettingsCommand(), &ExposeCommand(), &StatusCommand(),
                                                          &CoolCommand(),     &GuideCommand(),  &AbortCommand(),
                                                          &RunCommand(),      &DriversCommand(), &ProfileCommand(),
                                                          &HeaderCommand()};
    return commands;
}

int Main(int argc, char **argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    // Running with no words at all is a usage error and shows the usage on standard error.
    if (args.empty()) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    // "help" alone prints the usage to stdout. "help NAME" prints that command's help. An unknown
    // name or any extra word is a usage error.
    if (args[0] == "help") {
        if (args.size() == 1) {
            PrintUsage(stdout);
            return kExitOk;
        }
        const Command *command = FindCommand(args[1]);
        if (!command || args.size() > 2) return Fail(nullptr, "help takes one command's name (see --help)", kExitUsage);
        PrintCommandHelp(*command, stdout);
        return kExitOk;
    }

    Parser parser;
    Request request;
    try {
        request = parser.parse(args);
    } catch (const CLI::ParseError &error) {
        const Command *command = parser.commandSeen();
        std::string message = error.what();
        // When no subcommand was reached and the first word is neither an option nor a command
        // name, CLI11's message is replaced. For example, "vantry-host exposee" reports unknown
        // command "exposee".
        if (!command && !args[0].empty() && args[0][0] != '-' && !FindCommand(args[0]))
            message = "unknown command \"" + args[0] + "\"";
        return Fail(command ? command->name : nullptr,
                    message + " (see " + kProgram + (command ? std::string(" ") + command->name : "") + " --help)",
                    kExitUsage);
    } catch (const UsageError &error) {
        const Command *command = parser.commandSeen();
        return Fail(command ? command->name : nullptr, error.what(), kExitUsage);
    }
    // --version wins over everything else on the line.
    if (request.version) {
        std::printf("%s %s\n", kProgram, VANTRY_VERSION);
        return kExitOk;
    }
    // Without a command, --help prints the usage to stdout and returns success; anything else is a
    // usage error.
    if (!request.command) {
        PrintUsage(request.help ? stdout : stderr);
        return request.help ? kExitOk : kExitUsage;
    }
    if (request.help) {
        PrintCommandHelp(*request.command, stdout);
        return kExitOk;
    }

    // Outside the try, so that a failure is still logged.
    std::optional<DiagnosticLogScope> log;
    try {
        // The log opens only on request. Its first line records the version and every word of the
        // command line.
        if (request.log) {
            log.emplace(request.logFile);
            std::string line = std::string(kProgram) + " " + VANTRY_VERSION + ":";
            for (const std::string &arg : args) line += " " + arg;
            LogLine(line);
        }
        const int status = Run(*request.command, request.options, request.answers);
        LogLine("exit status " + std::to_string(status));
        return status;
    } catch (const HostError &error) {
        return Fail(request.command->name, error.what(), error.exitCode());
    } catch (const std::exception &error) {
        return Fail(request.command->name, error.what(), kExitFailure);
    }
}

}  // namespace host
