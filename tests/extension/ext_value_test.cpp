// The extension table and C_KOA_ExtValue: every row against OpenSSL's
// object table, and values read, written again and shown.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "extension/peer.h"

using namespace koatest;

TEST(ExtValue, TableRowsNameOpenSslsIdentifiers) {
    const long count = C_KOA_ExtValue::GetTableCount();
    ASSERT_GE(count, 25);
    long previous = 0;
    for (long i = 1; i <= count; ++i) {
        const long number = C_KOA_ExtValue::GetTableNumber(i);
        EXPECT_GT(number, previous) << "rows in number order";
        previous = number;
        const char* oid = C_KOA_ExtValue::GetOID(number);
        ASSERT_NE(nullptr, oid) << number;
        EXPECT_NE(nullptr, C_KOA_ExtValue::GetTitle(number)) << number;
        EXPECT_NE(nullptr, C_KOA_ExtValue::GetWhat(number)) << number;
        EXPECT_EQ(number, C_KOA_ExtValue::Identify(oid)) << oid;
        // OpenSSL knows every identifier of the table but Microsoft's two.
        const int nid = OBJ_txt2nid(oid);
        if (number != KOA_EXT_MS_SMARTCARD_LOGON && number != KOA_EXT_MS_TEMPLATE_NAME) {
            EXPECT_NE(NID_undef, nid) << oid;
        }
    }
    EXPECT_EQ(KOA_E_FULL, C_KOA_ExtValue::GetTableNumber(0));
    EXPECT_EQ(KOA_E_FULL, C_KOA_ExtValue::GetTableNumber(count + 1));
    EXPECT_EQ(KOA_EXT_SUBJECT_INFO_ACCESS, C_KOA_ExtValue::Identify("1.3.6.1.5.5.7.1.11"));
    EXPECT_EQ(KOA_EXT_UNKNOWN, C_KOA_ExtValue::Identify("2.5.29.46"));
    EXPECT_EQ(KOA_E_ARGUMENT, C_KOA_ExtValue::Identify("2.5.29."));
    EXPECT_EQ(KOA_E_ARGUMENT, C_KOA_ExtValue::Identify(nullptr));
    EXPECT_EQ(nullptr, C_KOA_ExtValue::GetTitle(255));
    EXPECT_STREQ("X509v3 Basic Constraints", C_KOA_ExtValue::GetTitle(KOA_EXT_BASIC_CONSTRAINTS));
}

// Values OpenSSL writes from its configuration strings: each read by the
// class its number names, written again as it came, and shown.
TEST(ExtValue, ReadsWritesAndShowsOpenSslValues) {
    const std::string conf =
        "[pol]\npolicyIdentifier = 1.3.6.1.4.1.99999.7\nCPS.1 = \"http://x/cps\"\n"
        "userNotice.1 = @notice\n[notice]\nexplicitText = \"UTF8:\xE4\xB8\xAD\xE6\x96\x87 notice\"\n";
    const struct {
        long number;
        int nid;
        const char* config;
        const char* text;
        long items;
    } cases[] = {
        {KOA_EXT_BASIC_CONSTRAINTS, NID_basic_constraints, "critical,CA:TRUE,pathlen:0", "CA:TRUE, pathlen:0\n", 0},
        {KOA_EXT_KEY_USAGE, NID_key_usage, "digitalSignature,keyCertSign", "Digital Signature, Certificate Sign\n", 2},
        {KOA_EXT_EXT_KEY_USAGE, NID_ext_key_usage, "serverAuth,OCSPSigning,timeStamping,1.2.3.4",
         "TLS Web Server Authentication, OCSP Signing, Time Stamping, 1.2.3.4\n", 4},
        {KOA_EXT_AUTHORITY_INFO_ACCESS, NID_info_access, "OCSP;URI:http://ocsp.x/,caIssuers;URI:http://x/ca.cer",
         "OCSP - URI:http://ocsp.x/\nCA Issuers - URI:http://x/ca.cer\n", 2},
        {KOA_EXT_SUBJECT_INFO_ACCESS, NID_sinfo_access, "caRepository;URI:http://x/repo/",
         "CA Repository - URI:http://x/repo/\n", 1},
        {KOA_EXT_CERTIFICATE_POLICIES, NID_certificate_policies, "2.23.140.1.2.1,@pol",
         "Policy: 2.23.140.1.2.1\nPolicy: 1.3.6.1.4.1.99999.7\n  CPS: http://x/cps\n  User Notice:\n"
         "    Explicit Text: \xE4\xB8\xAD\xE6\x96\x87 notice\n",
         4},
        {KOA_EXT_SUBJECT_ALT_NAME, NID_subject_alt_name, "DNS:a.example,IP:2001:db8::1,email:a@b",
         "DNS:a.example, IP Address:2001:db8::1, email:a@b\n", 3},
        {KOA_EXT_CRL_DISTRIBUTION_POINTS, NID_crl_distribution_points, "URI:http://x/crl",
         "Full Name:\n  URI:http://x/crl\n", 1},
    };
    for (const auto& c : cases) {
        const Bytes value = openssl_value(c.nid, c.config, conf);
        C_KOA_ExtValue v;
        Bytes in = value;
        ASSERT_EQ(0, v.Decode(c.number, static_cast<long>(in.size()), in.data())) << c.config;
        EXPECT_EQ(c.number, v.GetNumber());
        EXPECT_EQ(value, encoded(v)) << c.config;
        ASSERT_NE(nullptr, v.GetText());
        EXPECT_EQ(std::string(c.text), v.GetText()) << c.config;
        EXPECT_EQ(c.items, v.GetItemCount()) << c.config;
        EXPECT_EQ(0, v.GetRefusedCount()) << c.config;
        C_KOA_ExtValue copy(v);
        EXPECT_EQ(value, encoded(copy));
        EXPECT_STREQ(v.GetText(), copy.GetText());
    }
}

