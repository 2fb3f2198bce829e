// PKCS#12 file: one private key, its certificate and further certificates.
//
// The structure is written and read with the library's DER writer and
// cursor; the password-based schemes and the MAC are in pkcs12_crypto.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>

#include <climits>
#include <cstring>
#include <memory>
#include <utility>

#include "container/buffer_store.h"
#include "container/certificate_der.h"
#include "container/pkcs12_crypto.h"
#include "foundation/algorithm.h"
#include "foundation/codec.h"
#include "foundation/der.h"
#include "foundation/records.h"
#include "koaenc/container.h"

using namespace koa;
using p12::Password;
using p12::SecretBytes;

namespace {

// ---- object identifiers ------------------------------------------------

const unsigned char kData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
const unsigned char kEncryptedData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x06};
const unsigned char kKeyBag[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x0A, 0x01, 0x01};
const unsigned char kShroudedKeyBag[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x0A, 0x01, 0x02};
const unsigned char kCertBag[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x0A, 0x01, 0x03};
const unsigned char kX509Certificate[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x16, 0x01};
const unsigned char kLocalKeyId[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x15};

// Most certificates one file holds besides the key's own.
constexpr long kMaxCaCerts = 65536;

// ---- the suites ----------------------------------------------------------

struct Suite {
    // The first scheme seals the PrivateKeyInfo, the second the SafeContents with the
    // certificates. The iteration count serves both of them and the MAC as well.
    p12::Scheme key;
    p12::Scheme certificates;
    int mac;
    long iterations;
};
const Suite kLegacy = {p12::kPbeSha1TripleDes, p12::kPbeSha1Rc2Bits40, p12::kSha1, 2000};
// OpenSSL 3's defaults.
const Suite kModern = {p12::kPbes2Aes256Sha256, p12::kPbes2Aes256Sha256, p12::kSha256, 2048};

// Every number but KOA_PFX_SUITE_MODERN falls back to the legacy suite; SetCipherSuite lets only
// the two known numbers in.
const Suite& suite_of(long number) { return number == KOA_PFX_SUITE_MODERN ? kModern : kLegacy; }

// ---- private keys ------------------------------------------------------

// The key types a file seals, from the algorithm table. RSA and DSA keys
// travel as their privateKey octets (a DSA key's Dss-Parms in params); the
// others as their whole PrivateKeyInfo.
const KeyRow* private_row(long type) {
    // The row found must name the type as its private type; a type that the table knows in another
    // role gives null, like an unknown one.
    const KeyRow* row = key_row(type);
    return row != nullptr && row->private_type == type ? row : nullptr;
}

// Decides the form of key.buffer for reading (key_from_info), checking (key_sealable) and writing
// (put_private_key_info). The three must agree, or a key read from one file would be written in
// the wrong form to the next.
bool holds_whole_info(const KeyRow& row) { return row.kind != KeyKind::Rsa && row.kind != KeyKind::Dsa; }

// key.buffer is touched only after key_holds_bytes has accepted the type. OPENSSL_cleanse is used
// because a plain memset just before a free may be optimized away.
void wipe_key_value(key_struct* key) {
    if (key == nullptr || !key_holds_bytes(key->type)) return;
    buffer_struct* b = key->key.buffer;
    if (b != nullptr && b->data != nullptr && b->length > 0) OPENSSL_cleanse(b->data, static_cast<size_t>(b->length));
}

key_struct* wipe_key_free(key_struct* key) {
    wipe_key_value(key);
    return key_free(key);
}

// Lets an OwnedKey wipe its bytes on every exit, so a key read by a Decode that fails later does
// not stay behind in freed memory.
struct KeyRelease {
    void operator()(key_struct* k) const { wipe_key_free(k); }
};
using OwnedKey = std::unique_ptr<key_struct, KeyRelease>;

// PrivateKeyInfo ::= SEQUENCE { version, AlgorithmIdentifier, privateKey
// OCTET STRING, attributes [0] OPTIONAL, publicKey [1] OPTIONAL (version 1,
// RFC 5958) }, pointing into the input.
struct PrivateKeyInfo {
    // row stays null until the algorithm is recognized. params and octets are views, so the DER
    // they were read from must outlive this struct.
    const KeyRow* row = nullptr;
    bool has_params = false;
    DerElement params;
    DerElement octets;
};

// Checks the whole structure, not just the parts it hands back: the version must be 0 or 1, a
// publicKey needs version 1, and nothing may follow the last field. The length is compared with
// LONG_MAX first because the cursor takes a long.
long read_private_key_info(const unsigned char* der, size_t n, PrivateKeyInfo* info) {
    DerCursor fields, alg;
    if (n > static_cast<size_t>(LONG_MAX) || open_value_sequence(der, static_cast<long>(n), &fields) < 0)
        return KOA_E_INPUT;
    DerElement version, algorithm, attributes, public_key;
    long v = -1;
    bool has_attributes = false, has_public_key = false;
    if (!fields.read_element(DER_INTEGER, &version) || get_small_integer(version, &v) < 0 || (v != 0 && v != 1) ||
        !fields.read_content(DER_SEQUENCE, &alg) || !alg.read_element(DER_OID, &algorithm) ||
        !alg.read_optional(DER_SEQUENCE, &info->params, &info->has_params) ||
        !fields.read_element(DER_OCTET_STRING, &info->octets) ||
        !fields.read_optional(context_tag(DER_SEQUENCE, 0), &attributes, &has_attributes) ||
        !fields.read_optional(context_tag(DER_BIT_STRING, 1), &public_key, &has_public_key) || !fields.at_end() ||
        (has_public_key && v != 1))
        return KOA_E_INPUT;
    // Parameters other than a SEQUENCE (NULL, a curve's OBJECT IDENTIFIER).
    if (!info->has_params && !alg.at_end()) {
        // The optional read above takes only a SEQUENCE. Any other single element, such as the
        // NULL of an RSA key, is picked up here, and a second one fails the at_end check below.
        if (!alg.read_any(&info->params)) return KOA_E_INPUT;
        info->has_params = true;
    }
    if (!alg.at_end()) return KOA_E_INPUT;
    // The algorithm identifier alone selects the row, and with it the key type that key_from_info
    // gives the record.
    info->row = key_row_of(algorithm.content, algorithm.length);
    if (info->row == nullptr) return KOA_E_INPUT;
    // An EC key on a named curve of the table.
    if (info->row->kind == KeyKind::Ec &&
        (!info->has_params || !info->params.is(DER_OID) ||
         curve_row_of(info->params.content, info->params.length) == nullptr))
        return KOA_E_INPUT;
    return KOA_OK;
}

