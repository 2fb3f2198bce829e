// Distribution points, their names and the list, against OpenSSL.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "extension/bit_flags.h"
#include "extension/dist_point_name.h"
#include "extension/peer.h"
#include "name/rdn.h"

using namespace koatest;

namespace {

// GeneralNames with a single URI: 86 is context tag 6, the URI choice of GeneralName, inside a
// SEQUENCE.
Bytes uri_names(const std::string& uri) { return seq(tlv(0x86, bytes_of(uri))); }

// Builds a name field on the stack. Clearing it first and copying at most one octet less than the
// array holds keeps the text terminated, even when it is cut.
nameofdn_struct field(const char* text) {
    nameofdn_struct f;
    std::memset(&f, 0, sizeof(f));
    f.type = 1;
    std::strncpy(f.name, text, sizeof(f.name) - 1);
    return f;
}

// A point that holds only a full name. Type 1 selects the first pointer of the record, so the
// relative name can stay null.
C_KOA_DistPoint full_name_point(const Bytes& names) {
    // The record is copied into a local, because the struct below needs an address that stays
    // valid until SetDistPointName has taken its copy.
    buffer_struct b = View(names).rec;
    distpointname_struct n = {1, &b, nullptr, nullptr};
    C_KOA_DistPoint dp;
    EXPECT_EQ(0, dp.SetDistPointName(&n));
    return dp;
}

// Lists the reasons that are set as digits, so "26" means reasons 2 and 6. The scan covers 0 to 9,
// so a number that should have been ignored would show up in the string.
std::string reasons_of(C_KOA_DistPoint& dp) {
    std::string s;
    for (long r = 0; r <= 9; ++r)
        if (dp.GetReason(r)) s += std::to_string(r);
    return s;
}

}  // namespace

TEST(DistPoint, EncodesItsFieldsInOrder) {
    C_KOA_DistPoint dp;
    EXPECT_EQ(hex("30 00"), encoded(dp));

    const Bytes names = uri_names("http://x/crl");  // 30 L ...
    C_KOA_DistPoint named = full_name_point(names);
    const size_t L = names.size() - 2;
    // The inner [0] takes the place of the SEQUENCE tag, so the expected octets are the names with
    // 30 changed to A0. The outer [0] is a wrapper with its own header.
    Bytes inner(names);
    inner[0] = 0xA0;
    // For this URI L is 14: the inner element takes 16 octets (10 hex), which is the wrapper's
    // length, and the wrapper takes 18 (12 hex), which is the SEQUENCE's.
    EXPECT_EQ(concat({hex("30"), Bytes{static_cast<unsigned char>(L + 4)}, hex("A0"),
                      Bytes{static_cast<unsigned char>(L + 2)}, inner}),
              encoded(named));

    C_KOA_DistPoint reasons;
    reasons.SetReason(2);
    reasons.SetReason(6);
    reasons.SetReason(8);  // ignored
    reasons.SetReason(0);
    EXPECT_EQ("26", reasons_of(reasons));
    // Reason r is bit r - 1, counted from the top of the first octet. Reasons 2 and 6 are bits 1
    // and 5, 0100 0100 or 44, and the two bits after the last one set are declared unused.
    EXPECT_EQ(hex("30 04 81 02 02 44"), encoded(reasons));

    const Bytes issuer = hex("30 04 82 02 63 61");
    View vi(issuer);
    reasons.SetIssuer(vi);
    // The issuer's own tag 30 is replaced by A2 and its length stays. 4 octets of reasons and 6 of
    // issuer make 0A. Decode has to put the 30 back, as checked below.
    EXPECT_EQ(hex("30 0A 81 02 02 44 A2 04 82 02 63 61"), encoded(reasons));
    C_KOA_DistPoint back;
    ASSERT_EQ(0, decode(back, encoded(reasons)));
    EXPECT_EQ(issuer, bytes_of(back.GetIssuer()));  // 30 restored
    EXPECT_EQ("26", reasons_of(back));
    EXPECT_EQ(nullptr, back.GetDistPointName());
}

