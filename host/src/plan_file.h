// A night's plan: the steps `run` carries out in one process, read from a
// TOML file and checked completely before the first step runs.
//
//   output = "night"          folder for the files (default: the current one)
//   png = true                also write PNG previews (default: false)
//   object = "M42"            the object observed, in every frame's header
//
//   [[step]]                  cool to a set-point, waiting at most `wait` s
//   cool = -10.0              (default 900) for the CCD to reach it
//   wait = 900
//
//   [[step]]                  frames: type, count, time, binning, filter
//   frames = "light"          light, bias, dark, flat or autodark
//   count = 20                (default 1)
//   time = 120.0              seconds (default: as expose has it)
//   bin = 2                   (default 1)
//   filter = "Ha"             the files are named light_Ha_0001, ...; FILTER
//   object = "M42"            this step's object (default: the plan's)
//   delay = 5.0               seconds between frames (default 0, at most a day)
//   name = "{object}_{seq}"   file names from a pattern, as expose --name
//   dither = 800              lights: a random guide pulse of up to 800 ms
//   dither_every = 2          per axis before every 2nd frame (default 1),
//   settle = 5.0              then 5 s (default) before the exposure
//   level = 30000             flats: a mean level (ADU, or a fraction of the
//   tolerance = 0.1           maximum up to 1) instead of a time, kept
//                             within 10 % (default) of it
//   reject_median = 0.2       mark (never delete) a frame whose median is
//                             20 % off the step's first kept frame's
//
//   [[step]]                  warm up: to `warm` C first when given a
//   warm = 5.0                number (waiting at most `wait` s), then the
//   wait = 600                cooler off; `warm = true` just switches it off
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct PlanStep {
    enum class Kind { Cool, Frames, Warm };
    Kind kind = Kind::Frames;
    int line = 0;   // where the step starts in the file

    // Cool and Warm.
    std::optional<double> setPoint;   // Warm without one: cooler off at once
    std::optional<double> wait;

    // Frames.
    std::string type;
    long count = 1;
    std::optional<double> seconds;
    long bin = 1;
    int timeLine = 0, binLine = 0;   // where time and bin are given, if they are
    std::string filter;
    std::string object;   // empty: the plan's
    double delay = 0;
    std::string name;   // a file name pattern; empty: <type>[_<filter>]_{seq}
    int nameLine = 0;
    // Dithering (light frames): the largest pulse per axis, in ms (0: none).
    long dither = 0;
    long ditherEvery = 1;
    double settle = kDefaultSettle;
    int ditherLine = 0;
    // Flats by level: the mean to reach, in ADU, or as a fraction of the
    // camera's maximum (at most 1); the tolerance as a fraction of it.
    std::optional<double> level;
    double tolerance = kDefaultTolerance;
    int levelLine = 0;
    // Marks a frame rejected whose median is this fraction off the step's
    // first kept frame's.
    std::optional<double> rejectMedian;

    static constexpr double kDefaultSettle = 5;
    static constexpr double kDefaultTolerance = 0.1;
};

struct Plan {
    std::string output = ".";
    int outputLine = 1;   // where output is set, if it is
    bool png = false;
    std::string object;   // empty: the host's stored header setting
    std::vector<PlanStep> steps;
    uint64_t contentHash = 0;   // of the file's bytes (FNV-1a)
};

// What a plan file may be, so that a mistaken or hostile file is refused
// before the parser sees it.
inline constexpr size_t kLargestPlan = 1 << 20;   // bytes
inline constexpr int kDeepestPlan = 16;           // arrays and tables inside each other
inline constexpr double kLongestDelay = 86400;    // seconds: a day
inline constexpr double kLongestWait = 86400;     // seconds
inline constexpr long kLongestDither = 60000;      // milliseconds of guide pulse

// Throws HostError "cannot read the plan <file>: <reason>" when the file
// cannot be read, and UsageError "<file>:<line>: <what is wrong>" for the
// first mistake in it.
Plan ReadPlan(const std::string &path);

}  // namespace host
