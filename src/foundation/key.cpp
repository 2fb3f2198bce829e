// The key codec: C_KOA_KEY's own encoding and SubjectPublicKeyInfo.
#include "foundation/codec.h"
#include "foundation/der.h"
#include "foundation/pubkey.h"
#include "foundation/records.h"
#include "koaenc/foundation.h"

namespace koa {

namespace {

const unsigned char kRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const unsigned char kIdDsa[] = {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x01};

}  // namespace

long pubkey_encode(DerWriter& w, const key_struct* key) {
    if (key == nullptr) return KOA_E_ARGUMENT;
    if (key->type != KOA_KEY_RSA_PUBLIC && key->type != KOA_KEY_DSA_PUBLIC) return KOA_E_UNSUPPORTED;
    if (buffer_empty(key->key.buffer)) return KOA_E_ARGUMENT;
    const size_t spki = w.begin(DER_SEQUENCE);
    const size_t alg = w.begin(DER_SEQUENCE);
    put_oid(w, key->type == KOA_KEY_RSA_PUBLIC ? oid_bytes(kRsaEncryption) : oid_bytes(kIdDsa));
    w.put_element(DER_NULL, nullptr, 0);
    w.end(alg);
    string_set(w, DER_BIT_STRING, key->key.buffer);
    w.end(spki);
    return KOA_OK;
}

long read_spki(DerCursor& c, DerElement* algorithm, DerElement* bits) {
    DerCursor probe = c;
    DerCursor spki;
    DerCursor alg;
    const unsigned char* key_bits = nullptr;
    size_t n = 0;
    int unused = 0;
    if (!probe.read_content(DER_SEQUENCE, &spki) || !spki.read_content(DER_SEQUENCE, &alg) ||
        !alg.read_element(DER_OID, algorithm) || !spki.read_element(DER_BIT_STRING, bits) || !spki.at_end())
        return KOA_E_INPUT;
    if (!alg.at_end() && (!alg.skip() || !alg.at_end())) return KOA_E_INPUT;
    if (bitstring_bits(*bits, &key_bits, &n, &unused) < 0) return KOA_E_INPUT;
    c = probe;
    return KOA_OK;
}

long pubkey_decode(DerCursor& c, key_struct** key) {
    DerElement oid;
    DerElement bits;
    if (read_spki(c, &oid, &bits) < 0) return KOA_E_INPUT;
    key_struct* fresh = key_new();
    if (fresh == nullptr) return KOA_E_MEMORY;
    fresh->type = 255;
    if (oid_equals(oid, oid_bytes(kRsaEncryption))) fresh->type = KOA_KEY_RSA_PUBLIC;
    if (oid_equals(oid, oid_bytes(kIdDsa))) fresh->type = KOA_KEY_DSA_PUBLIC;
    const long rc = bitstring_copy(bits, &fresh->key.buffer);
    if (rc < 0) {
        key_free(fresh);
        return rc;
    }
    key_free(*key);
    *key = fresh;
    return KOA_OK;
}

}  // namespace koa

using namespace koa;

C_KOA_KEY::C_KOA_KEY() = default;
C_KOA_KEY::C_KOA_KEY(const C_KOA_KEY&) = default;
C_KOA_KEY& C_KOA_KEY::operator=(const C_KOA_KEY&) = default;
C_KOA_KEY::~C_KOA_KEY() = default;

long C_KOA_KEY::Encode(key_struct* key, unsigned char* out) {
    if (key == nullptr) return KOA_E_ARGUMENT;
    const bool number = key_is_number_form(key->type);
    if (!number && !key_is_byte_form(key->type)) return KOA_E_UNSUPPORTED;
    if (!number && key->key.buffer == nullptr) return KOA_E_ARGUMENT;
    return encode_with(out, [&](DerWriter& w) {
        const size_t seq = w.begin(DER_SEQUENCE);
        put_small_integer(w, key->type);
        if (number)
            put_small_integer(w, key->key.number);
        else
            string_set(w, DER_OCTET_STRING, key->key.buffer);
        w.end(seq);
        return KOA_OK;
    });
}

long C_KOA_KEY::Decode(key_struct** pkey, long length, unsigned char* data) {
    if (pkey == nullptr || data == nullptr || length <= 0) return KOA_E_ARGUMENT;
    DerCursor input = DerCursor::of(data, length);
    DerCursor seq;
    if (!input.read_content(DER_SEQUENCE, &seq)) return KOA_E_INPUT;
    if (seq.at_end()) return KOA_OK;
    if (*pkey == nullptr) {
        *pkey = key_new();
        if (*pkey == nullptr) return KOA_E_MEMORY;
    }
    key_struct* key = *pkey;

    DerElement type_element;
    long type = 0;
    if (!seq.read_element(DER_INTEGER, &type_element) || get_small_integer(type_element, &type) < 0)
        return KOA_E_INPUT;
    // The value's form must match what release and copy assume for the type,
    // so a type outside both lists cannot be carried.
    const bool number = key_is_number_form(type);
    if (!number && !key_is_byte_form(type)) return KOA_E_UNSUPPORTED;
    key_release_value(key);
    key->type = type;

    DerElement value;
    if (!seq.read_any(&value)) return KOA_E_INPUT;
    if (value.is(DER_INTEGER)) {
        if (!number) return KOA_E_INPUT;
        return get_small_integer(value, &key->key.number);
    }
    if (value.is(DER_OCTET_STRING)) {
        if (number) return KOA_E_INPUT;
        return content_copy(value, &key->key.buffer);
    }
    return KOA_E_UNSUPPORTED;
}

key_struct* C_KOA_KEY::Dup_KEY(key_struct* key) { return key_dup(key); }

long C_KOA_KEY::FREE_KEY(key_struct** pkey) {
    if (pkey == nullptr) return KOA_E_ARGUMENT;
    *pkey = key_free(*pkey);
    return KOA_OK;
}
