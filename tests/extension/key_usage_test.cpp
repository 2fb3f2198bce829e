// Key usage (and the named-bit codec it shares with reason flags) and
// extended key usage, against OpenSSL in both directions.
#include <gtest/gtest.h>

#include "extension/bit_flags.h"
#include "extension/peer.h"

using namespace koatest;

namespace {

C_KOA_KeyUsage usages(std::initializer_list<long> list) {
    C_KOA_KeyUsage ku;
    for (long u : list) ku.SetUsage(u);
    return ku;
}

}  // namespace

TEST(NamedBits, RightAlignedUnderTheHighestNumber) {
    long bits = 0, count = 0;
    koa::named_bit_set(&bits, &count, 1, 9);
    koa::named_bit_set(&bits, &count, 6, 9);
    koa::named_bit_set(&bits, &count, 2, 9);
    EXPECT_EQ(6, count);
    EXPECT_EQ(0b110001, bits);
    koa::named_bit_set(&bits, &count, 10, 9);  // above the maximum: ignored
    koa::named_bit_set(&bits, &count, 0, 9);
    EXPECT_EQ(6, count);
    for (long n = 0; n <= 10; ++n)
        EXPECT_EQ(n == 1 || n == 2 || n == 6 ? 1 : 0, koa::named_bit_get(bits, count, n, 9)) << n;
}

// The count of numbers set is what asking for each one gives, for counts
// below, at and above the largest number (bits read past it are not named).
TEST(NamedBits, CountOfNumbersSetAgreesWithEachGet) {
    for (long max : {7L, 9L, 31L})
        for (long count = 0; count <= 31; ++count)
            for (long bits : {0x7FFFFFFFL, 0x55555555L, 0x2AAAAAAAL, 1L, 1L << 30, 0x0F0F0F0FL}) {
                const long held = count > 0 ? bits & ((1L << count) - 1) : 0;
                long expected = 0;
                for (long n = 1; n <= max; ++n) expected += koa::named_bit_get(held, count, n, max);
                EXPECT_EQ(expected, koa::named_bits_set(held, count, max)) << max << " " << count << " " << bits;
            }
}

TEST(NamedBits, WritesTheImplicitTagAndReadsItBack) {
    koa::DerWriter w;
    koa::put_named_bits(w, 0b10001, 6, 0x81);  // keyCompromise, cessationOfOperation
    ASSERT_EQ(4, w.finish(nullptr));
    EXPECT_EQ(hex("81 02 02 44"), Bytes(w.data(), w.data() + w.size()));

    koa::DerCursor c(w.data(), w.size());
    koa::DerElement e;
    ASSERT_TRUE(c.read_any(&e));
    long bits = 0, count = 0;
    ASSERT_EQ(0, koa::get_named_bits(e, &bits, &count));
    EXPECT_EQ(0b10001, bits);
    EXPECT_EQ(6, count);

    koa::DerWriter none;
    koa::put_named_bits(none, 0, 6);
    koa::put_named_bits(none, 1, 0);
    EXPECT_EQ(0u, none.size());
}

TEST(KeyUsage, EncodesTheNamedBits) {
    struct Case {
        std::initializer_list<long> set;
        const char* der;
    } cases[] = {
        {{1, 3}, "03 02 05 A0"},
        {{1, 6, 2}, "03 02 02 C4"},
        {{9}, "03 03 07 00 80"},
        {{8}, "03 02 00 01"},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9}, "03 03 07 FF 80"},
        {{7, 0, 10, -1}, "03 02 01 02"},
    };
    for (const Case& c : cases) {
        C_KOA_KeyUsage ku = usages(c.set);
        EXPECT_EQ(hex(c.der), encoded(ku)) << c.der;
        C_KOA_KeyUsage back;
        ASSERT_EQ(0, decode(back, hex(c.der))) << c.der;
        for (long u = 0; u <= 10; ++u) EXPECT_EQ(ku.GetUsage(u), back.GetUsage(u)) << c.der << " usage " << u;
        EXPECT_EQ(hex(c.der), encoded(back));
    }
    C_KOA_KeyUsage none = usages({0, 10});
    EXPECT_EQ(0, none.Encode(nullptr));
    EXPECT_EQ(0, none.GetUsage(1));
}

