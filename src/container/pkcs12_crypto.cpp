// The direct SHA interface is OpenSSL's oldest; 3.0 marks it deprecated in
// favour of EVP, whose per-call dispatch costs as much as the hash of the
// short blocks that the key derivations feed it.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "container/pkcs12_crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <memory>

namespace koa {
namespace p12 {

namespace {

// ---- identifiers ---------------------------------------------------------

// pkcs-12PbeIds, 1.2.840.113549.1.12.1; the last arc names the cipher.
const unsigned char kPkcs12PbeArc[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x0C, 0x01};
// Like the other identifiers here, this array holds only the content octets of the OID, without
// tag or length; plan_for compares such arrays directly with an element's content.
const unsigned char kPbes2[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0D};
const unsigned char kPbkdf2[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x05, 0x0C};

const unsigned char kSha1Oid[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
const unsigned char kSha224Oid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x04};
const unsigned char kSha256Oid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
const unsigned char kSha384Oid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
const unsigned char kSha512Oid[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};
// The HMAC identifiers are matched by read_prf against PBKDF2's PRF, while the plain digest
// identifiers above serve digest_of; a row of kHashes ties each pair together.
const unsigned char kHmacSha1[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x07};
const unsigned char kHmacSha224[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x08};
const unsigned char kHmacSha256[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x09};
const unsigned char kHmacSha384[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x0A};
const unsigned char kHmacSha512[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x0B};

const unsigned char kAes128Cbc[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x02};
const unsigned char kAes192Cbc[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x16};
const unsigned char kAes256Cbc[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x2A};
const unsigned char kDesEde3Cbc[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x03, 0x07};

// Iteration counts above this are refused: a hostile file could otherwise
// keep a reader hashing for minutes (real files use thousands to a few
// hundred thousand).
constexpr long kMaxIterations = 10000000;
// Salt bytes that put_scheme writes for either kind of scheme. put_random's local buffer holds 16
// bytes, which bounds this value.
constexpr size_t kSaltLength = 8;

// ---- hashes ------------------------------------------------------------

union HashState {
    // Three members serve five digests: SHA-224 runs on the SHA-256 state and SHA-384 on the
    // SHA-512 state. Nothing records which member is live, so a state must be used with the
    // functions of one kHashes row only.
    SHA_CTX sha1;
    SHA256_CTX sha256;
    SHA512_CTX sha512;
};

// Describes one digest, with its three operations as plain function pointers; the lambdas in
// kHashes capture nothing, so they convert to these. final takes the state first, unlike OpenSSL's
// own functions.
struct Hash {
    OidBytes oid;
    OidBytes hmac_oid;
    // Digest length and input block length in bytes, the u and v of the PKCS#12 derivation. HMAC
    // pads its key to the block length.
    size_t size;
    size_t block;
    void (*init)(HashState*);
    void (*update)(HashState*, const void*, size_t);
    void (*final)(HashState*, unsigned char*);
};

// The row index is the digest number that digest_of returns and the other functions accept, so the
// order of rows must agree with the digest constants such as kSha1.
const Hash kHashes[kDigestCount] = {
    {oid_bytes(kSha1Oid), oid_bytes(kHmacSha1), SHA_DIGEST_LENGTH, SHA_CBLOCK, [](HashState* h) { SHA1_Init(&h->sha1); },
     [](HashState* h, const void* p, size_t n) { SHA1_Update(&h->sha1, p, n); },
     [](HashState* h, unsigned char* out) { SHA1_Final(out, &h->sha1); }},
    {oid_bytes(kSha224Oid), oid_bytes(kHmacSha224), SHA224_DIGEST_LENGTH, SHA256_CBLOCK,
     [](HashState* h) { SHA224_Init(&h->sha256); },
     [](HashState* h, const void* p, size_t n) { SHA224_Update(&h->sha256, p, n); },
     [](HashState* h, unsigned char* out) { SHA224_Final(out, &h->sha256); }},
    {oid_bytes(kSha256Oid), oid_bytes(kHmacSha256), SHA256_DIGEST_LENGTH, SHA256_CBLOCK,
     [](HashState* h) { SHA256_Init(&h->sha256); },
     [](HashState* h, const void* p, size_t n) { SHA256_Update(&h->sha256, p, n); },
     [](HashState* h, unsigned char* out) { SHA256_Final(out, &h->sha256); }},
    {oid_bytes(kSha384Oid), oid_bytes(kHmacSha384), SHA384_DIGEST_LENGTH, SHA512_CBLOCK,
     [](HashState* h) { SHA384_Init(&h->sha512); },
     [](HashState* h, const void* p, size_t n) { SHA384_Update(&h->sha512, p, n); },
     [](HashState* h, unsigned char* out) { SHA384_Final(out, &h->sha512); }},
    {oid_bytes(kSha512Oid), oid_bytes(kHmacSha512), SHA512_DIGEST_LENGTH, SHA512_CBLOCK,
     [](HashState* h) { SHA512_Init(&h->sha512); },
     [](HashState* h, const void* p, size_t n) { SHA512_Update(&h->sha512, p, n); },
     [](HashState* h, unsigned char* out) { SHA512_Final(out, &h->sha512); }},
};

// The widest block and digest among the rows of kHashes, 128 and 64 bytes. Stack buffers below are
// sized by them, so a hash with larger values needs these raised first.
constexpr size_t kMaxBlock = SHA512_CBLOCK;
constexpr size_t kMaxSize = SHA512_DIGEST_LENGTH;

// HMAC (RFC 2104) with the inner and outer states computed once per key,
// so that each MAC costs the hashing of the message and one more block.
class Hmac {
public:
    // A key longer than one block is replaced by its digest, and a shorter one is padded with
    // zeros. With SHA-1, a 65-byte key becomes 20 digest bytes and 44 zeros, while a 64-byte key
    // is used as it stands. An empty key leaves the block all zero.
    Hmac(const Hash& h, const unsigned char* key, size_t n) : h_(h) {
        unsigned char block[kMaxBlock] = {};
        if (n > h.block) {
            HashState s;
            h.init(&s);
            h.update(&s, key, n);
            h.final(&s, block);
            OPENSSL_cleanse(&s, sizeof(s));
        } else if (n > 0) {
            // The length test above keeps memcpy from being called for an empty key, whose pointer
            // may be null.
            std::memcpy(block, key, n);
        }
        for (size_t i = 0; i < h.block; ++i) block[i] ^= 0x36;
        h.init(&inner_);
        h.update(&inner_, block, h.block);
        // Removes the inner pad and applies the outer one in a single pass: a byte k holds k ^
        // 0x36 here, and a further 0x36 ^ 0x5C leaves k ^ 0x5C.
        for (size_t i = 0; i < h.block; ++i) block[i] ^= 0x36 ^ 0x5C;
        h.init(&outer_);
        h.update(&outer_, block, h.block);
        OPENSSL_cleanse(block, sizeof(block));
    }
    // Both states depend on the key and would allow MACs to be computed without it, so they are
    // wiped like the key itself.
    ~Hmac() {
        OPENSSL_cleanse(&inner_, sizeof(inner_));
        OPENSSL_cleanse(&outer_, sizeof(outer_));
    }
    Hmac(const Hmac&) = delete;
    Hmac& operator=(const Hmac&) = delete;

