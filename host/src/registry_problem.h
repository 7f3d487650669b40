// After a command: when the registry's file got in the way (damaged, not a
// registry, unreadable, read-only), the user hears which file, what is wrong
// with it and what to do, whatever the plug-in made of it.
#pragma once

namespace host {

// Prints the platform's description of the registry problem this process
// met, if any, to standard error. Returns the exit code unchanged.
int ReportRegistryProblem(int exitCode);

}  // namespace host
