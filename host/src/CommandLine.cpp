#include "CommandLine.h"

#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "Results.h"

namespace host {

std::optional<std::string> ParsedOptions::value(const std::string &name) const {
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

double ParsedOptions::real(const std::string &name, double fallback) const {
    auto text = value(name);
    return text ? ParseReal(name, *text) : fallback;
}

long ParsedOptions::integer(const std::string &name, long fallback, long min, long max) const {
    auto text = value(name);
    return text ? ParseInteger(name, *text, min, max) : fallback;
}

ParsedOptions ParseOptions(const std::vector<std::string> &args, const std::vector<OptionSpec> &specs) {
    ParsedOptions parsed;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg.rfind("--", 0) != 0 || arg.size() == 2) throw UsageError("unexpected argument \"" + arg + "\"");
        std::string name = arg.substr(2);
        std::optional<std::string> inlineValue;
        if (auto equals = name.find('='); equals != std::string::npos) {
            inlineValue = name.substr(equals + 1);
            name.resize(equals);
        }
        const OptionSpec *spec = nullptr;
        for (const OptionSpec &candidate : specs)
            if (name == candidate.name) spec = &candidate;
        if (!spec) throw UsageError("unknown option --" + name);
        if (parsed.has(name)) throw UsageError("--" + name + " is given twice");
        if (!spec->valueName) {
            if (inlineValue) throw UsageError("--" + name + " takes no value");
            parsed.values_[name] = "";
        } else if (inlineValue) {
            parsed.values_[name] = *inlineValue;
        } else {
            if (i + 1 >= args.size()) throw UsageError("--" + name + " needs a value (" + spec->valueName + ")");
            parsed.values_[name] = args[++i];
        }
    }
    return parsed;
}

double ParseReal(const std::string &option, const std::string &text) {
    char *end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value))
        throw UsageError("--" + option + " needs a number, not \"" + text + "\"");
    return value;
}

long ParseInteger(const std::string &option, const std::string &text, long min, long max) {
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0)
        throw UsageError("--" + option + " needs a whole number, not \"" + text + "\"");
    if (value < min || value > max)
        throw UsageError("--" + option + " must be between " + std::to_string(min) + " and " + std::to_string(max));
    return value;
}

bool ParseYesNo(const std::string &option, const std::string &text) {
    for (const char *yes : {"yes", "y", "true", "1"})
        if (strcasecmp(text.c_str(), yes) == 0) return true;
    for (const char *no : {"no", "n", "false", "0"})
        if (strcasecmp(text.c_str(), no) == 0) return false;
    throw UsageError("--" + option + " is yes or no, not \"" + text + "\"");
}

int ParseSlot(const std::string &text) {
    if (strcasecmp(text.c_str(), "imager") == 0 || text == "0") return 0;
    if (strcasecmp(text.c_str(), "guider") == 0 || text == "1") return 1;
    throw UsageError("--slot is imager or guider, not \"" + text + "\"");
}

std::vector<long> ParseIntegerList(const std::string &option, const std::string &text, size_t count) {
    std::vector<long> values;
    size_t begin = 0;
    for (;;) {
        const size_t comma = text.find(',', begin);
        values.push_back(ParseInteger(option, text.substr(begin, comma - begin), -1000000000L, 1000000000L));
        if (comma == std::string::npos) break;
        begin = comma + 1;
    }
    if (values.size() != count)
        throw UsageError("--" + option + " needs " + std::to_string(count) + " numbers separated by commas");
    return values;
}

}  // namespace host