// A PrivateKeyInfo into a fresh key record.
long key_from_info(const unsigned char* der, size_t n, OwnedKey* out) {
    // The record is built in a local OwnedKey and handed to out only when complete, so on failure
    // out keeps what it had and the partial record is wiped.
    PrivateKeyInfo info;
    const long rc = read_private_key_info(der, n, &info);
    if (rc < 0) return rc;
    OwnedKey key(key_new());
    if (!key) return KOA_E_MEMORY;
    key->type = info.row->private_type;
    if (holds_whole_info(*info.row)) {
        // The full input is kept, attributes and publicKey included, so that put_private_key_info
        // can write it back unchanged.
        key->key.buffer = buffer_from(der, n);
    } else {
        // Only the content of the OCTET STRING is kept here, without its header. A DSA key's
        // parameters are kept with their header (start and size), because put_private_key_info
        // writes them raw.
        key->key.buffer = buffer_from(info.octets.content, info.octets.length);
        if (info.row->kind == KeyKind::Dsa && info.has_params && info.params.is(DER_SEQUENCE) &&
            (key->params = buffer_from(info.params.start, info.params.size())) == nullptr)
            return KOA_E_MEMORY;
    }
    // Covers both branches: either buffer_from may have returned null.
    if (key->key.buffer == nullptr) return KOA_E_MEMORY;
    *out = std::move(key);
    return KOA_OK;
}

// Whether a key record can be sealed: bytes present, and for the types
// that hold a whole PrivateKeyInfo, one of the type's algorithm.
long key_sealable(const key_struct* key) {
    // Encode calls this before anything is written, since put_private_key_info uses the row and
    // the buffer without checking them. RSA and DSA octets are only checked for being present;
    // their inner structure is not parsed.
    const KeyRow* row = private_row(key->type);
    if (row == nullptr) return KOA_E_UNSUPPORTED;
    const buffer_struct* b = key->key.buffer;
    if (buffer_empty(b)) return KOA_E_ARGUMENT;
    if (!holds_whole_info(*row)) return KOA_OK;
    // Both rows point into the same table, so comparing pointers compares algorithms. A record
    // whose type says one algorithm while its bytes name another is refused.
    PrivateKeyInfo info;
    if (read_private_key_info(b->data, static_cast<size_t>(b->length), &info) < 0 || info.row != row)
        return KOA_E_ARGUMENT;
    return KOA_OK;
}

// The PrivateKeyInfo of a record: as held, or { version 0, AlgorithmIdentifier
// { algorithm, NULL or a DSA key's Dss-Parms }, privateKey }.
void put_private_key_info(DerWriter& w, const key_struct* key) {
    // Needs a key that key_sealable has accepted: row and key.buffer are dereferenced as they are.
    const KeyRow* row = private_row(key->type);
    if (holds_whole_info(*row)) {
        w.put_raw(key->key.buffer->data, static_cast<size_t>(key->key.buffer->length));
        return;
    }
    const size_t info = w.begin(DER_SEQUENCE);
    put_small_integer(w, 0);
    const size_t alg = w.begin(DER_SEQUENCE);
    put_oid(w, row->oid);
    // A DSA key without parameters gets NULL like an RSA key. Stored parameters are a complete
    // SEQUENCE and go in raw.
    if (row->kind == KeyKind::Dsa && !buffer_empty(key->params))
        w.put_raw(key->params->data, static_cast<size_t>(key->params->length));
    else
        w.put_element(DER_NULL, nullptr, 0);
    w.end(alg);
    string_set(w, DER_OCTET_STRING, key->key.buffer);
    w.end(info);
}

// ---- writing -------------------------------------------------------------

// Failures are reported by result code; what OpenSSL queued on the way is
// taken back off the thread's error queue.
struct ErrorMark {
    // The mark is set on entry and popped on every return path, so errors the caller had queued
    // earlier survive. Copying is deleted because a second destructor would pop back to a mark set
    // by someone else.
    ErrorMark() { ERR_set_mark(); }
    ~ErrorMark() { ERR_pop_to_mark(); }
    ErrorMark(const ErrorMark&) = delete;
    ErrorMark& operator=(const ErrorMark&) = delete;
};

