// The issuing distribution point of a CRL, with OpenSSL's
// ISSUING_DIST_POINT as the peer.
#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <string>

#include "extension/peer.h"
#include "name/rdn.h"

using namespace koatest;

namespace {

Bytes uri_names(const std::string& uri) { return seq(tlv(0x86, bytes_of(uri))); }

// The ASSERT in here ends only this helper, not the calling test, which goes on without the name.
// Both structs are locals and callers pass temporary bytes, so the reads that follow depend on
// SetDistPointName taking its own copy.
void set_full_name(C_KOA_CRLIssueDistPoint& idp, const Bytes& names) {
    buffer_struct b = View(names).rec;
    // Type 1 selects the second member, the full name; type 2 would select the third, the relative
    // name.
    distpointname_struct n = {1, &b, nullptr, nullptr};
    ASSERT_EQ(0, idp.SetDistPointName(&n));
}

// Lists the set reasons as digits in rising order, so reasons 2 and 7 give "27". It asks from 0 to
// 9, wider than the valid 1 to 7, so that a number wrongly reported at either end shows up in the
// text.
std::string reasons_of(C_KOA_CRLIssueDistPoint& idp) {
    std::string s;
    for (long r = 0; r <= 9; ++r)
        if (idp.GetReason(r)) s += std::to_string(r);
    return s;
}

// The flags and reasons as one text, for comparing whole states.
std::string state_of(C_KOA_CRLIssueDistPoint& idp) {
    return "user " + std::to_string(idp.GetUserCertFlag()) + " ca " + std::to_string(idp.GetCACertFlag()) +
           " indirect " + std::to_string(idp.GetIndirectCRLFlag()) + " reasons " + reasons_of(idp);
}

struct IdpFree {
    void operator()(ISSUING_DIST_POINT* p) const { ISSUING_DIST_POINT_free(p); }
};
using TheirIdp = std::unique_ptr<ISSUING_DIST_POINT, IdpFree>;

// d2i moves p past what it has read, so comparing p with the end catches a value that parses but
// leaves trailing bytes. Callers still have to check the result for null.
TheirIdp openssl_parses(const Bytes& der) {
    const unsigned char* p = der.data();
    TheirIdp idp(d2i_ISSUING_DIST_POINT(nullptr, &p, static_cast<long>(der.size())));
    EXPECT_EQ(der.data() + der.size(), p) << "OpenSSL left bytes of the value";
    return idp;
}

// Each idp_ section is one extension value, picked by "@section". Reason r of the class is bit r -
// 1 of ReasonFlags: keyCompromise (bit 1) reads as 2, CACompromise (bit 2) as 3, superseded (bit
// 4) as 5 and certificateHold (bit 6) as 7.
const char kIdpConf[] =
    "[idp_full]\n"
    "fullname = URI:http://x/crl\n"
    "onlyuser = TRUE\n"
    "onlysomereasons = keyCompromise, CACompromise\n"
    "indirectCRL = TRUE\n"
    "[idp_relative]\n"
    "relativename = rdn_sect\n"
    "onlyCA = TRUE\n"
    "onlysomereasons = superseded, certificateHold, privilegeWithdrawn\n"
    "[rdn_sect]\n"
    "CN = Shard\n"
    "[idp_attr]\n"
    "fullname = URI:http://x/attr.crl\n"
    "onlyAA = TRUE\n";

}  // namespace

