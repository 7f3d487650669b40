/*
 * Returns host::Main's result as passed through ReportRegistryProblem.
 */
#include "commands.h"
#include "registry_problem.h"

int main(int argc, char **argv) { return host::ReportRegistryProblem(host::Main(argc, argv)); }