// Writes the scheme's AlgorithmIdentifier (fresh salt) and then the
// encryption of plain as an element with identifier cipher_id. A measuring
// writer only counts: the sealed length is the padded plain length.
long put_sealed(DerWriter& w, const Password& pw, p12::Scheme scheme, long iterations, const DerWriter& plain,
                unsigned char cipher_id) {
    // A writer that ran out of memory holds incomplete bytes, which must not be sealed.
    if (!plain.ok()) return KOA_E_MEMORY;
    // The AlgorithmIdentifier gets a writer of its own because pbe_crypt needs its bytes as well:
    // the salt it encrypts with must be the very one written to the file.
    DerWriter alg(w.measuring());
    if (!p12::put_scheme(alg, scheme, iterations)) return KOA_E_INPUT;
    if (!alg.ok()) return KOA_E_MEMORY;
    w.put_raw(alg.data(), alg.size());
    if (w.measuring()) {
        // Padding adds 1 to block bytes, so a full last block grows by a whole one. With a block
        // of 8, 1218 plain bytes give (152 + 1) * 8 = 1224, and 1216 give 1224 too. This must
        // equal what pbe_crypt returns, or the measured length would not match the written one.
        const size_t block = p12::scheme_block(scheme);
        w.put_element(cipher_id, nullptr, (plain.size() / block + 1) * block);
        return KOA_OK;
    }
    SecretBytes sealed;
    // The argument true selects encryption; the readers pass false to the same function.
    const long rc = p12::pbe_crypt(pw, alg.data(), alg.size(), plain.data(), plain.size(), true, &sealed);
    if (rc < 0) return rc;
    w.put_element(cipher_id, sealed.data(), sealed.size());
    return KOA_OK;
}

// SET { Attribute { localKeyID, SET { OCTET STRING id } } }, or nothing.
void put_bag_attributes(DerWriter& w, const unsigned char* id, size_t n) {
    // No id means no attributes field at all, which read_safe_contents accepts as absent.
    if (id == nullptr) return;
    const size_t attrs = w.begin(DER_SET);
    const size_t attr = w.begin(DER_SEQUENCE);
    put_oid(w, oid_bytes(kLocalKeyId));
    const size_t values = w.begin(DER_SET);
    w.put_element(DER_OCTET_STRING, id, n);
    w.end(values);
    w.end(attr);
    w.end(attrs);
}

// ContentInfo data { SafeContents { pkcs8ShroudedKeyBag } }
long put_key_safe(DerWriter& w, const Password& pw, const Suite& suite, const key_struct* key,
                  const unsigned char* id, size_t id_len) {
    // The key is laid out in clear in a separate writer, marked as secret before the first key
    // byte goes in. It measures when w does, so both passes take the same path.
    DerWriter plain(w.measuring());
    plain.hold_secret();
    put_private_key_info(plain, key);

    const size_t info = w.begin(DER_SEQUENCE);
    put_oid(w, oid_bytes(kData));
    const size_t content = w.begin(context_tag(DER_SEQUENCE, 0));
    const size_t octets = w.begin(DER_OCTET_STRING);
    const size_t safe = w.begin(DER_SEQUENCE);
    const size_t bag = w.begin(DER_SEQUENCE);
    put_oid(w, oid_bytes(kShroudedKeyBag));
    const size_t value = w.begin(context_tag(DER_SEQUENCE, 0));
    // This SEQUENCE is the EncryptedPrivateKeyInfo: put_sealed fills in its two fields, the scheme
    // and the OCTET STRING. If that fails, the sequences stay open, and Encode drops the writer.
    const size_t epki = w.begin(DER_SEQUENCE);
    const long rc = put_sealed(w, pw, suite.key, suite.iterations, plain, DER_OCTET_STRING);
    if (rc < 0) return rc;
    w.end(epki);
    w.end(value);
    put_bag_attributes(w, id, id_len);
    w.end(bag);
    w.end(safe);
    w.end(octets);
    w.end(content);
    w.end(info);
    return KOA_OK;
}

// SafeBag { certBag, [0] CertBag { x509Certificate, [0] OCTET STRING }, attributes }
void put_cert_bag(DerWriter& w, const buffer_struct* cert, const unsigned char* id, size_t id_len) {
    // Each begin returns the mark its end needs, and the ends run in reverse order so that inner
    // lengths are settled before outer ones. The attributes follow the closed value, inside the
    // bag but outside the [0].
    const size_t bag = w.begin(DER_SEQUENCE);
    put_oid(w, oid_bytes(kCertBag));
    const size_t value = w.begin(context_tag(DER_SEQUENCE, 0));
    const size_t cert_bag = w.begin(DER_SEQUENCE);
    put_oid(w, oid_bytes(kX509Certificate));
    const size_t cert_value = w.begin(context_tag(DER_SEQUENCE, 0));
    string_set(w, DER_OCTET_STRING, cert);
    w.end(cert_value);
    w.end(cert_bag);
    w.end(value);
    put_bag_attributes(w, id, id_len);
    w.end(bag);
}

