// OpenSSL as the judge: it verifies and reads the CRLs we build, and we read
// the CRLs it builds.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <ctime>

#include "crl_fixtures.h"

using namespace koatest;
using namespace crltest;

namespace {

// ---- what OpenSSL holds ----------------------------------------------------

Bytes serial_of(const ASN1_INTEGER* serial) {
    // Goes through a BIGNUM, so the result is the bare magnitude: the zero octet DER puts before a
    // set top bit is gone. A serial encoded as 00 80 00 00 01 comes back as 80 00 00 01, the form
    // kRevocations uses.
    BIGNUM* bn = ASN1_INTEGER_to_BN(serial, nullptr);
    Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    // BN_num_bytes is 0 for the value zero, so serial 0 would otherwise give an empty vector
    // instead of the single byte 00.
    if (out.empty()) out.push_back(0);
    return out;
}

// The time as text, whatever its ASN.1 type, e.g. "20040601000000Z".
std::string generalized(const ASN1_TIME* t) {
    // The conversion gives a UTCTime its four-digit year, so both ASN.1 types end up as comparable
    // text. It returns a new object that has to be freed here, after the text has been copied out.
    ASN1_GENERALIZEDTIME* g = ASN1_TIME_to_generalizedtime(t, nullptr);
    std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(g)), ASN1_STRING_length(g));
    ASN1_GENERALIZEDTIME_free(g);
    return text;
}

// Must print exactly the layout of the ASN1_TIME overload, because the tests compare the two
// strings directly. date(2004, 6, 3, 0, 0, 59) gives "20040603000059Z"; without the zero padding
// the month and day would not line up.
std::string generalized(const datetime_struct* dt) {
    char text[32];
    std::snprintf(text, sizeof(text), "%04ld%02ld%02ld%02ld%02ld%02ldZ", dt->year, dt->month, dt->day, dt->hour,
                  dt->minute, dt->second);
    return text;
}

// Returns -1 when the entry has no reason code, matching the "none" value of Revocation::reason.
// OpenSSL also returns NULL for an extension that is repeated or cannot be decoded, so those cases
// read as -1 too.
long reason_of(X509_REVOKED* r) {
    int crit = 0;
    ASN1_ENUMERATED* e = static_cast<ASN1_ENUMERATED*>(X509_REVOKED_get_ext_d2i(r, NID_crl_reason, &crit, nullptr));
    if (e == nullptr) return -1;
    const long code = ASN1_ENUMERATED_get(e);
    ASN1_ENUMERATED_free(e);
    return code;
}

// An absent invalidity date becomes the empty string, which is what the caller substitutes for a
// NULL Revocation::invalidity before comparing.
std::string invalidity_of(X509_REVOKED* r) {
    auto* g = static_cast<ASN1_GENERALIZEDTIME*>(X509_REVOKED_get_ext_d2i(r, NID_invalidity_date, nullptr, nullptr));
    if (g == nullptr) return "";
    std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(g)), ASN1_STRING_length(g));
    ASN1_GENERALIZEDTIME_free(g);
    return text;
}

// Uses -1 for "no CRL number", so it cannot be confused with a real number, which is never
// negative.
long crl_number_of(X509_CRL* crl) {
    auto* n = static_cast<ASN1_INTEGER*>(X509_CRL_get_ext_d2i(crl, NID_crl_number, nullptr, nullptr));
    if (n == nullptr) return -1;
    const long v = ASN1_INTEGER_get(n);
    ASN1_INTEGER_free(n);
    return v;
}

// ---- what we build -----------------------------------------------------------

struct Revocation {
    // The unsigned magnitude, without a leading zero octet.
    Bytes serial;
    datetime_struct when;
    long reason;                // -1: none
    const char* invalidity;     // GeneralizedTime text or NULL
};

