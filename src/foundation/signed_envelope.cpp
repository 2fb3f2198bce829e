/*
 * Reads and writes the outer SEQUENCE of a signed object: a body, a signature algorithm and a
 * signature BIT STRING. Decoding splits the envelope, lets the caller's BodyReader check the body,
 * compares the algorithm named inside the body with the outer one, and replaces the caller's
 * fields only once everything has been checked and allocated. Encoding runs the held body through
 * such a reader too and picks an outer algorithm that agrees with the inner one. Only structure is
 * checked here; no signature is verified. The serial number helpers keep the sign apart from the
 * bytes.
 */
#include "foundation/signed_envelope.h"

#include <cstring>

#include "foundation/arena.h"
#include "foundation/codec.h"
#include "foundation/records.h"

namespace koa {

namespace {

bool same_bytes(const DerElement& e, const unsigned char* bytes, size_t n) {
    return e.size() == n && std::memcmp(e.start, bytes, n) == 0;
}

// The outer signatureAlgorithm to write for a body whose own signature
// field is `inner` (start NULL when it has none): *outer the bytes to copy,
// or NULL to write the number and parameters. Codes of signed_encode.
long outer_algorithm(const DerElement& inner, const SignedFields& f, const DerElement** outer) {
    *outer = nullptr;
    // With no inner field there is nothing to agree with: the number and parameters are only
    // checked, and *outer stays NULL so that they get encoded.
    if (inner.start == nullptr) return alg_check(*f.algorithm, *f.params);
    DerCursor c(inner.start, inner.size());
    AlgorithmRead read;
    if (alg_read(c, &read) < 0 || read.number != *f.algorithm) {
        // An error in the caller's own algorithm or parameters takes precedence over the mismatch
        // with the body.
        const long rc = alg_check(*f.algorithm, *f.params);
        return rc < 0 ? rc : KOA_E_INPUT;
    }
    // Without parameters from the caller the inner field is repeated as it stands, whatever
    // parameters it carries. *outer points at the caller's element, which must outlive the
    // writing.
    if (buffer_empty(*f.params)) {
        *outer = &inner;
        return KOA_OK;
    }
    // Given parameters are encoded on trial and must match the inner field byte for byte. *outer
    // stays NULL on success, so the envelope encodes them again.
    DerWriter written;
    const long rc = alg_encode(written, *f.algorithm, *f.params);
    if (rc < 0) return rc;
    if (!written.ok()) return KOA_E_MEMORY;
    return same_bytes(inner, written.data(), written.size()) ? KOA_OK : KOA_E_INPUT;
}

// The fields of a signed object read, in one fresh arena that replaces the
// class's: the body, the signature and the kept parameters.
long keep_in_arena(const SignedView& view, const unsigned char* bits, size_t n, const SignedFields& f) {
    // NULL when there are no parameters to keep; they then take no room in the arena and *f.params
    // ends up NULL.
    const DerElement* kept = alg_kept(view.alg);
    ArenaOwner arena(Arena::create(Arena::buffer_room(view.body.size()) + Arena::buffer_room(n) +
                                   (kept != nullptr ? Arena::buffer_room(kept->size()) : 0)));
    if (!arena) return KOA_E_MEMORY;
    buffer_struct* params = kept != nullptr ? arena->buffer(kept->start, kept->size()) : nullptr;
    buffer_struct* body = arena->buffer(view.body.start, view.body.size());
    buffer_struct* signature = arena->buffer(bits, n);
    if ((kept != nullptr && params == nullptr) || body == nullptr || signature == nullptr) return KOA_E_MEMORY;
    // Nothing can fail from here on. The old buffers are released against the old arena, so it has
    // to be destroyed after them.
    buffer_release(*f.arena, *f.params);
    buffer_release(*f.arena, *f.body);
    buffer_release(*f.arena, *f.signature);
    Arena::destroy(*f.arena);
    *f.arena = arena.release();
    *f.params = params;
    *f.body = body;
    *f.signature = signature;
    *f.algorithm = view.algorithm;
    return KOA_OK;
}

}  // namespace

long read_signed(DerCursor& c, SignedView* view) {
    // Reading on a copy leaves c in place on failure. The view is filled along the way and may be
    // half set then.
    DerCursor probe = c;
    DerCursor fields;
    if (!probe.read_content(DER_SEQUENCE, &fields) || !fields.read_element(DER_SEQUENCE, &view->body))
        return KOA_E_INPUT;
    const long rc = alg_read(fields, &view->alg);
    if (rc < 0) return rc;
    // A fourth element in the SEQUENCE is refused. Unused bits are only recorded in the view, for
    // the caller to judge.
    if (!fields.read_element(DER_BIT_STRING, &view->signature) || !fields.at_end() ||
        bitstring_bits(view->signature, &view->bits, &view->bits_length, &view->unused) < 0)
        return KOA_E_INPUT;
    view->algorithm = view->alg.number;
    c = probe;
    return KOA_OK;
}

long signed_encode(unsigned char* out, const SignedFields& f, BodyReader read_body) {
    if (buffer_empty(*f.body) || buffer_empty(*f.signature)) return 0;
    DerCursor held((*f.body)->data, static_cast<size_t>((*f.body)->length));
    DerElement element;
    DerElement inner;
    // With no outer algorithm and no copy target, the reader only checks the body and reports
    // where it and its inner algorithm lie.
    long rc = read_body(held, nullptr, &element, &inner, nullptr);
    if (rc < 0) return rc;
    if (!held.at_end()) return KOA_E_INPUT;
    const DerElement* outer = nullptr;
    // Settled before encoding starts, so a mismatch is reported without any output.
    if ((rc = outer_algorithm(inner, f, &outer)) < 0) return rc;
    // The body goes in exactly as held: these are the bytes that were signed.
    return encode_with(out, [&](DerWriter& w) -> long {
        const size_t seq = w.begin(DER_SEQUENCE);
        w.put_raw(element.start, element.size());
        if (outer != nullptr)
            w.put_raw(outer->start, outer->size());
        else if (const long written = alg_encode(w, *f.algorithm, *f.params); written < 0)
            return written;
        string_set(w, DER_BIT_STRING, *f.signature);
        w.end(seq);
        return KOA_OK;
    });
}

long signed_decode(long length, const unsigned char* data, BodyReader read_body, const SignedFields& f) {
    if (data == nullptr || length < 1) return KOA_E_ARGUMENT;
    DerCursor input = DerCursor::of(data, length);
    SignedView view;
    long rc = read_signed(input, &view);
    if (rc < 0) return rc;
    if (!input.at_end()) return KOA_E_INPUT;
    DerCursor held(view.body.start, view.body.size());
    DerElement element;
    DerElement inner;
    // A body kept in a buffer of its own is copied by its reader as it checks it.
    Owned<buffer_struct> body(f.arena == nullptr ? buffer_room(view.body.size()) : nullptr);
    // A missing body buffer is an error only without an arena; with one, the body is copied later
    // by keep_in_arena.
    if (f.arena == nullptr && !body) return KOA_E_MEMORY;
    if ((rc = read_body(held, &view.alg, &element, &inner, body ? body->data : nullptr)) < 0) return rc;
    // Both algorithm fields must be identical in their encoding, not merely name the same
    // algorithm. A body without such a field skips the test.
    if (inner.start != nullptr && !same_bytes(inner, view.alg.whole.start, view.alg.whole.size()))
        return KOA_E_INPUT;
    const unsigned char* bits = view.bits;
    const size_t n = view.bits_length;
    // The signature must be at least one octet, and whole octets.
    if (view.unused != 0 || n == 0) return KOA_E_INPUT;

    if (f.arena != nullptr) return keep_in_arena(view, bits, n, f);
    buffer_struct* kept = nullptr;
    if ((rc = alg_keep(view.alg, &kept)) < 0) return rc;
    Owned<buffer_struct> params(kept);
    Owned<buffer_struct> signature(buffer_from(bits, n));
    if (!body || !signature) return KOA_E_MEMORY;
    // The new parts are all in hand, so the fields change together; each failure above leaves them
    // as they were.
    buffer_free(*f.params);
    *f.params = params.release();
    buffer_free(*f.body);
    *f.body = body.release();
    buffer_free(*f.signature);
    *f.signature = signature.release();
    *f.algorithm = view.algorithm;
    return KOA_OK;
}

long serial_bytes(const DerElement& e, const unsigned char** bytes, size_t* n, long* negative) {
    if (integer_content(e, bytes, n) < 0) return KOA_E_INPUT;
    *negative = serial_octets(*bytes, *n, bytes, n) ? 1 : 0;
    return KOA_OK;
}

long serial_read(const DerElement& e, buffer_struct** serial, long* negative) {
    const unsigned char* bytes = nullptr;
    size_t n = 0;
    // The sign waits in a local until the bytes are stored, so a failed allocation changes neither
    // *serial nor *negative.
    long below_zero = 0;
    if (serial_bytes(e, &bytes, &n, &below_zero) < 0) return KOA_E_INPUT;
    if (!buffer_replace(serial, bytes, n)) return KOA_E_MEMORY;
    *negative = below_zero;
    return KOA_OK;
}

void serial_write(DerWriter& w, const buffer_struct* serial, long negative) {
    // A negative serial's bytes go out unchanged as the INTEGER content. An empty serial takes the
    // other branch even when marked negative.
    if (negative != 0 && !buffer_empty(serial))
        w.put_element(DER_INTEGER, serial->data, static_cast<size_t>(serial->length));
    else
        string_set(w, DER_INTEGER, serial);
}

}  // namespace koa