TEST(IssueDistPoint, EncodesTheFieldsThatAreSet) {
    C_KOA_CRLIssueDistPoint idp;
    EXPECT_EQ(nullptr, idp.GetDistPointName());
    EXPECT_EQ("user 0 ca 0 indirect 0 reasons ", state_of(idp));
    EXPECT_EQ(hex("30 00"), encoded(idp));

    // A flag counts only when it is 1; FALSE is never written.
    ASSERT_EQ(0, idp.SetIndirectCRLFlag(1));
    EXPECT_EQ(hex("30 03 84 01 FF"), encoded(idp));
    ASSERT_EQ(0, idp.SetIndirectCRLFlag(2));
    EXPECT_EQ(2, idp.GetIndirectCRLFlag());
    EXPECT_EQ(hex("30 00"), encoded(idp));
    // The setters keep whatever they are given. The user flag stays -1 and the indirect flag stays
    // 2 through the next checks, which is why only [2] appears once the CA flag becomes 1.
    idp.SetUserCertFlag(-1);
    idp.SetCACertFlag(255);
    EXPECT_EQ(hex("30 00"), encoded(idp));
    idp.SetCACertFlag(1);
    EXPECT_EQ(hex("30 03 82 01 FF"), encoded(idp));

    // Reasons as the distribution points number them, 1..7.
    C_KOA_CRLIssueDistPoint reasons;
    // Numbers outside 1 to 7 must leave no bit behind; even one would make Encode write a [3]
    // element here.
    for (long r : {0L, 8L, -3L}) reasons.SetReason(r);
    EXPECT_EQ(hex("30 00"), encoded(reasons));
    reasons.SetReason(7);
    reasons.SetReason(2);
    EXPECT_EQ("27", reasons_of(reasons));
    // Bits count from the most significant: reason 2 is 0x40 and reason 7 is 0x02, together 0x42.
    // The last bit used is bit 6, which leaves one unused bit, hence 01 before 42.
    EXPECT_EQ(hex("30 04 83 02 01 42"), encoded(reasons));

    // Everything, in the order [0] to [4].
    C_KOA_CRLIssueDistPoint all;
    set_full_name(all, uri_names("http://x/crl"));
    all.SetUserCertFlag(1);
    all.SetCACertFlag(1);
    all.SetReason(2);
    all.SetReason(3);
    all.SetIndirectCRLFlag(1);
    // The implicit tag A0 takes the place of the 30 of the name list, inside the outer [0]. That
    // element is 18 octets, the two flags 3 each, the reasons 4 and the indirect flag 3: 31, or
    // 1F. Reasons 2 and 3 are 0x40 and 0x20, so 60 with five unused bits.
    EXPECT_EQ(concat({hex("30 1F A0 10 A0 0E 86 0C"), bytes_of(std::string("http://x/crl")),
                      hex("81 01 FF 82 01 FF 83 02 05 60 84 01 FF")}),
              encoded(all));
}

TEST(IssueDistPoint, NameIsHeldAsADistributionPointHoldsIt) {
    relativename_struct* rdn = koa::relativename_new();
    nameofdn_struct cn = {}, dc = {};
    cn.type = 1;
    std::strcpy(cn.name, "CRL1");
    dc.type = 1;
    std::strcpy(dc.name, "example");
    rdn->CN_Name = &cn;
    rdn->DC_Name = &dc;
    const Bytes names = uri_names("http://x/");
    buffer_struct b = View(names).rec;
    // Both parts are filled in on purpose, so that only the type can decide which one is taken.
    distpointname_struct n = {2, &b, rdn, nullptr};

    C_KOA_CRLIssueDistPoint idp;
    ASSERT_EQ(0, idp.SetDistPointName(&n));
    const distpointname_struct* held = idp.GetDistPointName();
    ASSERT_NE(nullptr, held);
    EXPECT_EQ(2, held->type);
    EXPECT_EQ(nullptr, held->fullname);  // not the part type 2 names
    ASSERT_NE(nullptr, held->relativename);
    // A different pointer shows that the relative name was copied; the checks after rdn is freed
    // could not hold otherwise.
    EXPECT_NE(rdn, held->relativename);
    EXPECT_STREQ("CRL1", held->relativename->CN_Name->name);
    EXPECT_EQ(nullptr, held->relativename->DC_Name);  // DC is not taken
    const Bytes der = encoded(idp);
    // From the inside out: the OID takes 5 octets and the PrintableString 6, giving 30 0B; A1 0D
    // is the relative name, its tag standing in for that of the SET; A0 0F is the distribution
    // point field.
    EXPECT_EQ(hex("30 11 A0 0F A1 0D 30 0B 06 03 55 04 03 13 04 43 52 4C 31"), der);

    EXPECT_EQ(-5, idp.SetDistPointName(nullptr));
    // With no zero in the array, the setter has to stop at the array's size and refuse the name.
    // It must do so before it lets go of the name already held, as the encoding compared below
    // shows.
    std::memset(cn.name, 'c', sizeof(cn.name));  // no terminating zero
    EXPECT_EQ(-5, idp.SetDistPointName(&n));
    EXPECT_EQ(der, encoded(idp));  // the held name stays
    // The two entries live on the stack, so they are unhooked before relativename_free is given
    // the structure.
    rdn->CN_Name = rdn->DC_Name = nullptr;
    koa::relativename_free(rdn);

    n.type = 1;
    ASSERT_EQ(0, idp.SetDistPointName(&n));
    EXPECT_EQ(names, bytes_of(idp.GetDistPointName()->fullname));
    n.type = 3;  // no name: nothing written
    ASSERT_EQ(0, idp.SetDistPointName(&n));
    EXPECT_EQ(hex("30 00"), encoded(idp));

    C_KOA_CRLIssueDistPoint full;
    set_full_name(full, names);
    full.SetReason(5);
    full.SetUserCertFlag(1);
    C_KOA_CRLIssueDistPoint copy(full);
    EXPECT_NE(full.GetDistPointName(), copy.GetDistPointName());
    EXPECT_EQ(encoded(full), encoded(copy));
    C_KOA_CRLIssueDistPoint assigned;
    // The target already holds another name, so the assignment has to replace it and not just fill
    // an empty field.
    set_full_name(assigned, uri_names("http://other/"));
    assigned = full;
    EXPECT_NE(full.GetDistPointName(), assigned.GetDistPointName());
    // Changing the source after both copies were made shows that neither shares its state. The
    // comparison alone would pass if both had followed the source, so the flag is checked by value
    // as well.
    full.SetUserCertFlag(0);
    EXPECT_EQ(encoded(copy), encoded(assigned));
    EXPECT_EQ(1, assigned.GetUserCertFlag());
}

