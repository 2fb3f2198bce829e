// Public keys of every kind: OpenSSL's SubjectPublicKeyInfo read and written
// back byte for byte, what a caller fills written as OpenSSL writes it, and
// bad keys refused with a clear code.
#include <gtest/gtest.h>

#include "foundation/pubkey.h"
#include "foundation/records.h"
#include "support/der_builder.h"
#include "support/signers.h"

using namespace koatest;

namespace {

// Neither member has an initial value and the destructor reads key, so each Decoded must pass
// through decode_spki before it goes out of scope. The destructor also releases the key when an
// ASSERT leaves a test early.
struct Decoded {
    long rc;
    key_struct* key;  // released by the destructor
    ~Decoded() { koa::key_free(key); }
};

// Clears d->key before decoding, so a null key after a refusal shows that the decoder made
// nothing. Use a fresh Decoded for each call: a second call on the same one would lose the first
// key without releasing it.
void decode_spki(const Bytes& der, Decoded* d) {
    koa::DerCursor c(der.data(), der.size());
    d->key = nullptr;
    d->rc = koa::pubkey_decode(c, &d->key);
}

// Returns whatever the writer holds, even when *rc is negative. The refusal test relies on this to
// see that a failed encoding leaves no bytes behind.
Bytes encode_spki(const key_struct* key, long* rc) {
    koa::DerWriter w;
    *rc = koa::pubkey_encode(w, key);
    return Bytes(w.data(), w.data() + w.size());
}

Bytes oid(const char* content) { return tlv(0x06, hex(content)); }
// The content of a BIT STRING starts with the count of unused bits, so the key 02 01 05 becomes
// the content 00 02 01 05. A count other than 0 builds the case that must be refused.
Bytes bits(const Bytes& key, unsigned char unused = 0) { return tlv(0x03, concat({{unused}, key})); }
Bytes spki(const Bytes& algorithm, const Bytes& key_bits) { return seq({algorithm, key_bits}); }
// n must be at least 1, because the first byte is overwritten. The rest is filler, so a point
// built here tests its form byte and its length, not its coordinates.
Bytes filled(size_t n, unsigned char first) {
    Bytes b(n, 0x11);
    b[0] = first;
    return b;
}

// Content bytes only; oid() puts the tag and length in front.
const char kEcPublicKey[] = "2A 86 48 CE 3D 02 01";
const char kP256[] = "2A 86 48 CE 3D 03 01 07";

}  // namespace

// Takes each key from OpenSSL's bytes to a record and back, then builds a second record straight
// from the EVP_PKEY. Comparing both with the same OpenSSL bytes catches an error that decoder and
// encoder share and that a plain round trip would hide.
TEST(PublicKeys, EveryKindRoundTripsWithOpenSsl) {
    struct Case {
        const char* kind;
        long type;
        long curve;  // GetCurve, 0 for none
    } cases[] = {
        {"rsa2048", KOA_KEY_RSA_PUBLIC, 0},          {"rsa-pss", KOA_KEY_RSA_PSS_PUBLIC, 0},
        {"rsa-pss-sha256", KOA_KEY_RSA_PSS_PUBLIC, 0}, {"dsa2048", KOA_KEY_DSA_PUBLIC, 0},
        {"p256", KOA_KEY_EC_PUBLIC, KOA_CURVE_P256}, {"p384", KOA_KEY_EC_PUBLIC, KOA_CURVE_P384},
        {"p521", KOA_KEY_EC_PUBLIC, KOA_CURVE_P521}, {"sm2", KOA_KEY_EC_PUBLIC, KOA_CURVE_SM2},
        {"ed25519", KOA_KEY_ED25519_PUBLIC, 0},      {"ed448", KOA_KEY_ED448_PUBLIC, 0},
        {"x25519", KOA_KEY_UNKNOWN, 0},
    };
    C_KOA_KEY codec;
    for (const Case& c : cases) {
        EVP_PKEY* key = test_key(c.kind);
        const Bytes theirs = spki_der(key);
        Decoded d;
        decode_spki(theirs, &d);
        // ASSERT and not EXPECT, since the lines below dereference d.key.
        ASSERT_EQ(0, d.rc) << c.kind;
        EXPECT_EQ(c.type, d.key->type) << c.kind;
        EXPECT_EQ(public_key_bits(key), bytes_of(d.key->key.buffer)) << c.kind;
        if (c.curve != 0) {
            // Asked only for rows that name a curve; 0 in the table means the question is skipped,
            // not that GetCurve should return 0.
            EXPECT_EQ(c.curve, codec.GetCurve(d.key)) << c.kind;
        }
        long rc = 0;
        EXPECT_EQ(to_hex(theirs), to_hex(encode_spki(d.key, &rc))) << c.kind;

        // A record filled the way a caller fills one from OpenSSL, and its
        // copy, write the same bytes.
        PublicKey mine(key);
        EXPECT_EQ(to_hex(theirs), to_hex(encode_spki(mine.get(), &rc))) << c.kind;
        key_struct* copy = codec.Dup_KEY(mine.get());
        ASSERT_NE(nullptr, copy) << c.kind;
        EXPECT_EQ(to_hex(theirs), to_hex(encode_spki(copy, &rc))) << c.kind;
        codec.FREE_KEY(&copy);
    }
}