// The serials are deliberately out of numeric order: the test compares by index, so the list has
// to keep the order of insertion. 80 00 00 01 has its top bit set and needs a leading 00 in DER to
// stay positive; 7F followed by eight FF bytes is wider than a 64-bit integer. The third entry has
// neither reason nor invalidity date, so it covers an entry without extensions.
const Revocation kRevocations[] = {
    {hex("03"), date(2004, 6, 1, 10, 0, 0), 1, nullptr},
    {hex("01"), date(2004, 6, 2, 11, 30, 0), 4, "20040530000000Z"},
    {hex("80 00 00 01"), date(2004, 6, 3, 0, 0, 59), -1, nullptr},
    {hex("7F FF FF FF FF FF FF FF FF"), date(2004, 6, 4), 6, "20040601120000Z"},
};

// Builds the list through our own classes and returns its encoding, which is what sign_crl signs.
// The failed checks inside are EXPECTs, so a refused call is reported and the build still carries
// on to a result.
Bytes build_tbs(long crl_number) {
    C_KOA_TBSCertList list;
    // The encoded version value is one less than the version's name: 1 means version 2, which a
    // list with extensions requires.
    list.SetVersion(1);
    list.SetSignAlgo(6);
    Bytes issuer = name_der({{"C", "CN"}, {"O", "Koa"}, {"CN", "Koa CRL Issuer"}});
    View issuer_view(issuer);
    list.SetIssuerName(issuer_view);
    datetime_struct this_update = date(2004, 6, 5, 8, 0, 0);
    datetime_struct next_update = date(2004, 7, 5, 8, 0, 0);
    list.SetThisUpTime(&this_update);
    list.SetNextUpTime(&next_update);
    for (const Revocation& r : kRevocations) {
        EXPECT_EQ(0, list.AddRevokedCert());
        // Our lists count from 1, so the count just after AddRevokedCert is also the index of the
        // new entry.
        C_KOA_REVOKEDCERT* e = list.GetRevokedCert(list.GetRevokedCertCount());
        View s(r.serial);
        e->SetSerialNumber(s);
        datetime_struct when = r.when;
        e->SetRevokedTime(&when);
        // Tests for >= 0 rather than > 0, so a reason code of 0 would still be written as an
        // extension.
        if (r.reason >= 0) {
            // The numbers 21, 24 and 20 used for extensions in this function are the ones
            // number_of maps OpenSSL's identifiers to.
            Ext reason(21, 0, reason_der(r.reason));
            EXPECT_EQ(0, e->AddExsion(reason.get()));
        }
        if (r.invalidity != nullptr) {
            Ext invalidity(24, 0, generalized_time_der(r.invalidity));
            EXPECT_EQ(0, e->AddExsion(invalidity.get()));
        }
    }
    Ext number(20, 0, crl_number_der(crl_number));
    EXPECT_EQ(0, list.AddExsion(number.get()));
    return encoded(list);
}

// The signature is computed over exactly the bytes then placed in the CRL. Encoding the list a
// second time in between could change a byte and break verification.
Bytes sign_crl(const Bytes& tbs, EVP_PKEY* key) {
    const Bytes signature = sign_sha1(key, tbs);
    Bytes t = tbs, s = signature;
    View tv(t), sv(s);
    C_KOA_CRL crl;
    crl.SetCRLCertListInfo(tv);
    // Has to name the same algorithm as the TBS, where build_tbs also sets 6, and has to fit the
    // SHA-1 signature made by sign_sha1.
    crl.SetSignAlgo(6);
    crl.SetSigned(sv);
    return encoded(crl);
}

}  // namespace

