// The few facts the launcher needs from the ELF image it starts with: where
// the image ends, and where a section of its own lies in the file.
#pragma once

#include <cstdint>

// The end of the ELF image at the start of fd (where its section header table
// ends, the last thing a linker writes); 0 when fd holds no ELF image.
int64_t kyx_elf_image_end(int fd);

// Offset and size of the section called name in the ELF image of fd; false
// when there is none or the tables are out of bounds.
bool kyx_elf_section(int fd, const char* name, int64_t* offset, int64_t* size);
