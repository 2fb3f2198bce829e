// Texts that extension values carry and that the classes hold as
// zero-terminated strings (policy qualifier URIs and notices, directory
// attribute values).
#ifndef KOAENC_SRC_EXTENSION_TEXT_VALUE_H
#define KOAENC_SRC_EXTENSION_TEXT_VALUE_H

#include <cstddef>

#include "foundation/arena.h"
#include "foundation/der.h"

namespace koa {

// A malloc'd copy of a zero-terminated text; NULL on memory failure.
char* text_dup(const char* text);

// The content of a string element as a fresh zero-terminated text in *out:
// a BMPString or UTF8String is turned into GBK (characters GBK lacks are
// left out), any other type is kept as its octets. -1 when the text holds a
// zero octet (it could not be read back whole) or is longer than max bytes;
// -3 on memory. Without an arena the text is malloc'd and the old *out
// released; with one the text lives there and *out is only overwritten.
// With out NULL the element is only checked (what a conversion needs is
// taken from the arena, or the heap and released).
long text_from_element(const DerElement& e, size_t max, char** out, Arena* arena = nullptr);

}  // namespace koa

#endif