TEST(KeyUsage, OpenSslReadsWhatWeWrite) {
    C_KOA_KeyUsage ku = usages({1, 3, 6, 9});
    const Bytes der = encoded(ku);
    const unsigned char* p = der.data();
    ASN1_BIT_STRING* theirs = d2i_ASN1_BIT_STRING(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(nullptr, theirs);
    for (int bit = 0; bit < 16; ++bit)
        EXPECT_EQ(bit == 0 || bit == 2 || bit == 5 || bit == 8 ? 1 : 0, ASN1_BIT_STRING_get_bit(theirs, bit)) << bit;
    // OpenSSL writes a named bit list without trailing zeros too.
    unsigned char* again = nullptr;
    const int n = i2d_ASN1_BIT_STRING(theirs, &again);
    EXPECT_EQ(der, Bytes(again, again + n));
    OPENSSL_free(again);
    ASN1_BIT_STRING_free(theirs);

    auto* ext = openssl_reads<ASN1_BIT_STRING>(NID_key_usage, der);
    ASSERT_NE(nullptr, ext);
    EXPECT_EQ(1, ASN1_BIT_STRING_get_bit(ext, 8));
    ASN1_BIT_STRING_free(ext);
}

TEST(KeyUsage, ReadsWhatOpenSslWrites) {
    struct Case {
        const char* config;
        std::initializer_list<long> expected;
    } cases[] = {
        {"digitalSignature,keyEncipherment", {1, 3}},
        {"critical,keyCertSign,cRLSign", {6, 7}},
        {"nonRepudiation,decipherOnly", {2, 9}},
        {"encipherOnly", {8}},
    };
    for (const Case& c : cases) {
        const Bytes value = openssl_value(NID_key_usage, c.config);
        C_KOA_KeyUsage ku;
        ASSERT_EQ(0, decode(ku, value)) << c.config;
        for (long u = 1; u <= 9; ++u) {
            bool want = false;
            for (long e : c.expected) want = want || e == u;
            EXPECT_EQ(want ? 1 : 0, ku.GetUsage(u)) << c.config << " usage " << u;
        }
        EXPECT_EQ(value, encoded(ku)) << c.config;
    }
}

TEST(KeyUsage, DecodeBoundsAndMalformedInput) {
    C_KOA_KeyUsage ku = usages({1, 3});
    // Nothing to read leaves the fields.
    EXPECT_EQ(0, ku.Decode(0, nullptr));
    // No bit set is no keyUsage (RFC 5280), and could not be written back.
    EXPECT_EQ(-1, decode(ku, hex("03 01 00")));
    EXPECT_EQ(-1, decode(ku, hex("03 02 05 00")));
    EXPECT_EQ(hex("03 02 05 A0"), encoded(ku));
    Bytes any = hex("03 02 05 A0");
    EXPECT_EQ(-5, ku.Decode(-1, any.data()));

    // 31 named bits fit; 32 do not.
    ASSERT_EQ(0, decode(ku, hex("03 05 01 80 00 00 00")));
    EXPECT_EQ(1, ku.GetUsage(1));
    EXPECT_EQ(0, ku.GetUsage(2));
    EXPECT_EQ(hex("03 05 01 80 00 00 00"), encoded(ku));  // trailing zero bits as they came

    for (const char* bad : {
             "03 05 00 80 00 00 00",  // 32 named bits
             "03 06 07 80 00 00 00 00",
             "03 00",                  // no unused-bits octet
             "03 02 08 80",            // more than 7 unused bits
             "04 02 05 A0",            // not a BIT STRING
             "23 04 03 02 05 A0",      // constructed
             "03 03 05 A0",            // past the end
             "03 02 05 A0 00",         // a byte after the value
             "03 80 05 A0 00 00",      // indefinite length
             "03",
         }) {
        C_KOA_KeyUsage k = usages({2});
        EXPECT_EQ(-1, decode(k, hex(bad))) << bad;
        EXPECT_EQ(hex("03 02 06 40"), encoded(k)) << bad;  // unchanged
    }
    // A BIT STRING of the universal class only, in DER: no context tag, no
    // padding bit set, no unused bits without data.
    for (const char* bad : {"83 02 05 A0", "43 02 05 A0", "03 02 07 81", "03 01 01"}) {
        C_KOA_KeyUsage k;
        EXPECT_EQ(-1, decode(k, hex(bad))) << bad;
    }
}

TEST(KeyUsage, CopiesAreEqual) {
    C_KOA_KeyUsage ku = usages({2, 5});
    C_KOA_KeyUsage copy(ku);
    C_KOA_KeyUsage assigned;
    assigned = ku;
    EXPECT_EQ(encoded(ku), encoded(copy));
    EXPECT_EQ(encoded(ku), encoded(assigned));
}

namespace {

const char* const kPurposeOids[] = {
    "1.3.6.1.5.5.7.3.1", "1.3.6.1.5.5.7.3.2",      "1.3.6.1.5.5.7.3.3",     "1.3.6.1.5.5.7.3.4",
    "1.3.6.1.5.5.7.3.8", "1.3.6.1.4.1.311.20.2.2", "1.3.6.1.4.1.311.10.3.4",
};

}  // namespace

TEST(ExtKeyUsage, WritesTheTableOrder) {
    C_KOA_ExtKeyUsage eku;
    EXPECT_EQ(hex("30 00"), encoded(eku));
    eku.SetExtUsage(3);  // a sum: ignored
    eku.SetExtUsage(512);
    eku.SetExtUsage(0);
    EXPECT_EQ(hex("30 00"), encoded(eku));
    eku.SetExtUsage(64);
    eku.SetExtUsage(1);
    EXPECT_EQ(hex("30 16 06 08 2B 06 01 05 05 07 03 01 06 0A 2B 06 01 04 01 82 37 0A 03 04"), encoded(eku));
    EXPECT_EQ(1, eku.GetExtUsage(1));
    EXPECT_EQ(1, eku.GetExtUsage(64));
    EXPECT_EQ(0, eku.GetExtUsage(2));
    EXPECT_EQ(0, eku.GetExtUsage(65));
    // The setters keep that order whatever the order of the calls; a purpose
    // set twice is held once; an identifier added by text goes last.
    eku.SetExtUsage(KOA_EKU_OCSP_SIGNING);
    eku.SetExtUsage(KOA_EKU_TIME_STAMPING);
    eku.SetExtUsage(KOA_EKU_SERVER_AUTH);
    ASSERT_EQ(0, eku.AddPurposeOID(const_cast<char*>("1.3.6.1.4.1.311.21.8.1.2.3.4.5.6")));
    ASSERT_EQ(0, eku.AddPurposeOID(const_cast<char*>("1.3.6.1.5.5.7.3.1")));  // held already
    eku.SetExtUsage(KOA_EKU_CLIENT_AUTH);
    ASSERT_EQ(6, eku.GetPurposeCount());
    const char* order[] = {"1.3.6.1.5.5.7.3.1", "1.3.6.1.5.5.7.3.2", "1.3.6.1.5.5.7.3.8",
                           "1.3.6.1.4.1.311.10.3.4", "1.3.6.1.5.5.7.3.9", "1.3.6.1.4.1.311.21.8.1.2.3.4.5.6"};
    for (long i = 1; i <= 6; ++i) EXPECT_STREQ(order[i - 1], reinterpret_cast<char*>(eku.GetPurposeOID(i)->data)) << i;
    EXPECT_EQ(nullptr, eku.GetPurposeOID(7));
    EXPECT_EQ(nullptr, eku.GetPurposeOID(0));
    for (const char* bad : {"", "2", "1.2.", ".1.2", "1.2a"}) EXPECT_EQ(-5, eku.AddPurposeOID(const_cast<char*>(bad))) << bad;
    EXPECT_EQ(-5, eku.AddPurposeOID(nullptr));
    // 256 purposes at most.
    C_KOA_ExtKeyUsage many;
    for (int i = 0; i < 256; ++i) ASSERT_EQ(0, many.AddPurposeOID(const_cast<char*>(("1.2." + std::to_string(i)).c_str())));
    EXPECT_EQ(-6, many.AddPurposeOID(const_cast<char*>("1.3.1")));
    EXPECT_EQ(-6, many.SetExtUsage(KOA_EKU_ANY));
    C_KOA_ExtKeyUsage back;
    ASSERT_EQ(0, decode(back, encoded(many)));
    EXPECT_EQ(256, back.GetPurposeCount());
    const Bytes der = encoded(many);
    Bytes more(der.begin() + 4, der.end());  // the 256 identifiers after the header
    more = concat({more, hex("06 02 2A 03")});
    EXPECT_EQ(-6, decode(back, seq(more)));
    EXPECT_EQ(256, back.GetPurposeCount());
}

TEST(ExtKeyUsage, OpenSslReadsAllSevenPurposes) {
    C_KOA_ExtKeyUsage eku;
    for (long v = 1; v <= 64; v <<= 1) eku.SetExtUsage(v);
    const Bytes der = encoded(eku);
    const unsigned char* p = der.data();
    EXTENDED_KEY_USAGE* theirs = d2i_EXTENDED_KEY_USAGE(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(nullptr, theirs);
    ASSERT_EQ(7, sk_ASN1_OBJECT_num(theirs));
    for (int i = 0; i < 7; ++i) EXPECT_EQ(kPurposeOids[i], dotted(sk_ASN1_OBJECT_value(theirs, i)));
    EXTENDED_KEY_USAGE_free(theirs);

    auto* ext = openssl_reads<EXTENDED_KEY_USAGE>(NID_ext_key_usage, der);
    ASSERT_NE(nullptr, ext);
    EXPECT_EQ(7, sk_ASN1_OBJECT_num(ext));
    EXTENDED_KEY_USAGE_free(ext);
}

TEST(ExtKeyUsage, ReadsWhatOpenSslWrites) {
    const Bytes value = openssl_value(NID_ext_key_usage, "serverAuth,clientAuth");
    C_KOA_ExtKeyUsage eku;
    ASSERT_EQ(0, decode(eku, value));
    EXPECT_EQ(1, eku.GetExtUsage(1));
    EXPECT_EQ(1, eku.GetExtUsage(2));
    EXPECT_EQ(0, eku.GetExtUsage(4));
    EXPECT_EQ(value, encoded(eku));

    // Every purpose is kept in its order, known or not, and the value is
    // written again as it came.
    const Bytes mixed = openssl_value(NID_ext_key_usage, "OCSPSigning,msEFS,timeStamping,1.2.3.4,emailProtection,msSmartcardLogin,anyExtendedKeyUsage");
    ASSERT_EQ(0, decode(eku, mixed));
    for (long v = 1; v <= 256; v <<= 1)
        EXPECT_EQ(v == 1 || v == 2 || v == 4 ? 0 : 1, eku.GetExtUsage(v)) << v;
    EXPECT_EQ(mixed, encoded(eku));
    ASSERT_EQ(7, eku.GetPurposeCount());
    EXPECT_STREQ("1.3.6.1.5.5.7.3.9", reinterpret_cast<char*>(eku.GetPurposeOID(1)->data));
    EXPECT_STREQ("1.2.3.4", reinterpret_cast<char*>(eku.GetPurposeOID(4)->data));
    EXPECT_STREQ("2.5.29.37.0", reinterpret_cast<char*>(eku.GetPurposeOID(7)->data));

    ASSERT_EQ(0, decode(eku, openssl_value(NID_ext_key_usage, "codeSigning,1.2.3")));
    EXPECT_EQ(1, eku.GetExtUsage(4));
    EXPECT_EQ(0, eku.GetExtUsage(8));  // the mask was cleared first
}

TEST(ExtKeyUsage, DecodeErrors) {
    C_KOA_ExtKeyUsage eku;
    Bytes empty = hex("30 00");
    EXPECT_EQ(-5, eku.Decode(0, empty.data()));
    EXPECT_EQ(-5, eku.Decode(2, nullptr));
    EXPECT_EQ(-5, eku.Decode(-2, empty.data()));
    eku.SetExtUsage(2);
    EXPECT_EQ(0, decode(eku, hex("30 05 06 03 2A 03 04")));  // unknown only
    EXPECT_EQ(0, eku.GetExtUsage(2));

    for (const char* bad : {
             "31 00",                                     // not a SEQUENCE
             "30 02 02 00",                               // not an identifier
             "30 02 06 00",                               // an empty identifier
             "30 04 06 02 2A 80",                         // cut short inside the last arc
             "30 04 06 02 80 01",                         // not the shortest form
             "30 0A 06 08 2B 06 01 05 05 07 03",          // past the end
             "30 0A 06 08 2B 06 01 05 05 07 03 01 00",    // a byte after the value
             "30 80 06 08 2B 06 01 05 05 07 03 01 00 00",  // indefinite length
         }) {
        C_KOA_ExtKeyUsage k;
        EXPECT_EQ(-1, decode(k, hex(bad))) << bad;
    }
    // A failure part-way leaves the object as it was.
    C_KOA_ExtKeyUsage k;
    k.SetExtUsage(KOA_EKU_CODE_SIGNING);
    EXPECT_EQ(-1, decode(k, hex("30 0C 06 08 2B 06 01 05 05 07 03 02 02 00")));
    EXPECT_EQ(0, k.GetExtUsage(2));
    EXPECT_EQ(1, k.GetExtUsage(4));
    // An identifier of 14 arcs is a purpose like any other.
    const Bytes fourteen = hex("30 0F 06 0D 2A 01 02 03 04 05 06 07 08 09 0A 0B 0C");
    ASSERT_EQ(0, decode(k, fourteen));
    EXPECT_STREQ("1.2.1.2.3.4.5.6.7.8.9.10.11.12", reinterpret_cast<char*>(k.GetPurposeOID(1)->data));
    EXPECT_EQ(fourteen, encoded(k));
}

TEST(ExtKeyUsage, DecodedPurposesTakeAddersAndOutliveTheirObject) {
    // An object without purposes holds no list: every getter and a copy of
    // it still answer.
    C_KOA_ExtKeyUsage none;
    C_KOA_ExtKeyUsage none_copy(none);
    for (C_KOA_ExtKeyUsage* e : {&none, &none_copy}) {
        EXPECT_EQ(0, e->GetPurposeCount());
        EXPECT_EQ(nullptr, e->GetPurposeOID(1));
        EXPECT_EQ(0, e->GetExtUsage(KOA_EKU_SERVER_AUTH));
        EXPECT_EQ(hex("30 00"), encoded(*e));
    }
    // Read purposes are held as identifiers; the dotted text is made on the
    // first ask and then stays the same record while the purpose is held.
    const Bytes value = hex("30 14 06 08 2B 06 01 05 05 07 03 09 06 08 2B 06 01 05 05 07 03 02");
    C_KOA_ExtKeyUsage eku;
    ASSERT_EQ(0, decode(eku, value));
    buffer_struct* ocsp = eku.GetPurposeOID(1);
    ASSERT_NE(nullptr, ocsp);
    EXPECT_EQ(ocsp, eku.GetPurposeOID(1));
    // serverAuth goes first; the purposes read move up with their texts.
    ASSERT_EQ(0, eku.SetExtUsage(KOA_EKU_SERVER_AUTH));
    EXPECT_EQ(ocsp, eku.GetPurposeOID(2));
    EXPECT_STREQ("1.3.6.1.5.5.7.3.9", reinterpret_cast<char*>(ocsp->data));
    // Enough adders to outgrow the block the Decode reserved.
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(0, eku.AddPurposeOID(const_cast<char*>(("1.2.840.113549.1.9." + std::to_string(i)).c_str())));
    ASSERT_EQ(203, eku.GetPurposeCount());
    EXPECT_STREQ("1.3.6.1.5.5.7.3.1", reinterpret_cast<char*>(eku.GetPurposeOID(1)->data));
    EXPECT_STREQ("1.3.6.1.5.5.7.3.2", reinterpret_cast<char*>(eku.GetPurposeOID(3)->data));
    EXPECT_STREQ("1.2.840.113549.1.9.199", reinterpret_cast<char*>(eku.GetPurposeOID(203)->data));
    const Bytes all = encoded(eku);

    auto* original = new C_KOA_ExtKeyUsage(eku);
    C_KOA_ExtKeyUsage copy(*original);
    C_KOA_ExtKeyUsage assigned;
    assigned = *original;
    delete original;
    for (C_KOA_ExtKeyUsage* c : {&copy, &assigned}) {
        EXPECT_EQ(all, encoded(*c));
        EXPECT_NE(eku.GetPurposeOID(2), c->GetPurposeOID(2));
        EXPECT_STREQ("1.3.6.1.5.5.7.3.9", reinterpret_cast<char*>(c->GetPurposeOID(2)->data));
        EXPECT_EQ(1, c->GetExtUsage(KOA_EKU_CLIENT_AUTH));
    }
    // A new Decode replaces the whole list, whatever the adders put there.
    ASSERT_EQ(0, decode(eku, value));
    EXPECT_EQ(2, eku.GetPurposeCount());
    EXPECT_EQ(value, encoded(eku));
}
