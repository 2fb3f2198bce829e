// The key codec: C_KOA_KEY's own encoding and SubjectPublicKeyInfo.
#include "foundation/algorithm.h"
#include "foundation/codec.h"
#include "foundation/der.h"
#include "foundation/pubkey.h"
#include "foundation/records.h"
#include "koaenc/foundation.h"

namespace koa {

namespace {

// Dss-Parms ::= SEQUENCE { p INTEGER, q INTEGER, g INTEGER }
bool is_dss_parms(const DerElement& e) {
    // All three INTEGERs are read into the same n because only their presence and order count, not
    // their values. A fourth field fails at_end.
    DerCursor fields = e.inside();
    DerElement n;
    return e.is(DER_SEQUENCE) && fields.read_element(DER_INTEGER, &n) && fields.read_element(DER_INTEGER, &n) &&
           fields.read_element(DER_INTEGER, &n) && fields.at_end();
}

// An ECPoint that fits its curve: uncompressed 04 X Y or compressed 02/03 X.
bool point_fits(const CurveRow& curve, const unsigned char* bits, size_t n) {
    // The lead octet can only be read once there is one.
    if (n == 0) return false;
    // With field_bytes 32, an uncompressed point takes 65 octets and a compressed one 33.
    if (bits[0] == 0x04) return n == 1 + 2 * curve.field_bytes;
    return (bits[0] == 0x02 || bits[0] == 0x03) && n == 1 + curve.field_bytes;
}

// The public key type of an algorithm identifier with these parameters and
// key bits, as the table's rules decide: the row's type, 255 for what is kept
// whole, or -1 / -2.
long classify(const KeyRow* row, const DerElement* params, const unsigned char* bits, size_t n) {
    // Tested before the length, so an algorithm without a row is kept whole whatever its key bits
    // are.
    if (row == nullptr) return KOA_KEY_UNKNOWN;
    if (n == 0) return KOA_E_INPUT;
    // Filled only to have the parameters checked; the values read are dropped.
    PssParams pss;
    switch (row->params) {
    case KeyParamRule::Null:
        if (params == nullptr) return KOA_KEY_UNKNOWN;  // RFC 3279 wants the NULL: kept as read
        if (!params->is(DER_NULL) || params->length != 0) return KOA_E_INPUT;
        break;
    case KeyParamRule::DssOptional:
        // Three forms pass: no parameters, an empty NULL, or a full Dss-Parms.
        if (params != nullptr && !(params->is(DER_NULL) && params->length == 0) && !is_dss_parms(*params))
            return KOA_E_INPUT;
        break;
    case KeyParamRule::NamedCurve: {
        // ECParameters ::= CHOICE { namedCurve, implicitCurve NULL,
        // specifiedCurve SEQUENCE }: only named curves of the table are ours.
        if (params == nullptr) return KOA_E_INPUT;
        // The two other choices are valid but not in the table, so the key is kept whole instead
        // of being refused.
        if ((params->is(DER_NULL) && params->length == 0) || params->is(DER_SEQUENCE)) return KOA_KEY_UNKNOWN;
        if (!params->is(DER_OID) || !oid_well_formed(params->content, params->length)) return KOA_E_INPUT;
        const CurveRow* curve = curve_row_of(params->content, params->length);
        // A well-formed identifier of an unknown curve is also kept whole. Its point goes
        // unchecked, since the field size comes from the curve's row.
        if (curve == nullptr) return KOA_KEY_UNKNOWN;
        if (!point_fits(*curve, bits, n)) return KOA_E_INPUT;
        break;
    }
    case KeyParamRule::Absent:
        // These keys have one fixed length, and even a NULL in the parameters is refused.
        if (params != nullptr || n != row->key_length) return KOA_E_INPUT;
        break;
    case KeyParamRule::PssOptional:
        if (params != nullptr) {
            // Its error code is passed on as it is, so a caller can tell unsupported parameters
            // from malformed ones.
            const long rc = pss_params_read(*params, &pss);
            if (rc < 0) return rc;
        }
        break;
    }
    return row->public_type;
}

// A whole AlgorithmIdentifier, as a type 255 key holds it.
bool is_algorithm_identifier(const buffer_struct* b) {
    // The buffer must be exactly one SEQUENCE holding an identifier and at most one further
    // element. pubkey_encode writes it out raw, so trailing bytes here would end up inside the
    // key's encoding.
    if (buffer_empty(b)) return false;
    DerCursor c(b->data, static_cast<size_t>(b->length));
    DerCursor fields;
    DerElement oid;
    DerElement params;
    if (!c.read_content(DER_SEQUENCE, &fields) || !c.at_end() || !fields.read_element(DER_OID, &oid) ||
        !oid_well_formed(oid.content, oid.length))
        return false;
    return fields.at_end() || (fields.read_any(&params) && fields.at_end());
}

void put_bits(DerWriter& w, const buffer_struct* bits) { string_set(w, DER_BIT_STRING, bits); }

}  // namespace

bool is_public_key_type(long type) {
    const KeyRow* row = key_row(type);
    // key_row may know a type whose public_type is another one; only a type that maps to itself
    // names a public key.
    return type == KOA_KEY_UNKNOWN || (row != nullptr && row->public_type == type);
}

// Writes a SubjectPublicKeyInfo. The record is put through the same classify that reading uses,
// before anything is written, so a type, its parameters and its key bits have to agree.
long pubkey_encode(DerWriter& w, const key_struct* key) {
    if (key == nullptr) return KOA_E_ARGUMENT;
    if (key->type == KOA_KEY_UNKNOWN) {
        if (!is_algorithm_identifier(key->params)) return KOA_E_UNSUPPORTED;
        if (buffer_empty(key->key.buffer)) return KOA_E_ARGUMENT;
        const size_t spki = w.begin(DER_SEQUENCE);
        // For this type params holds the whole AlgorithmIdentifier, its SEQUENCE header included,
        // so no inner SEQUENCE is opened here.
        w.put_raw(key->params->data, static_cast<size_t>(key->params->length));
        put_bits(w, key->key.buffer);
        w.end(spki);
        return KOA_OK;
    }
    const KeyRow* row = key_row(key->type);
    if (row == nullptr || row->public_type != key->type) return KOA_E_UNSUPPORTED;
    if (buffer_empty(key->key.buffer)) return KOA_E_ARGUMENT;

    // The record's params: one element, or none. rsaEncryption writes its
    // NULL whatever the record holds there, as it always did.
    DerElement params;
    const bool has_params = row->params != KeyParamRule::Null && !buffer_empty(key->params);
    if (has_params) {
        DerCursor c(key->params->data, static_cast<size_t>(key->params->length));
        // params must be one complete element with nothing after it, because it is copied as it
        // stands into the AlgorithmIdentifier.
        if (!c.read_any(&params) || !c.at_end()) return KOA_E_ARGUMENT;
    }
    // Static, because null_params and later written point into these two octets.
    static const unsigned char kNull[] = {DER_NULL, 0x00};
    DerElement null_params;
    if (!DerCursor(kNull, sizeof(kNull)).peek(&null_params)) return KOA_E_INPUT;
    // What goes after the identifier: the fixed NULL, the record's own element, or nothing when
    // the record has none.
    const DerElement* written = row->params == KeyParamRule::Null ? &null_params : has_params ? &params : nullptr;
    const long type = classify(row, written, key->key.buffer->data, static_cast<size_t>(key->key.buffer->length));
    if (type == KOA_KEY_UNKNOWN) return KOA_E_UNSUPPORTED;  // a curve outside the table
    // An unsupported result is passed on. Any other mismatch means that the caller's record
    // contradicts itself, so a code for bad input becomes one for a bad argument.
    if (type != key->type) return type == KOA_E_UNSUPPORTED ? type : KOA_E_ARGUMENT;

    const size_t spki = w.begin(DER_SEQUENCE);
    const size_t alg = w.begin(DER_SEQUENCE);
    put_oid(w, row->oid);
    if (written != nullptr) w.put_raw(written->start, written->size());
    w.end(alg);
    put_bits(w, key->key.buffer);
    w.end(spki);
    return KOA_OK;
}

// Reads one SubjectPublicKeyInfo and moves c past it only on success. On failure *spki may be
// partly filled and must not be used. Its elements point into the input, so that has to outlive
// them.
long spki_read(DerCursor& c, SpkiRead* spki) {
    DerCursor probe = c;
    // Filled in place, as alg_read fills its record.
    SpkiRead& r = *spki;
    DerCursor fields;
    int unused = 0;
    if (!probe.read_content(DER_SEQUENCE, &fields) || !fields.read_element(DER_SEQUENCE, &r.algorithm) ||
        !fields.read_element(DER_BIT_STRING, &r.bit_string) || !fields.at_end())
        return KOA_E_INPUT;
    DerCursor alg = r.algorithm.inside();
    if (!alg.read_element(DER_OID, &r.oid) || !oid_well_formed(r.oid.content, r.oid.length)) return KOA_E_INPUT;
    r.has_params = !alg.at_end();
    // The record may have been used before, so parameters left from an earlier read are cleared.
    if (!r.has_params) r.params = DerElement();
    else if (!alg.read_any(&r.params) || !alg.at_end() || !any_well_formed(r.params)) return KOA_E_INPUT;
    // Every key format of the table is whole octets; bits left unused would
    // not survive a round trip through key bytes.
    if (bitstring_bits(r.bit_string, &r.bits, &r.bits_length, &unused) < 0 || unused != 0) return KOA_E_INPUT;
    // A negative result lands in r.type too, which is why the type is tested before c is moved.
    r.type = classify(key_row_of(r.oid.content, r.oid.length), r.has_params ? &r.params : nullptr, r.bits,
                      r.bits_length);
    if (r.type < 0) return r.type;
    c = probe;
    return KOA_OK;
}

// *algorithm receives only the OBJECT IDENTIFIER, not the AlgorithmIdentifier around it.
long read_spki(DerCursor& c, DerElement* algorithm, DerElement* bits) {
    SpkiRead spki;
    const long rc = spki_read(c, &spki);
    if (rc < 0) return rc;
    *algorithm = spki.oid;
    *bits = spki.bit_string;
    return KOA_OK;
}

// Chooses what a key record stores as params: the whole AlgorithmIdentifier for a type kept whole,
// the parameters element for others, and nothing where the rule is NULL, since pubkey_encode
// supplies that itself. Call it only after a successful spki_read, because the row of the type is
// used without a test.
const DerElement* spki_kept_params(const SpkiRead& spki) {
    if (spki.type == KOA_KEY_UNKNOWN) return &spki.algorithm;
    return spki.has_params && key_row(spki.type)->params != KeyParamRule::Null ? &spki.params : nullptr;
}

// Builds the new key aside and replaces *key only when all copies have succeeded, so on failure
// the caller's old key is untouched. *key is released on success and must therefore be set before
// the call.
long pubkey_decode(DerCursor& c, key_struct** key) {
    SpkiRead spki;
    const long rc = spki_read(c, &spki);
    if (rc < 0) return rc;
    Owned<key_struct> fresh(key_new());
    if (!fresh) return KOA_E_MEMORY;
    fresh->type = spki.type;
    if (buffer_assign(&fresh->key.buffer, spki.bits, spki.bits_length) < 0) return KOA_E_MEMORY;
    const DerElement* kept = spki_kept_params(spki);
    if (kept != nullptr && buffer_assign(&fresh->params, kept->start, kept->size()) < 0) return KOA_E_MEMORY;
    key_free(*key);
    *key = fresh.release();
    return KOA_OK;
}

}  // namespace koa

