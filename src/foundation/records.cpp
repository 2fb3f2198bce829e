/*
 * Allocates, copies and releases plain C records whose byte strings are buffers with one zero byte
 * past their length. A fresh buffer is a single allocation, with the bytes right behind the
 * record; a resize moves them into a block of their own, and release tells the two apart by
 * address. Records that hold buffers own them: the free routines release the buffers before the
 * record, and a copy that fails halfway goes through the same routines. An empty buffer counts as
 * absent in most copies, so a NULL result there can mean nothing to copy as well as no memory.
 */
#include "foundation/records.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace koa {

namespace {

// A record made by buffer_new holds its bytes in the same allocation, right
// after itself; buffer_resize may move them out into one of their own.
unsigned char* inline_data(buffer_struct* b) { return reinterpret_cast<unsigned char*>(b + 1); }

// Bytes right behind the record belong to its allocation and must not be freed alone; other
// storage has to come from malloc or be NULL. The length is left for the caller to correct.
void release_data(buffer_struct* b) {
    if (b->data != inline_data(b)) std::free(b->data);
    b->data = nullptr;
}

}  // namespace

buffer_struct* buffer_new(long length) {
    // The bound keeps the sum below from wrapping. Where long and size_t are both 64 bits,
    // SIZE_MAX / 2 equals LONG_MAX, so that length is refused too.
    if (length < 0 || static_cast<unsigned long>(length) >= SIZE_MAX / 2) return nullptr;
    auto* b = static_cast<buffer_struct*>(std::calloc(1, sizeof(buffer_struct) + static_cast<size_t>(length) + 1));
    if (b == nullptr) return nullptr;
    b->data = inline_data(b);
    b->length = length;
    return b;
}

buffer_struct* buffer_free(buffer_struct* buffer) {
    if (buffer != nullptr) {
        release_data(buffer);
        std::free(buffer);
    }
    return nullptr;
}

buffer_struct* buffer_resize(buffer_struct* buffer, long length) {
    if (buffer == nullptr) return buffer_new(length);
    // The old bytes are lost here, never carried over, and data becomes NULL, so the failure
    // returns below cannot free them twice.
    release_data(buffer);
    buffer->length = 0;
    if (length < 0 || length == LONG_MAX) return buffer_free(buffer);
    buffer->data = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(length) + 1, 1));
    if (buffer->data == nullptr) return buffer_free(buffer);
    buffer->length = length;
    return buffer;
}

buffer_struct* buffer_copy(buffer_struct* target, const buffer_struct* source) {
    if (buffer_empty(source)) return target;
    if (target == nullptr) return buffer_from(source->data, static_cast<size_t>(source->length));
    // Capacity is not recorded, only the length. A 10-byte target that takes 4 bytes has length 4
    // afterwards, and a 6-byte source then causes a resize although the storage once held 10.
    // Since a resize discards the old bytes, a source that needs one must not lie in the target.
    if (target->data == nullptr || target->length < source->length) {
        target = buffer_resize(target, source->length);
        if (target == nullptr) return nullptr;
    }
    // Without a resize the source may overlap the target's own bytes, hence memmove.
    std::memmove(target->data, source->data, static_cast<size_t>(source->length));
    target->length = source->length;
    target->data[source->length] = 0;
    return target;
}

buffer_struct* buffer_room(size_t n) {
    if (n >= SIZE_MAX / 2) return nullptr;
    // Not zeroed first: the caller writes every byte.
    auto* b = static_cast<buffer_struct*>(std::malloc(sizeof(buffer_struct) + n + 1));
    if (b == nullptr) return nullptr;
    b->data = inline_data(b);
    b->length = static_cast<long>(n);
    b->data[n] = 0;
    return b;
}

buffer_struct* buffer_from(const unsigned char* bytes, size_t n) {
    buffer_struct* b = buffer_room(n);
    // With n == 0 bytes may be NULL, which memcpy does not allow even for a zero count.
    if (b != nullptr && n > 0) std::memcpy(b->data, bytes, n);
    return b;
}

long buffer_assign(buffer_struct** slot, const unsigned char* bytes, size_t n) {
    if (n == 0) return KOA_OK;
    if (n >= static_cast<size_t>(LONG_MAX)) return KOA_E_MEMORY;
    // A temporary record lends the bytes to buffer_copy, which only reads its source, so the
    // const_cast leads to no write.
    const buffer_struct source = {static_cast<long>(n), const_cast<unsigned char*>(bytes)};
    *slot = buffer_copy(*slot, &source);
    return *slot != nullptr ? KOA_OK : KOA_E_MEMORY;
}

