// General names as real certificates carry them: IPv6 addresses, address
// ranges in name constraints, kinds the classes do not model, other names
// of any value type and identifier length, lists far longer than ten; with
// OpenSSL's GENERAL_NAME(S) and NAME_CONSTRAINTS as the peer.
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

#include "support/test_util.h"

using namespace koatest;

namespace {

std::string name_text(C_KOA_GeneralName& gn) {
    const buffer_struct* b = gn.GetName();
    return b ? std::string(reinterpret_cast<char*>(b->data), static_cast<size_t>(b->length)) : "<none>";
}

Bytes ip_name(const std::string& text, long* rc = nullptr) {
    C_KOA_GeneralName gn;
    EXPECT_EQ(0, gn.SetType(7));
    View v(text);
    EXPECT_EQ(0, gn.SetName(v));
    return encoded(gn, rc);
}

Bytes der_of_names(GENERAL_NAMES* names) {
    unsigned char* der = nullptr;
    const int n = i2d_GENERAL_NAMES(names, &der);
    Bytes out(der, der + (n > 0 ? n : 0));
    OPENSSL_free(der);
    return out;
}

}  // namespace

TEST(GeneralNameIp, AddressesAndRangesBothWays) {
    struct {
        const char* text;     // as set
        const char* octets;   // the [7] content
        const char* printed;  // as Decode gives it back (RFC 5952 for IPv6)
    } cases[] = {
        {"192.168.0.1", "C0 A8 00 01", "192.168.0.1"},
        {"2001:db8::1", "20 01 0D B8 00 00 00 00 00 00 00 00 00 00 00 01", "2001:db8::1"},
        {"2001:0DB8:0000:0000:0000:0000:0000:0001", "20 01 0D B8 00 00 00 00 00 00 00 00 00 00 00 01", "2001:db8::1"},
        {"::", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "::"},
        {"::1", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01", "::1"},
        {"fe80::", "FE 80 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "fe80::"},
        // A single zero group is not shortened; of two equal runs the first is.
        {"2001:db8:0:1:1:1:1:1", "20 01 0D B8 00 00 00 01 00 01 00 01 00 01 00 01", "2001:db8:0:1:1:1:1:1"},
        {"2001:0:0:1:0:0:0:1", "20 01 00 00 00 00 00 01 00 00 00 00 00 00 00 01", "2001:0:0:1::1"},
        {"2001:db8:0:0:1:0:0:1", "20 01 0D B8 00 00 00 00 00 01 00 00 00 00 00 01", "2001:db8::1:0:0:1"},
        {"::ffff:192.0.2.1", "00 00 00 00 00 00 00 00 00 00 FF FF C0 00 02 01", "::ffff:192.0.2.1"},
        {"1:2:3:4:5:6:7:8", "00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08", "1:2:3:4:5:6:7:8"},
        // Ranges of name constraints: address and mask.
        {"192.168.0.0/255.255.0.0", "C0 A8 00 00 FF FF 00 00", "192.168.0.0/255.255.0.0"},
        {"10.0.0.0/8", "0A 00 00 00 FF 00 00 00", "10.0.0.0/255.0.0.0"},
        {"0.0.0.0/0", "00 00 00 00 00 00 00 00", "0.0.0.0/0.0.0.0"},
        {"2001:db8::/32",
         "20 01 0D B8 00 00 00 00 00 00 00 00 00 00 00 00 FF FF FF FF 00 00 00 00 00 00 00 00 00 00 00 00",
         "2001:db8::/ffff:ffff::"},
        {"2001:db8::/ffff:ffff:ffff:ffff::",
         "20 01 0D B8 00 00 00 00 00 00 00 00 00 00 00 00 FF FF FF FF FF FF FF FF 00 00 00 00 00 00 00 00",
         "2001:db8::/ffff:ffff:ffff:ffff::"},
    };
    for (const auto& c : cases) {
        const Bytes octets = hex(c.octets);
        const Bytes der = concat({Bytes{0x87, static_cast<unsigned char>(octets.size())}, octets});
        EXPECT_EQ(to_hex(der), to_hex(ip_name(c.text))) << c.text;
        C_KOA_GeneralName gn;
        ASSERT_EQ(0, decode(gn, der)) << c.text;
        EXPECT_EQ(7, gn.GetType());
        EXPECT_EQ(c.printed, name_text(gn)) << c.text;
        EXPECT_EQ(der, encoded(gn)) << c.text;
    }
    for (const char* bad : {"1:2:3:4:5:6:7", "1:2:3:4:5:6:7:8:9", "1::2::3", ":1::", "1::2:", "12345::",
                            "::g", "1:2:3:4:5:6:7:1.2.3.4", "::1.2.3", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/1.2",
                            "2001:db8::/129", "2001:db8::/1.2.3.4", "::/1111", "1.2.3.4/8/8"}) {
        long rc = 0;
        ip_name(bad, &rc);
        EXPECT_EQ(-1, rc) << bad;
    }
}

TEST(GeneralNameIp, OpenSslReadsOurIpv6AndRangesAndWeReadTheirs) {
    // A subjectAltName with IPv6, and name constraints with both ranges.
    C_KOA_AltName san;
    const Bytes v6 = ip_name("2001:db8::8:800:200c:417a");
    View v(v6);
    ASSERT_EQ(0, san.AddGeneralName(v));
    const Bytes der = encoded(san);
    const unsigned char* p = der.data();
    GENERAL_NAMES* names = d2i_GENERAL_NAMES(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(nullptr, names);
    GENERAL_NAME* g = sk_GENERAL_NAME_value(names, 0);
    ASSERT_EQ(GEN_IPADD, g->type);
    EXPECT_EQ(hex("20 01 0D B8 00 00 00 00 00 08 08 00 20 0C 41 7A"),
              Bytes(g->d.iPAddress->data, g->d.iPAddress->data + g->d.iPAddress->length));
    GENERAL_NAMES_free(names);

    NAME_CONSTRAINTS* nc = NAME_CONSTRAINTS_new();
    nc->permittedSubtrees = sk_GENERAL_SUBTREE_new_null();
    for (const char* range : {"10.0.0.0/255.0.0.0", "2001:db8::/ffff:ffff::"}) {
        GENERAL_SUBTREE* st = GENERAL_SUBTREE_new();
        GENERAL_NAME_free(st->base);
        st->base = a2i_GENERAL_NAME(nullptr, nullptr, nullptr, GEN_IPADD, range, 1);
        ASSERT_NE(nullptr, st->base) << range;
        sk_GENERAL_SUBTREE_push(nc->permittedSubtrees, st);
    }
    unsigned char* theirs = nullptr;
    const int n = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(nc), &theirs, ASN1_ITEM_rptr(NAME_CONSTRAINTS));
    NAME_CONSTRAINTS_free(nc);
    ASSERT_GT(n, 0);
    const Bytes their_der(theirs, theirs + n);
    OPENSSL_free(theirs);

    C_KOA_NameConst ours;
    ASSERT_EQ(0, decode(ours, their_der));
    ASSERT_EQ(2, ours.GetPermitSubTreeCount());
    const char* expected[] = {"10.0.0.0/255.0.0.0", "2001:db8::/ffff:ffff::"};
    C_KOA_NameConst rebuilt;
    for (long i = 1; i <= 2; ++i) {
        C_KOA_NameSubTree st;
        buffer_struct* item = ours.GetPermitSubTree(i);
        ASSERT_EQ(0, st.Decode(item->length, item->data));
        C_KOA_GeneralName base;
        buffer_struct* b = st.GetNameSubTreeInfo()->base;
        ASSERT_EQ(0, base.Decode(b->length, b->data));
        EXPECT_EQ(expected[i - 1], name_text(base));
        // Built again from the text, the subtree is the same.
        const Bytes gn = ip_name(expected[i - 1]);
        View gv(gn);
        generalsubtree_struct info = {gv, 0, -1};
        C_KOA_NameSubTree again;
        ASSERT_EQ(0, again.SetNameSubTreeInfo(&info));
        const Bytes sub = encoded(again);
        View sv(sub);
        ASSERT_EQ(0, rebuilt.AddPermitSubTree(sv));
    }
    EXPECT_EQ(to_hex(their_der), to_hex(encoded(rebuilt)));
    EXPECT_EQ(their_der, encoded(ours));
}

TEST(GeneralNameOther, ValuesKeepTheirTypeAndIdentifiersTheirLength) {
    struct {
        const char* der;
        long arcs;
        long value_tag;  // 0: the user principal name held as GBK
    } cases[] = {
        // SmtpUTF8Mailbox (1.3.6.1.5.5.7.8.9) in a UTF8String: 9 arcs, so the
        // classic rule would have written an OCTET STRING.
        {"A0 10 06 08 2B 06 01 05 05 07 08 09 A0 04 0C 02 61 62", 9, 0x0C},
        // hardwareModuleName: a SEQUENCE value.
        {"A0 13 06 08 2B 06 01 05 05 07 08 04 A0 07 30 05 06 01 2A 04 00", 9, 0x30},
        // An IA5String under ten arcs.
        {"A0 10 06 0A 2B 06 01 04 01 82 37 14 02 01 A0 02 16 00", 10, 0x16},
        // Fifteen arcs.
        {"A0 16 06 0E 2A 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F A0 04 04 02 FF 00", 15, 0x04},
        // A user principal name: GBK holds it, so GBK text and the classic rule.
        {"A0 14 06 0A 2B 06 01 04 01 82 37 14 02 03 A0 06 0C 04 E4 B8 AD 61", 10, 0},
        // One GBK cannot hold (E-Tuğra's g with breve): kept as its UTF-8.
        {"A0 14 06 0A 2B 06 01 04 01 82 37 14 02 03 A0 06 0C 04 54 75 C4 9F", 10, 0x0C},
        // Not a UTF8String at all.
        {"A0 12 06 0A 2B 06 01 04 01 82 37 14 02 03 A0 04 16 02 61 62", 10, 0x16},
    };
    for (const auto& c : cases) {
        C_KOA_GeneralName gn;
        ASSERT_EQ(0, decode(gn, hex(c.der))) << c.der;
        otherName_st2* o = gn.GetOthername();
        ASSERT_NE(nullptr, o);
        EXPECT_EQ(c.arcs, o->type_id_count) << c.der;
        EXPECT_EQ(c.value_tag, o->value_tag) << c.der;
        EXPECT_EQ(hex(c.der), encoded(gn)) << c.der;
        // The record, handed to another object, writes the same bytes.
        C_KOA_GeneralName again;
        ASSERT_EQ(0, again.SetType(8));
        ASSERT_EQ(0, again.SetOtherName(o));
        EXPECT_EQ(hex(c.der), encoded(again)) << c.der;
        const Bytes der = hex(c.der);
        const unsigned char* p = der.data();
        GENERAL_NAME* theirs = d2i_GENERAL_NAME(nullptr, &p, static_cast<long>(der.size()));
        EXPECT_NE(nullptr, theirs) << c.der;
        GENERAL_NAME_free(theirs);
    }
    // Fifteen arcs read back as arcs; the record keeps -1 after them.
    C_KOA_GeneralName gn;
    ASSERT_EQ(0, decode(gn, hex(cases[3].der)));
    EXPECT_EQ(15, gn.GetOthername()->type_id[14]);
}

TEST(GeneralNames, ABigSiteSubjectAltNameReadsWhole) {
    // 150 DNS names, an IPv6 address and a registeredID, as OpenSSL writes them.
    GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
    for (int i = 0; i < 150; ++i) {
        const std::string dns = "host" + std::to_string(i) + ".example.com";
        sk_GENERAL_NAME_push(names, a2i_GENERAL_NAME(nullptr, nullptr, nullptr, GEN_DNS, dns.c_str(), 0));
    }
    sk_GENERAL_NAME_push(names, a2i_GENERAL_NAME(nullptr, nullptr, nullptr, GEN_IPADD, "2001:db8::1", 0));
    sk_GENERAL_NAME_push(names, a2i_GENERAL_NAME(nullptr, nullptr, nullptr, GEN_RID, "1.2.3.4", 0));
    const Bytes der = der_of_names(names);
    GENERAL_NAMES_free(names);
    C_KOA_AltName san;
    ASSERT_EQ(0, decode(san, der));
    ASSERT_EQ(152, san.GetGeneralNameCount());
    EXPECT_EQ(der, encoded(san));
    C_KOA_GeneralName last;
    ASSERT_EQ(0, last.Decode(san.GetGeneralName(152)->length, san.GetGeneralName(152)->data));
    EXPECT_EQ(255, last.GetType());
    EXPECT_EQ(hex("88 03 2A 03 04"), bytes_of(last.GetRawName()));
    C_KOA_GeneralName v6;
    ASSERT_EQ(0, v6.Decode(san.GetGeneralName(151)->length, san.GetGeneralName(151)->data));
    EXPECT_EQ("2001:db8::1", name_text(v6));
}

TEST(GeneralNames, TheIssuerOfAnAuthorityKeyIdentifierIsAGeneralNamesInDer) {
    // authorityKeyIdentifier { [1] GeneralNames { directoryName { Name } } }:
    // a Name with a broken RDN inside is refused, as OpenSSL refuses it; an
    // empty RDN too (RDNs hold at least one attribute), where OpenSSL is
    // lenient.
    const Bytes good = hex("30 13 A1 11 A4 0F 30 0D 31 0B 30 09 06 03 55 04 06 13 02 43 4E");
    const Bytes broken = hex("30 13 A1 11 A4 0F 30 0D 31 0B 30 09 06 03 55 04 06 13 03 43 4E");
    const Bytes empty_rdn = hex("30 08 A1 06 A4 04 30 02 31 00");
    C_KOA_AuthKeyID aki;
    ASSERT_EQ(0, decode(aki, good));
    EXPECT_EQ(good, encoded(aki));
    for (const Bytes* b : {&broken, &empty_rdn}) {
        const Bytes& bad = *b;
        C_KOA_AuthKeyID other;
        EXPECT_EQ(-1, decode(other, bad)) << to_hex(bad);
        const unsigned char* p = bad.data();
        AUTHORITY_KEYID* theirs = d2i_AUTHORITY_KEYID(nullptr, &p, static_cast<long>(bad.size()));
        if (b == &broken) {
            EXPECT_EQ(nullptr, theirs) << to_hex(bad);
        }
        AUTHORITY_KEYID_free(theirs);
    }
}
