// Command-line options: "--name value", "--name=value" and flags, checked
// against what a command accepts, with typed readers whose mistakes become
// usage errors that name the option.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct OptionSpec {
    const char *name;        // without the dashes
    const char *valueName;   // null for a flag
    const char *help;
};

class ParsedOptions {
public:
    bool has(const std::string &name) const { return values_.count(name) != 0; }
    std::optional<std::string> value(const std::string &name) const;

    // Each reader answers the fallback when the option is absent.
    double real(const std::string &name, double fallback) const;
    long integer(const std::string &name, long fallback, long min, long max) const;

    std::map<std::string, std::string> values_;
};

// Throws UsageError for an unknown option, a missing value or a repeat.
ParsedOptions ParseOptions(const std::vector<std::string> &args, const std::vector<OptionSpec> &specs);

// Readers for values given in text; `option` names the option in errors.
double ParseReal(const std::string &option, const std::string &text);
long ParseInteger(const std::string &option, const std::string &text, long min, long max);
bool ParseYesNo(const std::string &option, const std::string &text);
int ParseSlot(const std::string &text);   // imager|guider|0|1
// "a,b,c,d" -> four integers.
std::vector<long> ParseIntegerList(const std::string &option, const std::string &text, size_t count);

}  // namespace host
