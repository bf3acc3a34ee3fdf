// The few facts the launcher needs from the PE image (a Windows program) it
// starts with: where the image ends, and where a section of its own lies.
#pragma once

#include <cstdint>

// The end of the PE image at the start of fd (the end of its last section's
// raw data, or of the symbol table or signature behind it); 0 when fd holds
// no PE image.
int64_t kyx_pe_image_end(int fd);

// File offset and size (its virtual size: the bytes put there, without the
// padding to the file alignment) of the section called name, which must fit
// the eight bytes of a section header; false when there is none or it lies
// outside its raw data.
bool kyx_pe_section(int fd, const char* name, int64_t* offset, int64_t* size);
