// Authority information access (caIssuers only), against OpenSSL.
#include <gtest/gtest.h>

#include <string>

#include "extension/peer.h"

using namespace koatest;

namespace {

const char* const kCaIssuers = "06 08 2B 06 01 05 05 07 30 02";
const char* const kOcsp = "06 08 2B 06 01 05 05 07 30 01";

Bytes uri_name(const std::string& uri) { return tlv(0x86, bytes_of(uri)); }

Bytes description(const char* method, const Bytes& location) { return seq(concat({hex(method), location})); }

}  // namespace

TEST(AuthInfoAccess, EncodesCaIssuersDescriptions) {
    C_KOA_AuthInfoAccess aia;
    EXPECT_EQ(hex("30 00"), encoded(aia));
    const Bytes location = uri_name("http://x/ca.cer");
    ASSERT_EQ(15u, location.size() - 2);
    View v(location);
    ASSERT_EQ(0, aia.AddAuthInfo(v));
    const Bytes der = encoded(aia);
    EXPECT_EQ(concat({hex("30 1D 30 1B 06 08 2B 06 01 05 05 07 30 02"), location}), der);
    EXPECT_EQ(31u, der.size());

    C_KOA_AuthInfoAccess back;
    ASSERT_EQ(0, decode(back, der));
    ASSERT_EQ(1, back.GetAuthInfoCount());
    EXPECT_EQ(location, bytes_of(back.GetAuthInfo(1)));
    EXPECT_EQ(nullptr, back.GetAuthInfo(0));
    EXPECT_EQ(nullptr, back.GetAuthInfo(2));

    // An empty slot counts and is left out of the value.
    ASSERT_EQ(0, aia.AddAuthInfo(nullptr));
    EXPECT_EQ(2, aia.GetAuthInfoCount());
    EXPECT_EQ(nullptr, aia.GetAuthInfo(2));
    EXPECT_EQ(der, encoded(aia));

    for (int i = 2; i < 10; ++i) EXPECT_EQ(0, aia.AddAuthInfo(v)) << i;
    EXPECT_EQ(-6, aia.AddAuthInfo(v));  // the eleventh
    EXPECT_EQ(10, aia.GetAuthInfoCount());
    EXPECT_EQ(nullptr, aia.GetAuthInfo(11));

    C_KOA_AuthInfoAccess copy(aia);
    EXPECT_EQ(encoded(aia), encoded(copy));
    EXPECT_NE(aia.GetAuthInfo(1), copy.GetAuthInfo(1));
    C_KOA_AuthInfoAccess assigned;
    assigned = aia;
    EXPECT_EQ(encoded(aia), encoded(assigned));
}

TEST(AuthInfoAccess, DecodeBoundsAndMalformedInput) {
    auto list = [](int n) {
        Bytes body;
        for (int i = 0; i < n; ++i) body = concat({body, description(kCaIssuers, uri_name("u" + std::to_string(i)))});
        return seq(body);
    };
    C_KOA_AuthInfoAccess aia;
    ASSERT_EQ(0, decode(aia, list(16)));  // the slots hold 16
    EXPECT_EQ(16, aia.GetAuthInfoCount());
    EXPECT_EQ(uri_name("u15"), bytes_of(aia.GetAuthInfo(16)));
    EXPECT_EQ(list(16), encoded(aia));
    Bytes v = uri_name("x");
    View more(v);
    EXPECT_EQ(-6, aia.AddAuthInfo(more));
    EXPECT_EQ(-6, decode(aia, list(17)));
    EXPECT_EQ(16, aia.GetAuthInfoCount());

    EXPECT_EQ(0, aia.Decode(0, nullptr));
    Bytes any = list(1);
    EXPECT_EQ(0, aia.Decode(0, any.data()));
    EXPECT_EQ(16, aia.GetAuthInfoCount());  // unchanged
    EXPECT_EQ(-5, aia.Decode(-1, any.data()));
    ASSERT_EQ(0, decode(aia, hex("30 00")));
    EXPECT_EQ(0, aia.GetAuthInfoCount());

    // Any location element is taken as it is, whatever its tag.
    ASSERT_EQ(0, decode(aia, seq(description(kCaIssuers, hex("A4 02 30 00")))));
    EXPECT_EQ(hex("A4 02 30 00"), bytes_of(aia.GetAuthInfo(1)));

    struct Case {
        const char* name;
        Bytes der;
    } cases[] = {
        {"the OCSP method", seq(description(kOcsp, uri_name("http://ocsp/")))},
        {"another method", seq(description("06 03 2A 03 04", uri_name("u")))},
        {"a prefix of caIssuers", seq(description("06 07 2B 06 01 05 05 07 30", uri_name("u")))},
        {"no location", seq(seq(hex(kCaIssuers)))},
        {"two locations", seq(description(kCaIssuers, concat({uri_name("a"), uri_name("b")})))},
        {"a location past its description", seq(seq(concat({hex(kCaIssuers), hex("86 05 61")})))},
        {"the method not an identifier", seq(description("04 08 2B 06 01 05 05 07 30 02", uri_name("u")))},
        {"a description not a SEQUENCE", seq(hex("31 00"))},
        {"an empty description", seq(hex("30 00"))},
        {"not a SEQUENCE", hex("31 00")},
        {"a byte after the value", concat({seq(description(kCaIssuers, uri_name("u"))), hex("00")})},
        {"past the end", hex("30 10 30 0E 06 08 2B 06 01 05 05 07 30 02 86 01 75")},
        {"indefinite length", hex("30 80 30 0D 06 08 2B 06 01 05 05 07 30 02 86 01 75 00 00")},
    };
    for (const Case& c : cases) {
        C_KOA_AuthInfoAccess a;
        EXPECT_EQ(-1, decode(a, c.der)) << c.name << ": " << to_hex(c.der);
    }
    // After a failure the count is the number of locations stored before it.
    C_KOA_AuthInfoAccess a;
    EXPECT_EQ(-1, decode(a, seq(concat({description(kCaIssuers, uri_name("ok")), description(kOcsp, uri_name("no"))}))));
    EXPECT_EQ(1, a.GetAuthInfoCount());
    EXPECT_EQ(uri_name("ok"), bytes_of(a.GetAuthInfo(1)));
}

