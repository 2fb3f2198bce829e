// The library's one table of extensions: number, identifier, the title a
// viewer shows, whether ext_encode writes it, and the class that reads and
// shows its value. Extension records, the exported C_KOA_ExtValue, the
// tool's listings, the fuzz targets and the benchmarks all go through it.
#ifndef KOAENC_SRC_FOUNDATION_EXTENSION_TABLE_H
#define KOAENC_SRC_FOUNDATION_EXTENSION_TABLE_H

#include <array>
#include <cstddef>

#include "foundation/codec.h"

namespace koa {

struct ExtensionClass;

struct ExtensionRow {
    long number;
    OidBytes oid;
    const char* dotted;
    const char* title;
    const char* what;           // the value in running text ("key usage")
    bool written;               // ext_encode writes it (49 is read only)
    const ExtensionClass* cls;  // NULL: no class reads the value
};

// The rows in number order, and their count.
const ExtensionRow* extension_rows(size_t* count);
// The row of a number, or of an identifier's content octets; NULL for none.
const ExtensionRow* extension_row(long number);
inline const ExtensionRow* extension_row_of(const unsigned char* oid, size_t length);

namespace extension_detail {
// The row of 2.5.29.n by n (below 64), NULL where none is; and the rows of
// the other identifiers, looked for one by one.
extern const std::array<const ExtensionRow*, 64> kRowsByCeArc;
const ExtensionRow* other_row_of(const unsigned char* oid, size_t length);
}  // namespace extension_detail

// Inline: every extension of every list read is looked up, nearly all of
// them 2.5.29.n.
inline const ExtensionRow* extension_row_of(const unsigned char* oid, size_t length) {
    if (length == 3 && oid[0] == 0x55 && oid[1] == 0x1D && oid[2] < 64) return extension_detail::kRowsByCeArc[oid[2]];
    return extension_detail::other_row_of(oid, length);
}

}  // namespace koa

#endif