// ContentInfo encryptedData { EncryptedData { version 0, EncryptedContentInfo
// { data, scheme, [0] the sealed SafeContents { certBag ... } } } }: the
// key's certificate (with localKeyID) first, then the others.
long put_certificate_safe(DerWriter& w, const Password& pw, const Suite& suite, const buffer_struct* cert,
                          const koa_buffer_list& others, const unsigned char* id, size_t id_len) {
    // The SafeContents is finished before the outer structure begins, because it is encrypted as
    // one piece.
    DerWriter plain(w.measuring());
    const size_t safe = plain.begin(DER_SEQUENCE);
    if (!buffer_empty(cert)) put_cert_bag(plain, cert, id, id_len);
    // Only the key's certificate carries the localKeyID; with a null id these bags have no
    // attributes, so key_certificate cannot match them to the key.
    for (long i = 1; i <= store_count(others); ++i) put_cert_bag(plain, store_at(others, i), nullptr, 0);
    plain.end(safe);

    const size_t info = w.begin(DER_SEQUENCE);
    put_oid(w, oid_bytes(kEncryptedData));
    const size_t content = w.begin(context_tag(DER_SEQUENCE, 0));
    const size_t encrypted = w.begin(DER_SEQUENCE);
    put_small_integer(w, 0);
    const size_t eci = w.begin(DER_SEQUENCE);
    put_oid(w, oid_bytes(kData));
    // The sealed bytes get the tag [0] IMPLICIT OCTET STRING, unlike the explicit [0] wrappers
    // around them, which are built on DER_SEQUENCE. read_encrypted_safe expects the same tag.
    const long rc =
        put_sealed(w, pw, suite.certificates, suite.iterations, plain, context_tag(DER_OCTET_STRING, 0));
    if (rc < 0) return rc;
    w.end(eci);
    w.end(encrypted);
    w.end(content);
    w.end(info);
    return KOA_OK;
}

// MacData { DigestInfo { digest, mac }, salt, iterations } over the
// AuthenticatedSafe.
long put_mac_data(DerWriter& w, const Password& pw, const Suite& suite, const DerWriter& safe) {
    // A measuring pass needs only the lengths, so salt and MAC are computed just for a real write;
    // digest_size supplies the MAC length in the meantime.
    unsigned char salt[8] = {};
    unsigned char mac[EVP_MAX_MD_SIZE] = {};
    size_t mac_len = p12::digest_size(suite.mac);
    if (!w.measuring()) {
        if (!p12::random_bytes(salt, sizeof(salt))) return KOA_E_INPUT;
        // The MAC runs over the bytes of safe without the OCTET STRING header that Encode puts
        // around them; mac_matches likewise uses content, not start.
        const long rc =
            p12::mac(pw, suite.mac, salt, sizeof(salt), suite.iterations, safe.data(), safe.size(), mac, &mac_len);
        if (rc < 0) return rc;
    }
    const size_t mac_data = w.begin(DER_SEQUENCE);
    const size_t digest_info = w.begin(DER_SEQUENCE);
    const size_t alg = w.begin(DER_SEQUENCE);
    put_oid(w, p12::digest_oid(suite.mac));
    w.put_element(DER_NULL, nullptr, 0);
    w.end(alg);
    w.put_element(DER_OCTET_STRING, mac, mac_len);
    w.end(digest_info);
    w.put_element(DER_OCTET_STRING, salt, sizeof(salt));
    put_small_integer(w, suite.iterations);
    w.end(mac_data);
    return KOA_OK;
}

// ---- reading -------------------------------------------------------------

// The one element inside an explicit [0].
bool read_explicit(DerCursor& c, DerElement* inner) {
    // Fails unless the [0] holds exactly one element. The cursor c is left behind the wrapper, so
    // the caller goes on with the next field.
    DerCursor content;
    return c.read_content(context_tag(DER_SEQUENCE, 0), &content) && content.read_any(inner) && content.at_end();
}

// ContentInfo { contentType, [0] content }: the type and the content element.
bool read_content_info(const DerElement& info, DerElement* type, DerElement* content) {
    DerCursor fields = info.inside();
    return fields.read_element(DER_OID, type) && read_explicit(fields, content) && fields.at_end();
}

// MacData { DigestInfo { AlgorithmIdentifier, digest }, macSalt,
// iterations DEFAULT 1 }
struct MacData {
    // A digest of -1 means none recognized. The 1 for iterations is the value that counts when the
    // field is absent.
    int digest = -1;
    DerElement mac, salt;
    long iterations = 1;
};

// The digest's algorithm parameters are not looked at, so both NULL and no parameters are
// accepted. An unknown digest fails the whole read.
bool read_mac_data(const DerElement& e, MacData* m) {
    DerCursor fields = e.inside();
    DerCursor digest_info, alg;
    DerElement digest_oid, iterations;
    bool present = false;
    if (!fields.read_content(DER_SEQUENCE, &digest_info) || !digest_info.read_content(DER_SEQUENCE, &alg) ||
        !alg.read_element(DER_OID, &digest_oid) || !digest_info.read_element(DER_OCTET_STRING, &m->mac) ||
        !digest_info.at_end() || !fields.read_element(DER_OCTET_STRING, &m->salt) ||
        !fields.read_optional(DER_INTEGER, &iterations, &present) || !fields.at_end())
        return false;
    if (present && get_small_integer(iterations, &m->iterations) < 0) return false;
    m->digest = p12::digest_of(digest_oid);
    return m->digest >= 0;
}

bool mac_matches(const Password& pw, const MacData& m, const DerElement& safe) {
    // The lengths are compared before the bytes, so the comparison cannot run past a short MAC
    // from the file. CRYPTO_memcmp takes the same time wherever the first difference lies.
    unsigned char expected[EVP_MAX_MD_SIZE];
    size_t expected_len = 0;
    return p12::mac(pw, m.digest, m.salt.content, m.salt.length, m.iterations, safe.content, safe.length, expected,
                    &expected_len) == KOA_OK &&
           expected_len == m.mac.length && CRYPTO_memcmp(expected, m.mac.content, expected_len) == 0;
}

