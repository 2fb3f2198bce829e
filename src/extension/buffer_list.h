// Lists of DER elements held in fixed arrays of buffers, as the extension
// values that are a SEQUENCE OF some structure hold them (policies,
// distribution points, access locations).
#ifndef KOAENC_SRC_EXTENSION_BUFFER_LIST_H
#define KOAENC_SRC_EXTENSION_BUFFER_LIST_H

#include <cstddef>

#include "foundation/der.h"
#include "koaenc/foundation.h"

namespace koa {

// Appends a copy of b at slots[*count] when *count lies in 0..limit-1 (an
// empty b takes the slot as NULL). -6 when the list is full, -3 on memory.
long buffer_list_add(buffer_struct** slots, long* count, long limit, const buffer_struct* b);

// Writes the buffers slots[0..count) that hold bytes, unchanged, one after
// the other.
void buffer_list_put(DerWriter& w, buffer_struct* const* slots, long count);

// Reads a value SEQUENCE OF SEQUENCE filling exactly len bytes into fresh
// copies of its elements (headers included) at read[0..*n). -1 when the
// value is not one, -6 for more than capacity elements, -3 on memory;
// nothing is left allocated after a failure.
long buffer_list_read(const unsigned char* in, long len, buffer_struct** read, size_t capacity, long* n);

}  // namespace koa

#endif