TEST(IssueDistPoint, OpenSslReadsWhatWeWrite) {
    C_KOA_CRLIssueDistPoint idp;
    set_full_name(idp, uri_names("http://x/crl"));
    idp.SetUserCertFlag(1);
    idp.SetReason(2);
    idp.SetReason(6);
    idp.SetIndirectCRLFlag(1);
    const Bytes ours = encoded(idp);
    TheirIdp theirs = openssl_parses(ours);
    ASSERT_NE(nullptr, theirs);
    ASSERT_NE(nullptr, theirs->distpoint);
    // OpenSSL numbers the choice from 0: its type 0 is the full name and 1 the relative name,
    // where distpointname_struct uses 1 and 2.
    ASSERT_EQ(0, theirs->distpoint->type);
    ASSERT_EQ(1, sk_GENERAL_NAME_num(theirs->distpoint->name.fullname));
    const GENERAL_NAME* gn = sk_GENERAL_NAME_value(theirs->distpoint->name.fullname, 0);
    ASSERT_EQ(GEN_URI, gn->type);
    EXPECT_EQ("http://x/crl", asn1_text(gn->d.uniformResourceIdentifier));
    // OpenSSL holds a TRUE as 0xFF, not 1, so the flags are compared with zero only.
    EXPECT_NE(0, theirs->onlyuser);
    EXPECT_EQ(0, theirs->onlyCA);
    EXPECT_NE(0, theirs->indirectCRL);
    EXPECT_EQ(0, theirs->onlyattr);
    ASSERT_NE(nullptr, theirs->onlysomereasons);
    // Reasons 2 and 6 must arrive as bits 1 and 5. All nine named bits are read, so a shift by one
    // or a stray bit fails.
    for (int bit = 0; bit < 9; ++bit)
        EXPECT_EQ(bit == 1 || bit == 5 ? 1 : 0, ASN1_BIT_STRING_get_bit(theirs->onlysomereasons, bit)) << bit;
    auto* ext = openssl_reads<ISSUING_DIST_POINT>(NID_issuing_distribution_point, ours);
    ASSERT_NE(nullptr, ext);
    ISSUING_DIST_POINT_free(ext);

    // A relative name and the CA flag alone.
    relativename_struct* rdn = koa::relativename_new();
    // "CN" is the country code here, the value of the C entry, and not the name of an attribute.
    nameofdn_struct c = {}, cn = {};
    c.type = 1;
    std::strcpy(c.name, "CN");
    cn.type = 1;
    std::strcpy(cn.name, "Point 2");
    rdn->C_Name = &c;
    rdn->CN_Name = &cn;
    distpointname_struct n = {2, nullptr, rdn, nullptr};
    C_KOA_CRLIssueDistPoint relative;
    ASSERT_EQ(0, relative.SetDistPointName(&n));
    rdn->C_Name = rdn->CN_Name = nullptr;
    koa::relativename_free(rdn);
    relative.SetCACertFlag(1);
    theirs = openssl_parses(encoded(relative));
    ASSERT_NE(nullptr, theirs);
    ASSERT_EQ(1, theirs->distpoint->type);
    const STACK_OF(X509_NAME_ENTRY)* entries = theirs->distpoint->name.relativename;
    ASSERT_EQ(2, sk_X509_NAME_ENTRY_num(entries));
    // DER sorts the members of a SET by their encodings. The country entry starts 30 09 and the
    // common name entry 30 0E, so the country comes first although its OID is the higher one.
    EXPECT_EQ(NID_countryName, OBJ_obj2nid(X509_NAME_ENTRY_get_object(sk_X509_NAME_ENTRY_value(entries, 0))));
    EXPECT_EQ("Point 2", asn1_text(X509_NAME_ENTRY_get_data(sk_X509_NAME_ENTRY_value(entries, 1))));
    EXPECT_EQ(0, theirs->onlyuser);
    EXPECT_NE(0, theirs->onlyCA);
    EXPECT_EQ(0, theirs->indirectCRL);
    // With no reason set the whole [3] element is absent, which OpenSSL shows as a null pointer
    // and not as an empty bit string.
    EXPECT_EQ(nullptr, theirs->onlysomereasons);

    C_KOA_CRLIssueDistPoint empty;
    theirs = openssl_parses(encoded(empty));
    ASSERT_NE(nullptr, theirs);
    EXPECT_EQ(nullptr, theirs->distpoint);
}

