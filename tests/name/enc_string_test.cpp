// C_KOA_ENC_String: one string value with a chosen tag, GBK as UTF-8.
#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include "support/test_util.h"

using namespace koatest;

namespace {

long set(C_KOA_ENC_String& s, const Bytes& b, long type) {
    return s.SetStr(const_cast<unsigned char*>(b.data()), static_cast<long>(b.size()), type);
}

}  // namespace

TEST(EncString, EncodesWithTheChosenTag) {
    struct {
        const char* content;
        long type;
        const char* der;
    } cases[] = {
        {"61 62 63", 19, "13 03 61 62 63"},
        {"D6 D0 CE C4", 12, "0C 06 E4 B8 AD E6 96 87"},
        {"B8 DF", 12, "0C 03 E9 AB 98"},
        {"4E 2D", 30, "1E 02 4E 2D"},          // BMPString bytes are the caller's
        {"D6 D0", 20, "14 02 D6 D0"},
        {"02 01 05", 16, "30 03 02 01 05"},    // 16 and 17 are constructed
        {"41", 0, ""},                         // tag 0 is no element: nothing is written
        {"02 01 05", 8, "28 03 02 01 05"},     // EXTERNAL is constructed in DER, as EMBEDDED PDV
        {"41", 30, "1E 01 41"},
    };
    for (const auto& c : cases) {
        C_KOA_ENC_String s;
        ASSERT_EQ(0, set(s, hex(c.content), c.type)) << c.der;
        long rc = 0;
        EXPECT_EQ(to_hex(hex(c.der)), to_hex(encoded(s, &rc))) << c.der;
        EXPECT_EQ(static_cast<long>(hex(c.der).size()), rc);
        if (rc > 0) {
            C_KOA_ENC_String back;  // and what is written reads back
            EXPECT_EQ(0, decode(back, encoded(s))) << c.der;
        }
        EXPECT_EQ(c.type, s.GetType());
    }
}

TEST(EncString, SetStrChecksItsArguments) {
    C_KOA_ENC_String s;
    EXPECT_EQ(-1, s.GetType());
    EXPECT_EQ(nullptr, s.GetStr());
    EXPECT_EQ(0, s.Encode(nullptr));
    unsigned char abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(-5, s.SetStr(nullptr, 3, 19));
    EXPECT_EQ(-5, s.SetStr(abc, 0, 19));
    EXPECT_EQ(-5, s.SetStr(abc, -1, 19));
    EXPECT_EQ(-5, s.SetStr(abc, 3, -1));
    EXPECT_EQ(-5, s.SetStr(abc, 3, 31));  // would need a multi-octet identifier
    EXPECT_EQ(-1, s.GetType());
    ASSERT_EQ(0, s.SetStr(abc, 3, 22));
    abc[0] = 'x';  // the object holds its own copy
    EXPECT_EQ(hex("61 62 63"), bytes_of(s.GetStr()));
    EXPECT_EQ(0, s.GetStr()->data[3]);
}

TEST(EncString, DecodesAndConvertsUtf8Only) {
    struct {
        const char* der;
        long type;
        const char* content;
    } cases[] = {
        {"0C 03 E4 B8 AD", 12, "D6 D0"},
        {"1E 04 4E 2D 65 87", 30, "4E 2D 65 87"},
        {"82 01 41", 2, "41"},                  // any class is taken, its tag number kept
        {"13 03 61 62 63 FF FF", 19, "61 62 63"},  // bytes after the element are not read
        // What GBK cannot hold exactly stays UTF-8, as it is: malformed
        // UTF-8, a character without a GBK code, a zero byte.
        {"0C 04 41 80 42 43", KOA_STRING_UTF8_AS_IS, "41 80 42 43"},
        {"0C 04 F0 9F 98 80", KOA_STRING_UTF8_AS_IS, "F0 9F 98 80"},
        {"0C 08 45 2D 54 75 C4 9F 72 61", KOA_STRING_UTF8_AS_IS, "45 2D 54 75 C4 9F 72 61"},
        {"0C 03 61 00 62", KOA_STRING_UTF8_AS_IS, "61 00 62"},
    };
    for (const auto& c : cases) {
        C_KOA_ENC_String s;
        ASSERT_EQ(0, decode(s, hex(c.der))) << c.der;
        EXPECT_EQ(c.type, s.GetType()) << c.der;
        EXPECT_EQ(to_hex(hex(c.content)), to_hex(bytes_of(s.GetStr()))) << c.der;
        // Every string read encodes back to its element (the context-tagged
        // one as the universal string of its number).
        const Bytes der = hex(c.der);
        const Bytes element(der.begin(), der.begin() + 2 + der[1]);
        if (der[0] != 0x82) {
            EXPECT_EQ(to_hex(element), to_hex(encoded(s))) << c.der;
        }
    }
    // Strings on both sides of the short area the conversion uses: 85 and
    // 86 characters of three UTF-8 bytes (255 and 258 bytes) become 170 and
    // 172 bytes of GBK; the longer one still reads whole after a shorter.
    C_KOA_ENC_String s;
    for (size_t chars : {85u, 86u, 85u, 400u}) {
        Bytes utf8, gbk;
        for (size_t i = 0; i < chars; ++i) {
            utf8.insert(utf8.end(), {0xE4, 0xB8, 0xAD});
            gbk.insert(gbk.end(), {0xD6, 0xD0});
        }
        ASSERT_EQ(0, decode(s, tlv(0x0C, utf8))) << chars;
        EXPECT_EQ(12, s.GetType());
        EXPECT_EQ(gbk, bytes_of(s.GetStr())) << chars;
        EXPECT_EQ(tlv(0x0C, utf8), encoded(s)) << chars;
    }
    // A caller's UTF-8 of its own goes out unchanged.
    C_KOA_ENC_String own;
    ASSERT_EQ(0, set(own, hex("F0 9F 98 80"), KOA_STRING_UTF8_AS_IS));
    EXPECT_EQ(hex("0C 04 F0 9F 98 80"), encoded(own));
}