// What Decode collects before it replaces the object's fields.
struct Found {
    // certs and cert_ids run in parallel: entry i of one belongs to entry i of the other, and
    // key_certificate relies on it. The members own what they hold, so an early return from Decode
    // frees it all.
    OwnedKey key;
    Owned<buffer_struct> key_id;  // the key bag's localKeyID
    ScopedStore certs;
    ScopedStore cert_ids;  // each certificate's localKeyID (empty when none)
};

// The localKeyID in a bag's attributes, or an empty buffer.
long read_local_key_id(const DerElement* attributes, Owned<buffer_struct>* id) {
    // A null attributes pointer gives a default cursor, which is at its end, so the loop is
    // skipped and the result is an empty buffer. That way a null id can only mean failed memory.
    DerCursor attrs = attributes != nullptr ? attributes->inside() : DerCursor();
    const unsigned char* bytes = nullptr;
    size_t n = 0;
    while (!attrs.at_end()) {
        DerCursor attr, values;
        DerElement type, value;
        if (!attrs.read_content(DER_SEQUENCE, &attr) || !attr.read_element(DER_OID, &type) ||
            !attr.read_content(DER_SET, &values) || !attr.at_end())
            return KOA_E_INPUT;
        // Other attributes, a friendlyName for instance, only have to be well formed. If several
        // localKeyIDs occur, the last one counts.
        if (!oid_equals(type, oid_bytes(kLocalKeyId))) continue;
        if (!values.read_element(DER_OCTET_STRING, &value) || !values.at_end()) return KOA_E_INPUT;
        bytes = value.content;
        n = value.length;
    }
    id->reset(buffer_from(bytes, n));
    return *id ? KOA_OK : KOA_E_MEMORY;
}

long keep_key(const unsigned char* info, size_t n, const DerElement* attributes, Found& found) {
    if (found.key) return KOA_E_INPUT;  // one key per file
    // Shrouded and plain key bags both end here, so the limit of one key holds across both kinds
    // and across all safes of the file.
    long rc = key_from_info(info, n, &found.key);
    if (rc == KOA_OK) rc = read_local_key_id(attributes, &found.key_id);
    return rc;
}

// pkcs8ShroudedKeyBag value: EncryptedPrivateKeyInfo { algorithm, data }
long read_shrouded_key(const Password& pw, const DerElement& value, const DerElement* attributes, Found& found) {
    if (!value.is(DER_SEQUENCE)) return KOA_E_INPUT;
    DerCursor epki = value.inside();
    DerElement alg, sealed;
    if (!epki.read_element(DER_SEQUENCE, &alg) || !epki.read_element(DER_OCTET_STRING, &sealed) || !epki.at_end())
        return KOA_E_INPUT;
    // The decrypted PrivateKeyInfo lives only until this function returns; what the file's key
    // needs goes into the record that keep_key builds.
    SecretBytes plain;
    // The scheme is passed with its header (start and size), in the form put_sealed also uses.
    // Salt and iteration count come from these bytes, not from the object's suite.
    const long rc = p12::pbe_crypt(pw, alg.start, alg.size(), sealed.content, sealed.length, false, &plain);
    if (rc < 0) return rc;
    return keep_key(plain.data(), plain.size(), attributes, found);
}

// certBag value: CertBag { certId, [0] certValue }
long read_certificate(const DerElement& value, const DerElement* attributes, Found& found) {
    if (!value.is(DER_SEQUENCE)) return KOA_E_INPUT;
    DerCursor bag = value.inside();
    DerElement type, octets;
    if (!bag.read_element(DER_OID, &type) || !read_explicit(bag, &octets) || !bag.at_end()) return KOA_E_INPUT;
    if (!oid_equals(type, oid_bytes(kX509Certificate))) return KOA_OK;  // another kind of certificate
    if (!octets.is(DER_OCTET_STRING)) return KOA_E_INPUT;
    // An empty value (as files without a certificate used to carry) holds
    // nothing to take.
    if (octets.length == 0) return KOA_OK;
    // The id is read first, even when there is none, so that each certificate added gets exactly
    // one entry in cert_ids. If either add fails, the error ends the Decode and the uneven lists
    // are never used.
    Owned<buffer_struct> id;
    long rc = read_local_key_id(attributes, &id);
    // The bound is one above kMaxCaCerts because the key's own certificate is still among the
    // others at this point.
    if (rc == KOA_OK) rc = store_add(found.certs.list, octets.content, octets.length, kMaxCaCerts + 1);
    if (rc == KOA_OK) rc = store_push(found.cert_ids.list, id.release(), kMaxCaCerts + 1);
    return rc;
}

// SafeContents ::= SEQUENCE OF SafeBag { bagId, [0] bagValue, attributes }
long read_safe_contents(const Password& pw, const unsigned char* der, size_t n, Found& found) {
    // Serves clear and decrypted contents alike. The order of bags does not matter, since key and
    // certificates are paired only after all safes are read.
    if (n > static_cast<size_t>(LONG_MAX)) return KOA_E_INPUT;
    DerCursor bags;
    if (open_value_sequence(der, static_cast<long>(n), &bags) < 0) return KOA_E_INPUT;
    while (!bags.at_end()) {
        DerCursor fields;
        DerElement type, value, attributes;
        bool present = false;
        if (!bags.read_content(DER_SEQUENCE, &fields) || !fields.read_element(DER_OID, &type) ||
            !read_explicit(fields, &value) || !fields.read_optional(DER_SET, &attributes, &present) ||
            !fields.at_end())
            return KOA_E_INPUT;
        const DerElement* attrs = present ? &attributes : nullptr;
        // A bag of any other kind is refused, not skipped; only a certBag may hold an unknown
        // content type, which read_certificate passes over.
        long rc;
        if (oid_equals(type, oid_bytes(kShroudedKeyBag))) rc = read_shrouded_key(pw, value, attrs, found);
        else if (oid_equals(type, oid_bytes(kKeyBag))) rc = keep_key(value.start, value.size(), attrs, found);
        else if (oid_equals(type, oid_bytes(kCertBag))) rc = read_certificate(value, attrs, found);
        else rc = KOA_E_INPUT;
        if (rc < 0) return rc;
    }
    return KOA_OK;
}