TEST(IssueDistPoint, ReadsWhatOpenSslWrites) {
    const Bytes full = openssl_value(NID_issuing_distribution_point, "@idp_full", kIdpConf);
    C_KOA_CRLIssueDistPoint idp;
    ASSERT_EQ(0, decode(idp, full));
    ASSERT_NE(nullptr, idp.GetDistPointName());
    EXPECT_EQ(1, idp.GetDistPointName()->type);
    EXPECT_EQ(uri_names("http://x/crl"), bytes_of(idp.GetDistPointName()->fullname));
    EXPECT_EQ("user 1 ca 0 indirect 1 reasons 23", state_of(idp));
    EXPECT_EQ(full, encoded(idp));

    // OpenSSL writes the CN as UTF8String, and privilegeWithdrawn (bit 7)
    // lies beyond the numbers: it is kept and written again.
    const Bytes relative = openssl_value(NID_issuing_distribution_point, "@idp_relative", kIdpConf);
    // This reuses the object that read the first value, so the user and indirect flags and reasons
    // 2 and 3 must be cleared and the full name replaced by the relative one.
    ASSERT_EQ(0, decode(idp, relative));
    ASSERT_EQ(2, idp.GetDistPointName()->type);
    ASSERT_NE(nullptr, idp.GetDistPointName()->relativename->CN_Name);
    EXPECT_STREQ("Shard", idp.GetDistPointName()->relativename->CN_Name->name);
    // Bit 7 would be reason 8, which GetReason does not report, so the text ends at 7. Only the
    // comparison of bit strings below shows that the bit survived.
    EXPECT_EQ("user 0 ca 1 indirect 0 reasons 57", state_of(idp));
    TheirIdp original = openssl_parses(relative);
    TheirIdp again = openssl_parses(encoded(idp));
    ASSERT_NE(nullptr, again);
    // The bit strings are compared instead of the whole encodings, because the string type of the
    // CN may differ between the two writers.
    EXPECT_EQ(0, ASN1_STRING_cmp(original->onlysomereasons, again->onlysomereasons));
    EXPECT_NE(0, again->onlyCA);
    EXPECT_EQ(1, again->distpoint->type);

    // onlyContainsAttributeCerts [5] is not a field of this value.
    C_KOA_CRLIssueDistPoint attr;
    EXPECT_EQ(-1, decode(attr, openssl_value(NID_issuing_distribution_point, "@idp_attr", kIdpConf)));
}