long buffer_set(buffer_struct** slot, const buffer_struct* source) {
    if (buffer_empty(source)) return KOA_OK;
    // Unlike buffer_assign this does not reuse storage: the copy exists before the old buffer
    // goes, so the source may even be *slot itself.
    return buffer_replace(slot, source->data, static_cast<size_t>(source->length)) ? KOA_OK : KOA_E_MEMORY;
}

bool buffer_replace(buffer_struct** slot, const unsigned char* bytes, size_t n) {
    // Made before the old buffer is freed, because the bytes may point into it.
    buffer_struct* fresh = buffer_from(bytes, n);
    if (fresh == nullptr) return false;
    buffer_free(*slot);
    *slot = fresh;
    return true;
}

bool buffer_put_held(buffer_struct** slot, buffer_struct* held, unsigned char* room, size_t room_size,
                     const unsigned char* bytes, size_t n) {
    // n == room_size still fits, and the zero byte then lands at room[room_size], so the room
    // needs room_size + 1 bytes in all.
    if (n > room_size) {
        buffer_struct* fresh = buffer_from(bytes, n);
        if (fresh == nullptr) return false;
        buffer_release_held(slot, held);
        *slot = fresh;
        return true;
    }
    // Copied before the old buffer goes: the bytes may be its own.
    if (n > 0) std::memmove(room, bytes, n);
    room[n] = 0;
    held->data = room;
    held->length = static_cast<long>(n);
    if (*slot != held) buffer_free(*slot);
    *slot = held;
    return true;
}

// The last test is a range: a constant added between its two ends becomes byte form without a
// change here. A type in neither list, such as the 0 of a new record, has no value that can be
// released or copied.
bool key_is_byte_form(long type) {
    return type == 1 || type == 2 || type == 4 || type == 8 || type == 145 || type == KOA_KEY_UNKNOWN ||
           (type >= KOA_KEY_EC_PUBLIC && type <= KOA_KEY_RSA_PSS_PRIVATE);
}

bool key_is_number_form(long type) {
    return type == 16 || type == 32 || type == 64 || type == 128 || type == 146;
}

bool key_holds_bytes(long type) { return key_is_byte_form(type); }

key_struct* key_new() {
    return static_cast<key_struct*>(std::calloc(1, sizeof(key_struct)));
}

// The type alone decides whether there is a buffer to free. Set it before or together with the
// value, and release the value before changing it; a buffer held under a number type would leak.
void key_release_value(key_struct* key) {
    if (key == nullptr) return;
    if (key_holds_bytes(key->type)) buffer_free(key->key.buffer);
    key->key.buffer = nullptr;
    key->key.number = 0;
    key->params = buffer_free(key->params);
}

key_struct* key_free(key_struct* key) {
    if (key != nullptr) {
        key_release_value(key);
        std::free(key->extra);
        std::free(key);
    }
    return nullptr;
}

key_struct* key_dup(const key_struct* key) {
    if (key == nullptr) return nullptr;
    const bool bytes = key_holds_bytes(key->type);
    // A type of neither form gives no hint how to read the value, so nothing is copied.
    if (!bytes && !key_is_number_form(key->type)) return nullptr;
    key_struct* copy = key_new();
    if (copy == nullptr) return nullptr;
    // Set ahead of the buffer, so that key_free on a later failure knows to release it.
    copy->type = key->type;
    if (!bytes) {
        copy->key.number = key->key.number;
    } else if (key->key.buffer != nullptr) {
        const buffer_struct* src = key->key.buffer;
        // A present but empty buffer becomes a zero-length one here, where buffer_dup would turn
        // it into NULL.
        copy->key.buffer = buffer_new(src->length > 0 ? src->length : 0);
        if (copy->key.buffer == nullptr) return key_free(copy);
        if (src->length > 0 && src->data != nullptr)
            std::memcpy(copy->key.buffer->data, src->data, static_cast<size_t>(src->length));
    }
    // Empty params stay NULL in the copy; testing for them first means a NULL from buffer_dup can
    // only be a failed allocation.
    if (!buffer_empty(key->params) && (copy->params = buffer_dup(key->params)) == nullptr) return key_free(copy);
    return copy;
}

datetime_struct* datetime_new() {
    return static_cast<datetime_struct*>(std::calloc(1, sizeof(datetime_struct)));
}

