/* Each rule is one call into a buffer pre-filled with UNTOUCHED bytes. */
#include "text_result.h"

#include <stdio.h>
#include <string.h>

#include "check.h"

enum { kBufferSize = 512 };

void check_text_result(text_call call, const void *context, const char *expected,
                       const char *what) {
    /* Bytes the text needs with its NUL: "0000042" gives 8, so exact - 1 is one byte short. */
    const size_t exact = strlen(expected) + 1;
    char buffer[kBufferSize];
    bool ok = true;

    memset(buffer, UNTOUCHED, sizeof buffer);
    ok &= CHECK_EQ(call(context, buffer, exact - 1), OV_API_STATUS_BUFFER_TOO_SMALL);
    /* The whole buffer is checked, so even a partial write or a lone NUL fails. */
    ok &= CHECK(untouched(buffer, sizeof buffer));

    ok &= CHECK_EQ(call(context, NULL, 0), OV_API_STATUS_BUFFER_TOO_SMALL);

    ok &= CHECK_EQ(call(context, buffer, exact), OV_API_STATUS_SUCCESS);
    ok &= CHECK_STR(buffer, expected);
    ok &= CHECK(untouched(buffer + exact, sizeof buffer - exact));

    /* Refilled so the larger-buffer call is judged on its own writes, not on those left by the
       exact-size call. */
    memset(buffer, UNTOUCHED, sizeof buffer);
    ok &= CHECK_EQ(call(context, buffer, sizeof buffer), OV_API_STATUS_SUCCESS);
    ok &= CHECK_STR(buffer, expected);
    ok &= CHECK(untouched(buffer + exact, sizeof buffer - exact));

    if (!ok) fprintf(stderr, "  in %s\n", what);
}