TEST(IssueDistPoint, DecodeResetsFlagsAndKeepsAnAbsentName) {
    C_KOA_CRLIssueDistPoint idp;
    set_full_name(idp, uri_names("http://keep/"));
    idp.SetUserCertFlag(1);
    idp.SetCACertFlag(1);
    idp.SetIndirectCRLFlag(1);
    idp.SetReason(4);
    // An empty SEQUENCE is a valid value with every field absent: flags and reasons go back to 0,
    // but the name stays since no [0] came to replace it.
    ASSERT_EQ(0, decode(idp, hex("30 00")));
    EXPECT_EQ("user 0 ca 0 indirect 0 reasons ", state_of(idp));
    EXPECT_EQ(uri_names("http://keep/"), bytes_of(idp.GetDistPointName()->fullname));

    // TRUE (FF) reads as 1; an explicit FALSE is the DEFAULT, which DER
    // leaves out, and any other octet is not DER: both -1.
    ASSERT_EQ(0, decode(idp, hex("30 06 82 01 FF 84 01 FF")));
    EXPECT_EQ("user 0 ca 1 indirect 1 reasons ", state_of(idp));
    EXPECT_EQ(-1, decode(idp, hex("30 09 81 01 00 82 01 FF 84 01 FF")));
    EXPECT_EQ(-1, decode(idp, hex("30 03 82 01 01")));
    ASSERT_EQ(0, decode(idp, hex("30 08 A0 06 A0 04 86 02 78 79")));
    // Inside [0] the list carries the implicit tag A0; it is held with the SEQUENCE tag 30 put
    // back, so it can be used as a GeneralNames value by itself.
    EXPECT_EQ(hex("30 04 86 02 78 79"), bytes_of(idp.GetDistPointName()->fullname));
    EXPECT_EQ("user 0 ca 0 indirect 0 reasons ", state_of(idp));
    // A ReasonFlags without a reason could not be written back (Encode
    // leaves [3] out then): -1.
    EXPECT_EQ(-1, decode(idp, hex("30 03 83 01 00")));
    ASSERT_EQ(0, decode(idp, hex("30 08 A0 06 A0 04 86 02 78 79")));
    EXPECT_EQ(hex("30 08 A0 06 A0 04 86 02 78 79"), encoded(idp));
    // Every value that reads writes back the same bytes.
    for (const char* der : {"30 00", "30 03 81 01 FF", "30 03 82 01 FF", "30 03 84 01 FF", "30 04 83 02 07 80",
                            "30 05 83 03 07 80 80", "30 04 83 02 00 80", "30 0B A0 06 A0 04 86 02 78 79 81 01 FF"}) {
        // Two of these test what the reasons alone cannot tell: 07 80 80 has bit 8 set, which no
        // reason number covers, and 00 80 counts no unused bits although seven zeros trail. Both
        // the extra bit and the count have to be kept for the bytes to match.
        C_KOA_CRLIssueDistPoint one;
        ASSERT_EQ(0, decode(one, hex(der))) << der;
        EXPECT_EQ(to_hex(hex(der)), to_hex(encoded(one))) << der;
    }
    // A set padding bit; a fullName that is not GeneralNames (a name cut
    // short, no name at all): the bytes could not be kept as a name list.
    for (const char* der : {"30 04 83 02 07 81", "30 09 A0 07 A0 05 86 01 61 6D 05", "30 04 A0 02 A0 00"})
        EXPECT_EQ(-1, decode(idp, hex(der))) << der;

    // A failure keeps what the elements before it set.
    EXPECT_EQ(-1, decode(idp, hex("30 07 81 01 FF 83 02 08 00")));
    EXPECT_EQ("user 1 ca 0 indirect 0 reasons ", state_of(idp));
}