using namespace koa;

C_KOA_KEY::C_KOA_KEY() = default;
C_KOA_KEY::C_KOA_KEY(const C_KOA_KEY&) = default;
C_KOA_KEY& C_KOA_KEY::operator=(const C_KOA_KEY&) = default;
C_KOA_KEY::~C_KOA_KEY() = default;

// The record's own form is SEQUENCE { type INTEGER, value }, the value being an INTEGER for number
// types, or an OCTET STRING with an optional second one for params.
long C_KOA_KEY::Encode(key_struct* key, unsigned char* out) {
    if (key == nullptr) return KOA_E_ARGUMENT;
    const bool number = key_is_number_form(key->type);
    if (!number && !key_is_byte_form(key->type)) return KOA_E_UNSUPPORTED;
    if (!number && key->key.buffer == nullptr) return KOA_E_ARGUMENT;
    return encode_with(out, [&](DerWriter& w) {
        const size_t seq = w.begin(DER_SEQUENCE);
        // The type goes first because Decode needs it to know which form of value may follow.
        put_small_integer(w, key->type);
        if (number) {
            put_small_integer(w, key->key.number);
        } else {
            string_set(w, DER_OCTET_STRING, key->key.buffer);
            // Empty params are left out, and Decode takes their absence as none.
            if (!buffer_empty(key->params)) string_set(w, DER_OCTET_STRING, key->params);
        }
        w.end(seq);
        return KOA_OK;
    });
}

