/* Checks that record a failure with its place and go on, so that one run
   reports every fault; ReportChecks gives the exit code. */
#pragma once

#include <stdio.h>
#include <string.h>

/* Each failed check adds one here, and ReportChecks returns 1 whenever it is nonzero, so a run
   fails even if only one check out of many failed. */
extern int g_checkFailures;

/* The do/while(0) wrapper makes the macro a single statement that takes its own semicolon and
   binds correctly after an unbraced if; the condition is printed as written through #condition,
   with what in parentheses after it. */
#define CHECK_MSG(condition, what)                                                  \
    do {                                                                            \
        if (!(condition)) {                                                         \
            ++g_checkFailures;                                                      \
            fprintf(stderr, "%s:%d: FAILED: %s (%s)\n", __FILE__, __LINE__, #condition, what); \
        }                                                                           \
    } while (0)
/* Passes an empty reason, so the message for a failed CHECK ends in "()". */
#define CHECK(condition) CHECK_MSG(condition, "")

/* Each side is evaluated once and widened to long long before comparing, so int, DWORD and HRESULT
   values compare by value, and the printed numbers are the evaluated results, not the expressions. */
#define CHECK_EQ_INT(actual, expected)                                                              \
    do {                                                                                            \
        long long actual_ = (long long)(actual), expected_ = (long long)(expected);                 \
        if (actual_ != expected_) {                                                                 \
            ++g_checkFailures;                                                                      \
            fprintf(stderr, "%s:%d: FAILED: %s is %lld, expected %lld\n", __FILE__, __LINE__, #actual, \
                    actual_, expected_);                                                            \
        }                                                                                           \
    } while (0)

/* A null actual counts as a failure and prints as (null) rather than reaching strcmp; expected
   goes to strcmp and printf unchecked, so it must not be null. */
#define CHECK_EQ_STR(actual, expected)                                                                 \
    do {                                                                                               \
        const char *actual_ = (actual), *expected_ = (expected);                                       \
        if (!actual_ || strcmp(actual_, expected_) != 0) {                                             \
            ++g_checkFailures;                                                                         \
            fprintf(stderr, "%s:%d: FAILED: %s is \"%s\", expected \"%s\"\n", __FILE__, __LINE__, #actual, \
                    actual_ ? actual_ : "(null)", expected_);                                          \
        }                                                                                              \
    } while (0)

/* Prints the outcome; 0 when every check held. */
int ReportChecks(void);
