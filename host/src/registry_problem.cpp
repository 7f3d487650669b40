/*
 * Prints the platform's description of a registry problem, if any, to standard error and hands
 * back the exit code unchanged.
 */
#include "registry_problem.h"

#include <cstdio>
#include <string>

#include "platform/registry.h"

namespace host {

int ReportRegistryProblem(int exitCode) {
    // A null buffer asks only for the length; zero means there is nothing to report.
    const DWORD length = PlatformDescribeRegistryProblem(nullptr, 0);
    if (length == 0) return exitCode;
    std::string text(length + 1, '\0');
    PlatformDescribeRegistryProblem(text.data(), length + 1);
    text.resize(length);
    std::fflush(stdout);
    std::fprintf(stderr, "vantry-host: %s\n", text.c_str());
    return exitCode;
}

}  // namespace host