// EncryptedData { version 0, EncryptedContentInfo { data, algorithm, [0]
// IMPLICIT encryptedContent } }
long read_encrypted_safe(const Password& pw, const DerElement& content, Found& found) {
    // The version must be 0 and the content type data. After decryption the bags are read as in a
    // clear safe, so a shrouded key in here is decrypted a second time with the same password.
    if (!content.is(DER_SEQUENCE)) return KOA_E_INPUT;
    DerCursor encrypted = content.inside();
    DerElement version, type, alg, sealed;
    DerCursor eci;
    long v = -1;
    if (!encrypted.read_element(DER_INTEGER, &version) || get_small_integer(version, &v) < 0 || v != 0 ||
        !encrypted.read_content(DER_SEQUENCE, &eci) || !encrypted.at_end() || !eci.read_element(DER_OID, &type) ||
        !oid_equals(type, oid_bytes(kData)) || !eci.read_element(DER_SEQUENCE, &alg) ||
        !eci.read_element(context_tag(DER_OCTET_STRING, 0), &sealed) || !eci.at_end())
        return KOA_E_INPUT;
    SecretBytes plain;
    const long rc = p12::pbe_crypt(pw, alg.start, alg.size(), sealed.content, sealed.length, false, &plain);
    if (rc < 0) return rc;
    return read_safe_contents(pw, plain.data(), plain.size(), found);
}

// AuthenticatedSafe ::= SEQUENCE OF ContentInfo (data or encryptedData)
long read_authenticated_safe(const Password& pw, const DerElement& octets, Found& found) {
    // Each safe adds to the same Found, so keys and certificates may be spread over several safes
    // in any order.
    DerCursor safes;
    if (open_value_sequence(octets.content, static_cast<long>(octets.length), &safes) < 0) return KOA_E_INPUT;
    while (!safes.at_end()) {
        DerElement info, type, content;
        if (!safes.read_element(DER_SEQUENCE, &info) || !read_content_info(info, &type, &content)) return KOA_E_INPUT;
        // A clear safe is an OCTET STRING wrapped around the SafeContents, an encrypted one a
        // SEQUENCE. Any other content type ends the read with KOA_E_INPUT.
        long rc;
        if (oid_equals(type, oid_bytes(kData)))
            rc = content.is(DER_OCTET_STRING) ? read_safe_contents(pw, content.content, content.length, found)
                                              : KOA_E_INPUT;
        else if (oid_equals(type, oid_bytes(kEncryptedData)))
            rc = read_encrypted_safe(pw, content, found);
        else
            rc = KOA_E_INPUT;
        if (rc < 0) return rc;
    }
    return KOA_OK;
}

// The index (from 1) of the key's certificate: the one whose localKeyID is
// the key's; without a key or a localKeyID on it, the first. 0 for none.
long key_certificate(const Found& found) {
    // With a key id of 01 02 and certificate ids (empty), 01 02, the result is 2. If the key has
    // an id that no certificate shares, the result is 0, and Decode puts all certificates among
    // the CA ones.
    const long n = store_count(found.certs.list);
    const buffer_struct* id = found.key_id.get();
    if (!found.key || buffer_empty(id)) return n > 0 ? 1 : 0;
    for (long i = 1; i <= n; ++i) {
        const buffer_struct* cert_id = store_at(found.cert_ids.list, i);
        // The key's id is not empty here, so a certificate without one differs in length and
        // memcmp is not reached.
        if (cert_id->length == id->length && std::memcmp(cert_id->data, id->data, static_cast<size_t>(id->length)) == 0)
            return i;
    }
    return 0;
}

}  // namespace

// ---- the class -----------------------------------------------------------

C_KOA_FILE_PFX::C_KOA_FILE_PFX()
    : m_password(),
      m_key(nullptr),
      m_cert(nullptr),
      m_passwordTooLong(false),
      m_suite(KOA_PFX_SUITE_LEGACY),
      m_caCerts{nullptr, 0, 0} {}

// Key and certificate are duplicated because each object frees its own. The CA list has to start
// out empty, as store_copy fills it in the body.
C_KOA_FILE_PFX::C_KOA_FILE_PFX(const C_KOA_FILE_PFX& other)
    : m_password(),
      m_key(key_dup(other.m_key)),
      m_cert(buffer_dup(other.m_cert)),
      m_passwordTooLong(other.m_passwordTooLong),
      m_suite(other.m_suite),
      m_caCerts{nullptr, 0, 0} {
    std::memcpy(m_password, other.m_password, sizeof(m_password));
    store_copy(m_caCerts, other.m_caCerts);
}

C_KOA_FILE_PFX& C_KOA_FILE_PFX::operator=(const C_KOA_FILE_PFX& other) {
    if (this != &other) {
        // The old values end up in copy, whose destructor wipes the former password and key and
        // frees the rest.
        C_KOA_FILE_PFX copy(other);
        std::swap(m_password, copy.m_password);
        std::swap(m_key, copy.m_key);
        std::swap(m_cert, copy.m_cert);
        std::swap(m_passwordTooLong, copy.m_passwordTooLong);
        std::swap(m_suite, copy.m_suite);
        store_swap(m_caCerts, copy.m_caCerts);
    }
    return *this;
}

