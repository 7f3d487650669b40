// Command-line options as the commands declare them, the values a parse
// gives them, and strict readers whose mistakes become usage errors that
// name the option. The parsing itself is CLI11's (see commands.cpp).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace host {

// What an option's value must look like; checked before anything is
// loaded, so that a mistyped value never reaches the camera.
enum class ValueKind { Text, Real, Integer, YesNo, Slot };

struct OptionSpec {
    const char *name;        // without the dashes
    const char *valueName;   // null for a flag
    const char *help;
    ValueKind kind = ValueKind::Text;
};

// A word on the command line that is not an option (a file, a ProgID).
struct ArgumentSpec {
    const char *name;   // as the help shows it: "PLAN"
    const char *help;
    bool required = true;
    bool repeated = false;   // takes all the remaining words
};

class ParsedOptions {
public:
    bool has(const std::string &name) const { return values_.count(name) != 0; }
    std::optional<std::string> value(const std::string &name) const;

    // Each reader answers the fallback when the option is absent.
    double real(const std::string &name, double fallback) const;
    long integer(const std::string &name, long fallback, long min, long max) const;

    std::map<std::string, std::string> values_;   // flags hold ""
    std::vector<std::string> arguments_;           // the words, in order
};

// Throws UsageError when a value given to the option is not of its kind.
void CheckValue(const OptionSpec &spec, const std::string &text);

// Readers for values given in text; `option` names the option in errors.
// Numbers are decimal only: "0x10", " 5", "5s", "inf" are refused.
double ParseReal(const std::string &option, const std::string &text);
long ParseInteger(const std::string &option, const std::string &text, long min, long max);
bool ParseYesNo(const std::string &option, const std::string &text);
int ParseSlot(const std::string &text);   // imager|guider|0|1
// "a,b,c,d" -> four integers.
std::vector<long> ParseIntegerList(const std::string &option, const std::string &text, size_t count);

}  // namespace host