    // HMAC of the message a || b into out (size() bytes).
    void mac(const unsigned char* a, size_t an, const unsigned char* b, size_t bn, unsigned char* out) const {
        // Starting from a copy leaves inner_ untouched, so one object can compute any number of
        // MACs under its key.
        HashState s = inner_;
        h_.update(&s, a, an);
        if (bn > 0) h_.update(&s, b, bn);
        unsigned char inner[kMaxSize];
        h_.final(&s, inner);
        s = outer_;
        h_.update(&s, inner, h_.size);
        // out is written only after a and b have been fully absorbed, so it may overlap either of
        // them. pbkdf2 relies on this when it passes U as both message and result.
        h_.final(&s, out);
        OPENSSL_cleanse(&s, sizeof(s));
    }
    size_t size() const { return h_.size; }

private:
    // Held by reference, so the Hash must outlive this object; the callers here pass rows of the
    // static kHashes.
    const Hash& h_;
    HashState inner_;
    HashState outer_;
};

// ---- the shared context -----------------------------------------------

enum Cipher : int { kDesEde3, kDesEde, kRc2Bits40, kRc2Bits128, kAes128, kAes192, kAes256, kCipherCount };
// Listed in the order of Cipher, because make_context fetches entry i under name i. A change to
// the enum needs the same change here.
const char* const kCipherNames[kCipherCount] = {"DES-EDE3-CBC", "DES-EDE-CBC", "RC2-40-CBC", "RC2-CBC",
                                                "AES-128-CBC",  "AES-192-CBC", "AES-256-CBC"};

// Holds a library context of its own, so the providers loaded into it do not alter the process's
// default one. An entry of ciphers or drbg may be NULL after a failed fetch, and its users test
// for that.
struct Context {
    OSSL_LIB_CTX* lib = nullptr;
    EVP_CIPHER* ciphers[kCipherCount] = {};
    EVP_RAND* drbg = nullptr;
};

Context* make_context() {
    // The nothrow form turns lack of memory into a NULL context, which context() passes on to its
    // callers.
    auto* c = new (std::nothrow) Context;
    if (c == nullptr) return nullptr;
    c->lib = OSSL_LIB_CTX_new();
    // Without the legacy provider (RC2) the other schemes still work.
    if (c->lib == nullptr || OSSL_PROVIDER_load(c->lib, "default") == nullptr) {
        // Serves both failures of the test above, since OSSL_LIB_CTX_free accepts NULL.
        OSSL_LIB_CTX_free(c->lib);
        delete c;
        return nullptr;
    }
    // The result is ignored on purpose: a missing provider shows up as NULL entries in ciphers,
    // which run_plan refuses. The load has to come before the fetches, which search only the
    // providers already present.
    OSSL_PROVIDER_load(c->lib, "legacy");
    // Fetching once here spares each later operation the lookup by name.
    for (int i = 0; i < kCipherCount; ++i) c->ciphers[i] = EVP_CIPHER_fetch(c->lib, kCipherNames[i], nullptr);
    c->drbg = EVP_RAND_fetch(c->lib, "CTR-DRBG", nullptr);
    return c;
}

// Made once per process and never released (it lives as long as the
// objects that may use it); NULL when it cannot be made.
const Context* context() {
    // Initialisation of a local static is thread-safe, so concurrent first callers get the same
    // object. A NULL result is kept as well: a failed creation is not tried again.
    static const Context* const shared = make_context();
    return shared;
}

// ---- key derivations ---------------------------------------------------

// I_j = (I_j + B + 1) mod 2^(8v) for one v-byte block (RFC 7292 B.2 step 6).
void add_block(unsigned char* block, const unsigned char* b, size_t v) {
    // The carry starts at 1 to supply the "+ 1" of the formula. With v = 2, block 01 FF and b 00
    // 01, the last byte gives 1 + FF + 01 = 101, so 01 is stored and 1 carried; the first gives 1
    // + 01 + 00 = 02. The result is 02 01.
    unsigned carry = 1;
    // Runs from the last byte to the first because the block is a big-endian number. The carry out
    // of the first byte is dropped, which is the reduction modulo 2^(8v).
    for (size_t k = v; k-- > 0;) {
        carry += static_cast<unsigned>(block[k]) + b[k];
        block[k] = static_cast<unsigned char>(carry);
        carry >>= 8;
    }
}

// Both derivations apply this test before any hashing, so a count taken unchecked from a file is
// caught here, zero and negative values included.
bool iterations_usable(long iterations) { return iterations >= 1 && iterations <= kMaxIterations; }

// Deleter for OpenSSL allocations that hold secrets. It carries the length because
// OPENSSL_clear_free must be told how much to wipe; size has to equal the allocated length.
struct Cleanse {
    void operator()(unsigned char* p) const { OPENSSL_clear_free(p, size); }
    size_t size;
};

}  // namespace

// ---- public routines ------------------------------------------------------

int digest_of(const DerElement& oid) {
    for (int i = 0; i < kDigestCount; ++i)
        if (oid_equals(oid, kHashes[i].oid)) return i;
    // An unknown identifier yields -1, which pkcs12_kdf, pbkdf2 and mac refuse as a digest number.
    return -1;
}

// Neither this function nor digest_size checks its index, so a caller must rule out digest_of's -1
// first.
OidBytes digest_oid(int digest) { return kHashes[digest].oid; }
size_t digest_size(int digest) { return kHashes[digest].size; }

// text must be a NUL-terminated string and must outlive the object, because raw_ keeps pointing at
// it. Only the BMP form is stored inside.
Password::Password(const char* text, bool bytewise)
    : raw_(reinterpret_cast<const unsigned char*>(text)), raw_len_(std::strlen(text)), bytewise_(bytewise) {
    // OpenSSL's two readings, so that a password means here what it means
    // there (utf82uni falls back to one character per byte itself).
    unsigned char* utf8 = nullptr;
    unsigned char* bytes = nullptr;
    int utf8_len = 0, bytes_len = 0;
    const int n = static_cast<int>(raw_len_);
    // Both conversions give two bytes per character, high byte first, and a two-byte terminator.
    // For the text bytes C3 A9, the UTF-8 reading gives 00 E9 00 00 and the bytewise one 00 C3 00
    // A9 00 00, so two_readings_ becomes true. For plain ASCII text the two agree.
    OPENSSL_utf82uni(text, n, &utf8, &utf8_len);
    OPENSSL_asc2uni(text, n, &bytes, &bytes_len);
    if (utf8 != nullptr && bytes != nullptr) {
        // The contents are compared only when the lengths are equal, so utf8_len is a valid length
        // for both buffers.
        two_readings_ = utf8_len != bytes_len || std::memcmp(utf8, bytes, static_cast<size_t>(utf8_len)) != 0;
        const unsigned char* form = bytewise ? bytes : utf8;
        const size_t len = static_cast<size_t>(bytewise ? bytes_len : utf8_len);
        if (len <= sizeof(bmp_)) {
            std::memcpy(bmp_, form, len);
            bmp_len_ = len;
        }
    }
    // Both buffers hold the password in readable form and are wiped whichever was chosen. A
    // conversion that failed leaves NULL and length 0, which the call accepts.
    OPENSSL_clear_free(utf8, static_cast<size_t>(utf8_len > 0 ? utf8_len : 0));
    OPENSSL_clear_free(bytes, static_cast<size_t>(bytes_len > 0 ? bytes_len : 0));
}

// Only the stored BMP form is wiped; the raw text belongs to the caller.
Password::~Password() { OPENSSL_cleanse(bmp_, sizeof(bmp_)); }

SecretBytes::~SecretBytes() { OPENSSL_clear_free(data_, room_); }

// Wipes and drops earlier contents before allocating, so pointers from data() become invalid. A
// request for 0 bytes still allocates one, which lets a non-null data_ stand for success.
bool SecretBytes::allocate(size_t n) {
    OPENSSL_clear_free(data_, room_);
    data_ = static_cast<unsigned char*>(OPENSSL_zalloc(n > 0 ? n : 1));
    // room_ records the allocated length rather than the used one, so that freeing wipes bytes
    // beyond size_ too, such as those left by a cipher run that failed midway.
    room_ = data_ != nullptr ? (n > 0 ? n : 1) : 0;
    // The object counts as empty until the writer calls set_size, so a failure after allocation
    // exposes no partial result.
    size_ = 0;
    return data_ != nullptr;
}

bool available() { return context() != nullptr; }

namespace {

struct RandFree {
    void operator()(EVP_RAND_CTX* r) const { EVP_RAND_CTX_free(r); }
};

// A CTR-DRBG of the calling thread's own, seeded from the operating system
// (no parent): OpenSSL's per-thread generators ask their shared parent
// under its lock on every call.
EVP_RAND_CTX* thread_generator(const Context* c) {
    // Being thread_local, the generator needs no lock and is freed when its thread ends.
    thread_local std::unique_ptr<EVP_RAND_CTX, RandFree> generator;
    if (!generator && c->drbg != nullptr) {
        std::unique_ptr<EVP_RAND_CTX, RandFree> g(EVP_RAND_CTX_new(c->drbg, nullptr));
        // A writable array, because the parameter constructor takes a non-const char pointer; the
        // length 0 passed with it makes OpenSSL measure the string.
        char cipher[] = "AES-256-CTR";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_CIPHER, cipher, 0),
                                     OSSL_PARAM_construct_end()};
        // The generator is kept only once instantiated. After a failure it stays null, so this
        // call returns null and the next one tries again.
        if (g && EVP_RAND_instantiate(g.get(), 0, 0, nullptr, 0, params) == 1) generator = std::move(g);
    }
    return generator.get();
}

}  // namespace