TEST(DistPoint, RelativeNameIsOneSet) {
    relativename_struct* rdn = koa::relativename_new();
    nameofdn_struct cn = field("CRL1");
    // The record borrows a field from the stack. It has to be taken out again before
    // relativename_free, which must not be given storage it did not allocate.
    rdn->CN_Name = &cn;
    distpointname_struct n = {2, nullptr, rdn, nullptr};
    C_KOA_DistPoint dp;
    ASSERT_EQ(0, dp.SetDistPointName(&n));
    rdn->CN_Name = nullptr;
    koa::relativename_free(rdn);
    // [0] { [1] { SEQUENCE { 2.5.4.3, "CRL1" } } }
    const Bytes der = encoded(dp);
    // From the inside: "CRL1" takes 6 octets with its header and the identifier 5, so the entry is
    // 30 0B, [1] holds 0D, [0] holds 0F and the point 11. A1 stands where the SET tag would be.
    EXPECT_EQ(hex("30 11 A0 0F A1 0D 30 0B 06 03 55 04 03 13 04 43 52 4C 31"), der);

    C_KOA_DistPoint back;
    ASSERT_EQ(0, decode(back, der));
    const distpointname_struct* got = back.GetDistPointName();
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(2, got->type);
    ASSERT_NE(nullptr, got->relativename);
    ASSERT_NE(nullptr, got->relativename->CN_Name);
    EXPECT_STREQ("CRL1", got->relativename->CN_Name->name);
    EXPECT_EQ(nullptr, got->relativename->C_Name);
    EXPECT_EQ(der, encoded(back));
}

// A name relative to the CRL issuer is written back as it came while its
// fields are unchanged: string types the fields do not record (T61String,
// UTF8String) and attributes they do not hold; a changed field writes the
// fields. Found by the differential extension target.
TEST(DistPoint, RelativeNameWrittenBackAsRead) {
    const Bytes rdn = tlv(0xA1, concat({seq(concat({hex("06 03 55 04 03"), tlv(0x14, bytes_of("CRL1"))})),
                                        seq(concat({hex("06 03 55 04 0A"), tlv(0x0C, bytes_of("Org"))})),
                                        seq(concat({hex("06 03 55 04 2A"), tlv(0x0C, bytes_of("Given"))}))}));
    const Bytes der = seq(tlv(0xA0, rdn));
    C_KOA_DistPoint dp;
    ASSERT_EQ(0, decode(dp, der));
    EXPECT_EQ(der, encoded(dp));
    C_KOA_DistPoint copy(dp);
    EXPECT_EQ(der, encoded(copy));

    distpointname_struct* held = dp.GetDistPointName();
    ASSERT_NE(nullptr, held->relativename->CN_Name);
    // Changes the held field in place, with a text of the same length and without a setter. Encode
    // can find out only by comparing the fields with what was read.
    std::strcpy(held->relativename->CN_Name->name, "CRL2");
    const Bytes changed = encoded(dp);
    EXPECT_NE(der, changed);
    C_KOA_DistPoint back;
    ASSERT_EQ(0, decode(back, changed));
    EXPECT_STREQ("CRL2", back.GetDistPointName()->relativename->CN_Name->name);
}

