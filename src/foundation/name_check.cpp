/*
 * Holds the out-of-line parts of the Name check: the cursor-based readers for headers the inline
 * walk does not handle, and the entry points that need no visitor.
 */
#include "foundation/name_check.h"

#include "foundation/records.h"

namespace koa {

namespace name_detail {

bool read_fixed_rare(const unsigned char* p, const unsigned char* end, unsigned char id, Span* content) {
    DerCursor c(p, static_cast<size_t>(end - p));
    DerElement e;
    if (!c.read_element(id, &e)) return false;
    *content = Span{e.content, e.content + e.length};
    return true;
}

bool read_value_rare(const unsigned char* p, const unsigned char* end, DerElement* value) {
    DerCursor c(p, static_cast<size_t>(end - p));
    // The value must fill the range exactly, as the inline path demands with its length test.
    return c.read_any(value) && c.at_end() && name_value_ok(*value);
}

}  // namespace name_detail

bool read_name(DerCursor& c, DerElement* name) {
    // CheckOnly makes walk_name skip building elements.
    return walk_name(c, name, name_detail::CheckOnly());
}

long name_at_start(const buffer_struct* b, DerElement* name) {
    if (buffer_empty(b)) return KOA_E_ARGUMENT;
    DerCursor c(b->data, static_cast<size_t>(b->length));
    return read_name(c, name) ? KOA_OK : KOA_E_INPUT;
}

}  // namespace koa