// Separates three outcomes: a known key, a well-formed key of an unknown kind that is kept as
// KOA_KEY_UNKNOWN, and a refusal. Accepted rows must also encode to the very bytes they came from.
TEST(PublicKeys, BadKeysAreRefusedAndUnknownOnesKept) {
    const Bytes ec = seq({oid(kEcPublicKey), oid(kP256)});
    // An uncompressed P-256 point is 1 form byte and two 32-byte coordinates, 65 in all; a
    // compressed one is 1 + 32 = 33. On P-384 the uncompressed length is 1 + 2 * 48 = 97, which
    // the table uses as a wrong length.
    const Bytes point = filled(65, 0x04);
    struct Case {
        const char* what;
        Bytes der;
        // -1 for malformed or ill-fitting input, -2 for the RSA-PSS hash that is well formed but
        // not known.
        long rc;
        // Left at 0 in the refused rows, where there is no key to compare it with.
        long type;
    } cases[] = {
        {"P-256, uncompressed", spki(ec, bits(point)), 0, KOA_KEY_EC_PUBLIC},
        {"P-256, compressed", spki(ec, bits(filled(33, 0x03))), 0, KOA_KEY_EC_PUBLIC},
        {"a curve outside the table (secp256k1)", spki(seq({oid(kEcPublicKey), oid("2B 81 04 00 0A")}), bits(point)),
         0, KOA_KEY_UNKNOWN},
        {"explicit curve parameters", spki(seq({oid(kEcPublicKey), seq({hex("02 01 01")})}), bits(point)), 0,
         KOA_KEY_UNKNOWN},
        {"rsaEncryption without its NULL", spki(seq({oid("2A 86 48 86 F7 0D 01 01 01")}), bits(hex("30 00"))), 0,
         KOA_KEY_UNKNOWN},
        {"DSA, parameters absent", spki(seq({oid("2A 86 48 CE 38 04 01")}), bits(hex("02 01 05"))), 0,
         KOA_KEY_DSA_PUBLIC},
        {"DSA, the NULL older versions wrote", spki(seq({oid("2A 86 48 CE 38 04 01"), hex("05 00")}),
                                                   bits(hex("02 01 05"))),
         0, KOA_KEY_DSA_PUBLIC},

        {"a point one byte short", spki(ec, bits(filled(64, 0x04))), -1, 0},
        {"a compressed point of the uncompressed length", spki(ec, bits(filled(65, 0x02))), -1, 0},
        {"a point of P-384's length on P-256", spki(ec, bits(filled(97, 0x04))), -1, 0},
        {"a point with an unknown form", spki(ec, bits(filled(65, 0x05))), -1, 0},
        {"an EC key without parameters", spki(seq({oid(kEcPublicKey)}), bits(point)), -1, 0},
        {"an EC curve given as BOOLEAN", spki(seq({oid(kEcPublicKey), hex("01 01 FF")}), bits(point)), -1, 0},
        {"Ed25519 of 31 bytes", spki(seq({oid("2B 65 70")}), bits(Bytes(31, 1))), -1, 0},
        {"Ed25519 of 33 bytes", spki(seq({oid("2B 65 70")}), bits(Bytes(33, 1))), -1, 0},
        {"Ed25519 with NULL", spki(seq({oid("2B 65 70"), hex("05 00")}), bits(Bytes(32, 1))), -1, 0},
        {"Ed448 of 56 bytes", spki(seq({oid("2B 65 71")}), bits(Bytes(56, 1))), -1, 0},
        {"RSA with BOOLEAN parameters", spki(seq({oid("2A 86 48 86 F7 0D 01 01 01"), hex("01 01 00")}),
                                            bits(hex("30 00"))),
         -1, 0},
        {"DSA with an INTEGER for Dss-Parms", spki(seq({oid("2A 86 48 CE 38 04 01"), hex("02 01 01")}),
                                                  bits(hex("02 01 05"))),
         -1, 0},
        {"DSA with two of the three numbers", spki(seq({oid("2A 86 48 CE 38 04 01"), seq({hex("02 01 01 02 01 01")})}),
                                                  bits(hex("02 01 05"))),
         -1, 0},
        {"RSA-PSS key restricted to SHA-1", spki(seq({oid("2A 86 48 86 F7 0D 01 01 0A"), seq({})}),
                                                 bits(hex("30 00"))),
         0, KOA_KEY_RSA_PSS_PUBLIC},
        {"RSA-PSS key restricted to an unknown hash",
         spki(seq({oid("2A 86 48 86 F7 0D 01 01 0A"), seq({tlv(0xA0, seq({oid("2A 03 04")}))})}), bits(hex("30 00"))),
         -2, 0},
        {"RSA-PSS parameters malformed", spki(seq({oid("2A 86 48 86 F7 0D 01 01 0A"), hex("30 02 A0 00")}),
                                             bits(hex("30 00"))),
         -1, 0},
        {"key bits with unused bits", spki(ec, bits(point, 1)), -1, 0},
        {"an empty key", spki(seq({oid("2B 65 70")}), bits({})), -1, 0},
        {"parameters cut short", spki(seq({oid(kEcPublicKey), hex("06 08 2A 86 48")}), bits(point)), -1, 0},
        {"bytes after the key", seq({ec, bits(point), hex("05 00")}), -1, 0},
    };
    for (const Case& c : cases) {
        Decoded d;
        decode_spki(c.der, &d);
        EXPECT_EQ(c.rc, d.rc) << c.what;
        // A refused row ends here, because the checks below need a key.
        if (d.rc < 0) {
            EXPECT_EQ(nullptr, d.key) << c.what;  // nothing made, nothing half-filled
            continue;
        }
        EXPECT_EQ(c.type, d.key->type) << c.what;
        long rc = 0;
        EXPECT_EQ(to_hex(c.der), to_hex(encode_spki(d.key, &rc))) << c.what;  // kept as read
    }
}

