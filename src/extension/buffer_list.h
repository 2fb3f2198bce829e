// Lists of DER elements that grow with the input, as the extension values
// that are a SEQUENCE OF some structure hold them, each with a bound against
// hostile input.
#ifndef KOAENC_SRC_EXTENSION_BUFFER_LIST_H
#define KOAENC_SRC_EXTENSION_BUFFER_LIST_H

#include <cstddef>

#include "extension/buffer_rows.h"
#include "foundation/der.h"
#include "koaenc/foundation.h"

namespace koa {

// The bound of every list of the extension values: far above what real
// certificates carry (a few policies, points, purposes or access
// descriptions), low enough that hostile input cannot make a list costly.
constexpr long kExtensionListBound = 256;

// The elements in order, each its whole DER (NULL for an empty buffer an
// adder was given), in one arena with the list (BufferRows). An object
// without elements holds no list.
struct ElementList : BufferRows<1> {
    using BufferRows<1>::BufferRows;
    // Appends a copy, making the list for the first element. -6 when
    // kExtensionListBound are held, -3 on memory.
    static long add(ElementList** list, const unsigned char* der, size_t n);
    // Writes the elements that hold bytes, unchanged, one after the other.
    static void put(const ElementList* list, DerWriter& w);
};

// Reads a value SEQUENCE OF SEQUENCE filling exactly len bytes into a list
// of copies of its elements (headers included), each first checked by check
// when it is given (a negative code ends the read; the others are summed
// into *checked when it is given, e.g. what the check found inside). -1 when
// the value is not one, -6 for more than kExtensionListBound elements, -3 on
// memory; *held (released) and *checked are replaced only when the whole
// value reads.
long element_list_read(const unsigned char* in, long len, ElementList** held,
                       long (*check)(const DerElement&) = nullptr, long* checked = nullptr);

}  // namespace koa

#endif
