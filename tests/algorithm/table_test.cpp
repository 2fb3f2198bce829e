// The algorithm table: every row written as OpenSSL writes it, read back and
// written again byte for byte; parameters checked against the row.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include "foundation/algorithm.h"
#include "foundation/records.h"
#include "support/der_builder.h"
#include "support/signers.h"

using namespace koatest;

namespace {

// OpenSSL signs with each of these for comparison; MD2 with RSA is not among them, and the first
// test checks it against fixed bytes instead.
const long kRows[] = {KOA_ALG_MD5_RSA,       KOA_ALG_SHA1_RSA,       KOA_ALG_DSA_SHA1,      KOA_ALG_SHA224_RSA,
                      KOA_ALG_SHA256_RSA,    KOA_ALG_SHA384_RSA,     KOA_ALG_SHA512_RSA,    KOA_ALG_RSA_PSS_SHA256,
                      KOA_ALG_RSA_PSS_SHA384, KOA_ALG_RSA_PSS_SHA512, KOA_ALG_ECDSA_SHA256, KOA_ALG_ECDSA_SHA384,
                      KOA_ALG_ECDSA_SHA512,  KOA_ALG_ED25519,        KOA_ALG_ED448,         KOA_ALG_SM2_SM3,
                      KOA_ALG_DSA_SHA256};

// The signatureAlgorithm OpenSSL writes into a certificate it signs for the
// row, configured as a caller configures it (see sign_as).
Bytes openssl_identifier(long algorithm) {
    const Bytes der = openssl_signed_cert(algorithm, test_key(key_kind_for(algorithm)));
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    const X509_ALGOR* alg = nullptr;
    // alg points into x, so it has to be encoded before X509_free.
    X509_get0_signature(nullptr, &alg, x);
    Bytes identifier = i2d_bytes(alg, i2d_X509_ALGOR);
    X509_free(x);
    return identifier;
}

// Returns whatever the writer holds even when alg_encode fails. The test of caller-given
// parameters relies on this to see that a refused number leaves no bytes behind.
Bytes written(long number, const buffer_struct* params = nullptr, long* rc = nullptr) {
    koa::DerWriter w;
    const long r = koa::alg_encode(w, number, params);
    if (rc != nullptr) *rc = r;
    return Bytes(w.data(), w.data() + w.size());
}

struct Read {
    long rc;
    long number;
    Bytes kept;  // what alg_keep holds
    Bytes again; // what alg_encode writes from the number and kept
};

// Makes a full round trip: alg_read parses the identifier, alg_keep hands out what has to be
// remembered beside the number, and alg_encode rebuilds the identifier from those two. params must
// be released with buffer_free, and only after written has used it.
Read read_back(const Bytes& der) {
    Read r{};
    koa::DerCursor c(der.data(), der.size());
    koa::AlgorithmRead a;
    r.rc = koa::alg_read(c, &a);
    if (r.rc < 0) return r;
    r.number = a.number;
    buffer_struct* params = nullptr;
    EXPECT_EQ(0, koa::alg_keep(a, &params));
    r.kept = bytes_of(params);
    r.again = written(a.number, params);
    koa::buffer_free(params);
    return r;
}

Bytes oid(const char* content) { return tlv(0x06, hex(content)); }

const char kSha256Rsa[] = "2A 86 48 86 F7 0D 01 01 0B";
const char kEcdsaSha256[] = "2A 86 48 CE 3D 04 03 02";
const char kPss[] = "2A 86 48 86 F7 0D 01 01 0A";
const char kSha256[] = "60 86 48 01 65 03 04 02 01";
const char kMgf1[] = "2A 86 48 86 F7 0D 01 01 08";

// Hash identifiers carry an explicit NULL here. MGF1 takes such a hash identifier as its own
// parameter, which gives mgf1 its nested SEQUENCE.
Bytes hash_id(const char* h) { return seq({oid(h), hex("05 00")}); }
Bytes mgf1(const char* h) { return seq({oid(kMgf1), hash_id(h)}); }
Bytes pss_alg(const Bytes& params) { return seq({oid(kPss), params}); }

}  // namespace