TEST(IssueDistPoint, DecodeRefusesBadInput) {
    C_KOA_CRLIssueDistPoint idp;
    Bytes any = hex("30 00");
    // A missing buffer or a length that is not positive is a bad argument, -5, as distinct from
    // bytes that do not parse, -1.
    EXPECT_EQ(-5, idp.Decode(0, any.data()));
    EXPECT_EQ(-5, idp.Decode(2, nullptr));
    EXPECT_EQ(-5, idp.Decode(-2, any.data()));
    const struct {
        const char* name;
        const char* der;
    } cases[] = {
        {"[4] before [1]", "30 06 84 01 FF 81 01 FF"},
        {"[3] before [2]", "30 07 83 02 07 80 82 01 FF"},
        {"[1] before [0]", "30 09 81 01 FF A0 04 A0 02 86 00"},
        {"[1] twice", "30 06 81 01 FF 81 01 FF"},
        {"[5] onlyContainsAttributeCerts", "30 03 85 01 FF"},
        {"a higher number", "30 03 9F 1F 00"},
        {"a universal BOOLEAN", "30 03 01 01 FF"},
        {"an application element", "30 03 41 01 FF"},
        {"a private element", "30 03 C1 01 FF"},
        {"[1] constructed", "30 05 A1 03 01 01 FF"},
        {"[1] empty", "30 02 81 00"},
        {"[1] of two octets", "30 04 81 02 FF FF"},
        {"[4] empty", "30 02 84 00"},
        {"[3] constructed", "30 06 A3 04 03 02 07 80"},
        {"[3] empty", "30 02 83 00"},
        {"[3] unused bits above 7", "30 04 83 02 08 80"},
        {"[3] wider than 31 bits", "30 07 83 05 00 80 00 00 00"},
        {"[0] primitive", "30 04 80 02 86 00"},
        {"[0] empty", "30 02 A0 00"},
        {"[0] holding a universal", "30 04 A0 02 30 00"},
        {"[0] inner past the outer", "30 06 A0 04 A0 03 86 01 78"},
        {"[0] with a byte after the inner", "30 07 A0 05 A0 02 86 00 00"},
        {"[0] relative name with a bad entry", "30 08 A0 06 A1 04 30 02 06 00"},
        {"not a SEQUENCE", "31 00"},
        {"a SET of the fields", "31 03 84 01 FF"},
        {"header only", "30"},
        {"SEQUENCE past the end", "30 04 84 01 FF"},
        {"element past the end", "30 03 84 02 FF"},
        {"a byte after the value", "30 03 84 01 FF 00"},
        {"a second value", "30 00 30 00"},
        {"indefinite length", "30 80 84 01 FF 00 00"},
    };
    // Each case gets a fresh object with a name set beforehand. That name must survive even where
    // the bad element is [0] itself, so a new name may be stored only after it has been checked in
    // full.
    for (const auto& c : cases) {
        C_KOA_CRLIssueDistPoint p;
        set_full_name(p, uri_names("http://keep/"));
        EXPECT_EQ(-1, decode(p, hex(c.der))) << c.name;
        ASSERT_NE(nullptr, p.GetDistPointName()) << c.name;
        EXPECT_EQ(uri_names("http://keep/"), bytes_of(p.GetDistPointName()->fullname)) << c.name;
    }
    // The first [0] is read before the second is refused.
    C_KOA_CRLIssueDistPoint twice;
    // Unlike the cases above, the first [0] is complete and valid, so its name is stored and
    // remains after the refusal.
    EXPECT_EQ(-1, decode(twice, hex("30 0C A0 04 A0 02 86 00 A0 04 A0 02 86 00")));
    EXPECT_EQ(hex("30 02 86 00"), bytes_of(twice.GetDistPointName()->fullname));

    // Every cut of a full value is refused, never read past.
    C_KOA_CRLIssueDistPoint all;
    set_full_name(all, uri_names("http://x/crl"));
    all.SetUserCertFlag(1);
    all.SetReason(3);
    all.SetIndirectCRLFlag(1);
    const Bytes der = encoded(all);
    // Starts at 1 because an empty input is a bad argument and returns -5. Each cut is copied into
    // a vector of its own size, so a read beyond it would leave the buffer instead of landing in
    // the rest of the full value.
    for (size_t n = 1; n < der.size(); ++n) {
        Bytes cut(der.begin(), der.begin() + static_cast<long>(n));
        C_KOA_CRLIssueDistPoint p;
        EXPECT_EQ(-1, decode(p, cut)) << n;
    }
}