// Fills the caller's record in place, unlike pubkey_decode. After a failure *pkey may be a newly
// made record or one already partly overwritten, and it still belongs to the caller.
long C_KOA_KEY::Decode(key_struct** pkey, long length, unsigned char* data) {
    if (pkey == nullptr || data == nullptr || length <= 0) return KOA_E_ARGUMENT;
    DerCursor input = DerCursor::of(data, length);
    DerCursor seq;
    if (!input.read_content(DER_SEQUENCE, &seq)) return KOA_E_INPUT;
    // An empty SEQUENCE is a success that changes nothing: *pkey stays NULL if it was NULL.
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
    // Has to come before the new type is stored, since how a value is released depends on the type
    // it was stored under.
    key_release_value(key);
    key->type = type;

    DerElement value;
    if (!seq.read_any(&value)) return KOA_E_INPUT;
    if (value.is(DER_INTEGER)) {
        if (!number) return KOA_E_INPUT;
        const long rc = get_small_integer(value, &key->key.number);
        // An error from the integer wins; otherwise anything left after the value is refused.
        return rc < 0 || seq.at_end() ? rc : KOA_E_INPUT;
    }
    if (!value.is(DER_OCTET_STRING)) return KOA_E_UNSUPPORTED;
    // Octets under a number type would leave a buffer where a number is expected.
    if (number) return KOA_E_INPUT;
    long rc = content_copy(value, &key->key.buffer);
    DerElement params;
    bool has_params = false;
    // Each step runs only while rc is still KOA_OK, so the first error is the one returned.
    if (rc == KOA_OK && !seq.read_optional(DER_OCTET_STRING, &params, &has_params)) rc = KOA_E_INPUT;
    if (rc == KOA_OK && has_params) rc = content_copy(params, &key->params);
    return rc < 0 || seq.at_end() ? rc : KOA_E_INPUT;
}