// Password and key bytes are overwritten before their memory goes; certificates are public and are
// just freed.
C_KOA_FILE_PFX::~C_KOA_FILE_PFX() {
    OPENSSL_cleanse(m_password, sizeof(m_password));
    wipe_key_free(m_key);
    buffer_free(m_cert);
    store_clear(m_caCerts);
}

void C_KOA_FILE_PFX::SetPassWord(char* password) {
    // The whole array is cleared first, so after the copy the bytes behind the password are zero
    // and it is terminated. A null password leaves the array cleared, and any call also lifts an
    // earlier too-long state.
    OPENSSL_cleanse(m_password, sizeof(m_password));
    m_passwordTooLong = false;
    if (password == nullptr) return;
    // strnlen stops at the array size, so n equal to it means there was no room for the
    // terminator. The longest password taken is one byte shorter than the array.
    const size_t n = strnlen(password, sizeof(m_password));
    if (n == sizeof(m_password)) {
        // Refused by Encode and Decode rather than cut short.
        m_passwordTooLong = true;
        return;
    }
    std::memcpy(m_password, password, n);
}

long C_KOA_FILE_PFX::SetPrivateKey(key_struct* key) {
    if (key == nullptr) return KOA_E_ARGUMENT;
    // A key type that a file cannot seal is passed over with KOA_OK, and the key held before
    // stays.
    if (private_row(key->type) == nullptr) return KOA_OK;
    // Copying before the old key is wiped keeps the object intact when memory runs out, and makes
    // it possible to pass in the pointer from GetPrivateKey.
    key_struct* copy = key_dup(key);
    if (copy == nullptr) return KOA_E_MEMORY;
    wipe_key_free(m_key);
    m_key = copy;
    return KOA_OK;
}

// Gives out the held record, not a copy. It ends with the next successful SetPrivateKey or Decode,
// an assignment to the object or its destruction, so the caller must not free it.
key_struct* C_KOA_FILE_PFX::GetPrivateKey() { return m_key; }

long C_KOA_FILE_PFX::SetCertCode(buffer_struct* cert) {
    // An empty certificate changes nothing and is no error, whereas AddCACert refuses one.
    if (buffer_empty(cert)) return KOA_OK;
    buffer_struct* copy = buffer_dup(cert);
    if (copy == nullptr) return KOA_E_MEMORY;
    buffer_free(m_cert);
    m_cert = copy;
    return KOA_OK;
}

buffer_struct* C_KOA_FILE_PFX::GetCertCode() { return m_cert; }

long C_KOA_FILE_PFX::AddCACert(buffer_struct* cert) {
    if (buffer_empty(cert)) return KOA_E_ARGUMENT;
    return store_add(m_caCerts, cert->data, static_cast<size_t>(cert->length), kMaxCaCerts);
}

long C_KOA_FILE_PFX::GetCACertCount() { return store_count(m_caCerts); }
buffer_struct* C_KOA_FILE_PFX::GetCACert(long index) { return store_at(m_caCerts, index); }

// Matters for Encode only; Decode takes schemes and iteration counts from the file and leaves
// m_suite alone.
long C_KOA_FILE_PFX::SetCipherSuite(long suite) {
    if (suite != KOA_PFX_SUITE_LEGACY && suite != KOA_PFX_SUITE_MODERN) return KOA_E_ARGUMENT;
    m_suite = suite;
    return KOA_OK;
}

long C_KOA_FILE_PFX::GetCipherSuite() { return m_suite; }

long C_KOA_FILE_PFX::Encode(unsigned char* out) {
    if (m_passwordTooLong) return KOA_E_ARGUMENT;
    // A file needs at least a key or one certificate; either may come without the other.
    const bool has_certs = !buffer_empty(m_cert) || store_count(m_caCerts) > 0;
    if (m_key == nullptr && !has_certs) return KOA_E_ARGUMENT;
    if (m_key != nullptr) {
        // Must come before put_key_safe, which trusts the record's type and buffer.
        const long usable = key_sealable(m_key);
        if (usable < 0) return usable;
    }
    const ErrorMark mark;
    // Measuring does no encryption, so the length can be asked for even when the password schemes
    // are unavailable.
    if (out != nullptr && !p12::available()) return KOA_E_INPUT;
    const Password pw(m_password, false);
    const Suite& suite = suite_of(m_suite);

    // The value certificate_serial finds in m_cert becomes the localKeyID of both the key bag and
    // the certificate bag, which is how key_certificate pairs them later. If none is found, both
    // go without; since m_cert is written first, the rule of taking the first certificate still
    // finds it.
    const unsigned char* id = nullptr;
    size_t id_len = 0;
    if (m_key == nullptr || buffer_empty(m_cert) ||
        !certificate_serial(m_cert->data, static_cast<size_t>(m_cert->length), &id, &id_len))
        id = nullptr;

    // The AuthenticatedSafe is built in full before the outer structure because the MAC needs its
    // final bytes. With a null out this writer only counts.
    DerWriter safe(out == nullptr);
    const size_t safes = safe.begin(DER_SEQUENCE);
    long rc = m_key != nullptr ? put_key_safe(safe, pw, suite, m_key, id, id_len) : KOA_OK;
    if (rc == KOA_OK && has_certs) rc = put_certificate_safe(safe, pw, suite, m_cert, m_caCerts, id, id_len);
    if (rc < 0) return rc;
    safe.end(safes);
    if (!safe.ok()) return KOA_E_MEMORY;

    return encode_with(out, [&](DerWriter& w) {
        const size_t pfx = w.begin(DER_SEQUENCE);
        put_small_integer(w, 3);
        const size_t auth = w.begin(DER_SEQUENCE);
        put_oid(w, oid_bytes(kData));
        const size_t content = w.begin(context_tag(DER_SEQUENCE, 0));
        w.put_element(DER_OCTET_STRING, safe.data(), safe.size());
        w.end(content);
        w.end(auth);
        // The fresh salts make two encodings of the same object differ in their bytes, but their
        // length stays the same.
        const long mac = put_mac_data(w, pw, suite, safe);
        if (mac < 0) return mac;
        w.end(pfx);
        // The cast gives both return statements the type long, which the lambda's deduced return
        // type requires.
        return static_cast<long>(KOA_OK);
    });
}

