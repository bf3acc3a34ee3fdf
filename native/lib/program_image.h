// The launcher's own program image, ELF or PE: where it ends (the archive
// region of a packed file begins there) and where a carried file lies.
#pragma once

#include <cstdint>

// 0 when fd starts with no program image of either kind.
int64_t kyx_image_end(int fd);
bool kyx_image_section(int fd, const char* name, int64_t* offset, int64_t* size);