TEST(DistPoint, SetDistPointNameCopiesThePartTheTypeNames) {
    relativename_struct* rdn = koa::relativename_new();
    nameofdn_struct c = field("CN"), o = field("Org"), dc = field("example");
    rdn->C_Name = &c;
    rdn->O_Name = &o;
    rdn->DC_Name = &dc;
    const Bytes names = uri_names("http://x/");
    buffer_struct b = View(names).rec;

    // Both parts are filled, so the type alone decides which one is copied. The same record is
    // used again below with other types.
    distpointname_struct both = {2, &b, rdn, nullptr};
    C_KOA_DistPoint dp;
    ASSERT_EQ(0, dp.SetDistPointName(&both));
    const distpointname_struct* held = dp.GetDistPointName();
    ASSERT_NE(nullptr, held);
    EXPECT_NE(rdn, held->relativename);
    EXPECT_EQ(nullptr, held->fullname);  // not the part type 2 names
    EXPECT_STREQ("Org", held->relativename->O_Name->name);
    EXPECT_EQ(nullptr, held->relativename->DC_Name);  // DC is not taken

    both.type = 1;
    ASSERT_EQ(0, dp.SetDistPointName(&both));
    held = dp.GetDistPointName();
    EXPECT_EQ(names, bytes_of(held->fullname));
    EXPECT_EQ(nullptr, held->relativename);

    // Other types hold no name and write nothing.
    both.type = 3;
    ASSERT_EQ(0, dp.SetDistPointName(&both));
    // The type number is kept even when no name goes with it, so a type of 3 can be read back
    // although Encode writes no [0] for it.
    EXPECT_EQ(3, dp.GetDistPointName()->type);
    EXPECT_EQ(hex("30 00"), encoded(dp));
    distpointname_struct empty_full = {1, nullptr, nullptr, nullptr};
    ASSERT_EQ(0, dp.SetDistPointName(&empty_full));
    EXPECT_EQ(hex("30 00"), encoded(dp));

    // Refused: NULL, and a field whose text runs to the end of its storage.
    EXPECT_EQ(-5, dp.SetDistPointName(nullptr));
    // Fills the array to its last octet and leaves no terminator. Type 2 is then needed for the
    // relative name to be looked at, since a type 1 record would not use it.
    std::memset(o.name, 'o', sizeof(o.name));
    both.type = 2;
    EXPECT_EQ(-5, dp.SetDistPointName(&both));
    EXPECT_EQ(1, dp.GetDistPointName()->type);  // the held name stays
    // The three fields are locals, so they are detached before the record is freed.
    rdn->C_Name = rdn->O_Name = rdn->DC_Name = nullptr;
    koa::relativename_free(rdn);

    C_KOA_DistPoint full = full_name_point(names);
    full.SetReason(3);
    C_KOA_DistPoint copy(full);
    // Different addresses show that the copy has its own name record; the encodings then show that
    // name and reasons both came along.
    EXPECT_NE(full.GetDistPointName(), copy.GetDistPointName());
    EXPECT_EQ(encoded(full), encoded(copy));
    C_KOA_DistPoint assigned;
    assigned = full;
    EXPECT_EQ(encoded(full), encoded(assigned));
}

