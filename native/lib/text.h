// A one-line message built in pieces: a failure's explanation is gathered
// where it is found and printed once by the caller.
#pragma once

#include <cstddef>

// Too long a text is cut, never overrun.
struct kyx_text {
    char buf[2048];
    size_t len;
};

void kyx_text_add(kyx_text* t, const char* format, ...) __attribute__((format(printf, 2, 3)));