// Tests two directions. Writing compares the bytes made from the number alone with OpenSSL's;
// reading starts from OpenSSL's bytes and must return the same bytes from the number and what was
// kept. For dsa-with-sha1 the two differ: the number alone gives a NULL, while the round trip has
// to leave it out as OpenSSL did.
TEST(AlgorithmTable, EveryRowIsWrittenAsOpenSslWritesIt) {
    for (long number : kRows) {
        const Bytes theirs = openssl_identifier(number);
        const Bytes ours = written(number);
        // dsa-with-sha1 keeps the NULL the library always wrote; OpenSSL
        // leaves the parameters out, which the number reads and keeps.
        if (number == KOA_ALG_DSA_SHA1)
            EXPECT_EQ(hex("30 0B 06 07 2A 86 48 CE 38 04 03 05 00"), ours);
        else
            EXPECT_EQ(to_hex(theirs), to_hex(ours)) << number;
        const Read back = read_back(theirs);
        ASSERT_EQ(0, back.rc) << number;
        EXPECT_EQ(number, back.number);
        EXPECT_EQ(to_hex(theirs), to_hex(back.again)) << number;
    }
    EXPECT_EQ(hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 02 05 00"), written(KOA_ALG_MD2_RSA));
}

// The expected codes fall into three groups: 0 for an identifier that is read, -1 for one that is
// malformed or has parameters its row forbids, and -2 for well-formed PSS parameters outside what
// the table supports. An empty PSS SEQUENCE shows the last: it is valid and means SHA-1 by
// default, yet gives -2. A salt of 02 01 FF is the integer -1, which no length can be, so that
// case gives code -1.
TEST(AlgorithmTable, ReadingChecksParametersAgainstTheRow) {
    // The explicit fields are [0] the hash, [1] the mask generation and [2] the salt length, where
    // 20 hex is 32, the size of a SHA-256 digest.
    const Bytes pss_default = seq({tlv(0xA0, hash_id(kSha256)), tlv(0xA1, mgf1(kSha256)), tlv(0xA2, hex("02 01 20"))});
    struct Case {
        const char* what;
        Bytes der;
        long rc;       // of alg_read
        long number;   // when read
        // True where the number alone could not give back the bytes, so alg_keep has to hold the
        // entire identifier. sha256RSA without its NULL is such a case: number 33 by itself is
        // written with the NULL.
        bool kept_whole;
    } cases[] = {
        {"sha256RSA, NULL", seq({oid(kSha256Rsa), hex("05 00")}), 0, 33, false},
        {"sha256RSA, absent NULL", seq({oid(kSha256Rsa)}), 0, 33, true},
        {"sha1WithRSASignature", seq({oid("2B 0E 03 02 1D"), hex("05 00")}), 0, 6, true},
        {"dsa-with-sha1, absent", seq({oid("2A 86 48 CE 38 04 03")}), 0, 18, true},
        {"an unknown identifier keeps any parameters", seq({oid("2A 03 04"), hex("01 01 FF")}), 0, 255, true},
        {"PSS: hash SHA-256, MGF1-SHA-1, salt 20 (valid, unusual)",
         pss_alg(seq({tlv(0xA0, hash_id(kSha256))})), 0, 40, false},
        {"PSS: hash without its NULL", pss_alg(seq({tlv(0xA0, seq({oid(kSha256)})), tlv(0xA1, mgf1(kSha256)),
                                                    tlv(0xA2, hex("02 01 20"))})),
         0, 40, false},
        {"PSS: trailer field 1 written out", pss_alg(seq({tlv(0xA0, hash_id(kSha256)), tlv(0xA3, hex("02 01 01"))})),
         0, 40, false},
        {"PSS: the RFC 4055 set", pss_alg(pss_default), 0, 40, false},

        {"NULL with content", seq({oid(kSha256Rsa), hex("05 01 00")}), -1, 0, false},
        {"BOOLEAN where NULL belongs", seq({oid(kSha256Rsa), hex("01 01 00")}), -1, 0, false},
        {"two parameters", seq({oid(kSha256Rsa), hex("05 00 05 00")}), -1, 0, false},
        {"NULL on ECDSA", seq({oid(kEcdsaSha256), hex("05 00")}), -1, 0, false},
        {"NULL on Ed25519", seq({oid("2B 65 70"), hex("05 00")}), -1, 0, false},
        {"NULL on SM2", seq({oid("2A 81 1C CF 55 01 83 75"), hex("05 00")}), -1, 0, false},
        {"NULL on dsa-with-sha256", seq({oid("60 86 48 01 65 03 04 03 02"), hex("05 00")}), -1, 0, false},
        {"a malformed identifier", seq({oid("2A 86 48 86 F7 0D 01 01 8B"), hex("05 00")}), -1, 0, false},
        {"PSS without parameters", seq({oid(kPss)}), -1, 0, false},
        {"PSS with NULL", pss_alg(hex("05 00")), -1, 0, false},
        {"PSS fields out of order", pss_alg(seq({tlv(0xA1, mgf1(kSha256)), tlv(0xA0, hash_id(kSha256))})), -1, 0,
         false},
        {"PSS field [4]", pss_alg(seq({tlv(0xA0, hash_id(kSha256)), tlv(0xA4, hex("02 01 01"))})), -1, 0, false},
        {"PSS negative salt", pss_alg(seq({tlv(0xA0, hash_id(kSha256)), tlv(0xA2, hex("02 01 FF"))})), -1, 0, false},
        {"PSS truncated", pss_alg(hex("30 05 A0 0F 30 0D 06")), -1, 0, false},
        {"PSS hash with BOOLEAN parameters", pss_alg(seq({tlv(0xA0, seq({oid(kSha256), hex("01 01 00")}))})), -1, 0,
         false},
        {"PSS defaults (SHA-1)", pss_alg(seq({})), -2, 0, false},
        {"PSS with SHA-224", pss_alg(seq({tlv(0xA0, hash_id("60 86 48 01 65 03 04 02 04"))})), -2, 0, false},
        {"PSS with an unknown hash", pss_alg(seq({tlv(0xA0, hash_id("2A 03 04"))})), -2, 0, false},
        {"PSS mask generation other than MGF1",
         pss_alg(seq({tlv(0xA0, hash_id(kSha256)), tlv(0xA1, seq({oid("2A 03 04"), hash_id(kSha256)}))})), -2, 0,
         false},
        {"PSS MGF1 over an unknown hash", pss_alg(seq({tlv(0xA0, hash_id(kSha256)), tlv(0xA1, mgf1("2A 03 04"))})),
         -2, 0, false},
        {"PSS trailer field 2", pss_alg(seq({tlv(0xA0, hash_id(kSha256)), tlv(0xA3, hex("02 01 02"))})), -2, 0,
         false},
    };
    for (const Case& c : cases) {
        const Read r = read_back(c.der);
        EXPECT_EQ(c.rc, r.rc) << c.what;
        if (r.rc < 0 || c.rc < 0) continue;
        EXPECT_EQ(c.number, r.number) << c.what;
        // Whatever was read is written back as it stood.
        EXPECT_EQ(to_hex(c.der), to_hex(r.again)) << c.what;
        if (c.kept_whole) {
            EXPECT_EQ(c.der, r.kept) << c.what;
        }
    }
}

// params may be bare parameters, such as 05 00, or a whole AlgorithmIdentifier, such as oiw. Code
// -2 means the number cannot be written as it stands: 7 is not in the table, and 255 has no
// identifier of its own. Code -5 means the given bytes do not belong to the number: oiw reads as
// 6, so it is refused for 33 and also for 255. In 05 00 00 the NULL ends after two bytes, and the
// third is too many.
TEST(AlgorithmTable, ParametersGivenByTheCallerMustFitTheNumber) {
    const Bytes pss384 = seq({tlv(0xA0, hash_id("60 86 48 01 65 03 04 02 02"))});
    const Bytes oiw = seq({oid("2B 0E 03 02 1D"), hex("05 00")});
    const Bytes unknown = seq({oid("2A 03 04")});
    struct Case {
        const char* what;
        long number;
        Bytes params;
        long rc;
    } cases[] = {
        {"255 with its AlgorithmIdentifier", 255, unknown, 0},
        {"6 in its other form", 6, oiw, 0},
        {"NULL for an RSA row", 33, hex("05 00"), 0},
        {"255 without one", 255, {}, -2},
        {"a number outside the table", 7, {}, -2},
        {"an identifier of another number", 33, oiw, -5},
        {"a known identifier as 255", 255, oiw, -5},
        {"PSS parameters of another hash", KOA_ALG_RSA_PSS_SHA256, pss384, -5},
        {"parameters where the row has none", KOA_ALG_ECDSA_SHA256, hex("05 00"), -5},
        {"bytes after the parameters", 33, hex("05 00 00"), -5},
        {"malformed parameters", KOA_ALG_RSA_PSS_SHA256, hex("30 03 A0"), -5},
    };
    for (const Case& c : cases) {
        View v(c.params);
        long rc = 0;
        // Empty params are passed as a null pointer, so those cases test a call without parameters
        // and not one with an empty buffer.
        const Bytes out = written(c.number, c.params.empty() ? nullptr : v.get(), &rc);
        EXPECT_EQ(c.rc, rc) << c.what;
        if (rc < 0) {
            EXPECT_TRUE(out.empty()) << c.what;
        }
    }
}

// A plain RSA key takes both PKCS #1 and PSS signatures, while a key restricted to PSS takes PSS
// alone. An unknown algorithm or key type counts as fitting, as there is nothing to contradict it.
TEST(AlgorithmTable, SignatureKindMustFitTheKey) {
    struct Case {
        long algorithm;
        long key_type;
        bool fits;
    } cases[] = {
        {KOA_ALG_SHA256_RSA, KOA_KEY_RSA_PUBLIC, true},       {KOA_ALG_RSA_PSS_SHA256, KOA_KEY_RSA_PUBLIC, true},
        {KOA_ALG_RSA_PSS_SHA384, KOA_KEY_RSA_PSS_PUBLIC, true}, {KOA_ALG_SHA256_RSA, KOA_KEY_RSA_PSS_PUBLIC, false},
        {KOA_ALG_ECDSA_SHA256, KOA_KEY_RSA_PUBLIC, false},     {KOA_ALG_ECDSA_SHA256, KOA_KEY_EC_PUBLIC, true},
        {KOA_ALG_SM2_SM3, KOA_KEY_EC_PUBLIC, true},            {KOA_ALG_ED25519, KOA_KEY_ED448_PUBLIC, false},
        {KOA_ALG_DSA_SHA256, KOA_KEY_DSA_PUBLIC, true},        {KOA_ALG_DSA_SHA1, KOA_KEY_RSA_PUBLIC, false},
        {KOA_ALG_UNKNOWN, KOA_KEY_RSA_PUBLIC, true},           {KOA_ALG_ECDSA_SHA256, KOA_KEY_UNKNOWN, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.fits, koa::signature_fits_key(c.algorithm, c.key_type)) << c.algorithm << "/" << c.key_type;
    // SM2 needs its own curve; ECDSA takes a key on any.
    const Bytes sm2 = hex("2A 81 1C CF 55 01 82 2D"), p256 = hex("2A 86 48 CE 3D 03 01 07");
    // The curve is given as the contents of its OID, without tag and length. SM2 with the P-256
    // curve is refused here, though the table above accepts SM2 with an EC key when no curve is
    // passed.
    EXPECT_TRUE(koa::signature_fits_key(KOA_ALG_SM2_SM3, KOA_KEY_EC_PUBLIC, sm2.data(), sm2.size()));
    EXPECT_FALSE(koa::signature_fits_key(KOA_ALG_SM2_SM3, KOA_KEY_EC_PUBLIC, p256.data(), p256.size()));
    EXPECT_TRUE(koa::signature_fits_key(KOA_ALG_ECDSA_SHA256, KOA_KEY_EC_PUBLIC, sm2.data(), sm2.size()));
}
