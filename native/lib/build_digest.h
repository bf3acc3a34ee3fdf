// What tells one build of a packed program from another without reading the
// whole file: a SHA-1 over everything our readers go by - the file's size,
// its trailer, the zip's end record and central directory (which hold every
// member's CRC-32, sizes and name) and the headers of its FILE records
// (whose names begin with their content's CRC-32). Two builds that differ
// in any carried byte differ here, whatever cache name their trailers give.
#pragma once

// 40 lower-case hexadecimal digits and a terminator; false (out empty) when
// the file (open as fd) has no trailer to go by.
bool kyx_build_digest(int fd, char out[41]);

// Whether a trailer's cache name is the writer's digest of the whole file
// (40 or 32 lower-case hexadecimal digits): such a name already tells builds
// apart, and the writer refuses names of that form from -T.
bool kyx_name_is_digest(const char* name);