bool random_bytes(unsigned char* out, size_t n) {
    const Context* c = context();
    if (c == nullptr) return false;
    EVP_RAND_CTX* generator = thread_generator(c);
    // The fallback below serves only a thread without a generator. When an existing generator
    // fails, the failure is reported and no other source is tried.
    if (generator != nullptr) return EVP_RAND_generate(generator, out, n, 0, 0, nullptr, 0) == 1;
    return RAND_bytes_ex(c->lib, out, n, 0) == 1;
}

// Derives n bytes for the purpose given by id; the callers here use 1 for a key, 2 for an IV and 3
// for a MAC key. Each round yields one digest, so a 24-byte key with SHA-1 takes two rounds: 20
// bytes from the first and 4 from the second.
bool pkcs12_kdf(int digest, const unsigned char* pass, size_t pass_len, const unsigned char* salt, size_t salt_len,
                int id, long iterations, unsigned char* out, size_t n) {
    if (digest < 0 || digest >= kDigestCount || !iterations_usable(iterations)) return false;
    const Hash& h = kHashes[digest];
    const size_t v = h.block, u = h.size;
    // With both lengths at most a quarter of SIZE_MAX, neither the rounding up nor the sum for the
    // allocation below can wrap.
    if (salt_len > (SIZE_MAX / 4) || pass_len > (SIZE_MAX / 4)) return false;
    // I = S || P, each repeated to a whole number of v-byte blocks.
    const size_t s_len = v * ((salt_len + v - 1) / v);
    // Rounds up to whole blocks: with v = 64, 6 password bytes give 64 * ((6 + 63) / 64) = 64. An
    // empty password or salt gives 0, so its fill loop below does not run and the modulo never
    // divides by zero.
    const size_t p_len = v * ((pass_len + v - 1) / v);
    const size_t i_len = s_len + p_len;
    std::unique_ptr<unsigned char, Cleanse> buffer(static_cast<unsigned char*>(OPENSSL_zalloc(i_len + v + 1)),
                                                   Cleanse{i_len + v + 1});
    if (!buffer) return false;
    unsigned char* I = buffer.get();
    unsigned char* B = I + i_len;
    // Repeats the salt cyclically and cuts the last copy where the block ends; an 8-byte salt
    // fills a 64-byte block eight times.
    for (size_t k = 0; k < s_len; ++k) I[k] = salt[k % salt_len];
    for (size_t k = 0; k < p_len; ++k) I[s_len + k] = pass[k % pass_len];
    unsigned char D[kMaxBlock];
    // The diversifier: one block filled with id. It is what makes the key, IV and MAC key differ
    // although password and salt are the same.
    std::memset(D, id, v);
    unsigned char A[kMaxSize];
    HashState s;
    for (size_t done = 0;;) {
        h.init(&s);
        h.update(&s, D, v);
        h.update(&s, I, i_len);
        h.final(&s, A);
        for (long r = 1; r < iterations; ++r) {
            h.init(&s);
            h.update(&s, A, u);
            h.final(&s, A);
        }
        const size_t take = n - done < u ? n - done : u;
        std::memcpy(out + done, A, take);
        done += take;
        if (done == n) break;
        // Stretches the digest over one block. With SHA-1, bytes 0 to 59 of B are three copies of
        // A and bytes 60 to 63 repeat A[0] to A[3].
        for (size_t k = 0; k < v; ++k) B[k] = A[k % u];
        for (size_t j = 0; j < i_len; j += v) add_block(I + j, B, v);
    }
    OPENSSL_cleanse(A, sizeof(A));
    OPENSSL_cleanse(&s, sizeof(s));
    return true;
}

