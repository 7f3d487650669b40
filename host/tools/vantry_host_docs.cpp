// Writes vantry-host's manual page or its bash completion, both made from
// the same command tables as its --help, so that they never drift apart.
//
// Usage: vantry-host-docs man|bash > FILE
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"

namespace {

// Runs a printer into an in-memory stream and returns what it wrote as a string. open_memstream
// sets buffer and size only on flush or close, so the copy is taken after fclose, and the buffer
// is then the caller's to free.
std::string Captured(void (*print)(FILE *, const void *), const void *what) {
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    // Without a stream nothing can be captured, so the tool gives up with status 1.
    if (!stream) std::exit(1);
    print(stream, what);
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

// Text for a no-fill block: backslashes escaped, and no line that troff
// would take for a request.
std::string Roff(const std::string &text) {
    std::string out;
    bool lineStart = true;
    for (char c : text) {
        // A line that begins with a dot or an apostrophe would be read as a troff request; the
        // zero-width \& in front keeps it as text, so ".toml" becomes "\&.toml".
        if (lineStart && (c == '.' || c == '\'')) out += "\\&";
        // Backslash becomes \e, troff's printable backslash, and a hyphen becomes \- so that
        // options such as --yes print as plain hyphens.
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
        // The first character counts as a line start through lineStart's initial true; after that,
        // only a character that follows a newline does.
        lineStart = c == '\n';
    }
    return out;
}

void Man() {
    // The fourth .TH field carries the version; the date field is left empty.
    std::printf(".TH VANTRY-HOST 1 \"\" \"vantry-host %s\" \"User Commands\"\n", VANTRY_VERSION);
    std::printf(".SH NAME\nvantry\\-host \\- the imaging host's stand\\-in for the Vantry camera plug\\-in\n");
    std::printf(".SH SYNOPSIS\n.B vantry\\-host\n[\\fB\\-\\-yes\\fR | \\fB\\-\\-no\\fR] \\fIcommand\\fR [\\fIoptions\\fR]\n");
    std::printf(".br\n.B vantry\\-host\n\\fIcommand\\fR \\fB\\-\\-help\\fR\n");
    // .fi follows the captured text directly, so the text must end with a newline, or .fi would
    // land mid-line and be printed instead of ending the no-fill block.
    std::printf(".SH DESCRIPTION\n.nf\n%s.fi\n",
                Roff(Captured([](FILE *out, const void *) { host::PrintUsage(out); }, nullptr)).c_str());
    std::printf(".SH COMMANDS\n");
    // The lambda captures nothing, so it converts to the plain function pointer Captured takes;
    // the command reaches it through the void pointer instead.
    for (const host::Command *command : host::AllCommands()) {
        std::printf(".SS %s\n.nf\n%s.fi\n", command->name,
                    Roff(Captured([](FILE *out, const void *c) {
                             host::PrintCommandHelp(*static_cast<const host::Command *>(c), out);
                         },
                         command))
                        .c_str());
    }
    std::printf(".SH ENVIRONMENT\n.TP\n.B PLATFORM_REGISTRY\nthe registry file; "
                "default ~/.config/vantry/registry.sqlite3\n");
}

// Builds the two pieces the script template takes: the space-separated command names, and one case
// arm per command that sets its options and its valued options.
void Bash() {
    std::string commands, cases;
    for (const host::Command *command : host::AllCommands()) {
        commands += std::string(commands.empty() ? "" : " ") + command->name;
        std::string options, valued;
        for (const host::OptionSpec &option : host::CommandOptions(*command)) {
            options += std::string(" --") + option.name;
            // valued lists only the options that take a value, so the script can skip that value
            // when collecting the command's arguments and offers no completion after such an
            // option.
            if (option.valueName) valued += std::string(valued.empty() ? "" : " ") + "--" + option.name;
        }
        // substr drops the leading space of options. A command c with options a (taking a value)
        // and b gives: c) options="--a --b --yes --no --help"; valued="--a" ;;
        cases += std::string("        ") + command->name + ") options=\"" + options.substr(options.empty() ? 0 : 1) +
                 (options.empty() ? "" : " ") + "--yes --no --help\"; valued=\"" + valued + "\" ;;\n";
    }
    // The script: find the command, then complete its options, an option's
    // value, or its arguments (plan files, ProgIDs, a driver's setting names).
    std::printf(R"SCRIPT(# bash completion for vantry-host                       -*- shell-script -*-
_vantry_host() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local commands="%s" command="" at=0 i
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ " $commands " == *" ${COMP_WORDS[i]} "* ]]; then command=${COMP_WORDS[i]}; at=$i; break; fi
    done
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version --yes --no" -- "$cur"))
        return
    fi
    local options="" valued="" words=()
    case $command in
%s    esac
    # The command's arguments so far: the words that are neither options
    # nor an option's value.
    for ((i = at + 1; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -* || " $valued " == *" ${COMP_WORDS[i-1]} "* ]] || words+=("${COMP_WORDS[i]}")
    done
    case $prev in
        --slot) COMPREPLY=($(compgen -W "imager guider" -- "$cur")); return ;;
        --type) COMPREPLY=($(compgen -W "light bias dark flat autodark" -- "$cur")); return ;;
        --color) COMPREPLY=($(compgen -W "yes no" -- "$cur")); return ;;
        --output) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --driver) COMPREPLY=($(compgen -W "$("${COMP_WORDS[0]}" drivers 2>/dev/null | grep -v '^ ')" -- "$cur")); return ;;
    esac
    if [[ " $valued " == *" $prev "* ]]; then COMPREPLY=(); return; fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    elif [[ $command == run ]]; then
        COMPREPLY=($(compgen -f -X '!*.toml' -- "$cur") $(compgen -d -- "$cur"))
    elif [[ $command == profile && ${#words[@]} == 0 ]]; then
        COMPREPLY=($(compgen -W "$("${COMP_WORDS[0]}" drivers 2>/dev/null | grep -v '^ ')" -- "$cur"))
    elif [[ $command == profile ]]; then
        local names=$("${COMP_WORDS[0]}" profile "${words[0]}" 2>/dev/null | sed -n 's/^\([A-Za-z0-9]*\)=.*/\1=/p')
        compopt -o nospace 2>/dev/null
        COMPREPLY=($(compgen -W "$names" -- "$cur"))
    fi
}
complete -F _vantry_host vantry-host
)SCRIPT",
                commands.c_str(), cases.c_str());
}

}  // namespace

// Exactly one argument, man or bash, is accepted; anything else prints the usage line and returns
// 2.
int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "man") == 0) Man();
    else if (argc == 2 && std::strcmp(argv[1], "bash") == 0) Bash();
    else {
        std::fprintf(stderr, "usage: vantry-host-docs man|bash\n");
        return 2;
    }
    return 0;
}
