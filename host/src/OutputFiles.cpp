#include "OutputFiles.h"

#include <cstdio>
#include <system_error>

#include "Results.h"

namespace host {

OutputNamer::OutputNamer(std::filesystem::path directory, std::string prefix)
    : directory_(std::move(directory)), prefix_(std::move(prefix)) {
    if (prefix_.empty() || prefix_.find('/') != std::string::npos)
        throw UsageError("--prefix must be a file name without '/'");
    std::error_code error;
    std::filesystem::create_directories(directory_, error);
    if (error || !std::filesystem::is_directory(directory_))
        throw HostError("cannot use the output folder " + directory_.string() +
                        (error ? ": " + error.message() : std::string()));
}

std::filesystem::path OutputNamer::next() {
    for (;;) {
        ++counter_;
        char number[16];
        std::snprintf(number, sizeof number, "%04d", counter_);
        std::filesystem::path base = directory_ / (prefix_ + "_" + number);
        std::error_code error;
        const bool taken = std::filesystem::exists(base.string() + ".fits", error) ||
                           std::filesystem::exists(base.string() + ".png", error);
        if (!taken) return base;
    }
}

}  // namespace host