// The encoder must judge records a caller filled by hand, which never went through the decoder's
// checks. The second half does the same for SetCurve and GetCurve.
TEST(PublicKeys, RecordsThatCannotBeWrittenAreRefused) {
    C_KOA_KEY codec;
    const Bytes point = filled(65, 0x04);
    const Bytes secp256k1 = oid("2B 81 04 00 0A");
    struct Case {
        const char* what;
        long type;
        Bytes key;
        Bytes params;
        // -5 where the fields are missing or do not fit together, -2 where the type or curve is
        // not one the encoder can write.
        long rc;
    } cases[] = {
        {"an EC key without its curve", KOA_KEY_EC_PUBLIC, point, {}, -5},
        {"an EC key on a curve outside the table", KOA_KEY_EC_PUBLIC, point, secp256k1, -2},
        {"a point that does not fit the curve", KOA_KEY_EC_PUBLIC, filled(49, 0x04), oid(kP256), -5},
        {"Ed25519 of 31 bytes", KOA_KEY_ED25519_PUBLIC, Bytes(31, 1), {}, -5},
        {"Ed25519 with parameters", KOA_KEY_ED25519_PUBLIC, Bytes(32, 1), hex("05 00"), -5},
        {"DSA parameters that are not Dss-Parms", KOA_KEY_DSA_PUBLIC, hex("02 01 05"), hex("02 01 01"), -5},
        {"params that are not one element", KOA_KEY_DSA_PUBLIC, hex("02 01 05"), hex("05 00 05 00"), -5},
        {"a private key", KOA_KEY_EC_PRIVATE, point, oid(kP256), -2},
        {"255 without its AlgorithmIdentifier", KOA_KEY_UNKNOWN, point, {}, -2},
        {"no key bytes", KOA_KEY_ED25519_PUBLIC, {}, {}, -5},
    };
    for (const Case& c : cases) {
        View key(c.key);
        View params(c.params);
        key_struct rec{};
        rec.type = c.type;
        // An empty entry in the table stands for an absent field, so it becomes a null pointer and
        // not a buffer of length 0. rec only borrows from the two views and must not be passed to
        // key_free.
        rec.key.buffer = c.key.empty() ? nullptr : key.get();
        rec.params = c.params.empty() ? nullptr : params.get();
        long rc = 0;
        // A refusal must leave nothing in the writer, not just return a negative code.
        EXPECT_TRUE(encode_spki(&rec, &rc).empty()) << c.what;
        EXPECT_EQ(c.rc, rc) << c.what;
    }
    // SetCurve fills what GetCurve reads, on EC keys only.
    key_struct ec{};
    ec.type = KOA_KEY_EC_PUBLIC;
    // The same record is used for every curve, so each pass also checks that SetCurve replaces the
    // parameters of the one before. SM2 comes last, and the checks after the loop depend on that.
    for (long curve : {KOA_CURVE_P256, KOA_CURVE_P384, KOA_CURVE_P521, KOA_CURVE_SM2}) {
        ASSERT_EQ(0, codec.SetCurve(&ec, curve));
        EXPECT_EQ(curve, codec.GetCurve(&ec));
    }
    // params holds the whole OBJECT IDENTIFIER element, tag and length included: 2 + 8 = 10 bytes.
    EXPECT_EQ(hex("06 08 2A 81 1C CF 55 01 82 2D"), bytes_of(ec.params));
    EXPECT_EQ(-2, codec.SetCurve(&ec, 5));
    EXPECT_EQ(KOA_CURVE_SM2, codec.GetCurve(&ec));  // unchanged
    // ec lives on the stack and has no destructor to release what SetCurve put there. Clearing the
    // field also gives the EC key without a curve that the next check needs.
    ec.params = koa::buffer_free(ec.params);
    EXPECT_EQ(-5, codec.GetCurve(&ec));
    key_struct rsa{};
    rsa.type = KOA_KEY_RSA_PUBLIC;
    // The type decides, not the curve: P-256 itself was accepted on the EC record above.
    EXPECT_EQ(-5, codec.SetCurve(&rsa, KOA_CURVE_P256));
    EXPECT_EQ(-5, codec.GetCurve(nullptr));
    Decoded k1;
    // These bytes decode as KOA_KEY_UNKNOWN in the test before, yet GetCurve answers -2 here and
    // not the -5 it gives for a missing curve, so a caller can tell the two apart.
    decode_spki(spki(seq({oid(kEcPublicKey), oid("2B 81 04 00 0A")}), bits(point)), &k1);
    ASSERT_EQ(0, k1.rc);
    EXPECT_EQ(-2, codec.GetCurve(k1.key));  // an EC key, on a curve the table lacks
}