bool pbkdf2(int digest, const unsigned char* pass, size_t pass_len, const unsigned char* salt, size_t salt_len,
            long iterations, unsigned char* out, size_t n) {
    if (digest < 0 || digest >= kDigestCount || !iterations_usable(iterations)) return false;
    // Keyed once for the whole derivation, so the password is processed a single time however many
    // iterations follow.
    const Hmac prf(kHashes[digest], pass, pass_len);
    const size_t u = prf.size();
    unsigned char U[kMaxSize], T[kMaxSize];
    // Block numbers start at 1 and enter the first MAC as four big-endian bytes after the salt. A
    // 32-byte key takes one block with SHA-256, but two with SHA-1: 20 bytes and then 12.
    for (uint32_t block = 1, done = 0; done < n; ++block) {
        const unsigned char index[4] = {static_cast<unsigned char>(block >> 24), static_cast<unsigned char>(block >> 16),
                                        static_cast<unsigned char>(block >> 8), static_cast<unsigned char>(block)};
        prf.mac(salt, salt_len, index, sizeof(index), U);
        std::memcpy(T, U, u);
        for (long r = 1; r < iterations; ++r) {
            // Replaces U by its own MAC in place, while T gathers the XOR of every U of this
            // block.
            prf.mac(U, u, nullptr, 0, U);
            for (size_t k = 0; k < u; ++k) T[k] ^= U[k];
        }
        const size_t take = n - done < u ? n - done : u;
        std::memcpy(out + done, T, take);
        done += static_cast<uint32_t>(take);
    }
    OPENSSL_cleanse(U, sizeof(U));
    OPENSSL_cleanse(T, sizeof(T));
    return true;
}

