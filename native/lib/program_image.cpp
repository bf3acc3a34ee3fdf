/*
 * ELF is tried first; PE only when ELF yields nothing (an end of 0, or no section).
 */
#include "program_image.h"

#include "elf_image.h"
#include "pe_image.h"

int64_t kyx_image_end(int fd) {
    int64_t end = kyx_elf_image_end(fd);
    return end ? end : kyx_pe_image_end(fd);
}

bool kyx_image_section(int fd, const char* name, int64_t* offset, int64_t* size) {
    return kyx_elf_section(fd, name, offset, size) || kyx_pe_section(fd, name, offset, size);
}
