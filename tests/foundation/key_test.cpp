// The key codec (C_KOA_KEY) and SubjectPublicKeyInfo against OpenSSL.
#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "foundation/pubkey.h"
#include "foundation/records.h"
#include "support/test_util.h"

using namespace koatest;

namespace {

key_struct number_key(long type, long number) {
    key_struct k{};
    k.type = type;
    k.key.number = number;
    return k;
}

}  // namespace

TEST(KeyCodec, EncodesBothForms) {
    C_KOA_KEY codec;
    key_struct num = number_key(16, 5);
    Bytes out(16);
    ASSERT_EQ(8, codec.Encode(&num, nullptr));
    ASSERT_EQ(8, codec.Encode(&num, out.data()));
    EXPECT_EQ(hex("30 06 02 01 10 02 01 05"), Bytes(out.begin(), out.begin() + 8));

    Bytes bytes = {1, 2, 3};
    View v(bytes);
    key_struct rsa{};
    rsa.type = 1;
    rsa.key.buffer = v;
    ASSERT_EQ(10, codec.Encode(&rsa, out.data()));
    EXPECT_EQ(hex("30 08 02 01 01 04 03 01 02 03"), Bytes(out.begin(), out.begin() + 10));

    key_struct odd = number_key(3, 0);
    key_struct no_bytes{};
    no_bytes.type = 2;
    EXPECT_EQ(-2, codec.Encode(&odd, nullptr));
    EXPECT_EQ(-5, codec.Encode(&no_bytes, nullptr));
    EXPECT_EQ(-5, codec.Encode(nullptr, nullptr));
}

TEST(KeyCodec, DecodesIntoNewOrHeldRecords) {
    C_KOA_KEY codec;
    Bytes num = hex("30 06 02 01 10 02 01 05");
    key_struct* k = nullptr;
    ASSERT_EQ(0, codec.Decode(&k, static_cast<long>(num.size()), num.data()));
    ASSERT_NE(nullptr, k);
    EXPECT_EQ(16, k->type);
    EXPECT_EQ(5, k->key.number);

    // The same record now receives a byte-form key: the form follows the type.
    Bytes bytes = hex("30 08 02 01 01 04 03 01 02 03");
    ASSERT_EQ(0, codec.Decode(&k, static_cast<long>(bytes.size()), bytes.data()));
    EXPECT_EQ(1, k->type);
    EXPECT_EQ(hex("01 02 03"), bytes_of(k->key.buffer));

    key_struct* dup = codec.Dup_KEY(k);
    ASSERT_NE(nullptr, dup);
    EXPECT_NE(k->key.buffer, dup->key.buffer);
    EXPECT_EQ(bytes_of(k->key.buffer), bytes_of(dup->key.buffer));
    EXPECT_EQ(0, codec.FREE_KEY(&dup));
    EXPECT_EQ(nullptr, dup);
    EXPECT_EQ(0, codec.FREE_KEY(&k));
    EXPECT_EQ(-5, codec.FREE_KEY(nullptr));

    Bytes empty = hex("30 00");
    key_struct* none = nullptr;
    EXPECT_EQ(0, codec.Decode(&none, 2, empty.data()));
    EXPECT_EQ(nullptr, none);
    key_struct odd = number_key(3, 0);
    EXPECT_EQ(nullptr, codec.Dup_KEY(&odd));
    EXPECT_EQ(nullptr, codec.Dup_KEY(nullptr));
}

TEST(KeyCodec, RefusesMalformedKeys) {
    struct Case {
        const char* der;
        long rc;
    } cases[] = {
        {"04 03 01 02 03", -1},                 // not a SEQUENCE
        {"30 03 04 01 00", -1},                 // no type INTEGER
        {"30 03 02 01 01", -1},                 // nothing after the type
        {"30 05 02 01 01 1F 81", -1},           // a value that cannot be read
        {"30 05 02 01 10 05 00", -2},           // NULL is neither form
        {"30 06 02 01 01 02 01 05", -1},        // a number for a byte-form type
        {"30 06 02 01 10 04 01 05", -1},        // bytes for a number-form type
        {"30 06 02 01 03 04 01 05", -2},        // a type outside both lists
        {"30 08 02 01 01 04 05 01 02", -1},     // value past the end
        {"30 80 02 01 10 02 01 05 00 00", -1},  // indefinite length
    };
    for (const Case& c : cases) {
        C_KOA_KEY codec;
        Bytes der = hex(c.der);
        key_struct* k = nullptr;
        EXPECT_EQ(c.rc, codec.Decode(&k, static_cast<long>(der.size()), der.data())) << c.der;
        codec.FREE_KEY(&k);  // a partly filled record is released by type
    }
    C_KOA_KEY codec;
    key_struct* k = nullptr;
    Bytes der = hex("30 00");
    EXPECT_EQ(-5, codec.Decode(&k, 0, der.data()));
    EXPECT_EQ(-5, codec.Decode(&k, -1, der.data()));
    EXPECT_EQ(-5, codec.Decode(&k, 2, nullptr));
    EXPECT_EQ(-5, codec.Decode(nullptr, 2, der.data()));
}

