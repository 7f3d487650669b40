/*
 * Reads the option values a parse leaves in ParsedOptions, through strict text parsers that throw
 * UsageError naming the option. The typed readers look up the raw text and hand it to ParseReal or
 * ParseInteger, returning the fallback when the option is absent. CheckValue sends a value through
 * the parser for its kind and discards the result, so a value passes the same rules early that it
 * meets again when it is read.
 */
#include "command_line.h"

#include <strings.h>

#include <charconv>
#include <climits>
#include <cmath>

#include "results.h"

namespace host {

// Returns a copy of the text; a flag that is present holds "", so it gives an empty string rather
// than nullopt.
std::optional<std::string> ParsedOptions::value(const std::string &name) const {
    auto it = values_.find(name);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

double ParsedOptions::real(const std::string &name, double fallback) const {
    auto text = value(name);
    // The fallback is returned as given; only text that was typed is parsed.
    return text ? ParseReal(name, *text) : fallback;
}

long ParsedOptions::integer(const std::string &name, long fallback, long min, long max) const {
    auto text = value(name);
    return text ? ParseInteger(name, *text, min, max) : fallback;
}

void CheckValue(const OptionSpec &spec, const std::string &text) {
    switch (spec.kind) {
    case ValueKind::Text: return;
    case ValueKind::Real: ParseReal(spec.name, text); return;
    // Only the form and the range of long are checked here; a command's own bounds apply when it
    // reads the value with integer().
    case ValueKind::Integer: ParseInteger(spec.name, text, LONG_MIN, LONG_MAX); return;
    case ValueKind::YesNo: ParseYesNo(spec.name, text); return;
    // The slot number is thrown away; the call only serves to throw on a bad name.
    case ValueKind::Slot: ParseSlot(text); return;
    }
}

double ParseReal(const std::string &option, const std::string &text) {
    // from_chars reads decimal notation only: no hexadecimal, no leading
    // blanks or plus sign, and the whole text must be the number.
    double value = 0;
    const char *end = text.data() + text.size();
    // The general format takes fixed and scientific notation, so "1e3" reads as 1000.
    const auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
    // isfinite refuses "inf" and "nan", which from_chars accepts; a value too large for a double
    // returns an error code and is refused too.
    if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value))
        throw UsageError("--" + option + " needs a number, not \"" + text + "\"");
    return value;
}

long ParseInteger(const std::string &option, const std::string &text, long min, long max) {
    long value = 0;
    const char *end = text.data() + text.size();
    // Base 10 takes a leading '-' but not '+', so "+5" fails as invalid.
    const auto [stop, error] = std::from_chars(text.data(), end, value, 10);
    // invalid_argument means no digits at the start; stop != end catches trailing text, as in
    // "5s".
    if (text.empty() || error == std::errc::invalid_argument || stop != end)
        throw UsageError("--" + option + " needs a whole number, not \"" + text + "\"");
    // Digits that overflow a long get their own message, separate from the caller's range below.
    if (error == std::errc::result_out_of_range) throw UsageError("--" + option + " is out of range: " + text);
    if (value < min || value > max)
        throw UsageError("--" + option + " must be between " + std::to_string(min) + " and " + std::to_string(max));
    return value;
}

bool ParseYesNo(const std::string &option, const std::string &text) {
    // strcasecmp makes "YES" and "True" match as well.
    for (const char *yes : {"yes", "y", "true", "1"})
        if (strcasecmp(text.c_str(), yes) == 0) return true;
    for (const char *no : {"no", "n", "false", "0"})
        if (strcasecmp(text.c_str(), no) == 0) return false;
    throw UsageError("--" + option + " is yes or no, not \"" + text + "\"");
}

int ParseSlot(const std::string &text) {
    // Numbers are compared exactly, so "00" or " 1" is refused.
    if (strcasecmp(text.c_str(), "imager") == 0 || text == "0") return 0;
    if (strcasecmp(text.c_str(), "guider") == 0 || text == "1") return 1;
    throw UsageError("--slot is imager or guider, not \"" + text + "\"");
}

// Splits at every comma: "10,20,30,40" with count 4 gives four values, each within ±1e9. When find
// returns npos the last substr takes the rest of the text. An empty piece ("1,,2", or a trailing
// comma) fails as an empty number. The count is checked only after every piece has parsed.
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