TEST(DistPoint, DecodeKeepsFieldsAndRefusesDisorder) {
    C_KOA_DistPoint dp = full_name_point(uri_names("http://old/"));
    dp.SetReason(2);
    // Decode merges into the object: a field missing from the value keeps its earlier content, so
    // an empty SEQUENCE is valid and clears nothing. Code that reuses a point for unrelated values
    // has to allow for that.
    ASSERT_EQ(0, decode(dp, hex("30 00")));
    EXPECT_EQ("2", reasons_of(dp));
    ASSERT_EQ(0, decode(dp, hex("30 06 A2 04 82 02 63 61")));
    EXPECT_EQ("2", reasons_of(dp));  // kept
    EXPECT_EQ(1, dp.GetDistPointName()->type);
    EXPECT_EQ(hex("30 04 82 02 63 61"), bytes_of(dp.GetIssuer()));
    // An inner context number other than 0 and 1 is no DistributionPointName.
    EXPECT_EQ(-1, decode(dp, hex("30 06 A0 04 A2 02 05 00")));

    // ReasonFlags bits above certificateHold are kept and written again.
    C_KOA_DistPoint wide;
    ASSERT_EQ(0, decode(wide, hex("30 0B 81 03 07 60 80 A2 04 82 02 63 61")));
    // 07 60 80 is nine bits: 60 sets bits 1 and 2, reasons 2 and 3, and 80 sets bit 8. That last
    // one is not reported by GetReason for any number scanned, but it is written again.
    EXPECT_EQ("23", reasons_of(wide));
    EXPECT_EQ(hex("30 0B 81 03 07 60 80 A2 04 82 02 63 61"), encoded(wide));

    Bytes any = hex("30 00");
    // A zero length is an argument error here, with -5, as are a null pointer and a negative
    // length. Malformed octets give -1.
    EXPECT_EQ(-5, dp.Decode(0, any.data()));
    EXPECT_EQ(-5, dp.Decode(2, nullptr));
    EXPECT_EQ(-5, dp.Decode(-2, any.data()));
    // Every entry must give -1. Fields have to come in the order [0], [1], [2], each at most once.
    // [0] and [2] must be constructed and [1] primitive. In "[1] wider than 31 bits" four octets
    // with no unused bits make 32.
    struct Case {
        const char* name;
        const char* der;
    } cases[] = {
        {"[2] before [1]", "30 0A A2 04 82 02 63 61 81 02 02 44"},
        {"[1] before [0]", "30 0C 81 02 02 44 A0 06 A0 04 86 02 78 79"},
        {"[1] twice", "30 08 81 02 02 44 81 02 02 44"},
        {"an unknown number", "30 04 83 02 02 44"},
        {"a universal element", "30 04 03 02 02 44"},
        {"an application element", "30 04 41 02 02 44"},
        {"[0] primitive", "30 04 80 02 86 00"},
        {"[0] empty", "30 02 A0 00"},
        {"[0] holding two names", "30 08 A0 06 A0 00 A1 02 31 00"},
        {"[0] holding a universal", "30 04 A0 02 30 00"},
        {"[0] inner past the outer", "30 06 A0 04 A0 03 86 01 78"},
        {"full name primitive", "30 06 A0 04 80 02 78 79"},
        {"relative name primitive", "30 06 A0 04 81 02 78 79"},
        {"relative name with a bad entry", "30 08 A0 06 A1 04 30 02 06 00"},
        {"relative name whose attribute type is cut short", "30 0E A0 0C A1 0A 30 08 06 03 55 04 A1 0C 01 61"},
        {"[1] constructed", "30 06 A1 04 03 02 02 44"},
        {"[1] empty", "30 02 81 00"},
        {"[1] unused bits above 7", "30 04 81 02 08 44"},
        {"[1] wider than 31 bits", "30 07 81 05 00 80 00 00 00"},
        {"[2] primitive", "30 04 82 02 63 61"},
        {"not a SEQUENCE", "31 00"},
        {"past the end", "30 05 81 02 02 44"},
        {"a byte after the value", "30 04 81 02 02 44 00"},
        {"indefinite length", "30 80 81 02 02 44 00 00"},
    };
    for (const Case& c : cases) {
        C_KOA_DistPoint p;
        EXPECT_EQ(-1, decode(p, hex(c.der))) << c.name;
    }
    // A CN of 128 bytes does not fit the field: refused, not cut.
    const Bytes long_cn = seq(concat({hex("06 03 55 04 03"), tlv(0x13, Bytes(128, 'c'))}));
    C_KOA_DistPoint p = full_name_point(uri_names("http://keep/"));
    EXPECT_EQ(-1, decode(p, seq(tlv(0xA0, tlv(0xA1, long_cn)))));
    EXPECT_EQ(1, p.GetDistPointName()->type);  // the name held before stays
    // GeneralNames hold at most 4096 names, in the point's name and in its
    // CRL issuer alike.
    auto names = [](size_t n) {
        Bytes all;
        for (size_t i = 0; i < n; ++i) {
            // Three octets for each name, 86 01 61, so 4096 of them are 12288 octets and the
            // lengths around them need the long form.
            const Bytes one = tlv(0x86, bytes_of(std::string("a")));
            all.insert(all.end(), one.begin(), one.end());
        }
        return all;
    };
    for (size_t n : {4096, 4097}) {
        C_KOA_DistPoint q;
        // The two sizes sit on either side of the limit: 4096 names are accepted and 4097 refused,
        // and the same result is expected for [0] and for [2].
        const long want = n == 4096 ? 0 : -1;
        EXPECT_EQ(want, decode(q, seq(tlv(0xA0, tlv(0xA0, names(n)))))) << n;
        EXPECT_EQ(want, decode(q, seq(tlv(0xA2, names(n))))) << n;
    }
    // A failure after fields that read changes nothing either.
    const Bytes before = encoded(p);
    // The reasons in [1] are well formed and would read as 2 and 6. The primitive [2] after them
    // fails, so the fields must be held back until the whole value has been accepted.
    EXPECT_EQ(-1, decode(p, hex("30 08 81 02 02 44 82 02 63 61")));
    EXPECT_EQ("", reasons_of(p));
    EXPECT_EQ(before, encoded(p));
}

