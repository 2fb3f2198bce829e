// The library's one table of extensions: number, identifier, the title a
// viewer shows, whether ext_encode writes it, and the class that reads and
// shows its value. Extension records, the exported C_KOA_ExtValue, the
// tool's listings, the fuzz targets and the benchmarks all go through it.
#ifndef KOAENC_SRC_FOUNDATION_EXTENSION_TABLE_H
#define KOAENC_SRC_FOUNDATION_EXTENSION_TABLE_H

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
const ExtensionRow* extension_row_of(const unsigned char* oid, size_t length);

}  // namespace koa

#endif
