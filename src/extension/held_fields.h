// The single-valued fields of a decoded extension value (key identifiers,
// distribution point parts): a Decode puts the ones it reads into a fresh
// arena and swaps it in when the whole value has read; a setter replaces a
// field with a heap copy, whichever kind the field held before.
#ifndef KOAENC_SRC_EXTENSION_HELD_FIELDS_H
#define KOAENC_SRC_EXTENSION_HELD_FIELDS_H

#include <new>

#include "foundation/arena.h"
#include "foundation/der.h"
#include "foundation/records.h"

namespace koa {

// The object's arena, made on first use; NULL on memory.
inline Arena* arena_of(Arena** slot) {
    if (*slot == nullptr) *slot = new (std::nothrow) Arena;
    return *slot;
}

// Whether p lives in the object's arena (false while it has none).
inline bool held_in(const Arena* arena, const void* p) { return arena != nullptr && arena->owns(p); }

inline buffer_struct* field_release(const Arena* arena, buffer_struct* b) {
    return held_in(arena, b) ? nullptr : buffer_free(b);
}

// The setters' rule: an empty source leaves the field; otherwise a heap
// copy replaces it. -3 on memory (the field stays).
inline long field_set(const Arena* arena, buffer_struct** field, const buffer_struct* source) {
    if (buffer_empty(source)) return KOA_OK;
    buffer_struct* copy = buffer_dup(source);
    if (copy == nullptr) return KOA_E_MEMORY;
    field_release(arena, *field);
    *field = copy;
    return KOA_OK;
}

// A field the input did not carry, kept by a Decode that is about to swap
// `held` for `fresh`: one in the old arena is copied into the new one, any
// other kept as it is. NULL on memory (only for a field that had bytes).
inline buffer_struct* field_keep(const Arena* held, Arena& fresh, buffer_struct* b) {
    return held_in(held, b) ? fresh.buffer(b->data, static_cast<size_t>(b->length)) : b;
}

// What a Decode puts in a field: the bytes read when the input carries it
// (present), else the field as held (field_keep). False on memory.
inline bool field_stage(const Arena* held, Arena& fresh, buffer_struct* field, bool present,
                        const unsigned char* bytes, size_t n, buffer_struct** out) {
    *out = present ? fresh.buffer(bytes, n) : field_keep(held, fresh, field);
    return *out != nullptr || (!present && field == nullptr);
}

// Puts a staged value in the field, releasing what it replaces.
inline void field_commit(const Arena* held, buffer_struct** field, buffer_struct* value) {
    if (value == *field) return;
    field_release(held, *field);
    *field = value;
}

// The whole element in the arena with its (single) identifier octet
// replaced: a context-tagged field held in its universal form. NULL on
// memory.
inline buffer_struct* retagged_in(Arena& arena, const DerElement& e, unsigned char identifier) {
    buffer_struct* b = arena.buffer(e.start, e.size());
    if (b != nullptr) b->data[0] = identifier;
    return b;
}

}  // namespace koa

#endif
