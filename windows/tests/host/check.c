/*
 * Turns the failure count the checks keep into the run's exit code.
 */
#include "check.h"

int g_checkFailures = 0;

int ReportChecks(void) {
    if (g_checkFailures) {
        fprintf(stderr, "%d check(s) failed\n", g_checkFailures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}
