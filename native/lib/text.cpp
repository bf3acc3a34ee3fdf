/*
 * Appends printf-formatted pieces to the message buffer, cutting any overflow so the text stays
 * NUL-terminated.
 */
#include "text.h"

#include <cstdarg>
#include <cstdio>

void kyx_text_add(kyx_text* t, const char* format, ...) {
    if (t->len >= sizeof t->buf - 1) return;
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(t->buf + t->len, sizeof t->buf - t->len, format, ap);
    va_end(ap);
    if (n > 0) t->len += static_cast<size_t>(n);
    // vsnprintf reports the uncut length, so 2040 plus a 20-byte piece clamps len to 2047.
    if (t->len > sizeof t->buf - 1) t->len = sizeof t->buf - 1;
}
