/* The text-result rules, checked on any function that returns text through
 * a caller buffer: all of it with its NUL, or nothing at all. */
#ifndef CAPI_TEXT_RESULT_H
#define CAPI_TEXT_RESULT_H

#include <stddef.h>

#include "ov_api.h"

/* One text-returning call with whatever it needs besides the buffer. */
typedef ov_api_status_t (*text_call)(const void *context, char *buffer, size_t buffer_size);

/* Buffer one byte short: 201, untouched; size 0 with a null buffer: 201;
 * exact size: 0 and the expected text with its NUL; larger: the bytes after
 * the NUL untouched. `what` names the call in failure reports. */
void check_text_result(text_call call, const void *context, const char *expected,
                       const char *what);

#endif