long C_KOA_FILE_PFX::Decode(long length, unsigned char* data) {
    if (data == nullptr || length <= 0 || m_passwordTooLong) return KOA_E_ARGUMENT;
    const ErrorMark mark;
    if (!p12::available()) return KOA_E_INPUT;

    // PFX { version, authSafe ContentInfo, macData OPTIONAL }; bytes after
    // it are not looked at.
    DerElement version, auth, mac_element, type, octets;
    bool has_mac = false;
    // May run twice. A first run that stops halfway can leave some of the captured elements set,
    // and the second run reads them anew from the converted bytes.
    auto read_pfx = [&](const unsigned char* bytes, long n) {
        DerCursor input = DerCursor::of(bytes, n);
        DerCursor pfx;
        return input.read_content(DER_SEQUENCE, &pfx) && pfx.read_element(DER_INTEGER, &version) &&
               pfx.read_element(DER_SEQUENCE, &auth) && pfx.read_optional(DER_SEQUENCE, &mac_element, &has_mac) &&
               pfx.at_end() && read_content_info(auth, &type, &octets) && oid_equals(type, oid_bytes(kData)) &&
               octets.is(DER_OCTET_STRING);
    };
    // Some exporters write PFX files in BER (indefinite lengths, strings in
    // pieces); OpenSSL reads those and gives back the same content as DER.
    struct OpensslFree {
        void operator()(unsigned char* p) const { OPENSSL_free(p); }
    };
    // Declared outside the if because the elements of the second reading point into this memory
    // until the function ends.
    std::unique_ptr<unsigned char, OpensslFree> der;
    if (!read_pfx(data, length)) {
        // d2i_PKCS12 moves the pointer it is given, so it gets a copy. i2d_PKCS12 allocates the
        // output itself because out is null.
        const unsigned char* p = data;
        PKCS12* ber = d2i_PKCS12(nullptr, &p, length);
        unsigned char* out = nullptr;
        const int n = ber != nullptr ? i2d_PKCS12(ber, &out) : 0;
        PKCS12_free(ber);
        // Ownership is taken before the result is checked, so the failing return frees the buffer
        // too.
        der.reset(out);
        if (n <= 0 || !read_pfx(out, n)) return KOA_E_INPUT;
    }

    // The MAC decides which reading of a non-ASCII password the file was
    // written with: UTF-8 characters (OpenSSL 3, this library) or one
    // character per byte (older writers).
    bool bytewise = false;
    if (has_mac) {
        MacData mac;
        if (!read_mac_data(mac_element, &mac)) return KOA_E_INPUT;
        const Password utf8(m_password, false);
        // The bytes C3 A9 show the difference: read as UTF-8 they are one character, U+00E9, and
        // bytewise two, U+00C3 and U+00A9, which derive different keys. The second attempt is made
        // only if the password has such a form; if neither MAC matches, the Decode fails before
        // anything is decrypted.
        if (!mac_matches(utf8, mac, octets)) {
            if (!utf8.has_bytewise_form() || !mac_matches(Password(m_password, true), mac, octets))
                return KOA_E_INPUT;
            bytewise = true;
        }
    }
    // The reading that matched the MAC is also used for decryption. Without MacData it stays
    // UTF-8.
    const Password pw(m_password, bytewise);
    Found found;
    const long rc = read_authenticated_safe(pw, octets, found);
    if (rc < 0) return rc;

    const long mine = key_certificate(found);
    ScopedStore others;
    Owned<buffer_struct> cert;
    // Moves the certificates out of found without copying. With three certificates and mine = 2,
    // the second becomes cert and others holds the first and third in file order.
    for (long i = 1; i <= store_count(found.certs.list); ++i) {
        buffer_struct* c = store_at(found.certs.list, i);
        // The slot is cleared because the pointer now belongs to cert or others; otherwise found
        // would free it a second time.
        found.certs.list.items[i - 1] = nullptr;
        if (i == mine) {
            cert.reset(c);
            continue;
        }
        // With mine at 0 all certificates go here, so a file one above the limit fails at this
        // point, with the object still unchanged.
        const long added = store_push(others.list, c, kMaxCaCerts);
        if (added < 0) return added;
    }
    // From here on nothing can fail. The file's contents replace the old ones completely: without
    // a key or an own certificate in the file, m_key or m_cert becomes null. Password and suite
    // stay as set.
    wipe_key_free(m_key);
    m_key = found.key.release();
    buffer_free(m_cert);
    m_cert = cert.release();
    store_swap(m_caCerts, others.list);
    return KOA_OK;
}
