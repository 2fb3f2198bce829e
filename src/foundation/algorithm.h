// The one algorithm table: every signature algorithm, key algorithm, hash
// and named curve the library writes or recognises, each a row. Reading an
// AlgorithmIdentifier, writing one, checking parameters against a row and
// telling which key a signature needs all go through these rows; adding an
// algorithm is adding a row.
#ifndef KOAENC_SRC_FOUNDATION_ALGORITHM_H
#define KOAENC_SRC_FOUNDATION_ALGORITHM_H

#include <cstddef>

#include "foundation/codec.h"
#include "foundation/der.h"
#include "koaenc/foundation.h"

namespace koa {

class Arena;

// ---- rows ------------------------------------------------------------------

// What stands in an AlgorithmIdentifier's parameters field.
enum class ParamRule : unsigned char {
    Null,        // NULL (absent also read, RFC 4055 2.1)
    Absent,      // nothing
    Pss,         // RSASSA-PSS-params
};

enum class HashId : unsigned char { None, Md2, Md5, Sha1, Sha224, Sha256, Sha384, Sha512, Sm3 };

enum class KeyKind : unsigned char { Rsa, Dsa, Ec, Ed25519, Ed448, RsaPss };

struct HashRow {
    HashId id;
    OidBytes oid;
    size_t length;     // digest bytes
    const char* name;  // as `openssl x509 -text` prints it ("sha256")
};

struct SignatureRow {
    long number;       // koa_algorithm
    OidBytes oid;
    ParamRule params;
    HashId hash;
    KeyKind key;       // the kind of key that makes this signature
    const char* name;  // as `openssl x509 -text` names it
    long curve = 0;    // the koa_curve its EC key must be on, 0 any
};

// How a key algorithm's parameters are written and read.
enum class KeyParamRule : unsigned char {
    Null,        // rsaEncryption: NULL
    DssOptional, // id-dsa: Dss-Parms, absent, or the NULL older versions wrote
    NamedCurve,  // id-ecPublicKey: the OBJECT IDENTIFIER of a curve of the table
    Absent,      // Ed25519, Ed448
    PssOptional, // id-RSASSA-PSS: absent or RSASSA-PSS-params
};

struct KeyRow {
    KeyKind kind;
    long public_type;   // koa_key_type
    long private_type;
    OidBytes oid;
    KeyParamRule params;
    size_t key_length;  // the exact length of the public key bytes, 0 any
    const char* name;
};

struct CurveRow {
    long number;         // koa_curve
    OidBytes oid;        // content octets of the namedCurve identifier
    size_t field_bytes;  // one coordinate
    long bits;           // the key size OpenSSL prints
    const char* name;    // as OpenSSL names it ("prime256v1")
    const char* nist;    // its NIST name ("P-256"), NULL for none
};

const HashRow* hash_row(HashId id);
const HashRow* hash_row_of(const unsigned char* oid, size_t n);
// The row of a number; NULL outside the table (255 included).
const SignatureRow* signature_row(long number);
// The row whose identifier has these content octets (1.3.14.3.2.29 gives
// the sha1WithRSAEncryption row); NULL outside the table.
const SignatureRow* signature_row_of(const unsigned char* oid, size_t n);
// The row of a public or private key type; NULL for any other type.
const KeyRow* key_row(long type);
const KeyRow* key_row_of(const unsigned char* oid, size_t n);
const KeyRow* key_row_of(KeyKind kind);
const CurveRow* curve_row(long number);
const CurveRow* curve_row_of(const unsigned char* oid, size_t n);

// Whether a signature algorithm can be made with a public key of this type
// (for an EC key, on the curve whose namedCurve content octets are given):
// false only when both are known and do not match (ECDSA with an RSA key,
// SM2 with a key on P-256). A key type 255 or an algorithm 255 is never
// refused: its kind is unknown.
bool signature_fits_key(long algorithm, long key_type, const unsigned char* curve = nullptr, size_t curve_length = 0);

// ---- AlgorithmIdentifier ---------------------------------------------------

// The number of the identifier with these content octets, 255 outside the
// table. An identifier matches only with its whole length and bytes.
long alg_decode(const unsigned char* oid, size_t length);

// An AlgorithmIdentifier as read, pointing into the input.
struct AlgorithmRead {
    long number = 255;
    DerElement whole;    // the AlgorithmIdentifier element
    DerElement oid;
    bool has_params = false;
    DerElement params;   // the parameters element
    // The identifier is written back by its number alone (with the row's
    // parameters: NULL, nothing, or the PSS parameters kept). False for 255
    // and for a form the number does not write: sha1WithRSASignature
    // (1.3.14.3.2.29), or an RSA or DSA row without its NULL.
    bool canonical = true;
};

// Reads an AlgorithmIdentifier and checks its parameters against its row:
// -1 for a malformed element, a NULL with content, another type where NULL
// belongs, parameters on a row that has none, malformed RSASSA-PSS-params;
// -2 for PSS parameters whose hash or mask generation is outside the table.
// An identifier outside the table reads as 255 with any parameters. The
// cursor moves only on success; *a is filled as the fields are read, so
// after a failure it holds nothing to rely on.
long alg_read(DerCursor& c, AlgorithmRead* a);
// The same, keeping only the number.
long alg_read(DerCursor& c, long* number);
// alg_read of an identifier that may repeat one read before in the same
// input (`same`, may be NULL; a signed object's inner signature field):
// when the next element has the very bytes of `same`, it reads as that one
// did without a second look at its parts, pointing at these bytes.
long alg_read(DerCursor& c, AlgorithmRead* a, const AlgorithmRead* same);

// The parameters buffer of a class that carries a signature algorithm (its
// SetSignAlgoParams / GetSignAlgoParams): NULL when the number alone writes
// what was read; the RSASSA-PSS-params DER for a PSS row; the whole
// AlgorithmIdentifier for 255 and for a non-canonical form. *params is
// replaced. -3 on memory.
long alg_keep(const AlgorithmRead& a, buffer_struct** params);
// The element alg_keep keeps (NULL when it keeps none), for a reader that
// copies it into storage of its own.
const DerElement* alg_kept(const AlgorithmRead& a);

// Checks what alg_encode would write, writing nothing: -2 for a number
// outside the table (255 without a whole AlgorithmIdentifier to write),
// -5 for parameters that do not fit the number (a whole AlgorithmIdentifier
// of another number, PSS parameters of another hash, parameters where the
// row has none).
long alg_check(long number, const buffer_struct* params);
// Writes the AlgorithmIdentifier of the number: with params empty the row's
// own form (NULL; nothing; for PSS the parameters RFC 4055 recommends: the
// hash, MGF1 with the same hash, salt length the hash length, trailer field
// omitted); otherwise the parameters given, or the whole AlgorithmIdentifier
// given. Codes of alg_check.
long alg_encode(DerWriter& w, long number, const buffer_struct* params = nullptr);

// SetSignAlgo and SetSignAlgoParams of the classes that carry a signature
// algorithm. A new number drops the parameters kept for the old one; params
// NULL or empty clears them. -3 on memory (the parameters then unchanged).
// A class whose Decode fills an arena passes it: the old parameters are
// then released by the arena's rule (arena.h).
void sign_algo_set(long* number, buffer_struct** params, long algorithm, const Arena* arena = nullptr);
long sign_params_set(buffer_struct** slot, const buffer_struct* params, const Arena* arena = nullptr);

// RSASSA-PSS-params, the defaults filled in for the fields left out.
struct PssParams {
    HashId hash = HashId::Sha1;
    HashId mgf_hash = HashId::Sha1;  // of MGF1, the only mask generation
    long salt = 20;
    long trailer = 1;
};
// Checks RSASSA-PSS-params content (the SEQUENCE element) and reads it.
// -1 malformed, -2 a hash, mask generation or trailer field outside the
// table.
long pss_params_read(const DerElement& params, PssParams* pss);
// Writes the RSASSA-PSS-params RFC 4055 recommends for the hash.
void pss_params_write(DerWriter& w, HashId hash);

}  // namespace koa

#endif
