/*
 * Appends copies of DER elements to a list in its own arena, writes them back unchanged, and reads
 * a whole SEQUENCE OF into a fresh list. The reader goes through the same appender, so the bound
 * and the memory codes are the same both ways. The fresh list replaces the held one after the last
 * element has passed.
 */
#include "extension/buffer_list.h"

namespace koa {

long ElementList::add(ElementList** list, const unsigned char* der, size_t n) {
    ElementList* l = rows_for_adding(list, n + 64);
    if (l == nullptr) return KOA_E_MEMORY;
    if (l->count() >= kExtensionListBound) return KOA_E_FULL;
    buffer_struct* element = n > 0 ? l->keep(der, n) : nullptr;
    // With n of 0 a NULL element still gets its row; otherwise NULL means the copy failed.
    Row* row = element != nullptr || n == 0 ? l->insert(l->count() + 1) : nullptr;
    if (row == nullptr) return KOA_E_MEMORY;
    (*row)[0] = element;
    return KOA_OK;
}

void ElementList::put(const ElementList* list, DerWriter& w) {
    for (long i = 1; i <= rows_count(list); ++i)
        if (const buffer_struct* e = list->at(i, 0)) w.put_raw(e->data, static_cast<size_t>(e->length));
}

long element_list_read(const unsigned char* in, long len, ElementList** held, long (*check)(const DerElement&),
                       long* checked) {
    DerCursor elements;
    if (open_value_sequence(in, len, &elements) < 0) return KOA_E_INPUT;
    // An element takes at least two bytes (30 00).
    RowsOwner<ElementList> read(ElementList::make_for_value<ElementList>(elements.remaining(), 2));
    if (!read) return KOA_E_MEMORY;
    long found = 0;
    // list is not NULL here, so add() appends to the list that read owns and makes no other.
    for (ElementList* list = read.get(); !elements.at_end();) {
        DerElement e;
        if (!elements.read_element(DER_SEQUENCE, &e)) return KOA_E_INPUT;
        long rc = check != nullptr ? check(e) : KOA_OK;
        if (rc >= 0) {
            found += rc;
            rc = ElementList::add(&list, e.start, e.size());
        }
        if (rc < 0) return rc;
    }
    rows_replace(held, std::move(read));
    if (checked != nullptr) *checked = found;
    return KOA_OK;
}

}  // namespace koa