// The MAC key comes from the PKCS#12 derivation with id 3 and is as long as the digest. out needs
// room for digest_size(digest) bytes, and out_len is set only on success. A refused iteration
// count and a failed allocation both return KOA_E_INPUT.
long mac(const Password& pw, int digest, const unsigned char* salt, size_t salt_len, long iterations,
         const unsigned char* data, size_t n, unsigned char* out, size_t* out_len) {
    if (digest < 0 || digest >= kDigestCount) return KOA_E_INPUT;
    const Hash& h = kHashes[digest];
    unsigned char key[kMaxSize];
    if (!pkcs12_kdf(digest, pw.bmp(), pw.bmp_length(), salt, salt_len, 3, iterations, key, h.size))
        return KOA_E_INPUT;
    {
        const Hmac hmac(h, key, h.size);
        hmac.mac(data, n, nullptr, 0, out);
    }
    OPENSSL_cleanse(key, sizeof(key));
    *out_len = h.size;
    return KOA_OK;
}

// ---- encryption schemes --------------------------------------------------

namespace {

// What an AlgorithmIdentifier of a known scheme asks for.
struct Plan {
    // The value -1 means that no table entry matched; the valid ciphers start at 0.
    int cipher = -1;
    bool pkcs12 = false;  // PKCS#12 PBE (key and IV from the PKCS#12 KDF)
    // Starts as SHA-1 because read_prf leaves it alone when the parameters name no PRF.
    int prf = kSha1;      // PBES2: PBKDF2's HMAC digest
    DerElement salt;
    long iterations = 0;
    DerElement iv;  // PBES2
};

struct Pkcs12Pbe {
    unsigned char last_arc;
    int cipher;
};
// Maps the byte after kPkcs12PbeArc to a cipher. Other values under the same prefix leave the plan
// without a cipher, and pbe_crypt then turns to run_openssl.
const Pkcs12Pbe kPkcs12Pbes[] = {{3, kDesEde3}, {4, kDesEde}, {5, kRc2Bits128}, {6, kRc2Bits40}};

struct Pbes2Cipher {
    OidBytes oid;
    int cipher;
};
const Pbes2Cipher kPbes2Ciphers[] = {{oid_bytes(kAes128Cbc), kAes128},
                                     {oid_bytes(kAes192Cbc), kAes192},
                                     {oid_bytes(kAes256Cbc), kAes256},
                                     {oid_bytes(kDesEde3Cbc), kDesEde3}};

// Checks only that the integer can be read; its range is tested later by the derivation that uses
// it.
bool read_iterations(DerCursor& c, long* iterations) {
    DerElement e;
    return c.read_element(DER_INTEGER, &e) && get_small_integer(e, iterations) == KOA_OK;
}

// PBEParameter { salt OCTET STRING, iterations INTEGER }
bool read_pkcs12_params(DerCursor& alg, Plan* plan) {
    DerCursor params;
    // The two at_end tests refuse trailing data, both after the parameters and inside them.
    return alg.read_content(DER_SEQUENCE, &params) && alg.at_end() &&
           params.read_element(DER_OCTET_STRING, &plan->salt) && read_iterations(params, &plan->iterations) &&
           params.at_end();
}

// AlgorithmIdentifier { hmacWith..., NULL OPTIONAL }
bool read_prf(DerCursor& c, int* prf) {
    DerElement e;
    bool present = false;
    if (!c.read_optional(DER_SEQUENCE, &e, &present)) return false;
    if (!present) return true;  // DEFAULT hmacWithSHA1
    DerCursor alg = e.inside();
    DerElement oid, null;
    if (!alg.read_element(DER_OID, &oid)) return false;
    // The PRF's parameters may be missing or an empty NULL, and nothing may follow them.
    if (!alg.at_end() && (!alg.read_element(DER_NULL, &null) || null.length != 0 || !alg.at_end())) return false;
    for (int i = 0; i < kDigestCount; ++i)
        if (oid_equals(oid, kHashes[i].hmac_oid)) {
            *prf = i;
            return true;
        }
    return false;
}

// PBES2-params { keyDerivationFunc { PBKDF2, PBKDF2-params },
// encryptionScheme { cipher, IV } }; false for anything else (left to
// OpenSSL's machinery).
bool read_pbes2_params(DerCursor& alg, Plan* plan) {
    DerCursor params, kdf, kdf_params, enc;
    DerElement kdf_oid, enc_oid, key_length;
    bool has_length = false;
    // The tests run in the order of the encoding, and each relies on cursors that earlier ones
    // have opened, so they cannot be rearranged.
    if (!alg.read_content(DER_SEQUENCE, &params) || !alg.at_end() || !params.read_content(DER_SEQUENCE, &kdf) ||
        !kdf.read_element(DER_OID, &kdf_oid) || !oid_equals(kdf_oid, oid_bytes(kPbkdf2)) ||
        !kdf.read_content(DER_SEQUENCE, &kdf_params) || !kdf.at_end() ||
        !kdf_params.read_element(DER_OCTET_STRING, &plan->salt) || !read_iterations(kdf_params, &plan->iterations) ||
        !kdf_params.read_optional(DER_INTEGER, &key_length, &has_length) || !read_prf(kdf_params, &plan->prf) ||
        !kdf_params.at_end() || !params.read_content(DER_SEQUENCE, &enc) || !params.at_end() ||
        !enc.read_element(DER_OID, &enc_oid) || !enc.read_element(DER_OCTET_STRING, &plan->iv) || !enc.at_end())
        return false;
    for (const Pbes2Cipher& c : kPbes2Ciphers)
        if (oid_equals(enc_oid, c.oid)) plan->cipher = c.cipher;
    if (plan->cipher < 0) return false;
    long length = 0;
    // keyLength may be absent, but when present it must equal the length the cipher takes, such as
    // 32 for AES-256. context() is not tested here because pbe_crypt has already done so.
    if (has_length) {
        const EVP_CIPHER* cipher = context()->ciphers[plan->cipher];
        if (get_small_integer(key_length, &length) < 0 || cipher == nullptr ||
            length != EVP_CIPHER_get_key_length(cipher))
            return false;
    }
    return true;
}

// A plan for a scheme of the tables, or false.
bool plan_for(const unsigned char* alg_der, size_t alg_len, Plan* plan) {
    DerCursor alg;
    DerElement oid;
    if (!DerCursor(alg_der, alg_len).read_content(DER_SEQUENCE, &alg) || !alg.read_element(DER_OID, &oid))
        return false;
    // The exact length is tested first, so that both memcmp and the read of the byte after the
    // prefix stay within the element.
    if (oid.length == sizeof(kPkcs12PbeArc) + 1 && std::memcmp(oid.content, kPkcs12PbeArc, sizeof(kPkcs12PbeArc)) == 0) {
        for (const Pkcs12Pbe& p : kPkcs12Pbes)
            if (oid.content[sizeof(kPkcs12PbeArc)] == p.last_arc) plan->cipher = p.cipher;
        plan->pkcs12 = true;
        // On false the plan may be partly filled; pbe_crypt then ignores it and hands the original
        // DER to run_openssl.
        return plan->cipher >= 0 && read_pkcs12_params(alg, plan);
    }
    return oid_equals(oid, oid_bytes(kPbes2)) && read_pbes2_params(alg, plan);
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Runs the whole input through the cipher in one pass. key and iv must have the lengths the cipher
// expects, and n must fit an int, which pbe_crypt ensures.
long run_cipher(const EVP_CIPHER* cipher, const unsigned char* key, const unsigned char* iv, const unsigned char* in,
                size_t n, bool encrypt, SecretBytes* out) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return KOA_E_MEMORY;
    const int block = EVP_CIPHER_get_block_size(cipher);
    // Encryption pads up to the next whole block, adding at most one block: 16 bytes under AES
    // become 32.
    if (!out->allocate(n + static_cast<size_t>(block))) return KOA_E_MEMORY;
    int written = 0, last = 0;
    if (EVP_CipherInit_ex2(ctx.get(), cipher, key, iv, encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CipherUpdate(ctx.get(), out->data(), &written, in, static_cast<int>(n)) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out->data() + written, &last) != 1)
        return KOA_E_INPUT;
    out->set_size(static_cast<size_t>(written) + static_cast<size_t>(last));
    return KOA_OK;
}

long run_plan(const Password& pw, const Plan& plan, const unsigned char* in, size_t n, bool encrypt,
              SecretBytes* out) {
    // pbe_crypt has made sure that the context exists, but a single cipher may still be missing
    // from it.
    const EVP_CIPHER* cipher = context()->ciphers[plan.cipher];
    if (cipher == nullptr) return KOA_E_INPUT;  // e.g. RC2 without the legacy provider
    const size_t key_len = static_cast<size_t>(EVP_CIPHER_get_key_length(cipher));
    const size_t iv_len = static_cast<size_t>(EVP_CIPHER_get_iv_length(cipher));
    unsigned char key[EVP_MAX_KEY_LENGTH], iv[EVP_MAX_IV_LENGTH];
    if (key_len > sizeof(key) || iv_len > sizeof(iv)) return KOA_E_INPUT;
    bool derived;
    if (plan.pkcs12) {
        // Key and IV come from two separate derivations, ids 1 and 2, with the same salt and
        // count. These schemes take the BMP form of the password, whereas PBES2 below takes its
        // raw bytes.
        derived = pkcs12_kdf(kSha1, pw.bmp(), pw.bmp_length(), plan.salt.content, plan.salt.length, 1,
                             plan.iterations, key, key_len) &&
                  pkcs12_kdf(kSha1, pw.bmp(), pw.bmp_length(), plan.salt.content, plan.salt.length, 2,
                             plan.iterations, iv, iv_len);
    } else {
        // The IV comes from a file, so its length is checked before the copy into iv and before
        // the costly derivation.
        derived = plan.iv.length == iv_len &&
                  pbkdf2(plan.prf, pw.raw(), pw.raw_length(), plan.salt.content, plan.salt.length, plan.iterations,
                         key, key_len);
        if (derived) std::memcpy(iv, plan.iv.content, iv_len);
    }
    const long rc = derived ? run_cipher(cipher, key, iv, in, n, encrypt, out) : KOA_E_INPUT;
    // Reached after a failed derivation too, so partly derived bytes are wiped as well.
    OPENSSL_cleanse(key, sizeof(key));
    OPENSSL_cleanse(iv, sizeof(iv));
    return rc;
}

struct AlgorFree {
    void operator()(X509_ALGOR* a) const { X509_ALGOR_free(a); }
};

// Schemes outside the tables (PKCS#5 v1.5, RC4, scrypt, ...): OpenSSL's
// PBE machinery, which fetches as it goes.
long run_openssl(const Password& pw, const unsigned char* alg_der, size_t alg_len, const unsigned char* in, size_t n,
                 bool encrypt, SecretBytes* out) {
    // d2i_X509_ALGOR advances the pointer it is given, so it gets a copy.
    const unsigned char* p = alg_der;
    std::unique_ptr<X509_ALGOR, AlgorFree> alg(d2i_X509_ALGOR(nullptr, &p, static_cast<long>(alg_len)));
    if (!alg) return KOA_E_INPUT;
    // OpenSSL reads the PKCS#12 schemes' password as UTF-8 (the PKCS#5 ones
    // take the bytes); the bytewise reading is handed over as the UTF-8 of
    // one character per byte, which comes out as the same BMP bytes.
    unsigned char latin[2 * 64 + 1];
    const char* pass = reinterpret_cast<const char*>(pw.raw());
    int pass_len = static_cast<int>(pw.raw_length());
    // Fewer than 64 bytes grow to at most 126, which fits latin.
    if (pw.bytewise() && pw.raw_length() < 64) {
        size_t k = 0;
        for (size_t i = 0; i < pw.raw_length(); ++i) {
            const unsigned char b = pw.raw()[i];
            if (b < 0x80) {
                latin[k++] = b;
            } else {
                // Splits a byte from 0x80 upwards into a two-byte UTF-8 sequence: E9 gives C0 | 3
                // = C3 and 80 | 29 = A9.
                latin[k++] = static_cast<unsigned char>(0xC0 | (b >> 6));
                latin[k++] = static_cast<unsigned char>(0x80 | (b & 0x3F));
            }
        }
        pass = reinterpret_cast<const char*>(latin);
        pass_len = static_cast<int>(k);
    }
    unsigned char* data = nullptr;
    int length = 0;
    const bool ok = PKCS12_pbe_crypt_ex(alg.get(), pass, pass_len, in, static_cast<int>(n), &data, &length,
                                        encrypt ? 1 : 0, context()->lib, nullptr) != nullptr;
    // Comes before the test of ok so that the password copy is wiped on failure as well.
    OPENSSL_cleanse(latin, sizeof(latin));
    if (!ok) return KOA_E_INPUT;
    // OpenSSL allocated the result itself, so it is copied into the caller's SecretBytes and the
    // original is wiped below, even when the copy could not be allocated.
    const bool copied = out->allocate(static_cast<size_t>(length));
    if (copied) {
        std::memcpy(out->data(), data, static_cast<size_t>(length));
        out->set_size(static_cast<size_t>(length));
    }
    OPENSSL_clear_free(data, static_cast<size_t>(length));
    return copied ? KOA_OK : KOA_E_MEMORY;
}

}  // namespace

