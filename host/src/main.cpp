#include "Commands.h"
#include "RegistryProblem.h"

int main(int argc, char **argv) { return host::ReportRegistryProblem(host::Main(argc, argv)); }