TEST(CrlPeer, OpenSslVerifiesAndReadsOurCrl) {
    Pkey key = load_key("rsa2048");
    const Bytes tbs = build_tbs(4711);
    const Bytes der = sign_crl(tbs, key.get());

    Crl crl = d2i_crl(der);
    // Fatal, because each check below dereferences the parsed CRL.
    ASSERT_NE(nullptr, crl);
    EXPECT_EQ(1, X509_CRL_verify(crl.get(), key.get()));
    EXPECT_EQ(tbs, i2d_tbs(crl.get()));
    EXPECT_EQ(der, i2d_crl(crl.get()));
    EXPECT_EQ(1, X509_CRL_get_version(crl.get()));
    EXPECT_EQ(NID_sha1WithRSAEncryption, X509_CRL_get_signature_nid(crl.get()));
    EXPECT_EQ(name_der({{"C", "CN"}, {"O", "Koa"}, {"CN", "Koa CRL Issuer"}}),
              name_der(X509_CRL_get_issuer(crl.get())));
    EXPECT_EQ("20040605080000Z", generalized(X509_CRL_get0_lastUpdate(crl.get())));
    EXPECT_EQ("20040705080000Z", generalized(X509_CRL_get0_nextUpdate(crl.get())));
    EXPECT_EQ(4711, crl_number_of(crl.get()));

    // This stack still belongs to the CRL, so it is read in place and not freed.
    STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(crl.get());
    // Fatal, so that the loop below cannot index past the end of a shorter list.
    ASSERT_EQ(4, sk_X509_REVOKED_num(revoked));
    for (int i = 0; i < 4; ++i) {
        const Revocation& want = kRevocations[i];
        X509_REVOKED* r = sk_X509_REVOKED_value(revoked, i);
        EXPECT_EQ(want.serial, serial_of(X509_REVOKED_get0_serialNumber(r))) << i;
        EXPECT_EQ(generalized(&want.when), generalized(X509_REVOKED_get0_revocationDate(r))) << i;
        EXPECT_EQ(want.reason, reason_of(r)) << i;
        EXPECT_EQ(want.invalidity ? want.invalidity : "", invalidity_of(r)) << i;
    }

    // A tampered TBS no longer verifies: the signature covers our bytes.
    Bytes tampered = der;
    // The flipped bit may hit a tag or length, in which case d2i_crl gives nothing back. Both
    // outcomes are accepted: no parse, or a parse whose signature does not verify.
    tampered[tampered.size() / 2] ^= 0x01;
    Crl bad = d2i_crl(tampered);
    if (bad) {
        EXPECT_NE(1, X509_CRL_verify(bad.get(), key.get()));
    }
    // The failed parse or verification leaves entries in OpenSSL's error queue, which would
    // otherwise still be there for whatever runs next on this thread.
    ERR_clear_error();
}

// Checks the same list through the command-line tool, so the expected strings follow its text
// layout exactly, including the spaces around "=" and the padded day in "Jun  5". Serial 80000001
// printed without a minus sign shows that the leading zero octet was written.
TEST(CrlPeer, OpenSslCommandPrintsOurEntries) {
    Pkey key = load_key("rsa2048");
    const Bytes der = sign_crl(build_tbs(12), key.get());
    TempDir dir;
    write_file(dir.file("ours.crl"), der);
    // Starts at a non-zero value, so the check for 0 passes only if run stores a success status.
    int status = -1;
    // Standard error is merged into the text, so a failing command shows its own message in the
    // assertion output.
    const std::string text = run("openssl crl -inform DER -noout -text -in " + dir.file("ours.crl") + " 2>&1", &status);
    ASSERT_EQ(0, status) << text;
    for (const char* expected : {"Version 2 (0x1)", "Issuer: C = CN, O = Koa, CN = Koa CRL Issuer",
                                 "Last Update: Jun  5 08:00:00 2004 GMT", "X509v3 CRL Number:", "12",
                                 "Serial Number: 03", "Serial Number: 01", "Serial Number: 80000001",
                                 "Serial Number: 7FFFFFFFFFFFFFFFFF", "Key Compromise", "Superseded",
                                 "Certificate Hold", "Invalidity Date:", "May 30 00:00:00 2004 GMT",
                                 "Revocation Date: Jun  3 00:00:59 2004 GMT"})
        EXPECT_NE(std::string::npos, text.find(expected)) << expected << "\n" << text;
}