TEST(PublicKey, SubjectPublicKeyInfoMatchesOpenSsl) {
    for (const char* name : {"rsa1024", "dsa2048"}) {
        Pkey key = load_key(name);
        Bytes bits = public_key_bits(key.get());
        View v(bits);
        key_struct rec{};
        rec.type = std::string(name).rfind("rsa", 0) == 0 ? 1 : 4;
        rec.key.buffer = v;
        koa::DerWriter w;
        ASSERT_EQ(0, koa::pubkey_encode(w, &rec));
        const Bytes ours(w.data(), w.data() + w.size());

        // OpenSSL reads the structure we wrote, with the same algorithm and
        // bits; an RSA key is the very key (a DSA key lacks its parameters,
        // which the NULL we write does not carry).
        const unsigned char* p = ours.data();
        X509_PUBKEY* parsed = d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(ours.size()));
        ASSERT_NE(nullptr, parsed) << name;
        ASN1_OBJECT* alg = nullptr;
        const unsigned char* got = nullptr;
        int got_len = 0;
        X509_PUBKEY_get0_param(&alg, &got, &got_len, nullptr, parsed);
        EXPECT_EQ(rec.type == 1 ? NID_rsaEncryption : NID_dsa, OBJ_obj2nid(alg));
        EXPECT_EQ(bits, Bytes(got, got + got_len));
        X509_PUBKEY_free(parsed);
        if (rec.type == 1) {
            EXPECT_EQ(spki_der(key.get()), ours);
        }

        // And we read what OpenSSL wrote (DSA parameters are not kept).
        const Bytes theirs = spki_der(key.get());
        koa::DerCursor c(theirs.data(), theirs.size());
        key_struct* back = nullptr;
        ASSERT_EQ(0, koa::pubkey_decode(c, &back));
        EXPECT_EQ(rec.type, back->type);
        EXPECT_EQ(bits, bytes_of(back->key.buffer));
        koa::key_free(back);
    }
}

TEST(PublicKey, UnknownAlgorithmReadsAsType255) {
    // X25519 is outside the table: type 255, the whole AlgorithmIdentifier
    // kept in params, and the key written back from them byte for byte.
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    const Bytes spki = spki_der(key.get());
    koa::DerCursor c(spki.data(), spki.size());
    key_struct* back = nullptr;
    ASSERT_EQ(0, koa::pubkey_decode(c, &back));
    EXPECT_EQ(255, back->type);
    EXPECT_EQ(public_key_bits(key.get()), bytes_of(back->key.buffer));
    EXPECT_EQ(hex("30 05 06 03 2B 65 6E"), bytes_of(back->params));
    koa::DerWriter w;
    EXPECT_EQ(0, koa::pubkey_encode(w, back));
    EXPECT_EQ(spki, Bytes(w.data(), w.data() + w.size()));
    back->params = koa::buffer_free(back->params);
    EXPECT_EQ(-2, koa::pubkey_encode(w, back));  // nothing to name the algorithm
    koa::key_free(back);

    key_struct no_bytes{};
    no_bytes.type = 1;
    EXPECT_EQ(-5, koa::pubkey_encode(w, &no_bytes));
    EXPECT_EQ(-5, koa::pubkey_encode(w, nullptr));
    for (const char* bad : {"30 00", "30 05 30 03 06 01 2A", "30 07 30 03 06 01 2A 04 00", "30 09 30 03 06 01 2A 03 01 00 00"}) {
        const Bytes der = hex(bad);
        koa::DerCursor b(der.data(), der.size());
        key_struct* k = nullptr;
        EXPECT_EQ(-1, koa::pubkey_decode(b, &k)) << bad;
        EXPECT_EQ(nullptr, k);
    }
}
