#include "plan_file.h"

#include <strings.h>

#include <cmath>
#include <limits>

#include <toml++/toml.h>

#include "results.h"

namespace host {

namespace {

class PlanReader {
public:
    explicit PlanReader(std::string path) : path_(std::move(path)) {}

    Plan read() {
        toml::table root;
        try {
            root = toml::parse_file(path_);
        } catch (const toml::parse_error &error) {
            fail(static_cast<int>(error.source().begin.line), std::string(error.description()));
        }
        Plan plan;
        for (auto &&[key, node] : root) {
            const std::string name(key.str());
            if (name == "output") plan.output = text(node, name);
            else if (name == "png") plan.png = boolean(node, name);
            else if (name == "object") plan.object = headerText(node, name);
            else if (name == "step") plan.steps = steps(node);
            else fail(line(key), "unknown setting \"" + name + "\" (output, png, object or [[step]])");
        }
        if (plan.steps.empty()) fail(1, "the plan has no [[step]]");
        if (plan.output.empty()) fail(line(*root.get("output")), "output must name a folder");
        return plan;
    }

private:
    [[noreturn]] void fail(int lineNumber, const std::string &what) const {
        throw UsageError(path_ + ":" + std::to_string(lineNumber) + ": " + what);
    }

    template <typename Sourced>
    static int line(const Sourced &sourced) {
        return static_cast<int>(sourced.source().begin.line);
    }

    std::string text(const toml::node &node, const std::string &name) const {
        if (auto value = node.value_exact<std::string>()) return *value;
        fail(line(node), name + " must be text in quotes");
    }

    bool boolean(const toml::node &node, const std::string &name) const {
        if (auto value = node.value_exact<bool>()) return *value;
        fail(line(node), name + " must be true or false");
    }

    double number(const toml::node &node, const std::string &name, double min, double max) const {
        std::optional<double> value;
        if (auto real = node.value_exact<double>()) value = *real;
        else if (auto whole = node.value_exact<int64_t>()) value = static_cast<double>(*whole);
        if (!value || !std::isfinite(*value)) fail(line(node), name + " must be a number");
        if (*value < min || *value > max)
            fail(line(node), name + " must be between " + Format(min) + " and " + Format(max));
        return *value;
    }

    long whole(const toml::node &node, const std::string &name, long min, long max) const {
        const auto value = node.value_exact<int64_t>();
        if (!value) fail(line(node), name + " must be a whole number");
        if (*value < min || *value > max)
            fail(line(node), name + " must be between " + std::to_string(min) + " and " + std::to_string(max));
        return static_cast<long>(*value);
    }

    static std::string Format(double value) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%g", value);
        return buffer;
    }

    std::vector<PlanStep> steps(const toml::node &node) const {
        const toml::array *array = node.as_array();
        if (!array || !array->is_array_of_tables()) fail(line(node), "step must be written as [[step]] tables");
        std::vector<PlanStep> result;
        for (const toml::node &element : *array) result.push_back(step(*element.as_table()));
        return result;
    }

    PlanStep step(const toml::table &table) const {
        PlanStep step;
        step.line = line(table);
        int kinds = 0;
        for (const char *kind : {"cool", "frames", "warm"}) kinds += table.contains(kind) ? 1 : 0;
        if (kinds != 1) fail(step.line, "a step has exactly one of cool, frames or warm");

        constexpr double kLowest = -273.15, kHighest = 100.0;
        const double kNoLimit = std::numeric_limits<double>::max();
        for (auto &&[key, value] : table) {
            const std::string name(key.str());
            const int at = line(key);
            auto refuse = [&](const char *allowed) {
                fail(at, "unknown setting \"" + name + "\" in this step (" + allowed + ")");
            };
            if (table.contains("cool")) {
                step.kind = PlanStep::Kind::Cool;
                if (name == "cool") step.setPoint = number(value, name, kLowest, kHighest);
                else if (name == "wait") step.wait = number(value, name, 0, kNoLimit);
                else refuse("cool, wait");
            } else if (table.contains("warm")) {
                step.kind = PlanStep::Kind::Warm;
                if (name == "warm") {
                    if (value.is_boolean()) {
                        if (!boolean(value, name)) fail(at, "warm = false: leave the step out instead");
                    } else {
                        step.setPoint = number(value, name, kLowest, kHighest);
                    }
                } else if (name == "wait") {
                    step.wait = number(value, name, 0, kNoLimit);
                } else {
                    refuse("warm, wait");
                }
            } else {
                step.kind = PlanStep::Kind::Frames;
                if (name == "frames") step.type = frameType(value);
                else if (name == "count") step.count = whole(value, name, 1, 1000000);
                else if (name == "time") step.seconds = number(value, name, 0, kNoLimit);
                else if (name == "bin") step.bin = whole(value, name, 1, 64);
                else if (name == "filter") step.filter = filter(value);
                else if (name == "object") step.object = headerText(value, name);
                else if (name == "delay") step.delay = number(value, name, 0, kNoLimit);
                else refuse("frames, count, time, bin, filter, object, delay");
            }
        }
        if (step.kind == PlanStep::Kind::Cool && step.wait && !step.setPoint) fail(step.line, "cool needs a set-point");
        if (step.kind == PlanStep::Kind::Warm && step.wait && !step.setPoint)
            fail(step.line, "wait goes with warm = <set-point>: there is nothing to reach with the cooler off");
        return step;
    }

    std::string frameType(const toml::node &node) const {
        const std::string type = text(node, "frames");
        for (const char *known : {"light", "bias", "dark", "flat", "autodark"})
            if (strcasecmp(type.c_str(), known) == 0) return known;
        fail(line(node), "frames is light, bias, dark, flat or autodark, not \"" + type + "\"");
    }

    // A text for a frame's header, which holds printable ASCII only: found
    // here rather than after the first exposures.
    std::string headerText(const toml::node &node, const std::string &name) const {
        const std::string value = text(node, name);
        for (char c : value)
            if (c < 0x20 || c > 0x7e)
                fail(line(node), name + " takes letters, digits, blanks and punctuation of ASCII only");
        return value;
    }

    std::string filter(const toml::node &node) const {
        const std::string name = headerText(node, "filter");
        // It becomes part of the file names.
        for (char c : name)
            if (c == '/' || c == '\\')
                fail(line(node), "filter must not contain slashes");
        return name;
    }

    std::string path_;
};

}  // namespace

Plan ReadPlan(const std::string &path) { return PlanReader(path).read(); }

}  // namespace host
