// PKCS#12 file with one private key and one certificate.
//
// The structure is written and read with the library's DER writer and
// cursor; OpenSSL does the password-based encryption (PKCS12_pbe_crypt_ex),
// the PKCS#12 key derivation of the MAC key and the HMAC, all inside a
// library context of the object's own that holds the default and legacy
// providers (40-bit RC2 lives only in the legacy one).
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "container/certificate_der.h"
#include "foundation/codec.h"
#include "foundation/der.h"
#include "foundation/records.h"
#include "koaenc/container.h"

using namespace koa;

struct C_KOA_FILE_PFX::Crypto {
    OSSL_LIB_CTX* lib = nullptr;
    OSSL_PROVIDER* base = nullptr;
    OSSL_PROVIDER* legacy = nullptr;

    ~Crypto() {
        if (legacy != nullptr) OSSL_PROVIDER_unload(legacy);
        if (base != nullptr) OSSL_PROVIDER_unload(base);
        OSSL_LIB_CTX_free(lib);
    }
};

namespace {

// ---- object identifiers ------------------------------------------------

const unsigned char kData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
const unsigned char kEncryptedData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x06};
const unsigned char kKeyBag[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x0A, 0x01, 0x01};
const unsigned char kShroudedKeyBag[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x0A, 0x01, 0x02};
const unsigned char kCertBag[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x0A, 0x01, 0x03};
const unsigned char kX509Certificate[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x16, 0x01};
const unsigned char kLocalKeyId[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x15};
const unsigned char kPbeTripleDes[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x01, 0x03};
const unsigned char kPbeRc2Bits40[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x01, 0x06};
const unsigned char kRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const unsigned char kIdDsa[] = {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x01};
const unsigned char kSha1[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
// pkcs-12PbeIds: the schemes that take the password in PKCS#12's 16-bit form
// (the PKCS#5 schemes, PBES2 among them, take its bytes as they are).
const unsigned char kPkcs12PbeArc[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x01};

struct MacDigest {
    OidBytes oid;
    const char* name;
};
const unsigned char kSha224[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04};
const unsigned char kSha256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
const unsigned char kSha384[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
const unsigned char kSha512[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};
const MacDigest kMacDigests[] = {
    {oid_bytes(kSha1), "SHA1"},     {oid_bytes(kSha256), "SHA256"}, {oid_bytes(kSha384), "SHA384"},
    {oid_bytes(kSha512), "SHA512"}, {oid_bytes(kSha224), "SHA224"},
};

constexpr int kIterations = 2000;
constexpr size_t kSaltLength = 8;
constexpr size_t kSha1Length = 20;
// Both ciphers are CBC with 8-byte blocks and PKCS#5 padding.
constexpr size_t kCipherBlock = 8;

size_t padded_length(size_t n) { return (n / kCipherBlock + 1) * kCipherBlock; }

// ---- password forms ----------------------------------------------------

// The password in the two forms the schemes take. OpenSSL's PKCS#12 routines
// read UTF-8 and write each character as two bytes; each password byte b is
// the character U+00bb, so it is handed over as that character's UTF-8 and
// comes out as the bytes 00 b, the empty password as 00 00 alone.
class Passwords {
public:
    explicit Passwords(const char* text) : raw_(text), raw_len_(static_cast<int>(std::strlen(text))) {
        for (int i = 0; i < raw_len_; ++i) {
            const auto b = static_cast<unsigned char>(text[i]);
            if (b < 0x80) {
                bmp_[bmp_len_++] = static_cast<char>(b);
            } else {
                bmp_[bmp_len_++] = static_cast<char>(0xC0 | (b >> 6));
                bmp_[bmp_len_++] = static_cast<char>(0x80 | (b & 0x3F));
            }
        }
        bmp_[bmp_len_] = '\0';
    }
    ~Passwords() { OPENSSL_cleanse(bmp_, sizeof(bmp_)); }
    Passwords(const Passwords&) = delete;
    Passwords& operator=(const Passwords&) = delete;

    const char* bmp() const { return bmp_; }
    int bmp_length() const { return bmp_len_; }
    // The form that the scheme of this AlgorithmIdentifier OID expects.
    const char* for_scheme(const DerElement& oid, int* length) const {
        const bool pkcs12 = oid.length == sizeof(kPkcs12PbeArc) + 1 &&
                            std::memcmp(oid.content, kPkcs12PbeArc, sizeof(kPkcs12PbeArc)) == 0;
        *length = pkcs12 ? bmp_len_ : raw_len_;
        return pkcs12 ? bmp_ : raw_;
    }

private:
    const char* raw_;
    int raw_len_;
    char bmp_[128] = {};  // two bytes at most for each of 63 bytes
    int bmp_len_ = 0;
};

// ---- OpenSSL owners ----------------------------------------------------

// Bytes from OpenSSL's allocator, wiped on release (plaintext key material
// passes through here).
struct CryptBuffer {
    unsigned char* data = nullptr;
    int length = 0;
    CryptBuffer() = default;
    CryptBuffer(const CryptBuffer&) = delete;
    CryptBuffer& operator=(const CryptBuffer&) = delete;
    ~CryptBuffer() { OPENSSL_clear_free(data, static_cast<size_t>(length > 0 ? length : 0)); }
};

// Failures are reported by result code; what OpenSSL queued on the way is
// taken back off the thread's error queue, so that the caller's own OpenSSL
// work does not see it.
struct ErrorMark {
    ErrorMark() { ERR_set_mark(); }
    ~ErrorMark() { ERR_pop_to_mark(); }
    ErrorMark(const ErrorMark&) = delete;
    ErrorMark& operator=(const ErrorMark&) = delete;
};

struct AlgorFree {
    void operator()(X509_ALGOR* a) const { X509_ALGOR_free(a); }
};
struct MdFree {
    void operator()(EVP_MD* md) const { EVP_MD_free(md); }
};

// Runs the password-based scheme of the AlgorithmIdentifier element over in.
long pbe_crypt(OSSL_LIB_CTX* lib, const Passwords& pw, const unsigned char* alg_der, size_t alg_len,
               const unsigned char* in, size_t n, bool encrypt, CryptBuffer* out) {
    if (n > static_cast<size_t>(INT_MAX) - 64 || alg_len > static_cast<size_t>(LONG_MAX)) return KOA_E_INPUT;
    DerCursor alg_fields;
    DerElement scheme;
    if (!DerCursor(alg_der, alg_len).read_content(DER_SEQUENCE, &alg_fields) ||
        !alg_fields.read_element(DER_OID, &scheme))
        return KOA_E_INPUT;
    const unsigned char* p = alg_der;
    std::unique_ptr<X509_ALGOR, AlgorFree> alg(d2i_X509_ALGOR(nullptr, &p, static_cast<long>(alg_len)));
    if (!alg) return KOA_E_INPUT;
    int pass_len = 0;
    const char* pass = pw.for_scheme(scheme, &pass_len);
    if (PKCS12_pbe_crypt_ex(alg.get(), pass, pass_len, in, static_cast<int>(n), &out->data, &out->length,
                            encrypt ? 1 : 0, lib, nullptr) == nullptr)
        return KOA_E_INPUT;
    return KOA_OK;
}

// HMAC under the PKCS#12 MAC key derived from the password.
long pkcs12_mac(OSSL_LIB_CTX* lib, const Passwords& pw, const char* digest, const unsigned char* salt,
                size_t salt_len, long iterations, const unsigned char* data, size_t n, unsigned char* mac,
                size_t* mac_len) {
    std::unique_ptr<EVP_MD, MdFree> md(EVP_MD_fetch(lib, digest, nullptr));
    if (!md || salt_len > static_cast<size_t>(INT_MAX) || iterations < 1 || iterations > INT_MAX)
        return KOA_E_INPUT;
    const int md_size = EVP_MD_get_size(md.get());
    if (md_size <= 0 || md_size > EVP_MAX_MD_SIZE) return KOA_E_INPUT;
    unsigned char key[EVP_MAX_MD_SIZE];
    long rc = KOA_E_INPUT;
    if (PKCS12_key_gen_utf8_ex(pw.bmp(), pw.bmp_length(), const_cast<unsigned char*>(salt),
                               static_cast<int>(salt_len), PKCS12_MAC_ID, static_cast<int>(iterations), md_size,
                               key, md.get(), lib, nullptr) == 1 &&
        EVP_Q_mac(lib, "HMAC", nullptr, digest, nullptr, key, static_cast<size_t>(md_size), data, n, mac,
                  EVP_MAX_MD_SIZE, mac_len) != nullptr)
        rc = KOA_OK;
    OPENSSL_cleanse(key, sizeof(key));
    return rc;
}

long random_salt(OSSL_LIB_CTX* lib, unsigned char* salt) {
    if (lib == nullptr) return KOA_OK;  // measuring: the salt's value does not matter
    return RAND_bytes_ex(lib, salt, kSaltLength, 0) == 1 ? KOA_OK : KOA_E_INPUT;
}

// ---- writing -------------------------------------------------------------

// A writer that counts when only the length is wanted (lib NULL) and builds
// otherwise.
struct Build {
    OSSL_LIB_CTX* lib;  // NULL: measuring
    const Passwords& pw;
    bool measuring() const { return lib == nullptr; }
};

// AlgorithmIdentifier { scheme, PBEParameter { salt, iterations } }
void put_pbe_algorithm(DerWriter& w, OidBytes scheme, const unsigned char* salt) {
    const size_t alg = w.begin(DER_SEQUENCE);
    put_oid(w, scheme);
    const size_t params = w.begin(DER_SEQUENCE);
    w.put_element(DER_OCTET_STRING, salt, kSaltLength);
    put_small_integer(w, kIterations);
    w.end(params);
    w.end(alg);
}

// Writes the scheme's AlgorithmIdentifier (fresh salt) and then the
// encryption of plain as an element with identifier cipher_id.
long put_sealed(DerWriter& w, const Build& b, OidBytes scheme, const DerWriter& plain, unsigned char cipher_id) {
    if (!plain.ok()) return KOA_E_MEMORY;
    unsigned char salt[kSaltLength] = {};
    if (random_salt(b.lib, salt) < 0) return KOA_E_INPUT;
    DerWriter alg(b.measuring());
    put_pbe_algorithm(alg, scheme, salt);
    if (!alg.ok()) return KOA_E_MEMORY;
    w.put_raw(alg.data(), alg.size());
    if (b.measuring()) {
        w.put_element(cipher_id, nullptr, padded_length(plain.size()));
        return KOA_OK;
    }
    CryptBuffer sealed;
    const long rc = pbe_crypt(b.lib, b.pw, alg.data(), alg.size(), plain.data(), plain.size(), true, &sealed);
    if (rc < 0) return rc;
    w.put_element(cipher_id, sealed.data, static_cast<size_t>(sealed.length));
    return KOA_OK;
}

// SET { Attribute { localKeyID, SET { OCTET STRING id } } }, or nothing.
void put_bag_attributes(DerWriter& w, const unsigned char* id, size_t n) {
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

// PrivateKeyInfo { version 0, AlgorithmIdentifier { algorithm, NULL },
// privateKey }
void put_private_key_info(DerWriter& w, const key_struct* key) {
    const size_t info = w.begin(DER_SEQUENCE);
    put_small_integer(w, 0);
    const size_t alg = w.begin(DER_SEQUENCE);
    put_oid(w, key->type == KOA_KEY_RSA_PRIVATE ? oid_bytes(kRsaEncryption) : oid_bytes(kIdDsa));
    w.put_element(DER_NULL, nullptr, 0);
    w.end(alg);
    string_set(w, DER_OCTET_STRING, key->key.buffer);
    w.end(info);
}

// ContentInfo data { SafeContents { pkcs8ShroudedKeyBag } }
long put_key_safe(DerWriter& w, const Build& b, const key_struct* key, const unsigned char* id, size_t id_len) {
    DerWriter plain(b.measuring());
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
    const size_t epki = w.begin(DER_SEQUENCE);
    const long rc = put_sealed(w, b, oid_bytes(kPbeTripleDes), plain, DER_OCTET_STRING);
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

// ContentInfo encryptedData { EncryptedData { version 0, EncryptedContentInfo
// { data, RC2 scheme, [0] the sealed SafeContents { certBag } } } }
long put_certificate_safe(DerWriter& w, const Build& b, const buffer_struct* cert, const unsigned char* id,
                          size_t id_len) {
    DerWriter plain(b.measuring());
    const size_t safe = plain.begin(DER_SEQUENCE);
    const size_t bag = plain.begin(DER_SEQUENCE);
    put_oid(plain, oid_bytes(kCertBag));
    const size_t value = plain.begin(context_tag(DER_SEQUENCE, 0));
    const size_t cert_bag = plain.begin(DER_SEQUENCE);
    put_oid(plain, oid_bytes(kX509Certificate));
    const size_t cert_value = plain.begin(context_tag(DER_SEQUENCE, 0));
    string_set(plain, DER_OCTET_STRING, cert);
    plain.end(cert_value);
    plain.end(cert_bag);
    plain.end(value);
    put_bag_attributes(plain, id, id_len);
    plain.end(bag);
    plain.end(safe);

    const size_t info = w.begin(DER_SEQUENCE);
    put_oid(w, oid_bytes(kEncryptedData));
    const size_t content = w.begin(context_tag(DER_SEQUENCE, 0));
    const size_t encrypted = w.begin(DER_SEQUENCE);
    put_small_integer(w, 0);
    const size_t eci = w.begin(DER_SEQUENCE);
    put_oid(w, oid_bytes(kData));
    const long rc = put_sealed(w, b, oid_bytes(kPbeRc2Bits40), plain, context_tag(DER_OCTET_STRING, 0));
    if (rc < 0) return rc;
    w.end(eci);
    w.end(encrypted);
    w.end(content);
    w.end(info);
    return KOA_OK;
}

// MacData { DigestInfo { sha1, mac }, salt, 2000 } over the AuthenticatedSafe.
long put_mac_data(DerWriter& w, const Build& b, const DerWriter& safe) {
    unsigned char salt[kSaltLength] = {};
    unsigned char mac[EVP_MAX_MD_SIZE] = {};
    size_t mac_len = kSha1Length;
    if (!b.measuring()) {
        if (random_salt(b.lib, salt) < 0) return KOA_E_INPUT;
        const long rc = pkcs12_mac(b.lib, b.pw, "SHA1", salt, kSaltLength, kIterations, safe.data(), safe.size(),
                                   mac, &mac_len);
        if (rc < 0) return rc;
    }
    const size_t mac_data = w.begin(DER_SEQUENCE);
    const size_t digest_info = w.begin(DER_SEQUENCE);
    const size_t alg = w.begin(DER_SEQUENCE);
    put_oid(w, oid_bytes(kSha1));
    w.put_element(DER_NULL, nullptr, 0);
    w.end(alg);
    w.put_element(DER_OCTET_STRING, mac, mac_len);
    w.end(digest_info);
    w.put_element(DER_OCTET_STRING, salt, kSaltLength);
    put_small_integer(w, kIterations);
    w.end(mac_data);
    return KOA_OK;
}

// ---- reading -------------------------------------------------------------

// The one element inside an explicit [0].
bool read_explicit(DerCursor& c, DerElement* inner) {
    DerCursor content;
    return c.read_content(context_tag(DER_SEQUENCE, 0), &content) && content.read_any(inner) && content.at_end();
}

// ContentInfo { contentType, [0] content }: the type and the content element.
bool read_content_info(const DerElement& info, DerElement* type, DerElement* content) {
    DerCursor fields = info.inside();
    return fields.read_element(DER_OID, type) && read_explicit(fields, content) && fields.at_end();
}

long verify_mac(OSSL_LIB_CTX* lib, const Passwords& pw, const DerElement& mac_data, const DerElement& safe) {
    DerCursor fields = mac_data.inside();
    DerCursor digest_info, alg;
    DerElement digest_oid, mac, salt, iterations;
    if (!fields.read_content(DER_SEQUENCE, &digest_info) || !digest_info.read_content(DER_SEQUENCE, &alg) ||
        !alg.read_element(DER_OID, &digest_oid) || !digest_info.read_element(DER_OCTET_STRING, &mac) ||
        !digest_info.at_end() || !fields.read_element(DER_OCTET_STRING, &salt))
        return KOA_E_INPUT;
    long count = 1;  // iterations DEFAULT 1
    bool present = false;
    if (!fields.read_optional(DER_INTEGER, &iterations, &present) || !fields.at_end()) return KOA_E_INPUT;
    if (present && get_small_integer(iterations, &count) < 0) return KOA_E_INPUT;

    const char* digest = nullptr;
    for (const MacDigest& d : kMacDigests)
        if (oid_equals(digest_oid, d.oid)) digest = d.name;
    if (digest == nullptr) return KOA_E_INPUT;

    unsigned char expected[EVP_MAX_MD_SIZE];
    size_t expected_len = 0;
    const long rc =
        pkcs12_mac(lib, pw, digest, salt.content, salt.length, count, safe.content, safe.length, expected, &expected_len);
    if (rc < 0) return rc;
    if (expected_len != mac.length || CRYPTO_memcmp(expected, mac.content, expected_len) != 0) return KOA_E_INPUT;
    return KOA_OK;
}

}  // namespace

// ---- the class -----------------------------------------------------------

namespace {

// Wipes a key record's bytes before they are released.
void wipe_key_value(key_struct* key) {
    if (key == nullptr || !key_holds_bytes(key->type)) return;
    buffer_struct* b = key->key.buffer;
    if (b != nullptr && b->data != nullptr && b->length > 0) OPENSSL_cleanse(b->data, static_cast<size_t>(b->length));
}

key_struct* wipe_key_free(key_struct* key) {
    wipe_key_value(key);
    return key_free(key);
}

// The fields that Decode fills as it meets the bags.
struct Found {
    key_struct** key;
    buffer_struct** cert;
};

long store_private_key(const unsigned char* der, size_t n, Found& found) {
    DerCursor info;
    if (open_value_sequence(der, static_cast<long>(n), &info) < 0) return KOA_E_INPUT;
    DerElement version, algorithm, octets, attributes;
    DerCursor alg;
    long v = -1;
    bool present = false;
    if (!info.read_element(DER_INTEGER, &version) || get_small_integer(version, &v) < 0 || v != 0 ||
        !info.read_content(DER_SEQUENCE, &alg) || !alg.read_element(DER_OID, &algorithm) ||
        !info.read_element(DER_OCTET_STRING, &octets) ||
        !info.read_optional(context_tag(DER_SEQUENCE, 0), &attributes, &present) || !info.at_end())
        return KOA_E_INPUT;
    long type = 0;
    if (oid_equals(algorithm, oid_bytes(kRsaEncryption))) type = KOA_KEY_RSA_PRIVATE;
    else if (oid_equals(algorithm, oid_bytes(kIdDsa))) type = KOA_KEY_DSA_PRIVATE;
    else return KOA_E_INPUT;

    buffer_struct* bytes = buffer_from(octets.content, octets.length);
    if (bytes == nullptr) return KOA_E_MEMORY;
    key_struct*& key = *found.key;
    if (key == nullptr && (key = key_new()) == nullptr) {
        buffer_free(bytes);
        return KOA_E_MEMORY;
    }
    wipe_key_value(key);
    key_release_value(key);
    key->type = type;
    key->key.buffer = bytes;
    return KOA_OK;
}

// pkcs8ShroudedKeyBag value: EncryptedPrivateKeyInfo { algorithm, data }
long read_shrouded_key(OSSL_LIB_CTX* lib, const Passwords& pw, const DerElement& value, Found& found) {
    if (!value.is(DER_SEQUENCE)) return KOA_E_INPUT;
    DerCursor epki = value.inside();
    DerElement alg, sealed;
    if (!epki.read_element(DER_SEQUENCE, &alg) || !epki.read_element(DER_OCTET_STRING, &sealed) || !epki.at_end())
        return KOA_E_INPUT;
    CryptBuffer plain;
    const long rc = pbe_crypt(lib, pw, alg.start, alg.size(), sealed.content, sealed.length, false, &plain);
    if (rc < 0) return rc;
    return store_private_key(plain.data, static_cast<size_t>(plain.length), found);
}

// certBag value: CertBag { certId, [0] certValue }
long read_certificate(const DerElement& value, Found& found) {
    if (!value.is(DER_SEQUENCE)) return KOA_E_INPUT;
    DerCursor bag = value.inside();
    DerElement type, octets;
    if (!bag.read_element(DER_OID, &type) || !read_explicit(bag, &octets) || !bag.at_end()) return KOA_E_INPUT;
    if (!oid_equals(type, oid_bytes(kX509Certificate))) return KOA_OK;  // another kind of certificate
    if (!octets.is(DER_OCTET_STRING)) return KOA_E_INPUT;
    // An empty value (as files without a certificate used to carry) holds
    // nothing to take.
    if (octets.length == 0) return KOA_OK;
    if (!buffer_replace(found.cert, octets.content, octets.length)) return KOA_E_MEMORY;
    return KOA_OK;
}

// SafeContents holding exactly one SafeBag { bagId, [0] bagValue, attributes }.
long read_safe_contents(OSSL_LIB_CTX* lib, const Passwords& pw, const unsigned char* der, size_t n, Found& found) {
    if (n > static_cast<size_t>(LONG_MAX)) return KOA_E_INPUT;
    DerCursor bags;
    DerElement bag;
    if (open_value_sequence(der, static_cast<long>(n), &bags) < 0 || !bags.read_element(DER_SEQUENCE, &bag) ||
        !bags.at_end())
        return KOA_E_INPUT;
    DerCursor fields = bag.inside();
    DerElement type, value, attributes;
    bool present = false;
    if (!fields.read_element(DER_OID, &type) || !read_explicit(fields, &value) ||
        !fields.read_optional(DER_SET, &attributes, &present) || !fields.at_end())
        return KOA_E_INPUT;
    if (oid_equals(type, oid_bytes(kShroudedKeyBag))) return read_shrouded_key(lib, pw, value, found);
    if (oid_equals(type, oid_bytes(kCertBag))) return read_certificate(value, found);
    if (oid_equals(type, oid_bytes(kKeyBag))) return KOA_OK;  // an unprotected key is not taken
    return KOA_E_INPUT;
}

// EncryptedData { version 0, EncryptedContentInfo { data, algorithm, [0]
// IMPLICIT encryptedContent } }
long read_encrypted_safe(OSSL_LIB_CTX* lib, const Passwords& pw, const DerElement& content, Found& found) {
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
    CryptBuffer plain;
    const long rc = pbe_crypt(lib, pw, alg.start, alg.size(), sealed.content, sealed.length, false, &plain);
    if (rc < 0) return rc;
    return read_safe_contents(lib, pw, plain.data, static_cast<size_t>(plain.length), found);
}

}  // namespace

C_KOA_FILE_PFX::C_KOA_FILE_PFX()
    : m_password(), m_key(nullptr), m_cert(nullptr), m_passwordTooLong(false), m_crypto(nullptr) {}

C_KOA_FILE_PFX::C_KOA_FILE_PFX(const C_KOA_FILE_PFX& other)
    : m_password(),
      m_key(key_dup(other.m_key)),
      m_cert(buffer_dup(other.m_cert)),
      m_passwordTooLong(other.m_passwordTooLong),
      m_crypto(nullptr) {
    std::memcpy(m_password, other.m_password, sizeof(m_password));
}

C_KOA_FILE_PFX& C_KOA_FILE_PFX::operator=(const C_KOA_FILE_PFX& other) {
    if (this != &other) {
        C_KOA_FILE_PFX copy(other);
        std::swap(m_password, copy.m_password);
        std::swap(m_key, copy.m_key);
        std::swap(m_cert, copy.m_cert);
        std::swap(m_passwordTooLong, copy.m_passwordTooLong);
    }
    return *this;
}

C_KOA_FILE_PFX::~C_KOA_FILE_PFX() {
    OPENSSL_cleanse(m_password, sizeof(m_password));
    wipe_key_free(m_key);
    buffer_free(m_cert);
    delete m_crypto;
}

C_KOA_FILE_PFX::Crypto* C_KOA_FILE_PFX::crypto() {
    if (m_crypto != nullptr) return m_crypto;
    auto* c = new (std::nothrow) Crypto;
    if (c == nullptr) return nullptr;
    c->lib = OSSL_LIB_CTX_new();
    if (c->lib != nullptr) {
        c->base = OSSL_PROVIDER_load(c->lib, "default");
        // Without the legacy provider, files of the newer schemes still read;
        // RC2 then fails where it is needed.
        c->legacy = OSSL_PROVIDER_load(c->lib, "legacy");
    }
    if (c->base == nullptr) {
        delete c;
        return nullptr;
    }
    m_crypto = c;
    return c;
}

void C_KOA_FILE_PFX::SetPassWord(char* password) {
    OPENSSL_cleanse(m_password, sizeof(m_password));
    m_passwordTooLong = false;
    if (password == nullptr) return;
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
    if (key->type != KOA_KEY_RSA_PRIVATE && key->type != KOA_KEY_DSA_PRIVATE) return KOA_OK;
    key_struct* copy = key_dup(key);
    if (copy == nullptr) return KOA_E_MEMORY;
    wipe_key_free(m_key);
    m_key = copy;
    return KOA_OK;
}

key_struct* C_KOA_FILE_PFX::GetPrivateKey() { return m_key; }

long C_KOA_FILE_PFX::SetCertCode(buffer_struct* cert) {
    if (buffer_empty(cert)) return KOA_OK;
    buffer_struct* copy = buffer_dup(cert);
    if (copy == nullptr) return KOA_E_MEMORY;
    buffer_free(m_cert);
    m_cert = copy;
    return KOA_OK;
}

buffer_struct* C_KOA_FILE_PFX::GetCertCode() { return m_cert; }

long C_KOA_FILE_PFX::Encode(unsigned char* out) {
    if (m_passwordTooLong || m_key == nullptr) return KOA_E_ARGUMENT;
    if (m_key->type != KOA_KEY_RSA_PRIVATE && m_key->type != KOA_KEY_DSA_PRIVATE) return KOA_E_UNSUPPORTED;
    if (buffer_empty(m_key->key.buffer)) return KOA_E_ARGUMENT;
    const ErrorMark mark;
    OSSL_LIB_CTX* lib = nullptr;
    if (out != nullptr) {
        Crypto* c = crypto();
        if (c == nullptr) return KOA_E_INPUT;
        lib = c->lib;
    }
    const Passwords pw(m_password);
    const Build b{lib, pw};

    const bool has_cert = !buffer_empty(m_cert);
    const unsigned char* id = nullptr;
    size_t id_len = 0;
    if (has_cert && !certificate_serial(m_cert->data, static_cast<size_t>(m_cert->length), &id, &id_len))
        id = nullptr;

    DerWriter safe(b.measuring());
    const size_t safes = safe.begin(DER_SEQUENCE);
    long rc = put_key_safe(safe, b, m_key, id, id_len);
    if (rc == KOA_OK && has_cert) rc = put_certificate_safe(safe, b, m_cert, id, id_len);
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
        const long mac = put_mac_data(w, b, safe);
        if (mac < 0) return mac;
        w.end(pfx);
        return static_cast<long>(KOA_OK);
    });
}

long C_KOA_FILE_PFX::Decode(long length, unsigned char* data) {
    if (data == nullptr || length <= 0 || m_passwordTooLong) return KOA_E_ARGUMENT;
    const ErrorMark mark;
    Crypto* c = crypto();
    if (c == nullptr) return KOA_E_INPUT;
    const Passwords pw(m_password);

    // PFX { version, authSafe ContentInfo, macData }; bytes after it are not
    // looked at.
    DerElement version, auth, mac_data, type, octets;
    auto read_pfx = [&](const unsigned char* bytes, long n) {
        DerCursor input = DerCursor::of(bytes, n);
        DerCursor pfx;
        return input.read_content(DER_SEQUENCE, &pfx) && pfx.read_element(DER_INTEGER, &version) &&
               pfx.read_element(DER_SEQUENCE, &auth) && pfx.read_element(DER_SEQUENCE, &mac_data) &&
               pfx.at_end() && read_content_info(auth, &type, &octets) && oid_equals(type, oid_bytes(kData)) &&
               octets.is(DER_OCTET_STRING);
    };
    // Some exporters write PFX files in BER (indefinite lengths, strings in
    // pieces); OpenSSL reads those and gives back the same content as DER.
    struct OpensslFree {
        void operator()(unsigned char* p) const { OPENSSL_free(p); }
    };
    std::unique_ptr<unsigned char, OpensslFree> der;
    if (!read_pfx(data, length)) {
        const unsigned char* p = data;
        PKCS12* ber = d2i_PKCS12(nullptr, &p, length);
        unsigned char* out = nullptr;
        const int n = ber != nullptr ? i2d_PKCS12(ber, &out) : 0;
        PKCS12_free(ber);
        der.reset(out);
        if (n <= 0 || !read_pfx(out, n)) return KOA_E_INPUT;
    }
    long rc = verify_mac(c->lib, pw, mac_data, octets);
    if (rc < 0) return rc;

    DerCursor safes;
    if (open_value_sequence(octets.content, static_cast<long>(octets.length), &safes) < 0) return KOA_E_INPUT;
    Found found{&m_key, &m_cert};
    while (!safes.at_end()) {
        DerElement info, content;
        if (!safes.read_element(DER_SEQUENCE, &info) || !read_content_info(info, &type, &content)) return KOA_E_INPUT;
        if (oid_equals(type, oid_bytes(kData))) {
            if (!content.is(DER_OCTET_STRING)) return KOA_E_INPUT;
            rc = read_safe_contents(c->lib, pw, content.content, content.length, found);
        } else if (oid_equals(type, oid_bytes(kEncryptedData))) {
            rc = read_encrypted_safe(c->lib, pw, content, found);
        } else {
            rc = KOA_E_INPUT;
        }
        if (rc < 0) return rc;
    }
    return KOA_OK;
}