namespace {

// ---- what OpenSSL builds -----------------------------------------------------

struct TheirEntry {
    // Set through ASN1_INTEGER_set, so a recipe serial is limited to the range of long, unlike the
    // byte strings in Revocation.
    long serial;
    const char* revoked;  // ASN1_TIME text
    long reason;          // -1: none
    const char* invalidity;
    bool unknown;  // an extension of an identifier we do not know
};

// A recipe for make_their_crl. The sentinels (version 0, NULL next, -1 for the number) leave the
// field out of the CRL altogether instead of writing a default.
struct TheirCrl {
    long version;  // 0 or 1
    const char* last;
    const char* next;  // NULL: none
    long crl_number;   // -1: none
    bool unknown;
    int padding;  // further CRL extensions, to reach more than six
    std::vector<TheirEntry> entries;
    // Whether the list writes these bytes again: it drops unknown list
    // extensions, refuses unknown entry extensions and writes UTCTime only.
    bool rewritable;
};

// Builds an extension whose value is a DER NULL, 05 00. The caller owns the result and must free
// it.
X509_EXTENSION* unknown_extension(const char* oid, bool critical) {
    // The final 1 accepts dotted numbers only, so the text is never looked up as a name.
    ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    const unsigned char null_der[] = {0x05, 0x00};
    ASN1_OCTET_STRING_set(value, null_der, 2);
    // Copies both the identifier and the value, which is why the two locals can be freed straight
    // after.
    X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, obj, critical ? 1 : 0, value);
    ASN1_OBJECT_free(obj);
    ASN1_OCTET_STRING_free(value);
    return ext;
}

// UTCTime up to 2049, GeneralizedTime from 2050, as X.509 wants them.
ASN1_TIME* time_of(const char* text) {
    // The text always has a four-digit year, and OpenSSL picks the type: "20040101000000Z" is
    // stored as the UTCTime 040101000000Z, while "20510101000000Z" stays a GeneralizedTime. The
    // caller frees the result, which is returned even after a reported failure.
    ASN1_TIME* t = ASN1_TIME_new();
    if (ASN1_TIME_set_string_X509(t, text) != 1) ADD_FAILURE() << text;
    return t;
}