TEST(DistPoint, FieldsOfAnEarlierDecodeOutliveTheNext) {
    // Every field read, then values that carry one field each: the others
    // stay, whether they came from a Decode or a setter.
    const Bytes full = hex("30 18 A0 0A A0 08 86 06 68 74 74 70 3A 2F 81 02 05 60 A2 06 82 04 63 72 6C 73");
    C_KOA_DistPoint dp;
    // Sets all three fields at once: the URI "http:/", reasons 2 and 3 from 05 60, and the issuer
    // name "crls".
    ASSERT_EQ(0, decode(dp, full));
    ASSERT_EQ(0, decode(dp, hex("30 04 81 02 02 44")));
    // The reasons are replaced as a whole and not joined with the old ones: 60 and 44 together
    // would have given 64. Name and issuer still come from the first Decode.
    EXPECT_EQ(hex("30 18 A0 0A A0 08 86 06 68 74 74 70 3A 2F 81 02 02 44 A2 06 82 04 63 72 6C 73"), encoded(dp));
    ASSERT_EQ(0, decode(dp, hex("30 06 A2 04 82 02 63 61")));
    // Now only the issuer is new. It is two octets shorter, which takes the outer length from 18
    // to 16.
    EXPECT_EQ(hex("30 16 A0 0A A0 08 86 06 68 74 74 70 3A 2F 81 02 02 44 A2 04 82 02 63 61"), encoded(dp));
    EXPECT_EQ(uri_names("http:/"), bytes_of(dp.GetDistPointName()->fullname));
    EXPECT_EQ(hex("30 04 82 02 63 61"), bytes_of(dp.GetIssuer()));
    // A copy holds its own records, which outlive the original.
    C_KOA_DistPoint* original = new C_KOA_DistPoint(dp);
    C_KOA_DistPoint copy(*original);
    // Destroyed before the copy is used, so the copy can't depend on records that belonged to it.
    delete original;
    EXPECT_EQ(encoded(dp), encoded(copy));
    // Setters after a Decode replace the decoded records; the next Decode
    // keeps what they set.
    const Bytes names = hex("30 03 82 01 78");
    View v(names);
    ASSERT_EQ(0, dp.SetIssuer(v));
    EXPECT_EQ(names, bytes_of(dp.GetIssuer()));
    // This value carries only [0]. The issuer in place was set by a setter after a Decode, and it
    // must survive just as a decoded one does.
    ASSERT_EQ(0, decode(dp, hex("30 0A A0 08 A0 06 86 04 66 69 6C 65")));
    EXPECT_EQ(names, bytes_of(dp.GetIssuer()));
    EXPECT_EQ(uri_names("file"), bytes_of(dp.GetDistPointName()->fullname));
    // Each field now has a different source: the name from the last Decode, the reasons from an
    // earlier one and the issuer from SetIssuer. 10 + 4 + 5 octets make 13 hex.
    EXPECT_EQ(hex("30 13 A0 08 A0 06 86 04 66 69 6C 65 81 02 02 44 A2 03 82 01 78"), encoded(dp));
}

