#include "foundation/signed_envelope.h"

#include "foundation/algorithm.h"
#include "foundation/codec.h"

namespace koa {

long read_signed(DerCursor& c, SignedView* view) {
    DerCursor probe = c;
    DerCursor fields;
    const unsigned char* bits = nullptr;
    size_t n = 0;
    int unused = 0;
    if (!probe.read_content(DER_SEQUENCE, &fields) || !fields.read_element(DER_SEQUENCE, &view->body))
        return KOA_E_INPUT;
    const long rc = alg_read(fields, &view->alg);
    if (rc < 0) return rc;
    if (!fields.read_element(DER_BIT_STRING, &view->signature) || !fields.at_end() ||
        bitstring_bits(view->signature, &bits, &n, &unused) < 0)
        return KOA_E_INPUT;
    view->algorithm = view->alg.number;
    c = probe;
    return KOA_OK;
}

long write_signed(DerWriter& w, const unsigned char* body, size_t n, long algorithm,
                  const buffer_struct* signature, const buffer_struct* params) {
    const size_t seq = w.begin(DER_SEQUENCE);
    w.put_raw(body, n);
    const long rc = alg_encode(w, algorithm, params);
    if (rc < 0) return rc;
    string_set(w, DER_BIT_STRING, signature);
    w.end(seq);
    return KOA_OK;
}

}  // namespace koa