// Fills the CRL from the recipe and signs it last, since the signature covers everything added
// before. Apart from the add0 call, the setters and add functions used here copy their argument,
// so each temporary is freed right after use.
Crl make_their_crl(const TheirCrl& recipe, EVP_PKEY* key) {
    Crl crl(X509_CRL_new());
    // Version 1 is expressed by leaving the optional field unset; writing 0 would produce a
    // default value that DER omits.
    if (recipe.version != 0) X509_CRL_set_version(crl.get(), recipe.version);
    Name issuer = make_name({{"C", "CN"}, {"O", "OpenSSL Made"}});
    X509_CRL_set_issuer_name(crl.get(), issuer.get());
    ASN1_TIME* last = time_of(recipe.last);
    X509_CRL_set1_lastUpdate(crl.get(), last);
    ASN1_TIME_free(last);
    if (recipe.next != nullptr) {
        ASN1_TIME* next = time_of(recipe.next);
        X509_CRL_set1_nextUpdate(crl.get(), next);
        ASN1_TIME_free(next);
    }
    for (const TheirEntry& e : recipe.entries) {
        X509_REVOKED* r = X509_REVOKED_new();
        ASN1_INTEGER* serial = ASN1_INTEGER_new();
        ASN1_INTEGER_set(serial, e.serial);
        X509_REVOKED_set_serialNumber(r, serial);
        ASN1_INTEGER_free(serial);
        ASN1_TIME* when = time_of(e.revoked);
        X509_REVOKED_set_revocationDate(r, when);
        ASN1_TIME_free(when);
        if (e.reason >= 0) {
            ASN1_ENUMERATED* reason = ASN1_ENUMERATED_new();
            ASN1_ENUMERATED_set(reason, e.reason);
            // The two zeros mean not critical and the default add mode, which refuses a second
            // extension of the same kind.
            X509_REVOKED_add1_ext_i2d(r, NID_crl_reason, reason, 0, 0);
            ASN1_ENUMERATED_free(reason);
        }
        if (e.invalidity != nullptr) {
            ASN1_GENERALIZEDTIME* g = ASN1_GENERALIZEDTIME_new();
            ASN1_GENERALIZEDTIME_set_string(g, e.invalidity);
            X509_REVOKED_add1_ext_i2d(r, NID_invalidity_date, g, 0, 0);
            ASN1_GENERALIZEDTIME_free(g);
        }
        if (e.unknown) {
            X509_EXTENSION* ext = unknown_extension("1.3.6.1.4.1.99999.1", false);
            // Position -1 appends, so extensions stay in the order of these blocks.
            // expect_same_extensions walks them in that order.
            X509_REVOKED_add_ext(r, ext, -1);
            X509_EXTENSION_free(ext);
        }
        // This add0 call passes ownership of r to the CRL, so r must not be freed here.
        X509_CRL_add0_revoked(crl.get(), r);
    }
    if (recipe.crl_number >= 0) {
        ASN1_INTEGER* n = ASN1_INTEGER_new();
        ASN1_INTEGER_set(n, recipe.crl_number);
        X509_CRL_add1_ext_i2d(crl.get(), NID_crl_number, n, 0, 0);
        ASN1_INTEGER_free(n);
    }
    if (recipe.unknown) {
        // Marked critical, unlike the padding below, so the critical flag of a self-defined
        // extension is compared for both values.
        X509_EXTENSION* ext = unknown_extension("1.2.3.4", true);
        X509_CRL_add_ext(crl.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    for (int i = 0; i < recipe.padding; ++i) {
        // Each padding extension gets its own identifier, 1.2.3.5.0, 1.2.3.5.1 and so on, so none
        // of them is a duplicate.
        const std::string oid = "1.2.3.5." + std::to_string(i);
        X509_EXTENSION* ext = unknown_extension(oid.c_str(), false);
        X509_CRL_add_ext(crl.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    // Signing also fills in both algorithm fields. It returns the signature length, or 0 on
    // failure, hence the check for more than 0.
    EXPECT_GT(X509_CRL_sign(crl.get(), key, EVP_sha1()), 0);
    return crl;
}

// Translates OpenSSL's identifiers to our extension numbers. 255 stands for the rest and sends the
// caller to the self-defined list.
long number_of(int nid) {
    switch (nid) {
        case NID_crl_number: return 20;
        case NID_crl_reason: return 21;
        case NID_invalidity_date: return 24;
        default: return 255;
    }
}

// OpenSSL's extensions, in order, against ours: recognised ones in the
// numbered list, the others in the self-defined list by dotted identifier.
template <class Theirs, class Known, class Self>
void expect_same_extensions(Theirs theirs, int count, Known known, long known_count, Self self, long self_count) {
    // The last index used in each of our two lists. They are incremented before each lookup
    // because the lists count from 1. For the sequence known, unknown, known, the lookups are
    // known(1), self(1), known(2).
    long k = 0;
    long s = 0;
    for (int i = 0; i < count; ++i) {
        X509_EXTENSION* ext = theirs(i);
        const long number = number_of(OBJ_obj2nid(X509_EXTENSION_get_object(ext)));
        const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
        const Bytes value(ASN1_STRING_get0_data(data), ASN1_STRING_get0_data(data) + ASN1_STRING_length(data));
        // Our records hold the DER byte for TRUE, FF, as the number 255, so OpenSSL's flag is
        // converted before comparing.
        const long critical = X509_EXTENSION_get_critical(ext) ? 255 : 0;
        if (number != 255) {
            const certextension_struct* rec = known(++k);
            // A fatal check leaves only this helper; the calling test goes on with its next
            // statement.
            ASSERT_NE(nullptr, rec) << i;
            EXPECT_EQ(number, rec->type) << i;
            EXPECT_EQ(critical, rec->critical) << i;
            EXPECT_EQ(value, bytes_of(rec->value)) << i;
            continue;
        }
        const selfdefext_struct* rec = self(++s);
        ASSERT_NE(nullptr, rec) << i;
        char text[128];
        // The last argument forces dotted numbers even for an identifier OpenSSL has a name for,
        // because our record holds the dotted text.
        OBJ_obj2txt(text, sizeof(text), X509_EXTENSION_get_object(ext), 1);
        EXPECT_EQ(std::string(text), std::string(reinterpret_cast<const char*>(rec->oid->data))) << i;
        EXPECT_EQ(critical, rec->critical) << i;
        EXPECT_EQ(value, bytes_of(rec->value)) << i;
    }
    // The loop proves that each of their extensions is in ours; equal totals prove that ours holds
    // no others.
    EXPECT_EQ(k, known_count);
    EXPECT_EQ(s, self_count);
}

// Compares the fields we read with the ones OpenSSL holds. (GetExsCount
// switches the list to version 2, so the version is compared first.)
void expect_same_fields(X509_CRL* theirs, C_KOA_TBSCertList& ours) {
    EXPECT_EQ(X509_CRL_get_version(theirs), ours.GetVersion());
    EXPECT_EQ(6, ours.GetSignAlgo());
    EXPECT_EQ(name_der(X509_CRL_get_issuer(theirs)), bytes_of(ours.GetIssuerName()));
    EXPECT_EQ(generalized(X509_CRL_get0_lastUpdate(theirs)), generalized(ours.GetThisUpTime()));
    const ASN1_TIME* next = X509_CRL_get0_nextUpdate(theirs);
    if (next == nullptr) {
        EXPECT_EQ(nullptr, ours.GetNextUpTime());
    } else {
        ASSERT_NE(nullptr, ours.GetNextUpTime());
        EXPECT_EQ(generalized(next), generalized(ours.GetNextUpTime()));
        // timetype is 1 for UTCTime and 2 for GeneralizedTime. Comparing it matters because
        // generalized() hides the difference in the line above.
        EXPECT_EQ(ASN1_STRING_type(next) == V_ASN1_GENERALIZEDTIME ? 2 : 1, ours.GetNextUpTime()->timetype);
    }
    expect_same_extensions(
        [&](int i) { return X509_CRL_get_ext(theirs, i); }, X509_CRL_get_ext_count(theirs),
        [&](long i) { return ours.GetExsion(i); }, ours.GetExsCount(), [&](long i) { return ours.GetSelfExt(i); },
        ours.GetSelfExtCont());
    STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(theirs);
    // OpenSSL returns NULL when the list has no revoked entries, and that has to count as zero.
    const int count = revoked ? sk_X509_REVOKED_num(revoked) : 0;
    ASSERT_EQ(count, ours.GetRevokedCertCount());
    for (int i = 0; i < count; ++i) {
        X509_REVOKED* r = sk_X509_REVOKED_value(revoked, i);
        // OpenSSL counts from 0 and our list from 1.
        C_KOA_REVOKEDCERT* e = ours.GetRevokedCert(i + 1);
        EXPECT_EQ(serial_of(X509_REVOKED_get0_serialNumber(r)), bytes_of(e->GetSerialNumber())) << i;
        EXPECT_EQ(generalized(X509_REVOKED_get0_revocationDate(r)), generalized(e->GetRevokedTime())) << i;
        expect_same_extensions(
            [&](int k) { return X509_REVOKED_get_ext(r, k); }, X509_REVOKED_get_ext_count(r),
            [&](long k) { return e->GetExsion(k); }, e->GetExsCount(), [&](long k) { return e->GetSelfExt(k); },
            e->GetSelfExtCont());
    }
}

}  // namespace

// Each recipe goes through two layers: the signed CRL is split, then its TBS is decoded, compared
// field by field and encoded again.
TEST(CrlPeer, WeReadCrlsOpenSslMade) {
    Pkey key = load_key("rsa2048");
    // Serial 300 needs two bytes, 01 2C, and 0x7FFFFFFF fills four without a leading zero. The
    // first recipe puts serial 5 before 1, so sorting the entries on reading would be noticed.
    const TheirCrl crls[] = {
        // Version 1: no version field, no extensions.
        {0, "20040101000000Z", "20040201000000Z", -1, false, 0,
         {{5, "20031201000000Z", -1, nullptr, false}, {1, "20031202000000Z", -1, nullptr, false}}, true},
        // Version 1 without nextUpdate or entries.
        {0, "20040101000000Z", nullptr, -1, false, 0, {}, true},
        // Version 2 with entry and CRL extensions.
        {1, "20040101000000Z", "20040201000000Z", 77, false, 0,
         {{300, "20031201101010Z", 1, "20031130000000Z", false}, {2, "20031203000000Z", 5, nullptr, false},
          {0x7FFFFFFF, "20031204000000Z", -1, nullptr, false}}, true},
        // Version 2 with unknown extensions and a GeneralizedTime nextUpdate.
        {1, "20040101000000Z", "20510101000000Z", 1, true, 0,
         {{9, "20031201000000Z", 8, nullptr, true}}, true},
    };
    for (const TheirCrl& recipe : crls) {
        SCOPED_TRACE(recipe.next ? recipe.next : "no nextUpdate");
        Crl theirs = make_their_crl(recipe, key.get());
        const Bytes der = i2d_crl(theirs.get());
        const Bytes their_tbs = i2d_tbs(theirs.get());

        C_KOA_CRL crl;
        ASSERT_EQ(0, decode(crl, der));
        EXPECT_EQ(their_tbs, bytes_of(crl.GetCRLCertListInfo()));
        EXPECT_EQ(6, crl.GetSignAlgo());
        const ASN1_BIT_STRING* signature = nullptr;
        X509_CRL_get0_signature(theirs.get(), &signature, nullptr);
        // OpenSSL keeps the bit string's content without the octet that counts unused bits, and
        // GetSigned is expected to do the same.
        EXPECT_EQ(Bytes(ASN1_STRING_get0_data(signature), ASN1_STRING_get0_data(signature) + ASN1_STRING_length(signature)),
                  bytes_of(crl.GetSigned()));
        EXPECT_EQ(der, encoded(crl));  // the signed CRL writes back byte for byte

        C_KOA_TBSCertList list;
        ASSERT_EQ(0, decode(list, bytes_of(crl.GetCRLCertListInfo())));
        // Taken before the comparison, because reading the extension count there turns a version 1
        // list into version 2, and the re-encoded bytes would then gain a version field.
        const C_KOA_TBSCertList untouched(list);
        expect_same_fields(theirs.get(), list);

        // The list writes the same bytes again, so OpenSSL's signature still
        // holds over our encoding (unknown extensions and a GeneralizedTime
        // included).
        list = untouched;
        const Bytes again = encoded(list);
        EXPECT_EQ(their_tbs, again);
        // Puts the CRL together by hand from the list's new encoding, the SHA-1 with RSA
        // identifier and the original signature. The 00 in front of the signature is the count of
        // unused bits.
        const Bytes resigned = concat({tlv(0x30, concat({again, hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 05 05 00"),
                                                          tlv(0x03, concat({hex("00"), bytes_of(crl.GetSigned())}))}))});
        Crl back = d2i_crl(resigned);
        ASSERT_NE(nullptr, back);
        EXPECT_EQ(1, X509_CRL_verify(back.get(), key.get()));
    }
}

TEST(CrlPeer, MoreThanSixExtensionsAreKept) {
    // Once refused (the list had six slots): now read whole and written
    // back byte for byte.
    Pkey key = load_key("rsa2048");
    // The CRL number and six padding extensions make seven in all: one goes to the numbered list
    // and six to the self-defined one.
    const TheirCrl recipe = {1, "20040101000000Z", nullptr, 5, false, 6, {{1, "20031201000000Z", 1, nullptr, false}}, false};
    Crl theirs = make_their_crl(recipe, key.get());
    ASSERT_EQ(7, X509_CRL_get_ext_count(theirs.get()));
    C_KOA_CRL crl;
    ASSERT_EQ(0, decode(crl, i2d_crl(theirs.get())));
    C_KOA_TBSCertList list;
    ASSERT_EQ(0, decode(list, bytes_of(crl.GetCRLCertListInfo())));
    EXPECT_EQ(1, list.GetRevokedCertCount());
    EXPECT_EQ(i2d_tbs(theirs.get()), encoded_list(list));
    expect_same_fields(theirs.get(), list);
}