key_struct* C_KOA_KEY::Dup_KEY(key_struct* key) { return key_dup(key); }

// Stores the result of key_free back, so the caller's pointer does not keep the old address.
long C_KOA_KEY::FREE_KEY(key_struct** pkey) {
    if (pkey == nullptr) return KOA_E_ARGUMENT;
    *pkey = key_free(*pkey);
    return KOA_OK;
}

// Returns the curve's number. KOA_E_UNSUPPORTED means an EC key on a curve without a row, and
// KOA_E_ARGUMENT a key that is not EC or has no readable curve.
long C_KOA_KEY::GetCurve(key_struct* key) {
    if (key == nullptr || buffer_empty(key->params)) return KOA_E_ARGUMENT;
    DerCursor c(key->params->data, static_cast<size_t>(key->params->length));
    DerElement e;
    if (key->type == KOA_KEY_UNKNOWN) {
        // An EC key on a curve outside the table: its AlgorithmIdentifier.
        DerCursor alg;
        const KeyRow* ec = key_row_of(KeyKind::Ec);
        if (!c.read_content(DER_SEQUENCE, &alg) || !alg.read_element(DER_OID, &e) || !oid_equals(e, ec->oid))
            return KOA_E_ARGUMENT;
        return KOA_E_UNSUPPORTED;
    }
    if (key->type != KOA_KEY_EC_PUBLIC) return KOA_E_ARGUMENT;
    if (!c.read_element(DER_OID, &e)) return KOA_E_ARGUMENT;
    const CurveRow* curve = curve_row_of(e.content, e.length);
    return curve != nullptr ? curve->number : KOA_E_UNSUPPORTED;
}