long pbe_crypt(const Password& pw, const unsigned char* alg, size_t alg_len, const unsigned char* in, size_t n,
               bool encrypt, SecretBytes* out) {
    // run_plan, read_pbes2_params and run_openssl all dereference context() without a test and
    // depend on this one.
    if (context() == nullptr) return KOA_E_INPUT;
    // The limits keep the later casts to int and long exact; the margin of 64 leaves room for
    // cipher padding in an int length.
    if (n > static_cast<size_t>(INT_MAX) - 64 || alg_len > static_cast<size_t>(LONG_MAX)) return KOA_E_INPUT;
    Plan plan;
    if (plan_for(alg, alg_len, &plan)) return run_plan(pw, plan, in, n, encrypt, out);
    return run_openssl(pw, alg, alg_len, in, n, encrypt, out);
}

// Gives the cipher's block size, 16 for AES and 8 for the other schemes, from which a caller can
// work out padded lengths.
size_t scheme_block(Scheme s) { return s == kPbes2Aes256Sha256 ? 16 : 8; }

namespace {

// Fresh random bytes, or zeros of the same length for a measuring writer.
bool put_random(DerWriter& w, unsigned char identifier, size_t n) {
    // n must not exceed these 16 bytes; the callers pass kSaltLength and 16.
    unsigned char bytes[16] = {};
    // A measuring pass draws no random bytes, yet puts an element of the same length, so the
    // measured size holds for the real pass.
    if (!w.measuring() && !random_bytes(bytes, n)) return false;
    w.put_element(identifier, bytes, n);
    return true;
}

}  // namespace