datetime_struct* datetime_free(datetime_struct* dt) {
    std::free(dt);
    return nullptr;
}

datetime_struct* datetime_dup(const datetime_struct* dt) {
    if (dt == nullptr) return nullptr;
    datetime_struct* copy = datetime_new();
    // Assignment copies the whole record, and datetime_free releases nothing inside it. An owned
    // pointer added to the struct would need its own handling in both.
    if (copy != nullptr) *copy = *dt;
    return copy;
}

validity_struct* validity_new() {
    return static_cast<validity_struct*>(std::calloc(1, sizeof(validity_struct)));
}

validity_struct* validity_free(validity_struct* v) {
    std::free(v);
    return nullptr;
}

validity_struct* validity_dup(const validity_struct* v) {
    if (v == nullptr) return nullptr;
    validity_struct* copy = validity_new();
    // Flat like the datetime record: one assignment copies it and one free releases it.
    if (copy != nullptr) *copy = *v;
    return copy;
}

certextension_struct* certextension_new() {
    return static_cast<certextension_struct*>(std::calloc(1, sizeof(certextension_struct)));
}

certextension_struct* certextension_free(certextension_struct* ext) {
    if (ext != nullptr) {
        buffer_free(ext->value);
        std::free(ext);
    }
    return nullptr;
}

certextension_struct* certextension_dup(const certextension_struct* ext) {
    if (ext == nullptr) return nullptr;
    certextension_struct* copy = certextension_new();
    if (copy == nullptr) return nullptr;
    copy->type = ext->type;
    copy->critical = ext->critical;
    // An empty value is left NULL and is no failure; past this test, NULL from buffer_dup means no
    // memory.
    if (!buffer_empty(ext->value)) {
        copy->value = buffer_dup(ext->value);
        if (copy->value == nullptr) return certextension_free(copy);
    }
    return copy;
}

attribute_struct* attribute_new() {
    return static_cast<attribute_struct*>(std::calloc(1, sizeof(attribute_struct)));
}

attribute_struct* attribute_free(attribute_struct* attr) {
    if (attr != nullptr) {
        buffer_free(attr->value);
        std::free(attr);
    }
    return nullptr;
}

attribute_struct* attribute_dup(const attribute_struct* attr) {
    if (attr == nullptr) return nullptr;
    attribute_struct* copy = attribute_new();
    if (copy == nullptr) return nullptr;
    copy->type = attr->type;
    // Same rule as for extensions: only a value with bytes is copied, and its failure drops the
    // half-made record.
    if (!buffer_empty(attr->value)) {
        copy->value = buffer_dup(attr->value);
        if (copy->value == nullptr) return attribute_free(copy);
    }
    return copy;
}

selfdefext_struct* selfdefext_new() {
    return static_cast<selfdefext_struct*>(std::calloc(1, sizeof(selfdefext_struct)));
}

selfdefext_struct* selfdefext_free(selfdefext_struct* ext) {
    if (ext != nullptr) {
        buffer_free(ext->value);
        buffer_free(ext->oid);
        std::free(ext);
    }
    return nullptr;
}

// Clears the target before reading the source, so the two must be different records. A NULL source
// leaves the target without buffers but with its critical flag as it was. A buffer that could not
// be copied shows only as a NULL field, as the target is returned either way.
selfdefext_struct* selfdefext_copy(selfdefext_struct* target, const selfdefext_struct* source) {
    if (target == nullptr) return nullptr;
    target->oid = buffer_free(target->oid);
    target->value = buffer_free(target->value);
    if (source == nullptr) return target;
    target->critical = source->critical;
    target->oid = buffer_dup(source->oid);
    target->value = buffer_dup(source->value);
    return target;
}

selfdefext_struct* selfdefext_dup(const selfdefext_struct* ext) {
    if (ext == nullptr) return nullptr;
    selfdefext_struct* copy = selfdefext_copy(selfdefext_new(), ext);
    if (copy == nullptr) return nullptr;
    // A NULL field is right exactly when its source was empty. With a 5-byte oid and a NULL copy
    // the test is true != false, and the copy is dropped; with an empty oid it is true != true,
    // and the copy stands.
    if ((copy->oid == nullptr) != buffer_empty(ext->oid) ||
        (copy->value == nullptr) != buffer_empty(ext->value))
        return selfdefext_free(copy);
    return copy;
}

}  // namespace koa