TEST(DistPoint, ReasonsWithTheIssuingPointTag) {
    // The [3] onlySomeReasons of an issuing distribution point uses the
    // same codec.
    koa::DerWriter w;
    koa::put_named_bits(w, 0b111, 7, 0x83);
    // The value 0b111 in a width of 7 is 0000111, and its highest bit is written first. One
    // padding bit fills the octet, giving 0000 1110 or 0E with 01 unused.
    EXPECT_EQ(hex("83 02 01 0E"), Bytes(w.data(), w.data() + w.size()));
}

TEST(DistPoint, OpenSslReadsWhatWeWrite) {
    C_KOA_DistPoint named = full_name_point(uri_names("http://x/crl"));
    named.SetReason(2);
    named.SetReason(3);
    named.SetReason(7);
    const Bytes issuer = hex("30 06 86 04 68 74 74 70");
    View vi(issuer);
    named.SetIssuer(vi);

    relativename_struct* rdn = koa::relativename_new();
    nameofdn_struct c = field("CN"), cn = field("Point 2");
    rdn->C_Name = &c;
    rdn->CN_Name = &cn;
    distpointname_struct n = {2, nullptr, rdn, nullptr};
    C_KOA_DistPoint relative;
    relative.SetDistPointName(&n);
    // Detaches the two stack fields before the record is freed. The point already holds its own
    // copies.
    rdn->C_Name = rdn->CN_Name = nullptr;
    koa::relativename_free(rdn);

    const Bytes p1 = encoded(named), p2 = encoded(relative);
    View v1(p1), v2(p2);
    // The list takes points that are already encoded, so each one goes through C_KOA_DistPoint
    // first and its octets are then added as a whole.
    C_KOA_CRLDistPoints list;
    list.AddDistPoint(v1);
    list.AddDistPoint(v2);
    const Bytes der = encoded(list);
    const unsigned char* p = der.data();
    CRL_DIST_POINTS* theirs = d2i_CRL_DIST_POINTS(nullptr, &p, static_cast<long>(der.size()));
    ASSERT_NE(nullptr, theirs);
    ASSERT_EQ(2, sk_DIST_POINT_num(theirs));
    const DIST_POINT* first = sk_DIST_POINT_value(theirs, 0);
    ASSERT_NE(nullptr, first->distpoint);
    // OpenSSL counts the choices from 0: its 0 is the full name, type 1 in our record, and its 1
    // is the relative name, our type 2.
    ASSERT_EQ(0, first->distpoint->type);
    const GENERAL_NAME* gn = sk_GENERAL_NAME_value(first->distpoint->name.fullname, 0);
    ASSERT_EQ(GEN_URI, gn->type);
    EXPECT_EQ("http://x/crl", asn1_text(gn->d.uniformResourceIdentifier));
    ASSERT_NE(nullptr, first->reasons);
    for (int bit = 0; bit < 9; ++bit)
        EXPECT_EQ(bit == 1 || bit == 2 || bit == 6 ? 1 : 0, ASN1_BIT_STRING_get_bit(first->reasons, bit)) << bit;
    ASSERT_EQ(1, sk_GENERAL_NAME_num(first->CRLissuer));
    const DIST_POINT* second = sk_DIST_POINT_value(theirs, 1);
    ASSERT_EQ(1, second->distpoint->type);
    const STACK_OF(X509_NAME_ENTRY)* rdn_entries = second->distpoint->name.relativename;
    ASSERT_EQ(2, sk_X509_NAME_ENTRY_num(rdn_entries));
    // The country comes first and the common name second, which is the order the two entries were
    // written in.
    EXPECT_EQ(NID_countryName, OBJ_obj2nid(X509_NAME_ENTRY_get_object(sk_X509_NAME_ENTRY_value(rdn_entries, 0))));
    EXPECT_EQ("Point 2", asn1_text(X509_NAME_ENTRY_get_data(sk_X509_NAME_ENTRY_value(rdn_entries, 1))));
    CRL_DIST_POINTS_free(theirs);

    auto* ext = openssl_reads<CRL_DIST_POINTS>(NID_crl_distribution_points, der);
    ASSERT_NE(nullptr, ext);
    CRL_DIST_POINTS_free(ext);
}

