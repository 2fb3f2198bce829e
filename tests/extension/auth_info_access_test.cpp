// Authority and subject information access, every access method, against
// OpenSSL.
#include <gtest/gtest.h>

#include <string>

#include "extension/peer.h"

using namespace koatest;

namespace {

// A complete OBJECT IDENTIFIER element as hex, tag 06 and length 08 included, so it can be put
// straight in front of a location. The two methods differ in their last byte alone.
const char* const kCaIssuers = "06 08 2B 06 01 05 05 07 30 02";
const char* const kOcsp = "06 08 2B 06 01 05 05 07 30 01";

Bytes uri_name(const std::string& uri) { return tlv(0x86, bytes_of(uri)); }

// Neither argument is checked here: the method is hex for a whole element, not a dotted string,
// and the location is raw bytes. The malformed cases below rely on that to build descriptions that
// Decode must refuse.
Bytes description(const char* method, const Bytes& location) { return seq(concat({hex(method), location})); }

}  // namespace

// Follows one object from empty to full through AddAuthInfo, reading its encoding back into a
// second object on the way, and ends with the copies.
TEST(AuthInfoAccess, EncodesCaIssuersDescriptions) {
    C_KOA_AuthInfoAccess aia;
    // An object with no descriptions still encodes as a SEQUENCE, one without content.
    EXPECT_EQ(hex("30 00"), encoded(aia));
    const Bytes location = uri_name("http://x/ca.cer");
    // Less the tag and length bytes, the URI is 15 characters, so the whole location is 17 bytes.
    // The lengths written out below rest on this number.
    ASSERT_EQ(15u, location.size() - 2);
    View v(location);
    ASSERT_EQ(0, aia.AddAuthInfo(v));
    const Bytes der = encoded(aia);
    // The method takes 10 bytes and the location 17, giving 27 (1B) for the description. Its own
    // two-byte header makes 29 (1D) for the list, and the outer header brings the total to 31.
    EXPECT_EQ(concat({hex("30 1D 30 1B 06 08 2B 06 01 05 05 07 30 02"), location}), der);
    EXPECT_EQ(31u, der.size());

    C_KOA_AuthInfoAccess back;
    ASSERT_EQ(0, decode(back, der));
    ASSERT_EQ(1, back.GetAuthInfoCount());
    EXPECT_EQ(location, bytes_of(back.GetAuthInfo(1)));
    // Positions start at 1, so 0 and count + 1 are the nearest ones outside the list, and both
    // give null.
    EXPECT_EQ(nullptr, back.GetAuthInfo(0));
    EXPECT_EQ(nullptr, back.GetAuthInfo(2));

    // An empty slot counts and is left out of the value.
    ASSERT_EQ(0, aia.AddAuthInfo(nullptr));
    // The null entry takes position 2 and raises the count, yet the encoding stays equal to the
    // one made with a single description. Count and number of encoded descriptions can therefore
    // differ.
    EXPECT_EQ(2, aia.GetAuthInfoCount());
    EXPECT_EQ(nullptr, aia.GetAuthInfo(2));
    EXPECT_EQ(der, encoded(aia));

    // The list grows to 256 descriptions, for the adders as for Decode.
    for (int i = 2; i < 256; ++i) ASSERT_EQ(0, aia.AddAuthInfo(v)) << i;
    // One real entry, one empty slot and 254 more make 256, so the empty slot uses up room too.
    // Both adders share this limit, whatever method they add.
    EXPECT_EQ(-6, aia.AddAuthInfo(v));
    EXPECT_EQ(-6, aia.AddAccess(KOA_AD_OCSP, v));
    EXPECT_EQ(256, aia.GetAuthInfoCount());
    EXPECT_EQ(nullptr, aia.GetAuthInfo(257));

    C_KOA_AuthInfoAccess copy(aia);
    EXPECT_EQ(encoded(aia), encoded(copy));
    // Equal encodings with different pointers show that the copy has its own buffers rather than
    // sharing those of the source.
    EXPECT_NE(aia.GetAuthInfo(1), copy.GetAuthInfo(1));
    C_KOA_AuthInfoAccess assigned;
    assigned = aia;
    EXPECT_EQ(encoded(aia), encoded(assigned));
}