// Writes an AlgorithmIdentifier that plan_for can read back. Salt and IV are fresh on each writing
// call, so encryption must use the very bytes written here. On false some elements remain open and
// the output has to be discarded.
bool put_scheme(DerWriter& w, Scheme s, long iterations) {
    const size_t alg = w.begin(DER_SEQUENCE);
    if (s == kPbes2Aes256Sha256) {
        // PBES2 { PBKDF2 { salt, iterations, hmacWithSHA256 }, aes256-CBC IV },
        // as OpenSSL 3 writes it (no keyLength, the PRF with NULL parameters).
        put_oid(w, oid_bytes(kPbes2));
        const size_t params = w.begin(DER_SEQUENCE);
        const size_t kdf = w.begin(DER_SEQUENCE);
        put_oid(w, oid_bytes(kPbkdf2));
        const size_t kdf_params = w.begin(DER_SEQUENCE);
        if (!put_random(w, DER_OCTET_STRING, kSaltLength)) return false;
        // The count is written unchecked; one outside the accepted range is refused only when
        // pbe_crypt derives the key.
        put_small_integer(w, iterations);
        const size_t prf = w.begin(DER_SEQUENCE);
        put_oid(w, oid_bytes(kHmacSha256));
        w.put_element(DER_NULL, nullptr, 0);
        w.end(prf);
        w.end(kdf_params);
        w.end(kdf);
        const size_t enc = w.begin(DER_SEQUENCE);
        put_oid(w, oid_bytes(kAes256Cbc));
        // The IV is 16 bytes because run_plan requires exactly the cipher's IV length.
        if (!put_random(w, DER_OCTET_STRING, 16)) return false;
        w.end(enc);
        w.end(params);
    } else {
        // pkcs-12PbeId { PBEParameter { salt, iterations } }
        const unsigned char last = s == kPbeSha1TripleDes ? 3 : 6;
        // The identifier is assembled from the shared prefix and one more byte, 3 or 6, which is
        // the form plan_for looks for and finds in kPkcs12Pbes.
        const size_t oid = w.begin(DER_OID);
        w.put_raw(kPkcs12PbeArc, sizeof(kPkcs12PbeArc));
        w.put_byte(last);
        w.end(oid);
        const size_t params = w.begin(DER_SEQUENCE);
        if (!put_random(w, DER_OCTET_STRING, kSaltLength)) return false;
        put_small_integer(w, iterations);
        w.end(params);
    }
    w.end(alg);
    return true;
}

}  // namespace p12
}  // namespace koa