TEST(DistPoint, ReadsWhatOpenSslWrites) {
    const Bytes simple = openssl_value(NID_crl_distribution_points, "URI:http://x/crl");
    C_KOA_CRLDistPoints list;
    ASSERT_EQ(0, decode(list, simple));
    ASSERT_EQ(1, list.GetDistPointCount());
    C_KOA_DistPoint dp;
    // Reading takes two steps: the list's Decode splits the value into points, and each slot holds
    // a complete SEQUENCE that C_KOA_DistPoint decodes. Here the length comes before the data.
    ASSERT_EQ(0, dp.Decode(list.GetDistPoint(1)->length, list.GetDistPoint(1)->data));
    ASSERT_NE(nullptr, dp.GetDistPointName());
    EXPECT_EQ(1, dp.GetDistPointName()->type);
    EXPECT_EQ(uri_names("http://x/crl"), bytes_of(dp.GetDistPointName()->fullname));
    EXPECT_EQ(bytes_of(list.GetDistPoint(1)), encoded(dp));
    EXPECT_EQ(simple, encoded(list));

    const std::string conf =
        "[dp1]\n"
        "fullname = URI:http://x/a.crl\n"
        "reasons = keyCompromise, CACompromise, AACompromise\n"
        "CRLissuer = dirName:issuer_sect\n"
        "[issuer_sect]\n"
        "CN = Issuer\n"
        "[dp2]\n"
        "relativename = rdn_sect\n"
        "[rdn_sect]\n"
        "CN = Part\n";
    const Bytes value = openssl_value(NID_crl_distribution_points, "dp1,dp2", conf);
    ASSERT_EQ(0, decode(list, value));
    ASSERT_EQ(2, list.GetDistPointCount());
    C_KOA_DistPoint first;
    ASSERT_EQ(0, first.Decode(list.GetDistPoint(1)->length, list.GetDistPoint(1)->data));
    EXPECT_EQ("23", reasons_of(first));  // aACompromise is kept beyond the numbers
    ASSERT_NE(nullptr, first.GetIssuer());
    // In the value the issuer has the tag A2. What GetIssuer returns starts with 30 and so is a
    // GeneralNames that can be read on its own.
    EXPECT_EQ(0x30, first.GetIssuer()->data[0]);
    EXPECT_EQ(bytes_of(list.GetDistPoint(1)), encoded(first));
    C_KOA_DistPoint second;
    ASSERT_EQ(0, second.Decode(list.GetDistPoint(2)->length, list.GetDistPoint(2)->data));
    ASSERT_EQ(2, second.GetDistPointName()->type);
    EXPECT_STREQ("Part", second.GetDistPointName()->relativename->CN_Name->name);
    // OpenSSL wrote the value as UTF8String, and it is written back so.
    const Bytes as_read = bytes_of(list.GetDistPoint(2));
    // Four headers of two octets, for the point, [0], [1] and the entry, and five octets of
    // identifier come first, so index 13 is the tag of the string.
    ASSERT_EQ(0x0C, as_read[13]);
    EXPECT_EQ(as_read, encoded(second));
}