TEST(AuthInfoAccess, OpenSslReadsWhatWeWrite) {
    const Bytes uri = uri_name("http://x/ca.cer");
    // A directoryName location, as OpenSSL writes one.
    GENERAL_NAME* gn = GENERAL_NAME_new();
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("CA"), -1, -1, 0);
    GENERAL_NAME_set0_value(gn, GEN_DIRNAME, name);
    unsigned char* dn = nullptr;
    const int n = i2d_GENERAL_NAME(gn, &dn);
    const Bytes dirname(dn, dn + n);
    OPENSSL_free(dn);
    GENERAL_NAME_free(gn);

    View v1(uri), v2(dirname);
    C_KOA_AuthInfoAccess aia;
    aia.AddAuthInfo(v1);
    aia.AddAuthInfo(v2);
    const Bytes der = encoded(aia);
    const unsigned char* p = der.data();
    AUTHORITY_INFO_ACCESS* theirs = d2i_AUTHORITY_INFO_ACCESS(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(nullptr, theirs);
    ASSERT_EQ(2, sk_ACCESS_DESCRIPTION_num(theirs));
    const ACCESS_DESCRIPTION* first = sk_ACCESS_DESCRIPTION_value(theirs, 0);
    EXPECT_EQ(NID_ad_ca_issuers, OBJ_obj2nid(first->method));
    ASSERT_EQ(GEN_URI, first->location->type);
    EXPECT_EQ("http://x/ca.cer", asn1_text(first->location->d.uniformResourceIdentifier));
    const ACCESS_DESCRIPTION* second = sk_ACCESS_DESCRIPTION_value(theirs, 1);
    EXPECT_EQ(GEN_DIRNAME, second->location->type);
    AUTHORITY_INFO_ACCESS_free(theirs);
    auto* ext = openssl_reads<AUTHORITY_INFO_ACCESS>(NID_info_access, der);
    ASSERT_NE(nullptr, ext);
    AUTHORITY_INFO_ACCESS_free(ext);
}

TEST(AuthInfoAccess, ReadsWhatOpenSslWrites) {
    const Bytes value = openssl_value(NID_info_access, "caIssuers;URI:http://x/ca.cer,caIssuers;URI:http://y/ca.p7c");
    C_KOA_AuthInfoAccess aia;
    ASSERT_EQ(0, decode(aia, value));
    ASSERT_EQ(2, aia.GetAuthInfoCount());
    EXPECT_EQ(uri_name("http://x/ca.cer"), bytes_of(aia.GetAuthInfo(1)));
    EXPECT_EQ(uri_name("http://y/ca.p7c"), bytes_of(aia.GetAuthInfo(2)));
    EXPECT_EQ(value, encoded(aia));

    // The usual pair with an OCSP responder is refused: the class reads
    // caIssuers only.
    const Bytes with_ocsp = openssl_value(NID_info_access, "OCSP;URI:http://ocsp/,caIssuers;URI:http://x/ca.cer");
    EXPECT_EQ(-1, decode(aia, with_ocsp));
    EXPECT_EQ(0, aia.GetAuthInfoCount());
}
