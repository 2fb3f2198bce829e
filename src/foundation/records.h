// Record routines: create, copy and release the records of foundation.h.
// Every release routine accepts NULL and returns NULL, so that a caller can
// clear its pointer in the same statement: p = buffer_free(p);
#ifndef KOAENC_SRC_FOUNDATION_RECORDS_H
#define KOAENC_SRC_FOUNDATION_RECORDS_H

#include <cstddef>
#include <memory>

#include "koaenc/foundation.h"

namespace koa {

buffer_struct* buffer_new(long length);
buffer_struct* buffer_free(buffer_struct* buffer);
// Replaces the storage with length + 1 zeroed bytes. On failure the record
// itself is released and NULL returned.
buffer_struct* buffer_resize(buffer_struct* buffer, long length);
// Copies source into target (made or grown as needed) and returns target.
// An empty source leaves target unchanged; NULL on allocation failure.
buffer_struct* buffer_copy(buffer_struct* target, const buffer_struct* source);
// A fresh buffer holding n bytes (and the zero byte after them).
buffer_struct* buffer_from(const unsigned char* bytes, size_t n);
// A fresh buffer of n bytes for the caller to write (the zero byte after
// them set).
buffer_struct* buffer_room(size_t n);
// Replaces *slot by a fresh buffer holding the n bytes. False on failure,
// with *slot left as it was.
bool buffer_replace(buffer_struct** slot, const unsigned char* bytes, size_t n);
// Replaces *slot by n bytes held in an object's own record `held` and its
// room of room_size bytes (and a zero byte after them) when they fit, else
// by a fresh buffer; the old *slot is freed unless it is `held`. The bytes
// may lie in the room already. False on memory, *slot left as it was.
bool buffer_put_held(buffer_struct** slot, buffer_struct* held, unsigned char* room, size_t room_size,
                     const unsigned char* bytes, size_t n);
// Frees *slot unless it is the object's own record `held`; *slot NULL.
inline void buffer_release_held(buffer_struct** slot, const buffer_struct* held) {
    if (*slot != held) buffer_free(*slot);
    *slot = nullptr;
}
// Replaces *slot by a copy of source, for a setter: an empty source leaves
// *slot as it is; -3 on memory, *slot then unchanged.
long buffer_set(buffer_struct** slot, const buffer_struct* source);
// buffer_copy of n bytes into *slot: n == 0 leaves *slot as it was; on
// allocation failure *slot is released and NULL. Returns 0 or -3.
long buffer_assign(buffer_struct** slot, const unsigned char* bytes, size_t n);
// buffer_copy onto NULL: an independent copy, NULL for an empty source.
inline buffer_struct* buffer_dup(const buffer_struct* source) { return buffer_copy(nullptr, source); }
inline bool buffer_empty(const buffer_struct* b) { return b == nullptr || b->data == nullptr || b->length <= 0; }

// The key types of the library's own key encoding: bytes (1, 2, 4, 8, 145,
// 255 and 256-263) or a number (16, 32, 64, 128, 146).
bool key_is_byte_form(long type);
bool key_is_number_form(long type);
// Whether a record of this type owns a buffer: the byte-form types.
bool key_holds_bytes(long type);
key_struct* key_new();
key_struct* key_free(key_struct* key);
// Releases the key value according to the record's type, and the params,
// and clears them; type and extra stay.
void key_release_value(key_struct* key);
// A copy of key as C_KOA_KEY::Dup_KEY makes it (params included, extra
// not); NULL on failure.
key_struct* key_dup(const key_struct* key);

datetime_struct* datetime_new();
datetime_struct* datetime_free(datetime_struct* dt);
datetime_struct* datetime_dup(const datetime_struct* dt);
validity_struct* validity_new();
validity_struct* validity_free(validity_struct* v);
validity_struct* validity_dup(const validity_struct* v);

certextension_struct* certextension_new();
certextension_struct* certextension_free(certextension_struct* ext);
// A copy of type, critical and value; NULL on failure.
certextension_struct* certextension_dup(const certextension_struct* ext);

attribute_struct* attribute_new();
attribute_struct* attribute_free(attribute_struct* attr);
attribute_struct* attribute_dup(const attribute_struct* attr);

selfdefext_struct* selfdefext_new();
selfdefext_struct* selfdefext_free(selfdefext_struct* ext);
selfdefext_struct* selfdefext_copy(selfdefext_struct* target, const selfdefext_struct* source);
selfdefext_struct* selfdefext_dup(const selfdefext_struct* ext);

// Releases every record of an owning pointer array and clears the slots.
template <class T, size_t N>
void free_slots(T* (&slots)[N], T* (*release)(T*)) {
    for (auto& s : slots) s = release(s);
}

// Deep-copies an owning pointer array with dup; a slot that cannot be copied
// stays NULL.
template <class T, size_t N>
void dup_slots(T* (&target)[N], T* const (&source)[N], T* (*dup)(const T*)) {
    for (size_t i = 0; i < N; ++i) target[i] = source[i] ? dup(source[i]) : nullptr;
}

// An owning pointer to a record, released with its routine:
//   Owned<buffer_struct> copy(buffer_dup(source));
struct RecordRelease {
    void operator()(buffer_struct* p) const { buffer_free(p); }
    void operator()(key_struct* p) const { key_free(p); }
    void operator()(datetime_struct* p) const { datetime_free(p); }
    void operator()(validity_struct* p) const { validity_free(p); }
    void operator()(certextension_struct* p) const { certextension_free(p); }
    void operator()(attribute_struct* p) const { attribute_free(p); }
    void operator()(selfdefext_struct* p) const { selfdefext_free(p); }
};
template <class T>
using Owned = std::unique_ptr<T, RecordRelease>;

}  // namespace koa

#endif