// Covers the library's own key record format, SEQUENCE { type, key, optional params }, and not
// SubjectPublicKeyInfo. Three bytes therefore do as a point: this codec carries the key without
// measuring it against the curve.
TEST(KeyCodec, CarriesParamsAndEveryNewType) {
    C_KOA_KEY codec;
    const Bytes point = hex("04 01 02");
    const Bytes curve = oid(kP256);
    View key(point);
    View params(curve);
    key_struct ec{};
    ec.type = KOA_KEY_EC_PUBLIC;
    ec.key.buffer = key.get();
    ec.params = params.get();
    // Room to spare: the record takes 23 bytes, 2 of header and 0x15 = 21 of content (4 for the
    // type, 5 for the key, 12 for the params). The vector is then cut to the length Encode
    // returned.
    Bytes out(64);
    const long n = codec.Encode(&ec, out.data());
    out.resize(static_cast<size_t>(n));
    EXPECT_EQ(hex("30 15 02 02 01 00 04 03 04 01 02 04 0A 06 08 2A 86 48 CE 3D 03 01 07"), out);
    key_struct* back = nullptr;
    // back starts as null, so this call makes the record; the later Decode is handed the same one
    // to refill.
    ASSERT_EQ(0, codec.Decode(&back, n, out.data()));
    EXPECT_EQ(KOA_KEY_EC_PUBLIC, back->type);
    EXPECT_EQ(point, bytes_of(back->key.buffer));
    EXPECT_EQ(curve, bytes_of(back->params));
    key_struct* dup = codec.Dup_KEY(back);
    ASSERT_NE(nullptr, dup);
    // Different pointers with equal bytes show a deep copy, so that releasing dup leaves back
    // usable.
    EXPECT_NE(back->params, dup->params);
    EXPECT_EQ(curve, bytes_of(dup->params));
    codec.FREE_KEY(&dup);
    // The same record then takes a key without params: the old ones go.
    Bytes plain = hex("30 08 02 02 01 03 04 02 AA BB");
    ASSERT_EQ(0, codec.Decode(&back, static_cast<long>(plain.size()), plain.data()));
    // The type bytes 01 03 are 259, and the 8 content bytes end with the key, so nothing in this
    // input could set params.
    EXPECT_EQ(KOA_KEY_ED25519_PRIVATE, back->type);
    EXPECT_EQ(nullptr, back->params);
    codec.FREE_KEY(&back);

    // Every new byte-form type (and 255) is carried; number forms take no params.
    for (long type : {255L, 256L, 257L, 258L, 259L, 260L, 261L, 262L, 263L}) {
        key_struct k{};
        k.type = type;
        k.key.buffer = key.get();
        // With a null output Encode only returns the length, so a positive result is enough to
        // show that the type is accepted. k borrows the key buffer and is not released.
        EXPECT_GT(codec.Encode(&k, nullptr), 0) << type;
    }
    // The outer lengths match the contents (9, 10 and 12 bytes), so each row is refused for its
    // layout and not for being cut short.
    struct Case {
        const char* der;
        long rc;
    } cases[] = {
        {"30 09 02 01 10 02 01 05 04 01 00", -1},     // params on a number-form type
        {"30 0A 02 02 01 00 04 01 00 02 01 00", -1},  // something else after the key
        {"30 0C 02 02 01 00 04 01 00 04 01 00 05 00", -1},  // something after the params
    };
    for (const Case& c : cases) {
        Bytes der = hex(c.der);
        key_struct* k = nullptr;
        EXPECT_EQ(c.rc, codec.Decode(&k, static_cast<long>(der.size()), der.data())) << c.der;
        // Runs after a refusal too, when k should still be null; if Decode wrongly made a record,
        // it is released here.
        codec.FREE_KEY(&k);
    }
}