TEST(CRLDistPoints, ListBoundsAndSlots) {
    C_KOA_CRLDistPoints list;
    EXPECT_EQ(hex("30 00"), encoded(list));
    const Bytes a = hex("30 04 81 02 02 44"), b = hex("30 00");
    View va(a), vb(b);
    list.AddDistPoint(va);
    list.AddDistPoint(vb);
    // The points are joined unchanged: 6 and 2 octets give the outer length 08.
    EXPECT_EQ(concat({hex("30 08"), a, b}), encoded(list));
    ASSERT_EQ(0, list.AddDistPoint(nullptr));  // counted, written as nothing
    EXPECT_EQ(3, list.GetDistPointCount());
    EXPECT_EQ(concat({hex("30 08"), a, b}), encoded(list));
    // Three slots are taken, one of them by the null point, so 253 more fill the list. The null
    // point counts towards the limit although it adds no octets.
    for (int i = 3; i < 256; ++i) ASSERT_EQ(0, list.AddDistPoint(va)) << i;
    EXPECT_EQ(-6, list.AddDistPoint(va));
    EXPECT_EQ(256, list.GetDistPointCount());
    EXPECT_EQ(nullptr, list.GetDistPoint(257));
    EXPECT_EQ(nullptr, list.GetDistPoint(0));
    // Positions start at 1, so the last point is at 256 and both 0 and 257 give null.
    EXPECT_EQ(a, bytes_of(list.GetDistPoint(256)));

    C_KOA_CRLDistPoints copy(list);
    EXPECT_EQ(encoded(list), encoded(copy));
    C_KOA_CRLDistPoints assigned;
    assigned = list;
    EXPECT_EQ(encoded(list), encoded(assigned));

    // Decode takes 256 and refuses the 257th.
    auto points = [](int n) {
        Bytes body;
        // Each point is six octets and holds only reasons: 07 80 is a single bit, bit 0, with
        // seven unused.
        for (int i = 0; i < n; ++i) body = concat({body, hex("30 04 81 02 07"), Bytes{0x80}});
        return seq(body);
    };
    ASSERT_EQ(0, decode(list, points(256)));
    // Too many points give -6, as AddDistPoint does, and the 256 held before remain.
    EXPECT_EQ(-6, decode(list, points(257)));
    EXPECT_EQ(256, list.GetDistPointCount());
    // Unlike the fields of a single point, a list is replaced by the next Decode: one point is
    // left and not 257, and 30 00 empties it.
    ASSERT_EQ(0, decode(list, points(1)));
    EXPECT_EQ(1, list.GetDistPointCount());
    EXPECT_EQ(nullptr, list.GetDistPoint(2));
    EXPECT_EQ(points(1), encoded(list));
    ASSERT_EQ(0, decode(list, hex("30 00")));
    EXPECT_EQ(0, list.GetDistPointCount());

    Bytes any = hex("30 00");
    EXPECT_EQ(-5, list.Decode(0, any.data()));
    EXPECT_EQ(-5, list.Decode(2, nullptr));
    EXPECT_EQ(-5, list.Decode(-2, any.data()));
    // Two known points to compare against after each refused value.
    ASSERT_EQ(0, decode(list, points(2)));
    // The last four entries are well formed as lists and fail inside a point, so the list's Decode
    // must check each point's content and not just its header.
    for (const char* bad : {
             "31 00", "30 02 31 00", "30 04 30 00 04 00", "30 03 30 01", "30 02 30 00 00", "30 03 30 00",
             "30 80 30 00 00 00", "30",
             "30 06 30 04 83 02 02 44",              // a point with an unknown field
             "30 08 30 06 A2 04 30 02 05 00",        // a cRLIssuer that is no GeneralNames
             "30 0A 30 08 A0 06 A1 04 30 02 06 00",  // a relative name with a bad entry
             "30 08 30 06 A0 04 A0 02 05 00",        // a full name that is no GeneralName
         }) {
        EXPECT_EQ(-1, decode(list, hex(bad))) << bad;
        EXPECT_EQ(points(2), encoded(list)) << bad;  // unchanged
    }
    // Points added after a Decode go beside the ones read; a copy outlives
    // the list it was made from.
    ASSERT_EQ(0, list.AddDistPoint(va));
    const Bytes two = points(2);
    // The expected value is built by hand: the two-octet header is dropped from the encoding of
    // two points, the added point is put behind them, and a new SEQUENCE goes around all three.
    const Bytes three = seq(concat({Bytes(two.begin() + 2, two.end()), a}));
    EXPECT_EQ(three, encoded(list));
    auto* original = new C_KOA_CRLDistPoints(list);
    C_KOA_CRLDistPoints kept(*original);
    // The list copied from is gone before kept is read, so both the points from Decode and the one
    // added later must be its own.
    delete original;
    EXPECT_EQ(three, encoded(kept));
    EXPECT_EQ(a, bytes_of(kept.GetDistPoint(3)));
}
