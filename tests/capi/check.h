/* Checks for the C interface suites: a failed check reports its place and
 * values on standard error; run_cases sums up and gives the exit status. */
#ifndef CAPI_CHECK_H
#define CAPI_CHECK_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

bool check_true(bool ok, const char *text, const char *file, int line);
bool check_u64(uint64_t actual, uint64_t expected, const char *text, const char *file, int line);
bool check_str(const char *actual, const char *expected, const char *text, const char *file,
               int line);

#define CHECK(condition) check_true((condition), #condition, __FILE__, __LINE__)
#define CHECK_EQ(actual, expected) \
    check_u64((uint64_t)(actual), (uint64_t)(expected), #actual, __FILE__, __LINE__)
#define CHECK_STR(actual, expected) check_str((actual), (expected), #actual, __FILE__, __LINE__)

/* Stops the current case when a check it depends on failed. */
#define REQUIRE(check) \
    do {               \
        if (!(check)) return; \
    } while (0)

typedef struct test_case {
    const char *name;
    void (*run)(void *context);
} test_case;

/* Runs every case with the context, prints "N passed, N failed" and returns
 * the process exit status. */
int run_cases(const test_case *cases, size_t count, void *context);

#define COUNT_OF(array) (sizeof(array) / sizeof((array)[0]))

/* Bytes that no call under test would write: a buffer filled with them shows
 * which bytes a call touched. */
#define UNTOUCHED 0x5A

/* True when n bytes at p all still hold UNTOUCHED. */
bool untouched(const char *p, size_t n);

#endif