TEST(ExtValue, RefusalsAndTheNamesText) {
    C_KOA_ExtValue v;
    Bytes bad = hex("03 02 07 81");  // a padding bit set
    EXPECT_EQ(-1, v.Decode(KOA_EXT_KEY_USAGE, static_cast<long>(bad.size()), bad.data()));
    EXPECT_EQ(nullptr, v.GetText());
    EXPECT_EQ(0, v.Encode(nullptr));
    Bytes any = hex("30 00");
    for (long number : {16L, 49L, 255L, 1000L})
        EXPECT_EQ(-2, v.Decode(number, static_cast<long>(any.size()), any.data())) << number;
    EXPECT_EQ(-5, v.Decode(KOA_EXT_BASIC_CONSTRAINTS, 0, any.data()));
    EXPECT_EQ(-5, v.Decode(KOA_EXT_BASIC_CONSTRAINTS, 2, nullptr));

    // A name, with its bytes shown whole when it does not read.
    Bytes name = hex("30 0F 31 0D 30 0B 06 03 55 04 03 0C 04 74 65 73 74");
    ASSERT_EQ(0, v.DecodeName(static_cast<long>(name.size()), name.data()));
    EXPECT_STREQ("CN=test", v.GetText());
    Bytes junk = hex("04 01 00");
    ASSERT_EQ(0, v.DecodeName(static_cast<long>(junk.size()), junk.data()));
    EXPECT_NE(nullptr, std::strstr(v.GetText(), "04:01:00"));
    EXPECT_EQ(-5, v.DecodeName(0, junk.data()));

    // Control characters in a value never reach the text as they are.
    Bytes uri = seq(seq(concat({hex("06 08 2B 06 01 05 05 07 30 01"), tlv(0x86, bytes_of("a\x1b[2Jb"))})));
    ASSERT_EQ(0, v.Decode(KOA_EXT_AUTHORITY_INFO_ACCESS, static_cast<long>(uri.size()), uri.data()));
    EXPECT_STREQ("OCSP - URI:a\\x1b[2Jb\n", v.GetText());
}

// The value's object lives inside the C_KOA_ExtValue: one object decoding
// values of one class after another, copies and assignments across classes,
// and copies outliving the original.
TEST(ExtValue, OneObjectForValuesOfEveryClass) {
    const struct {
        long number;
        int nid;
        const char* config;
    } values[] = {
        {KOA_EXT_CERTIFICATE_POLICIES, NID_certificate_policies, "2.23.140.1.2.1,1.2.3.4"},
        {KOA_EXT_SUBJECT_ALT_NAME, NID_subject_alt_name, "DNS:a.example,email:a@b"},
        {KOA_EXT_BASIC_CONSTRAINTS, NID_basic_constraints, "CA:TRUE"},
        {KOA_EXT_CRL_DISTRIBUTION_POINTS, NID_crl_distribution_points, "URI:http://x/crl"},
        {KOA_EXT_AUTHORITY_INFO_ACCESS, NID_info_access, "OCSP;URI:http://ocsp.x/"},
    };
    C_KOA_ExtValue reused;
    C_KOA_ExtValue assigned;
    std::vector<C_KOA_ExtValue> kept;
    for (const auto& c : values) {
        const Bytes value = openssl_value(c.nid, c.config, "");
        Bytes in = value;
        ASSERT_EQ(0, reused.Decode(c.number, static_cast<long>(in.size()), in.data())) << c.config;
        const std::string text = reused.GetText();
        {
            auto original = std::make_unique<C_KOA_ExtValue>(reused);
            assigned = *original;  // replaces a value of another class
            kept.push_back(*original);
        }
        for (C_KOA_ExtValue* v : {&reused, &assigned, &kept.back()}) {
            EXPECT_EQ(value, encoded(*v)) << c.config;
            EXPECT_EQ(text, v->GetText()) << c.config;
            EXPECT_EQ(c.number, v->GetNumber());
        }
    }
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(values[i].number, kept[i].GetNumber());
    // A failed Decode leaves nothing held.
    Bytes bad = hex("30 03 02 01");
    EXPECT_EQ(-1, reused.Decode(KOA_EXT_BASIC_CONSTRAINTS, static_cast<long>(bad.size()), bad.data()));
    EXPECT_EQ(0, reused.GetNumber());
    EXPECT_EQ(0, reused.Encode(nullptr));
    EXPECT_EQ(nullptr, reused.GetText());
    assigned = reused;
    EXPECT_EQ(0, assigned.GetNumber());
}