// Looks among signature algorithms, while GetKeyName looks among key types, so the two take
// different numbers. Both return NULL for a number without a row.
const char* C_KOA_KEY::GetAlgoName(long algorithm) {
    const SignatureRow* row = signature_row(algorithm);
    return row != nullptr ? row->name : nullptr;
}

const char* C_KOA_KEY::GetKeyName(long type) {
    const KeyRow* row = key_row(type);
    return row != nullptr ? row->name : nullptr;
}

const char* C_KOA_KEY::GetCurveName(long curve) {
    const CurveRow* row = curve_row(curve);
    return row != nullptr ? row->name : nullptr;
}

const char* C_KOA_KEY::GetCurveNistName(long curve) {
    const CurveRow* row = curve_row(curve);
    return row != nullptr ? row->nist : nullptr;
}

// A curve without a row gives an error code and not 0, so test the result before using it as a
// size.
long C_KOA_KEY::GetCurveBits(long curve) {
    const CurveRow* row = curve_row(curve);
    return row != nullptr ? row->bits : KOA_E_UNSUPPORTED;
}

// The outputs are written only after the whole value has been read, so on any error they keep what
// they held.
long C_KOA_KEY::GetPssParams(buffer_struct* params, const char** hash, const char** mgf_hash, long* salt,
                             long* trailer) {
    if (buffer_empty(params) || hash == nullptr || mgf_hash == nullptr || salt == nullptr || trailer == nullptr)
        return KOA_E_ARGUMENT;
    DerCursor c(params->data, static_cast<size_t>(params->length));
    DerElement e;
    PssParams pss;
    if (!c.read_any(&e) || !c.at_end()) return KOA_E_INPUT;
    const long rc = pss_params_read(e, &pss);
    if (rc < 0) return rc;
    *hash = hash_row(pss.hash)->name;
    *mgf_hash = hash_row(pss.mgf_hash)->name;
    *salt = pss.salt;
    *trailer = pss.trailer;
    return KOA_OK;
}

// Replaces params with the curve's identifier as one DER element, the form GetCurve reads back.
// The key bits are not compared with the curve here; pubkey_encode does that through classify.
long C_KOA_KEY::SetCurve(key_struct* key, long curve) {
    if (key == nullptr || key->type != KOA_KEY_EC_PUBLIC) return KOA_E_ARGUMENT;
    const CurveRow* row = curve_row(curve);
    if (row == nullptr) return KOA_E_UNSUPPORTED;
    DerWriter w;
    put_oid(w, row->oid);
    if (!w.ok() || !buffer_replace(&key->params, w.data(), w.size())) return KOA_E_MEMORY;
    return KOA_OK;
}
