// The single-valued fields of a decoded extension value (key identifiers,
// distribution point parts). A Decode puts the fields it reads, and copies
// of those it keeps from the arena it replaces, into a fresh arena (made by
// Arena::create: the arena and its first block in one malloc), which
// replaces the object's only when the whole value has read. Setters give a
// field a heap copy (buffer_set), whichever kind it held before.
#ifndef KOAENC_SRC_EXTENSION_HELD_FIELDS_H
#define KOAENC_SRC_EXTENSION_HELD_FIELDS_H

#include "foundation/arena.h"
#include "foundation/records.h"

namespace koa {

// What a Decode puts in a field: the bytes read when the input carries it
// (present); else the field as held, copied into `fresh` when it lives in
// the arena being replaced. False on memory.
inline bool field_stage(const Arena* held, Arena& fresh, buffer_struct* field, bool present,
                        const unsigned char* bytes, size_t n, buffer_struct** out) {
    if (present)
        *out = fresh.buffer(bytes, n);
    else
        *out = arena_owns(held, field) ? fresh.buffer(field->data, static_cast<size_t>(field->length)) : field;
    return *out != nullptr || (!present && field == nullptr);
}

// Puts a staged value in the field, releasing what it replaces.
inline void field_commit(const Arena* held, buffer_struct** field, buffer_struct* value) {
    if (value == *field) return;
    buffer_release(held, *field);
    *field = value;
}

// Makes `fresh` the object's arena, the old one released with what is left
// in it.
inline void arena_commit(Arena** held, ArenaOwner fresh) {
    Arena::destroy(*held);
    *held = fresh.release();
}

}  // namespace koa

#endif
