/* Failure reports and the case runner. A case passes when none of the
 * checks made while it ran failed. */
#include "check.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

/* Counts every failed check over the whole run. run_cases reads it before and after each case, so
   a case fails when any check made while it ran raised the count, including checks inside helpers
   it called. */
static unsigned failures;

/* Writes only the "file:line: check failed: " prefix, and only on failure. The caller finishes the
   line with its own detail, and ok is passed back unchanged so callers can return it directly. */
static bool report(bool ok, const char *file, int line) {
    if (!ok) {
        ++failures;
        fprintf(stderr, "%s:%d: check failed: ", file, line);
    }
    return ok;
}

bool check_true(bool ok, const char *text, const char *file, int line) {
    if (!report(ok, file, line)) fprintf(stderr, "%s\n", text);
    return ok;
}

bool check_u64(uint64_t actual, uint64_t expected, const char *text, const char *file, int line) {
    const bool ok = actual == expected;
    if (!report(ok, file, line))
        fprintf(stderr, "%s is %" PRIu64 " (0x%" PRIx64 "), expected %" PRIu64 " (0x%" PRIx64 ")\n",
                text, actual, actual, expected, expected);
    return ok;
}

bool check_str(const char *actual, const char *expected, const char *text, const char *file,
               int line) {
    /* A null actual fails here instead of reaching strcmp, and the report prints "(null)" for it.
       Expected is used unchecked on both paths. */
    const bool ok = actual && strcmp(actual, expected) == 0;
    if (!report(ok, file, line))
        fprintf(stderr, "%s is \"%s\", expected \"%s\"\n", text, actual ? actual : "(null)",
                expected);
    return ok;
}

bool untouched(const char *p, size_t n) {
    /* Returns false at the first byte that differs; when n is zero it returns true. */
    for (size_t i = 0; i < n; ++i)
        if ((unsigned char)p[i] != UNTOUCHED) return false;
    return true;
}

int run_cases(const test_case *cases, size_t count, void *context) {
    unsigned passed = 0, failed = 0;
    for (size_t i = 0; i < count; ++i) {
        const unsigned before = failures;
        cases[i].run(context);
        /* A case passes only if the shared counter did not move during its run. A case that
           returned early through REQUIRE is still judged by the checks it made. */
        const bool ok = failures == before;
        fprintf(stderr, "[%s] %s\n", ok ? "  OK  " : "FAILED", cases[i].name);
        ok ? ++passed : ++failed;
    }
    printf("%u passed, %u failed\n", passed, failed);
    /* Exit status is 0 only when no case failed, so a count of zero also gives 0; otherwise it is
       1. */
    return failed == 0 ? 0 : 1;
}