TEST(EncString, DecodeRefusesBadInput) {
    struct {
        const char* der;
        long rc;
    } cases[] = {
        {"", -1},
        {"13", -1},
        {"13 05 61 62", -1},           // content past the end
        {"24 80 04 01 61 00 00", -1},  // indefinite length
        {"1F 81 00 01 41", -1},        // multi-octet tag
        {"13 84 FF FF FF FF", -1},
    };
    for (const auto& c : cases) {
        C_KOA_ENC_String s;
        const Bytes der = hex(c.der);
        EXPECT_EQ(c.rc, s.Decode(static_cast<long>(der.size()), der.empty() ? nullptr : const_cast<unsigned char*>(der.data())))
            << c.der;
        EXPECT_EQ(nullptr, s.GetStr());
    }
    C_KOA_ENC_String s;
    unsigned char one[] = {0x13, 0x01, 0x41};
    EXPECT_EQ(-5, s.Decode(-1, one));
    EXPECT_EQ(-1, s.Decode(0, one));
    // A length shorter than the element: the content runs past it.
    EXPECT_EQ(-1, s.Decode(2, one));
}

TEST(EncString, EmptyContentHoldsNoString) {
    C_KOA_ENC_String fresh;
    EXPECT_EQ(-3, decode(fresh, hex("0C 00")));
    EXPECT_EQ(12, fresh.GetType());
    EXPECT_EQ(nullptr, fresh.GetStr());
    EXPECT_EQ(0, fresh.Encode(nullptr));
    // A string held before is not reported as the new value.
    C_KOA_ENC_String held;
    ASSERT_EQ(0, decode(held, hex("13 01 41")));
    EXPECT_EQ(-3, decode(held, hex("16 00")));
    EXPECT_EQ(22, held.GetType());
    EXPECT_EQ(nullptr, held.GetStr());
    // UTF-8 that GBK cannot hold is no longer taken for an empty text.
    EXPECT_EQ(0, decode(held, hex("0C 04 F0 9F 98 80")));
    EXPECT_EQ(KOA_STRING_UTF8_AS_IS, held.GetType());
}

TEST(EncString, CopiesAreIndependent) {
    C_KOA_ENC_String a;
    ASSERT_EQ(0, set(a, hex("D6 D0"), 12));
    const Bytes before = encoded(a);
    {
        C_KOA_ENC_String b(a);
        EXPECT_EQ(before, encoded(b));
        ASSERT_EQ(0, set(b, hex("41"), 19));
        C_KOA_ENC_String c;
        c = b;
        c = c;
        EXPECT_EQ(hex("13 01 41"), encoded(c));
    }
    EXPECT_EQ(before, encoded(a));
}

TEST(EncString, OpenSslReadsOurUtf8AsTheSameText) {
    C_KOA_ENC_String s;
    ASSERT_EQ(0, set(s, hex("41 D6 D0 CE C4 A1 A4"), 12));  // A, 中文, middle dot
    const Bytes der = encoded(s);
    const unsigned char* p = der.data();
    ASN1_UTF8STRING* theirs = d2i_ASN1_UTF8STRING(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(nullptr, theirs);
    EXPECT_EQ(std::string("A\xE4\xB8\xAD\xE6\x96\x87\xC2\xB7"),
              std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(theirs)), ASN1_STRING_length(theirs)));
    ASN1_UTF8STRING_free(theirs);
}