// A name that reads as a GeneralName in a list but that C_KOA_GeneralName
// refuses (an other name whose identifier has an arc beyond 32 bits) is
// counted as refused wherever it stands, the names beside it as read.
TEST(ExtValue, NamesInsideValuesAreReadByTheirClass) {
    const Bytes uri = tlv(0x86, bytes_of("http://a/crl"));
    const Bytes wide = hex("A0 0D 06 06 2A A0 80 80 80 00 A0 03 0C 01 61");
    const struct {
        long number;
        Bytes value;
        long items, refused;
    } cases[] = {
        {KOA_EXT_CRL_DISTRIBUTION_POINTS, seq(seq(tlv(0xA0, tlv(0xA0, concat({uri, wide}))))), 1, 1},
        {KOA_EXT_CRL_DISTRIBUTION_POINTS, seq(seq(concat({tlv(0xA0, tlv(0xA0, uri)), tlv(0xA2, concat({wide, uri}))}))), 2, 1},
        {KOA_EXT_SUBJECT_ALT_NAME, seq(concat({wide, uri, uri})), 2, 1},
        {KOA_EXT_AUTHORITY_KEY_IDENTIFIER, seq(concat({hex("80 01 AA"), tlv(0xA1, concat({uri, wide})), hex("82 01 01")})), 1, 1},
        // Two subtrees and the base of each; the second base refused.
        {KOA_EXT_NAME_CONSTRAINTS, seq(tlv(0xA0, concat({seq(tlv(0x82, bytes_of("a.example"))), seq(concat({wide, hex("80 01 01")}))}))), 3, 1},
    };
    for (const auto& c : cases) {
        C_KOA_ExtValue v;
        Bytes in = c.value;
        ASSERT_EQ(0, v.Decode(c.number, static_cast<long>(in.size()), in.data())) << to_hex(c.value);
        EXPECT_EQ(c.items, v.GetItemCount()) << to_hex(c.value);
        EXPECT_EQ(c.refused, v.GetRefusedCount()) << to_hex(c.value);
    }
    // An access location is read by C_KOA_GeneralName within the value's own
    // Decode: such a name refuses the whole value.
    const Bytes ocsp = hex("06 08 2B 06 01 05 05 07 30 01");
    for (const Bytes& location : {uri, wide}) {
        C_KOA_AuthInfoAccess aia;
        Bytes in = seq(seq(concat({ocsp, location})));
        EXPECT_EQ(location == uri ? 0 : -1, aia.Decode(static_cast<long>(in.size()), in.data())) << to_hex(in);
    }
}

// Each element inside a value is counted from what it holds itself: a
// distribution point without a CRL issuer after one with, a policy without
// qualifiers after one with.
TEST(ExtValue, ElementsCountWhatEachHolds) {
    const Bytes uri_a = tlv(0x86, bytes_of("http://a/crl"));
    const Bytes uri_b = tlv(0x86, bytes_of("http://b/crl"));
    const Bytes issuer_name = tlv(0xA4, seq(tlv(0x31, seq(concat({hex("06 03 55 04 03"), tlv(0x0C, bytes_of("CA"))})))));
    // DistributionPoint { [0] { [0] GeneralNames }, [2] GeneralNames }
    const Bytes with_issuer = seq(concat({tlv(0xA0, tlv(0xA0, uri_a)), tlv(0xA2, issuer_name)}));
    const Bytes without = seq(tlv(0xA0, tlv(0xA0, uri_b)));
    const struct {
        long number;
        Bytes value;
        long items;
    } cases[] = {
        {KOA_EXT_CRL_DISTRIBUTION_POINTS, seq(concat({with_issuer, without})), 3},
        {KOA_EXT_CRL_DISTRIBUTION_POINTS, seq(concat({without, with_issuer})), 3},
        {KOA_EXT_CERTIFICATE_POLICIES,
         seq(concat({seq(concat({hex("06 03 2A 03 04"),
                                 seq(seq(concat({hex("06 08 2B 06 01 05 05 07 02 01"), tlv(0x16, bytes_of("http://x/"))})))})),
                     seq(hex("06 03 2A 03 05"))})),
         3},
    };
    for (const auto& c : cases) {
        C_KOA_ExtValue v;
        Bytes in = c.value;
        ASSERT_EQ(0, v.Decode(c.number, static_cast<long>(in.size()), in.data())) << to_hex(c.value);
        EXPECT_EQ(c.items, v.GetItemCount()) << to_hex(c.value);
        EXPECT_EQ(0, v.GetRefusedCount());
        EXPECT_EQ(c.value, encoded(v));
    }
}
