// What the end of a packed file says: whether it carries an archive region,
// the cache name in its trailer, and whether any of that is damaged. Every
// field is checked against the file's size before it is used.
#pragma once

#include <cstdint>

#include "kyx_contract.h"

enum class kyx_trailer_kind {
    none,     // no trailer: a bare launcher or a plain script
    named,    // a trailer with a usable cache name
    unnamed,  // a trailer whose name cannot name a directory (it holds a "/")
    damaged,  // see damage
};

struct kyx_trailer {
    kyx_trailer_kind kind;
    char name[kyx_contract::CACHE_NAME_FIELD];  // the cache name when named
    const char* damage;  // what is damaged, as a phrase, when damaged
};

// Reads the trailer of the open file fd. image_end is the size of the native
// program image the file starts with (0 when it has none): a file shorter
// than it, or one longer without a trailer, or one whose archive region
// would begin inside it, is damaged.
kyx_trailer kyx_read_trailer(int fd, int64_t image_end);
