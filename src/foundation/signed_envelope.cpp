#include "foundation/signed_envelope.h"

#include <cstring>

#include "foundation/codec.h"
#include "foundation/records.h"

namespace koa {

namespace {

bool same_bytes(const DerElement& a, const unsigned char* b, size_t n) {
    return a.size() == n && std::memcmp(a.start, b, n) == 0;
}

}  // namespace

long read_algorithm_id(DerCursor& c, DerElement* element, long* number) {
    DerCursor probe = c;
    if (!probe.peek(element) || alg_read(probe, number) < 0) return KOA_E_INPUT;
    c = probe;
    return KOA_OK;
}

bool integer_minimal(const DerElement& e) {
    if (e.length == 0) return false;
    if (e.length == 1) return true;
    const unsigned char a = e.content[0];
    const unsigned char b = e.content[1];
    return !((a == 0x00 && (b & 0x80) == 0) || (a == 0xFF && (b & 0x80) != 0));
}

long serial_read(const DerElement& e, buffer_struct** serial, long* negative) {
    if (!integer_minimal(e)) return KOA_E_INPUT;
    const bool below_zero = (e.content[0] & 0x80) != 0;
    const unsigned char* bytes = e.content;
    size_t n = e.length;
    if (n > 1 && bytes[0] == 0) {  // the sign octet of a minimal positive INTEGER
        ++bytes;
        --n;
    }
    if (!buffer_replace(serial, bytes, n)) return KOA_E_MEMORY;
    *negative = below_zero ? 1 : 0;
    return KOA_OK;
}

void serial_write(DerWriter& w, const buffer_struct* serial, long negative) {
    if (negative != 0 && !buffer_empty(serial)) {
        w.put_element(DER_INTEGER, serial->data, static_cast<size_t>(serial->length));
        return;
    }
    buffer_struct magnitude = {0, nullptr};
    if (!buffer_empty(serial)) {
        magnitude = *serial;
        while (magnitude.length > 1 && magnitude.data[0] == 0) {
            ++magnitude.data;
            --magnitude.length;
        }
    }
    string_set(w, DER_INTEGER, &magnitude);
}

long time_kind(const datetime_struct* dt) {
    if (dt != nullptr && (dt->timetype == kGeneralizedTime || dt->year < 1950 || dt->year > 2049))
        return kGeneralizedTime;
    return kUtcTime;
}

long read_signed(DerCursor& c, SignedView* view) {
    DerCursor probe = c;
    DerCursor fields;
    const unsigned char* bits = nullptr;
    size_t n = 0;
    int unused = 0;
    if (!probe.read_content(DER_SEQUENCE, &fields) || !fields.read_element(DER_SEQUENCE, &view->body) ||
        read_algorithm_id(fields, &view->algorithm_id, &view->algorithm) < 0 ||
        !fields.read_element(DER_BIT_STRING, &view->signature) || !fields.at_end() ||
        bitstring_bits(view->signature, &bits, &n, &unused) < 0)
        return KOA_E_INPUT;
    c = probe;
    return KOA_OK;
}

long signed_encode(unsigned char* out, long algorithm, const buffer_struct* body, const buffer_struct* signature,
                   BodyReader read_body) {
    if (buffer_empty(body) || buffer_empty(signature)) return 0;
    DerCursor held(body->data, static_cast<size_t>(body->length));
    DerElement element;
    DerElement inner;
    if (read_body(held, &element, &inner) < 0 || !held.at_end()) return KOA_E_INPUT;
    // A body that names its algorithm is signed with that one: the outer
    // field is written as the same bytes (an identifier the library has no
    // number for, or reads under another one, comes back as it was).
    DerCursor inner_reader(inner.start, inner.size());
    long inner_number = 255;
    const bool same = inner.start != nullptr && alg_read(inner_reader, &inner_number) == KOA_OK &&
                      inner_number == algorithm;
    if (inner.start != nullptr && !same) {
        DerWriter probe(true);
        const long rc = alg_encode(probe, algorithm);
        return rc < 0 ? rc : KOA_E_INPUT;
    }
    // The body goes in exactly as held: these are the bytes that were signed.
    return encode_with(out, [&](DerWriter& w) -> long {
        const size_t seq = w.begin(DER_SEQUENCE);
        w.put_raw(element.start, element.size());
        if (same) {
            w.put_raw(inner.start, inner.size());
        } else {
            const long rc = alg_encode(w, algorithm);
            if (rc < 0) return rc;
        }
        string_set(w, DER_BIT_STRING, signature);
        w.end(seq);
        return KOA_OK;
    });
}

long signed_decode(long length, const unsigned char* data, BodyReader read_body, long* algorithm,
                   buffer_struct** body, buffer_struct** signature) {
    if (data == nullptr || length < 1) return KOA_E_ARGUMENT;
    DerCursor input = DerCursor::of(data, length);
    SignedView view;
    if (read_signed(input, &view) < 0 || !input.at_end()) return KOA_E_INPUT;
    DerCursor held(view.body.start, view.body.size());
    DerElement element;
    DerElement inner;
    const long rc = read_body(held, &element, &inner);
    if (rc < 0) return rc;
    if (inner.start != nullptr && !same_bytes(inner, view.algorithm_id.start, view.algorithm_id.size()))
        return KOA_E_INPUT;
    const unsigned char* bits = nullptr;
    size_t n = 0;
    int unused = 0;
    if (bitstring_bits(view.signature, &bits, &n, &unused) < 0 || unused != 0 || n == 0) return KOA_E_INPUT;

    Owned<buffer_struct> fresh_body(buffer_from(view.body.start, view.body.size()));
    Owned<buffer_struct> fresh_signature(buffer_from(bits, n));
    if (!fresh_body || !fresh_signature) return KOA_E_MEMORY;
    buffer_free(*body);
    *body = fresh_body.release();
    buffer_free(*signature);
    *signature = fresh_signature.release();
    *algorithm = view.algorithm;
    return KOA_OK;
}

}  // namespace koa