TEST(AuthInfoAccess, DecodeBoundsAndMalformedInput) {
    // Builds n caIssuers descriptions with the URIs u0 to u(n-1). The text differs per entry so
    // that a lost or reordered description shows up; position i holds u(i-1).
    auto list = [](int n) {
        Bytes body;
        for (int i = 0; i < n; ++i) body = concat({body, description(kCaIssuers, uri_name("u" + std::to_string(i)))});
        return seq(body);
    };
    C_KOA_AuthInfoAccess aia;
    ASSERT_EQ(0, decode(aia, list(256)));
    EXPECT_EQ(256, aia.GetAuthInfoCount());
    // The last of 256 entries is u255, because positions start at 1 and the URIs at 0.
    EXPECT_EQ(uri_name("u255"), bytes_of(aia.GetAuthInfo(256)));
    EXPECT_EQ(list(256), encoded(aia));
    // One description too many gives -6, the code the adders return when full, and not the -1 of
    // malformed input.
    EXPECT_EQ(-6, decode(aia, list(257)));
    EXPECT_EQ(256, aia.GetAuthInfoCount());  // unchanged after a failure

    // A length of 0 succeeds and changes nothing, with or without a pointer. That differs from
    // decoding 30 00 below, a real empty list that replaces the 256 entries with none.
    EXPECT_EQ(0, aia.Decode(0, nullptr));
    Bytes any = list(1);
    EXPECT_EQ(0, aia.Decode(0, any.data()));
    EXPECT_EQ(256, aia.GetAuthInfoCount());  // unchanged
    // A negative length is a bad argument, -5, even though the pointer is good.
    EXPECT_EQ(-5, aia.Decode(-1, any.data()));
    ASSERT_EQ(0, decode(aia, hex("30 00")));
    EXPECT_EQ(0, aia.GetAuthInfoCount());

    // Every GeneralName kind is a location, kept as its bytes.
    for (const char* location : {"A0 07 06 01 2A A0 02 04 00", "81 01 61", "82 01 61", "A3 00", "A4 02 30 00",
                                 "A5 04 A1 02 0C 00",
                                 "86 01 61", "87 04 7F 00 00 01", "88 01 2A"}) {
        // The loop covers context tags 0 to 8. Those with a constructed value start with A, the
        // others with 8. The object is reused, so position 1 must show the location just decoded
        // and not the one before it.
        const Bytes der = seq(description(kCaIssuers, hex(location)));
        ASSERT_EQ(0, decode(aia, der)) << location;
        EXPECT_EQ(hex(location), bytes_of(aia.GetAuthInfo(1))) << location;
        EXPECT_EQ(der, encoded(aia)) << location;
    }

    // Most entries spoil one thing in an otherwise good value, from the location through the
    // method and the description to the outer SEQUENCE. In "past the end" the outer length says 16
    // with 15 bytes following, and the inner one says 14 with 13 following.
    struct Case {
        const char* name;
        Bytes der;
    } cases[] = {
        {"a location that is not a GeneralName", seq(description(kCaIssuers, hex("04 01 61")))},
        {"a GeneralName tag above 8", seq(description(kCaIssuers, hex("89 01 61")))},
        {"a URI in constructed form", seq(description(kCaIssuers, hex("A6 03 04 01 61")))},
        {"a directoryName in primitive form", seq(description(kCaIssuers, hex("84 00")))},
        {"an otherName without its [0] value", seq(description(kCaIssuers, hex("A0 05 06 01 2A 04 00")))},
        {"an ediPartyName whose partyName is no DirectoryString", seq(description(kCaIssuers, hex("A5 02 81 00")))},
        {"a method padded with 0x80", seq(description("06 09 2B 06 01 05 05 07 30 80 02", uri_name("u")))},
        {"an empty method", seq(description("06 00", uri_name("u")))},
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
    // A new object per case keeps an earlier result from hiding a later one. Bad encoding gives
    // -1, distinct from -5 for arguments and -6 for limits or positions.
    for (const Case& c : cases) {
        C_KOA_AuthInfoAccess a;
        EXPECT_EQ(-1, decode(a, c.der)) << c.name << ": " << to_hex(c.der);
    }
    // A failure leaves the object as it was.
    C_KOA_AuthInfoAccess a;
    ASSERT_EQ(0, decode(a, list(2)));
    // The first description is good and the second has a bad location, so the failure comes after
    // something was already read. The old u0 and u1 must still be there, not "ok".
    EXPECT_EQ(-1, decode(a, seq(concat({description(kCaIssuers, uri_name("ok")), description(kOcsp, hex("04 00"))}))));
    EXPECT_EQ(2, a.GetAuthInfoCount());
    EXPECT_EQ(uri_name("u1"), bytes_of(a.GetAuthInfo(2)));
}

// The value almost every CA-issued certificate carries (an OCSP responder
// and the issuer's certificate) and the other methods: each reachable, the
// caIssuers getters seeing their own, the value written again as it came.
TEST(AuthInfoAccess, EveryMethodReadAndWritten) {
    // The caIssuers descriptions stand second and last with other methods between them, so that a
    // position among all descriptions differs from a position among caIssuers ones.
    const Bytes value = seq(concat({description(kOcsp, uri_name("http://ocsp.example/")),
                                    description(kCaIssuers, uri_name("http://x/ca.cer")),
                                    description("06 08 2B 06 01 05 05 07 30 05", uri_name("ldap://repo/")),
                                    description("06 08 2B 06 01 05 05 07 30 03", uri_name("http://tsa/")),
                                    description("06 03 2A 03 04", uri_name("u")),
                                    description(kCaIssuers, uri_name("http://y/ca.p7c"))}));
    C_KOA_AuthInfoAccess aia;
    ASSERT_EQ(0, decode(aia, value));
    EXPECT_EQ(value, encoded(aia));
    ASSERT_EQ(6, aia.GetAccessCount());
    // One row per description in the order of the value. Rows count from 0 and the getters from 1,
    // hence the i - 1 below. An identifier without a constant of its own reports KOA_AD_UNKNOWN,
    // but its dotted text can still be read.
    const struct {
        long method;
        const char* oid;
    } expected[] = {{KOA_AD_OCSP, "1.3.6.1.5.5.7.48.1"},          {KOA_AD_CA_ISSUERS, "1.3.6.1.5.5.7.48.2"},
                    {KOA_AD_CA_REPOSITORY, "1.3.6.1.5.5.7.48.5"}, {KOA_AD_TIME_STAMPING, "1.3.6.1.5.5.7.48.3"},
                    {KOA_AD_UNKNOWN, "1.2.3.4"},                  {KOA_AD_CA_ISSUERS, "1.3.6.1.5.5.7.48.2"}};
    for (long i = 1; i <= 6; ++i) {
        EXPECT_EQ(expected[i - 1].method, aia.GetAccessMethod(i)) << i;
        ASSERT_NE(nullptr, aia.GetAccessMethodOID(i));
        EXPECT_STREQ(expected[i - 1].oid, reinterpret_cast<char*>(aia.GetAccessMethodOID(i)->data)) << i;
    }
    EXPECT_EQ(uri_name("http://ocsp.example/"), bytes_of(aia.GetAccessLocation(1)));
    // Outside 1 to 6 the method getter returns -6, which keeps a bad position apart from
    // KOA_AD_UNKNOWN, a valid answer. The getters that return pointers give null instead.
    EXPECT_EQ(-6, aia.GetAccessMethod(0));
    EXPECT_EQ(-6, aia.GetAccessMethod(7));
    EXPECT_EQ(nullptr, aia.GetAccessMethodOID(7));
    EXPECT_EQ(nullptr, aia.GetAccessLocation(0));
    ASSERT_EQ(2, aia.GetAuthInfoCount());
    EXPECT_EQ(uri_name("http://x/ca.cer"), bytes_of(aia.GetAuthInfo(1)));
    // The second caIssuers entry is the sixth description: GetAuthInfo skips the four other
    // methods when it counts.
    EXPECT_EQ(uri_name("http://y/ca.p7c"), bytes_of(aia.GetAuthInfo(2)));
    EXPECT_EQ(nullptr, aia.GetAuthInfo(3));

    // The same value built with the adders.
    const Bytes l1 = uri_name("http://ocsp.example/"), l2 = uri_name("http://x/ca.cer"), l3 = uri_name("ldap://repo/"),
                l4 = uri_name("http://tsa/"), l5 = uri_name("u"), l6 = uri_name("http://y/ca.p7c");
    View v1(l1), v2(l2), v3(l3), v4(l4), v5(l5), v6(l6);
    C_KOA_AuthInfoAccess built;
    // Mixes the three adders on purpose. AddAuthInfo and AddAccess with KOA_AD_CA_ISSUERS must
    // produce the same method, and a dotted string must encode like the matching bytes in the
    // value above.
    ASSERT_EQ(0, built.AddAccess(KOA_AD_OCSP, v1));
    ASSERT_EQ(0, built.AddAuthInfo(v2));
    ASSERT_EQ(0, built.AddAccess(KOA_AD_CA_REPOSITORY, v3));
    ASSERT_EQ(0, built.AddAccessOID(const_cast<char*>("1.3.6.1.5.5.7.48.3"), v4));
    ASSERT_EQ(0, built.AddAccessOID(const_cast<char*>("1.2.3.4"), v5));
    ASSERT_EQ(0, built.AddAccess(KOA_AD_CA_ISSUERS, v6));
    EXPECT_EQ(value, encoded(built));
    for (long bad : {0L, 4L, 6L, 255L, -1L}) EXPECT_EQ(-5, built.AddAccess(bad, v1)) << bad;
    // A null location is refused here, whereas AddAuthInfo takes null as an empty slot.
    EXPECT_EQ(-5, built.AddAccess(KOA_AD_OCSP, nullptr));
    // In turn: no arcs, a single arc, an empty arc in the middle, an empty arc at the end,
    // letters, and a space inside.
    for (const char* bad : {"", "1", "1..2", "1.2.", "a.b", "1.2 3"})
        EXPECT_EQ(-5, built.AddAccessOID(const_cast<char*>(bad), v1)) << bad;
    EXPECT_EQ(-5, built.AddAccessOID(nullptr, v1));
    // None of the refused calls left a description behind.
    EXPECT_EQ(6, built.GetAccessCount());
}

TEST(AuthInfoAccess, OpenSslReadsWhatWeWrite) {
    const Bytes uri = uri_name("http://x/ca.cer");
    // A directoryName location, as OpenSSL writes one.
    GENERAL_NAME* gn = GENERAL_NAME_new();
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("CA"), -1, -1, 0);
    // The set0 call hands the name over to gn, so freeing gn below releases both; freeing the name
    // as well would be a double free.
    GENERAL_NAME_set0_value(gn, GEN_DIRNAME, name);
    unsigned char* dn = nullptr;
    // Given a null pointer, OpenSSL allocates the output itself. The bytes are copied into dirname
    // before that buffer is released.
    const int n = i2d_GENERAL_NAME(gn, &dn);
    const Bytes dirname(dn, dn + n);
    OPENSSL_free(dn);
    GENERAL_NAME_free(gn);

    View v1(uri), v2(dirname);
    C_KOA_AuthInfoAccess aia;
    aia.AddAuthInfo(v1);
    aia.AddAuthInfo(v2);
    aia.AddAccess(KOA_AD_OCSP, v1);
    aia.AddAccessOID(const_cast<char*>("1.3.6.1.4.1.311.21.8.1.2.3.4.5.6"), v1);
    const Bytes der = encoded(aia);
    // The d2i call moves the pointer it is given, so it gets a separate variable.
    const unsigned char* p = der.data();
    AUTHORITY_INFO_ACCESS* theirs = d2i_AUTHORITY_INFO_ACCESS(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(nullptr, theirs);
    ASSERT_EQ(4, sk_ACCESS_DESCRIPTION_num(theirs));
    // OpenSSL's stack counts from 0, so index 2 is the third description added.
    EXPECT_EQ(NID_ad_OCSP, OBJ_obj2nid(sk_ACCESS_DESCRIPTION_value(theirs, 2)->method));
    // The arc 311 exceeds 127 and needs two base-128 digits (2 * 128 + 55), so this also tests
    // arcs of more than one byte.
    EXPECT_EQ("1.3.6.1.4.1.311.21.8.1.2.3.4.5.6", dotted(sk_ACCESS_DESCRIPTION_value(theirs, 3)->method));
    const ACCESS_DESCRIPTION* first = sk_ACCESS_DESCRIPTION_value(theirs, 0);
    EXPECT_EQ(NID_ad_ca_issuers, OBJ_obj2nid(first->method));
    ASSERT_EQ(GEN_URI, first->location->type);
    EXPECT_EQ("http://x/ca.cer", asn1_text(first->location->d.uniformResourceIdentifier));
    const ACCESS_DESCRIPTION* second = sk_ACCESS_DESCRIPTION_value(theirs, 1);
    EXPECT_EQ(GEN_DIRNAME, second->location->type);
    AUTHORITY_INFO_ACCESS_free(theirs);
    // Reads the value a second time, now as an extension looked up by its NID. The result belongs
    // to the caller and is freed here.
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

    // The usual pair with an OCSP responder, and a subjectInfoAccess
    // repository, read by the same class and written back as they came.
    const Bytes with_ocsp = openssl_value(NID_info_access, "OCSP;URI:http://ocsp/,caIssuers;URI:http://x/ca.cer");
    ASSERT_EQ(0, decode(aia, with_ocsp));
    // Two descriptions were read, but the OCSP one does not count as a caIssuers entry.
    EXPECT_EQ(1, aia.GetAuthInfoCount());
    EXPECT_EQ(KOA_AD_OCSP, aia.GetAccessMethod(1));
    EXPECT_EQ(uri_name("http://ocsp/"), bytes_of(aia.GetAccessLocation(1)));
    EXPECT_EQ(with_ocsp, encoded(aia));
    const Bytes sia = openssl_value(NID_sinfo_access, "caRepository;URI:http://x/repo/,1.2.3.4;email:a@b");
    ASSERT_EQ(0, decode(aia, sia));
    EXPECT_EQ(KOA_AD_CA_REPOSITORY, aia.GetAccessMethod(1));
    EXPECT_EQ(KOA_AD_UNKNOWN, aia.GetAccessMethod(2));
    // The address a@b is three characters, 61 40 62, under context tag 1, the email choice of
    // GeneralName.
    EXPECT_EQ(hex("81 03 61 40 62"), bytes_of(aia.GetAccessLocation(2)));
    EXPECT_EQ(sia, encoded(aia));
}

TEST(AuthInfoAccess, DecodedDescriptionsTakeAddersAndOutliveTheirObject) {
    C_KOA_AuthInfoAccess none;
    C_KOA_AuthInfoAccess none_copy(none);
    // An object that was never filled and a copy of it must answer alike: counts of 0, null
    // pointers, -6 for the method, and an empty SEQUENCE.
    for (C_KOA_AuthInfoAccess* a : {&none, &none_copy}) {
        EXPECT_EQ(0, a->GetAccessCount());
        EXPECT_EQ(0, a->GetAuthInfoCount());
        EXPECT_EQ(-6, a->GetAccessMethod(1));
        EXPECT_EQ(nullptr, a->GetAccessMethodOID(1));
        EXPECT_EQ(nullptr, a->GetAccessLocation(1));
        EXPECT_EQ(nullptr, a->GetAuthInfo(1));
        EXPECT_EQ(hex("30 00"), encoded(*a));
    }
    const Bytes ocsp = uri_name("http://ocsp.example/");
    const Bytes issuer = uri_name("http://example/ca.cer");
    const Bytes value = seq(concat({description(kOcsp, ocsp), description("06 03 2A 03 04", issuer)}));
    C_KOA_AuthInfoAccess aia;
    ASSERT_EQ(0, decode(aia, value));
    // Kept to check that the pointer stays the same over later calls, including the adders that
    // make the list grow.
    buffer_struct* method = aia.GetAccessMethodOID(2);
    ASSERT_NE(nullptr, method);
    EXPECT_STREQ("1.2.3.4", reinterpret_cast<char*>(method->data));
    EXPECT_EQ(method, aia.GetAccessMethodOID(2));  // made once, then kept
    // Adders after a Decode append beside the descriptions read, past the
    // block the Decode reserved.
    View v(issuer);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(0, aia.AddAuthInfo(v));
    ASSERT_EQ(0, aia.AddAccessOID(const_cast<char*>("1.3.6.1.5.5.7.48.99"), v));
    // Two decoded, 100 caIssuers and one by identifier make 103. The decoded pair is OCSP and an
    // unknown method, so the caIssuers count is exactly 100.
    ASSERT_EQ(103, aia.GetAccessCount());
    EXPECT_EQ(100, aia.GetAuthInfoCount());
    // Growing the list must not move or remake a buffer already handed out.
    EXPECT_EQ(method, aia.GetAccessMethodOID(2));
    EXPECT_EQ(ocsp, bytes_of(aia.GetAccessLocation(1)));
    // Sharing the prefix of the known methods is not enough: the last arc, 99, matches no
    // constant.
    EXPECT_EQ(KOA_AD_UNKNOWN, aia.GetAccessMethod(103));
    EXPECT_STREQ("1.3.6.1.5.5.7.48.99", reinterpret_cast<char*>(aia.GetAccessMethodOID(103)->data));
    const Bytes all = encoded(aia);

    auto* original = new C_KOA_AuthInfoAccess(aia);
    C_KOA_AuthInfoAccess copy(*original);
    // Destroying the source before the reads below makes the copy depend on its own storage alone,
    // for decoded and added descriptions alike.
    delete original;
    EXPECT_EQ(all, encoded(copy));
    EXPECT_STREQ("1.2.3.4", reinterpret_cast<char*>(copy.GetAccessMethodOID(2)->data));
    // The 100th caIssuers entry is description 102, after the two decoded ones.
    EXPECT_EQ(issuer, bytes_of(copy.GetAuthInfo(100)));

    // A failing Decode leaves every description; a good one replaces them.
    EXPECT_EQ(-1, decode(aia, seq(concat({description(kOcsp, ocsp), description(kOcsp, hex("04 00"))}))));
    EXPECT_EQ(all, encoded(aia));
    ASSERT_EQ(0, decode(aia, value));
    EXPECT_EQ(2, aia.GetAccessCount());
    EXPECT_EQ(value, encoded(aia));
}
