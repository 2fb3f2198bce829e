// C_KOA_CertInfo: fields and version rules, the TBS it writes (judged by
// OpenSSL, which must build the same bytes from the same fields), and the
// TBS parts it reads from certificates OpenSSL made.
#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

#include "certificate/cert_fixtures.h"
#include "support/test_util.h"

using namespace koatest;

namespace {

// Fixture that holds two RSA keys, two encoded names and a serial, and gives them out in two
// shapes. fill puts them into a C_KOA_CertInfo and openssl_plan puts the same ones into a
// CertPlan, so a test can encode both and compare the bytes. A change to a fixture value reaches
// both sides at once, but the literal texts that some tests look for, such as the printed serial
// and names, have to be changed by hand.
class CertInfoTest : public ::testing::Test {
protected:
    // The subject key is 1024 bits and the issuer key 2048, so that "Public-Key: (1024 bit)" in
    // the printed certificate can't be the signer's key by mistake.
    CertInfoTest()
        : ca_key(load_key("rsa2048")),
          leaf_key(load_key("rsa1024")),
          issuer(name_der({{"C", "CN"}, {"O", "Org"}, {"CN", "Test CA"}})),
          subject(name_der({{"C", "CN"}, {"O", "Org"}, {"CN", "Server One"}})),
          serial({0x01, 0x23, 0x45}) {}

    // A v3 TBS with every required field set, no extensions.
    void fill(C_KOA_CertInfo& info, long version = 2) {
        // Versions are the encoded numbers: 0 is v1, 1 is v2, 2 is v3. A failed ASSERT in this
        // helper returns from fill alone; the test that called it is marked as failed but runs on.
        ASSERT_EQ(0, info.SetVersion(version));
        info.SetSignAlgo(6);
        info.SetSerialNumber(View(serial));
        info.SetIssuer(View(issuer));
        info.SetSubject(View(subject));
        validity_struct v{date(2024, 1, 1), date(2034, 1, 1)};
        ASSERT_EQ(0, info.SetValidity(&v));
        // The KeyView and the temporary Views are gone before the caller encodes, so nothing the
        // object needs later may hang on them.
        KeyView key(leaf_key.get());
        ASSERT_EQ(0, info.SetPublicKey(key.get()));
    }

    // Sets what varies between tests and leaves dates, digest and extensions at CertPlan's
    // defaults. For the byte comparisons those defaults have to agree with fill: 2024-01-01 to
    // 2034-01-01 and SHA-1 with RSA. The plan gets raw key pointers, so the keys must outlive it.
    CertPlan openssl_plan(long version = 2) {
        CertPlan plan;
        plan.version = version;
        plan.serial = serial;
        plan.issuer = issuer;
        plan.subject = subject;
        plan.subject_key = leaf_key.get();
        plan.signer = ca_key.get();
        return plan;
    }

    // Members are initialised in this order, whatever the order in the constructor's list; keep
    // the two the same when adding one.
    Pkey ca_key;
    Pkey leaf_key;
    Bytes issuer;
    Bytes subject;
    Bytes serial;
};

void add_ext(C_KOA_CertInfo& info, long type, long critical, const Bytes& value) {
    // The record points into v, and v looks at value, so both have to live until AddExsion
    // returns.
    View v(value);
    certextension_struct rec = {type, critical, v};
    ASSERT_EQ(0, info.AddExsion(&rec));
}

void add_self(C_KOA_CertInfo& info, const std::string& oid, long critical, const Bytes& value) {
    View o(oid), v(value);
    selfdefext_struct rec = {o, critical, v};
    ASSERT_EQ(0, info.AddSelfExt(&rec));
}

// A Certificate around our TBS, signed with OpenSSL as a caller would.
Bytes sign_into_cert(const Bytes& tbs, EVP_PKEY* signer, long algorithm) {
    C_KOA_Cert cert;
    // This number must match the one already written inside tbs, because X509_verify compares the
    // two AlgorithmIdentifiers before it looks at the signature. The digest below is fixed to
    // SHA-1, so the callers pass 6 (RSA) or 18 (DSA).
    cert.SetSignAlgo(algorithm);
    cert.SetCertInfo(View(tbs));
    // The signature covers exactly the bytes handed in, so the certificate verifies only if
    // C_KOA_Cert places the TBS into its output unchanged.
    const Bytes sig = sign_sha1(signer, tbs);
    cert.SetSigned(View(sig));
    return encoded(cert);
}

}  // namespace

TEST_F(CertInfoTest, VersionGovernsUniqueIdsAndExtensions) {
    C_KOA_CertInfo info;
    // Accepted versions are 0 to 2. A refused one leaves the object at its starting version, 0, as
    // the next check shows.
    for (long bad : {-1L, 3L, 255L}) EXPECT_EQ(-5, info.SetVersion(bad)) << bad;
    EXPECT_EQ(0, info.GetVersion());

    Bytes id = hex("0A 0B");
    // Under v1 the unique ID setters refuse with -8. Under v2 the same call succeeds, so a caller
    // has to set the version first.
    EXPECT_EQ(-8, info.SetIssuerUID(View(id)));
    EXPECT_EQ(-8, info.SetSubjectUID(View(id)));
    ASSERT_EQ(0, info.SetVersion(1));
    EXPECT_EQ(0, info.SetIssuerUID(View(id)));
    EXPECT_EQ(id, bytes_of(info.GetIssuerUID()));
    ASSERT_EQ(0, info.SetVersion(0));
    EXPECT_EQ(nullptr, info.GetIssuerUID());  // held, but not shown under v1
    ASSERT_EQ(0, info.SetVersion(2));
    EXPECT_EQ(id, bytes_of(info.GetIssuerUID()));

    // Under v1 an extension is accepted and dropped; the count getter moves
    // the object to v3, after which the next one is kept.
    ASSERT_EQ(0, info.SetVersion(0));
    Bytes value = hex("03 02 05 A0");
    View v(value);
    certextension_struct ku = {15, 1, v};
    EXPECT_EQ(0, info.AddExsion(&ku));
    // The count getter has a side effect: it returns 0 and turns v1 into v3. Calling it on a v1
    // object before Encode would therefore change the bytes written.
    EXPECT_EQ(0, info.GetExsCount());
    EXPECT_EQ(2, info.GetVersion());
    // The same record is accepted a second time. Had the first one been kept under v1, this would
    // be a duplicate and give -5.
    EXPECT_EQ(0, info.AddExsion(&ku));
    EXPECT_EQ(1, info.GetExsCount());

    // The getter for self-defined extensions moves the version as well, here from v2 to v3.
    ASSERT_EQ(0, info.SetVersion(1));
    EXPECT_EQ(0, info.GetSelfExtCont());
    EXPECT_EQ(2, info.GetVersion());
}

TEST_F(CertInfoTest, ExtensionListsAreBounded) {
    C_KOA_CertInfo info;
    ASSERT_EQ(0, info.SetVersion(2));
    Bytes value = hex("30 00");
    View v(value);
    // A record whose value pointer is null is refused like a null record. A non-null value of
    // length 0 is another case: it is accepted and then left out by Encode.
    certextension_struct no_value = {19, 0, nullptr};
    EXPECT_EQ(-5, info.AddExsion(nullptr));
    EXPECT_EQ(-5, info.AddExsion(&no_value));
    // The list grows past the 16 slots it once had; the same extension
    // twice would make a certificate that no reader may take.
    const long types[] = {9, 14, 15, 16, 17, 18, 19, 30, 31, 32, 33, 35, 36, 37, 48, 50, 29};
    // Type 29 comes last although it isn't the highest number, so finding it at position 17 below
    // shows that the list keeps the order of adding and isn't sorted by type.
    for (long type : types) add_ext(info, type, 0, value);
    certextension_struct again = {19, 0, v};
    EXPECT_EQ(-5, info.AddExsion(&again));
    EXPECT_EQ(17, info.GetExsCount());
    // Positions count from 1: with 17 entries, 0 and 18 give null and 17 is the last one. The
    // refused duplicate has taken no slot.
    EXPECT_EQ(nullptr, info.GetExsion(0));
    EXPECT_EQ(nullptr, info.GetExsion(18));
    ASSERT_NE(nullptr, info.GetExsion(17));
    EXPECT_EQ(29, info.GetExsion(17)->type);

    std::string oid = "1.2.3.4";
    View o(oid);
    selfdefext_struct no_oid = {nullptr, 0, v};
    EXPECT_EQ(-5, info.AddSelfExt(&no_oid));
    EXPECT_EQ(-5, info.AddSelfExt(nullptr));
    // The object already holds 17 recognised extensions and still takes KOA_MAX_EXTENSIONS
    // self-defined ones, so this limit doesn't count the two lists together.
    for (int i = 0; i < KOA_MAX_EXTENSIONS; ++i) {
        std::string text = "1.2.3." + std::to_string(i);
        View t(text);
        selfdefext_struct self = {t, 0, v};
        ASSERT_EQ(0, info.AddSelfExt(&self)) << i;
    }
    std::string one_more_text = "1.2.4";
    View one_more_oid(one_more_text);
    selfdefext_struct one_more = {one_more_oid, 0, v};
    // This identifier is new, so -6 means the list is full and not that the entry is a duplicate.
    EXPECT_EQ(-6, info.AddSelfExt(&one_more));
    std::string same_text = "1 2 3 7";  // 1.2.3.7 in other separators
    View same_oid(same_text);
    selfdefext_struct same = {same_oid, 0, v};
    // The list is still full here, yet the answer is -5 and not -6: the duplicate check comes
    // before the check for room. "1 2 3 7" matches the entry added at i = 7, so identifiers are
    // compared by their arcs and not by their text.
    EXPECT_EQ(-5, info.AddSelfExt(&same));
    std::string known_text = "2.5.29.15";  // keyUsage, held by number
    View known_oid(known_text);
    selfdefext_struct known = {known_oid, 0, v};
    // Type 15 was added by number above, and its identifier is refused here in text form.
    // Otherwise the same extension could stand in both lists and be written twice.
    EXPECT_EQ(-5, info.AddSelfExt(&known));
    EXPECT_EQ(KOA_MAX_EXTENSIONS, info.GetSelfExtCont());
    EXPECT_EQ(nullptr, info.GetSelfExt(KOA_MAX_EXTENSIONS + 1));

    // A short list shows the same rules: position 5 is past the end and gives null, and 19 stays
    // ahead of 15 because it was added first.
    C_KOA_CertInfo two;
    ASSERT_EQ(0, two.SetVersion(2));
    add_ext(two, 19, 0, value);
    add_ext(two, 15, 0, value);
    EXPECT_EQ(nullptr, two.GetExsion(5));
    ASSERT_NE(nullptr, two.GetExsion(2));
    EXPECT_EQ(15, two.GetExsion(2)->type);
}

TEST_F(CertInfoTest, SettersCheckTheirArguments) {
    C_KOA_CertInfo info;
    EXPECT_EQ(-5, info.SetPublicKey(nullptr));
    Bytes bits = hex("01 02");
    View b(bits);
    // The key has bytes, so -2 can only be about its type, 8. The null key above gives -5 instead.
    // After both refusals the object still has no key.
    key_struct dsa_private{};
    dsa_private.type = 8;
    dsa_private.key.buffer = b;
    EXPECT_EQ(-2, info.SetPublicKey(&dsa_private));
    EXPECT_EQ(nullptr, info.GetPublickey());

    validity_struct v{date(2024, 1, 1), date(2025, 1, 1)};
    ASSERT_EQ(0, info.SetValidity(&v));
    // A refused call keeps the earlier value: notAfter still reads 2025.
    EXPECT_EQ(-5, info.SetValidity(nullptr));
    ASSERT_NE(nullptr, info.GetValidity());
    EXPECT_EQ(2025, info.GetValidity()->notAfter.year);

    // An unusable algorithm number isn't noticed until Encode, which then gives -2; a caller who
    // wants to know at once can't rely on this setter.
    info.SetSignAlgo(99);  // stored unchecked
    EXPECT_EQ(99, info.GetSignAlgo());
}

TEST_F(CertInfoTest, EncodeRefusesMissingOrUnusableFields) {
    // Each case starts from an object that would encode, spoils it and names the code Encode must
    // return: -5 for a missing or unusable value, -2 for an algorithm that can't be written, -1
    // for a name that isn't valid DER. The first case swaps in a new object, which clears all that
    // fill had set and not just the serial.
    struct Case {
        const char* what;
        void (*spoil)(C_KOA_CertInfo&);
        long rc;
    } cases[] = {
        {"no serial", [](C_KOA_CertInfo& i) { i = C_KOA_CertInfo(); }, -5},
        {"algorithm 7", [](C_KOA_CertInfo& i) { i.SetSignAlgo(7); }, -2},
        {"sha256 (255)", [](C_KOA_CertInfo& i) { i.SetSignAlgo(255); }, -2},
        {"issuer not a Name",
         [](C_KOA_CertInfo& i) {
             Bytes junk = hex("04 02 41 42");
             i.SetIssuer(View(junk));
         },
         -1},
        {"subject not a Name",
         [](C_KOA_CertInfo& i) {
             Bytes junk = hex("30 03 31 01 30");  // an RDN that runs past its SET
             i.SetSubject(View(junk));
         },
         -1},
        {"second 60",
         [](C_KOA_CertInfo& i) {
             // The setter's own result isn't looked at: the -5 this case asks for is the one from
             // Encode. A leap second can't be written, just as Decode refuses one when reading.
             validity_struct v{date(2024, 1, 1), date(2030, 1, 1, 23, 59, 60)};
             i.SetValidity(&v);
         },
         -5},
        {"key without bytes",
         [](C_KOA_CertInfo& i) {
             // Type 1 is what an RSA public key has, so the type is fine and the -5 is about the
             // empty buffer.
             key_struct empty{};
             empty.type = 1;
             i.SetPublicKey(&empty);
         },
         -5},
        // Checks rank in field order: the algorithm is refused before the name.
        {"bad algorithm and bad name",
         [](C_KOA_CertInfo& i) {
             Bytes junk = hex("05 00");
             i.SetIssuer(View(junk));
             i.SetSignAlgo(7);
         },
         -2},
    };
    for (const Case& c : cases) {
        C_KOA_CertInfo info;
        fill(info);
        c.spoil(info);
        // Starts at 0, which is none of the expected codes, so a run that leaves rc untouched
        // can't pass.
        long rc = 0;
        EXPECT_TRUE(encoded(info, &rc).empty()) << c.what;
        EXPECT_EQ(c.rc, rc) << c.what;
    }

    // Fields never set: serial, then issuer, then subject, key, validity.
    C_KOA_CertInfo info;
    // With a null buffer Encode still makes its checks and returns the error or, as at the end of
    // this test, a positive length. From here on one field is added at a time, so each -5 comes
    // from the next one missing.
    EXPECT_EQ(-5, info.Encode(nullptr));
    info.SetSerialNumber(View(serial));
    // Set early so that a missing algorithm can't be the cause of the refusals that follow.
    info.SetSignAlgo(6);
    EXPECT_EQ(-5, info.Encode(nullptr));  // no issuer
    info.SetIssuer(View(issuer));
    EXPECT_EQ(-5, info.Encode(nullptr));  // no subject
    info.SetSubject(View(subject));
    EXPECT_EQ(-5, info.Encode(nullptr));  // no key
    KeyView key(leaf_key.get());
    info.SetPublicKey(key.get());
    EXPECT_EQ(-5, info.Encode(nullptr));  // no validity
    validity_struct v{date(2024, 1, 1), date(2034, 1, 1)};
    info.SetValidity(&v);
    // The version was not set: a new object is v1, and that is enough to encode.
    EXPECT_GT(info.Encode(nullptr), 0);
}

TEST_F(CertInfoTest, WritesTheSameTbsAsOpenSsl) {
    // The same fields given to OpenSSL's X509 API and to us give the same
    // bytes; with the same RSA key the signed certificates are then equal.
    C_KOA_CertInfo info;
    fill(info);
    // The word "critical" in these texts is not what sets the flag in our object or in the plan.
    // It is passed again, as a number to add_ext and as a bool in the plan, and the two must
    // agree.
    const Bytes bc = ext_value("basicConstraints", "critical,CA:FALSE");
    const Bytes ku = ext_value("keyUsage", "critical,digitalSignature,keyEncipherment");
    const Bytes san = ext_value("subjectAltName", "DNS:one.example,IP:10.0.0.1");
    const Bytes eku = ext_value("extendedKeyUsage", "serverAuth,clientAuth");
    const Bytes custom = hex("0C 05 68 65 6C 6C 6F");
    add_ext(info, 19, 1, bc);
    add_ext(info, 15, 1, ku);
    add_ext(info, 17, 0, san);
    add_ext(info, 37, 0, eku);
    // Added last to match the plan. Encode puts added self-defined extensions after the recognised
    // ones, so in another place in the plan the bytes would differ.
    add_self(info, "1.2.3.4.5", 0, custom);
    const Bytes tbs = encoded(info);
    ASSERT_FALSE(tbs.empty());

    CertPlan plan = openssl_plan();
    plan.extensions = {{"basicConstraints", true, bc},
                       {"keyUsage", true, ku},
                       {"subjectAltName", false, san},
                       {"extendedKeyUsage", false, eku},
                       {"1.2.3.4.5", false, custom}};
    const Bytes theirs = openssl_cert(plan);
    // Compared as hex text so that a failure prints where the two differ.
    EXPECT_EQ(to_hex(signed_body(theirs)), to_hex(tbs));

    const Bytes ours = sign_into_cert(tbs, ca_key.get(), 6);
    // Whole certificates can be equal because an RSA PKCS#1 v1.5 signature has no random part. The
    // DSA test has to verify the signature instead of comparing it.
    EXPECT_EQ(theirs, ours);
    X509Ptr x = parse_cert(ours);
    ASSERT_NE(nullptr, x);
    EXPECT_EQ(1, X509_verify(x.get(), ca_key.get()));
    // The strings below follow the layout of OpenSSL's text output. The serial 01 23 45 is 65536 +
    // 8192 + 768 + 64 + 5 = 74565.
    const std::string printed = openssl_print(x.get());
    for (const char* field : {"Version: 3 (0x2)", "Serial Number: 74565 (0x12345)",
                              "Issuer: C=CN, O=Org, CN=Test CA",
                              "Not Before: Jan  1 00:00:00 2024 GMT", "Not After : Jan  1 00:00:00 2034 GMT",
                              "Subject: C=CN, O=Org, CN=Server One", "Public-Key: (1024 bit)",
                              "X509v3 Basic Constraints: critical", "CA:FALSE",
                              "Digital Signature, Key Encipherment", "DNS:one.example, IP Address:10.0.0.1",
                              "TLS Web Server Authentication, TLS Web Client Authentication", "1.2.3.4.5:"})
        EXPECT_NE(std::string::npos, printed.find(field)) << field << "\n" << printed;
}

TEST_F(CertInfoTest, WritesVersionUniqueIdsAndExtensionsAsTheVersionSays) {
    // v1: no version element (it is the DEFAULT, which DER leaves out).
    C_KOA_CertInfo v1;
    fill(v1, 0);
    const Bytes tbs1 = encoded(v1);
    // Guards the next line, which reads up to offset 9 and would run past the end of a shorter or
    // empty result.
    ASSERT_GT(tbs1.size(), 8u);
    // The serial is the first element. With a version written, A0 would stand at offset 4 instead
    // of 02.
    EXPECT_EQ(hex("02 03 01 23 45"), Bytes(tbs1.begin() + 4, tbs1.begin() + 9));  // after 30 82 xx xx

    // Bytes after a Name in its buffer are not part of it.
    C_KOA_CertInfo trailing;
    fill(trailing, 0);
    // Appends a whole extra element after the Name. Encode has to take the length from the Name's
    // own header and not from the buffer's size.
    const Bytes longer = concat({issuer, hex("05 00")});
    trailing.SetIssuer(View(longer));
    EXPECT_EQ(tbs1, encoded(trailing));

    // v3 with no extension, or only unwritable or empty ones: no [3].
    C_KOA_CertInfo v3;
    fill(v3);
    const Bytes plain = encoded(v3);
    // Types 49 and 255 are accepted by AddExsion but have no written form here, so they show up as
    // nothing in the output instead of as an error from Encode.
    add_ext(v3, 49, 0, hex("05 00"));
    add_ext(v3, 255, 0, hex("05 00"));
    // Length 0 behind a non-null pointer: AddExsion accepts it, and Encode leaves it out.
    buffer_struct empty_value = {0, reinterpret_cast<unsigned char*>(const_cast<char*>(""))};
    certextension_struct hollow = {15, 0, &empty_value};
    ASSERT_EQ(0, v3.AddExsion(&hollow));
    // Not even an empty [3] wrapper may appear. An Extensions list needs at least one entry, and
    // Decode refuses A3 02 30 00.
    EXPECT_EQ(plain, encoded(v3));
    X509Ptr x = parse_cert(sign_into_cert(plain, ca_key.get(), 6));
    ASSERT_NE(nullptr, x);
    EXPECT_EQ(0, X509_get_ext_count(x.get()));

    // An unwritable entry is skipped and the others still written.
    add_ext(v3, 19, 0, ext_value("basicConstraints", "CA:TRUE"));
    x = parse_cert(sign_into_cert(encoded(v3), ca_key.get(), 6));
    ASSERT_NE(nullptr, x);
    // Four entries are held by now, and just the one for type 19 comes out.
    ASSERT_EQ(1, X509_get_ext_count(x.get()));
    EXPECT_EQ(NID_basic_constraints, OBJ_obj2nid(X509_EXTENSION_get_object(X509_get_ext(x.get(), 0))));

    // v2 writes the unique IDs, which OpenSSL reads back; v3 writes them
    // too, and v1 never.
    for (long version : {0L, 1L, 2L}) {
        C_KOA_CertInfo info;
        // Filled as v2 because the ID setters give -8 under v1. The version is changed afterwards,
        // with the IDs already held.
        fill(info, 1);
        const Bytes iid = hex("01 02 03");
        const Bytes sid = hex("A0 B0");
        ASSERT_EQ(0, info.SetIssuerUID(View(iid)));
        ASSERT_EQ(0, info.SetSubjectUID(View(sid)));
        info.SetVersion(version);
        x = parse_cert(sign_into_cert(encoded(info), ca_key.get(), 6));
        ASSERT_NE(nullptr, x) << version;
        EXPECT_EQ(version, X509_get_version(x.get()));
        const ASN1_BIT_STRING* got_iid = nullptr;
        const ASN1_BIT_STRING* got_sid = nullptr;
        // Both pointers belong to x and are valid until it is replaced in the next round.
        X509_get0_uids(x.get(), &got_iid, &got_sid);
        // The IDs are still held by the object, but a v1 TBS has no place for them, so OpenSSL
        // must find none.
        if (version == 0) {
            EXPECT_EQ(nullptr, got_iid);
            EXPECT_EQ(nullptr, got_sid);
            continue;
        }
        ASSERT_NE(nullptr, got_iid);
        ASSERT_NE(nullptr, got_sid);
        EXPECT_EQ(iid, Bytes(got_iid->data, got_iid->data + got_iid->length));
        EXPECT_EQ(sid, Bytes(got_sid->data, got_sid->data + got_sid->length));
    }
}

TEST_F(CertInfoTest, WritesUtcTimesWithZones) {
    C_KOA_CertInfo info;
    fill(info);
    datetime_struct before = date(2004, 12, 31, 23, 59, 59);
    // The zone is in hours ahead of UTC and is subtracted on writing. The date stays the same here
    // because 23 - 8 = 15 doesn't cross midnight.
    before.zone = 8;
    validity_struct v{before, date(2049, 6, 1, 12, 0, 0)};
    info.SetValidity(&v);
    X509Ptr x = parse_cert(sign_into_cert(encoded(info), ca_key.get(), 6));
    ASSERT_NE(nullptr, x);
    const ASN1_TIME* nb = X509_get0_notBefore(x.get());
    EXPECT_EQ(V_ASN1_UTCTIME, nb->type);
    // Written in UTC, as RFC 5280 requires: 23:59:59 at +8 is 15:59:59Z.
    EXPECT_EQ("041231155959Z", std::string(reinterpret_cast<const char*>(nb->data), nb->length));
    const ASN1_TIME* na = X509_get0_notAfter(x.get());
    EXPECT_EQ("490601120000Z", std::string(reinterpret_cast<const char*>(na->data), na->length));

    // From 2050 on a date is a GeneralizedTime: a 30-year certificate's
    // notAfter no longer wraps to 19xx.
    validity_struct long_lived{date(2024, 1, 1), date(2054, 1, 1)};
    info.SetValidity(&long_lived);
    x = parse_cert(sign_into_cert(encoded(info), ca_key.get(), 6));
    ASSERT_NE(nullptr, x);
    EXPECT_EQ(V_ASN1_UTCTIME, X509_get0_notBefore(x.get())->type);
    na = X509_get0_notAfter(x.get());
    EXPECT_EQ(V_ASN1_GENERALIZEDTIME, na->type);
    EXPECT_EQ("20540101000000Z", std::string(reinterpret_cast<const char*>(na->data), na->length));
    C_KOA_CertInfo back;
    // Our own reader must take the four-digit form back as well, not just OpenSSL.
    ASSERT_EQ(0, decode(back, encoded(info)));
    EXPECT_EQ(2054, back.GetValidity()->notAfter.year);
}

TEST_F(CertInfoTest, DsaSignedCertificateVerifies) {
    // Algorithm 18 with a DSA issuer key, and a DSA subject key (type 4).
    Pkey dsa = load_key("dsa2048");
    C_KOA_CertInfo info;
    fill(info);
    // Replaces the algorithm and key that fill set; both setters may be called again and the last
    // value counts.
    info.SetSignAlgo(18);
    KeyView key(dsa.get());
    ASSERT_EQ(4, key.get()->type);
    ASSERT_EQ(0, info.SetPublicKey(key.get()));
    const Bytes tbs = encoded(info);
    // The same key is subject and signer, while the issuer and subject names stay different.
    // X509_verify is handed the key directly, so the names play no part.
    const Bytes der = sign_into_cert(tbs, dsa.get(), 18);
    X509Ptr x = parse_cert(der);
    ASSERT_NE(nullptr, x);
    EXPECT_EQ(NID_dsaWithSHA1, X509_get_signature_nid(x.get()));
    EXPECT_EQ(1, X509_verify(x.get(), dsa.get()));
    // OpenSSL reads our DSA key bits under id-dsa.
    X509_PUBKEY* pub = X509_get_X509_PUBKEY(x.get());
    ASN1_OBJECT* alg = nullptr;
    const unsigned char* bits = nullptr;
    int n = 0;
    // bits points into the certificate and isn't freed here.
    ASSERT_EQ(1, X509_PUBKEY_get0_param(&alg, &bits, &n, nullptr, pub));
    EXPECT_EQ(NID_dsa, OBJ_obj2nid(alg));
    EXPECT_EQ(key.bits, Bytes(bits, bits + n));
}

TEST_F(CertInfoTest, ReadsOpenSslCertificates) {
    // v3, a 20-byte serial with its top bit set, a recognised and an
    // unknown extension, GeneralizedTime beyond 2049.
    CertPlan plan = openssl_plan();
    // The top bit of 80 is set, so DER puts a 00 in front and the element holds 21 bytes.
    // GetSerialNumber must give the 20 bytes without that sign byte.
    plan.serial = hex("80 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 00 11 22 33");
    plan.not_after = "20600102030405Z";
    const Bytes ku = ext_value("keyUsage", "critical,keyCertSign,cRLSign");
    plan.extensions = {{"keyUsage", true, ku}, {"1.2.3.4", false, hex("05 00")}};
    const Bytes der = openssl_cert(plan);
    const Bytes tbs = signed_body(der);

    C_KOA_CertInfo info;
    ASSERT_EQ(0, decode(info, tbs));
    EXPECT_EQ(2, info.GetVersion());
    EXPECT_EQ(6, info.GetSignAlgo());
    EXPECT_EQ(plan.serial, bytes_of(info.GetSerialNumber()));
    EXPECT_EQ(issuer, bytes_of(info.GetIssuer()));
    EXPECT_EQ(subject, bytes_of(info.GetSubject()));
    ASSERT_NE(nullptr, info.GetPublickey());
    EXPECT_EQ(1, info.GetPublickey()->type);
    EXPECT_EQ(public_key_bits(leaf_key.get()), bytes_of(info.GetPublickey()->key.buffer));
    const validity_struct* v = info.GetValidity();
    ASSERT_NE(nullptr, v);
    // timetype tells the two encodings apart: 1 was read from a UTCTime and 2 from a
    // GeneralizedTime. The year is a full four digits for both.
    EXPECT_EQ(1, v->notBefore.timetype);
    EXPECT_EQ(2024, v->notBefore.year);
    EXPECT_EQ(2, v->notAfter.timetype);
    EXPECT_EQ(2060, v->notAfter.year);
    EXPECT_EQ(1, v->notAfter.month);
    EXPECT_EQ(2, v->notAfter.day);
    EXPECT_EQ(3, v->notAfter.hour);
    EXPECT_EQ(4, v->notAfter.minute);
    EXPECT_EQ(5, v->notAfter.second);
    EXPECT_EQ(0, v->notAfter.zone);

    ASSERT_EQ(1, info.GetExsCount());
    ASSERT_NE(nullptr, info.GetExsion(1));
    EXPECT_EQ(15, info.GetExsion(1)->type);
    // A critical extension that was read holds 255, the FF octet of DER TRUE, while callers pass 1
    // when they add one. Code that uses this field has to test for non-zero and not for 1.
    EXPECT_EQ(255, info.GetExsion(1)->critical);
    EXPECT_EQ(ku, bytes_of(info.GetExsion(1)->value));
    // The unrecognised extension is counted in its own list, which also starts at 1, so both lists
    // have an entry at position 1.
    ASSERT_EQ(1, info.GetSelfExtCont());
    ASSERT_NE(nullptr, info.GetSelfExt(1));
    // The identifier comes back as dotted text, and this comparison needs a zero byte after it.
    EXPECT_STREQ("1.2.3.4", reinterpret_cast<const char*>(info.GetSelfExt(1)->oid->data));
    EXPECT_EQ(0, info.GetSelfExt(1)->critical);
    EXPECT_EQ(hex("05 00"), bytes_of(info.GetSelfExt(1)->value));
}

TEST_F(CertInfoTest, RoundTripsOpenSslTbsBytes) {
    // RSA keys and SHA-1 with RSA: the library can write every field, so the
    // TBS comes back byte for byte (UTCTime dates, recognised extensions
    // before self-defined ones, as OpenSSL was asked to order them).
    CertPlan plan = openssl_plan();
    // FF has its top bit set, so the 00 in front of it belongs to the DER form. It must be dropped
    // and put back correctly on the way through the object.
    plan.serial = hex("00 FF 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12");  // 20 bytes
    plan.extensions = {{"basicConstraints", true, ext_value("basicConstraints", "critical,CA:TRUE,pathlen:0")},
                       {"subjectKeyIdentifier", false, hex("04 04 01 02 03 04")},
                       {"2.16.840.1.113730.1.13", false, hex("16 03 61 62 63")}};
    // v3 has to come first: the v1 round empties the plan's extension list, since v1 can't carry
    // any, and the plan is shared by both rounds.
    for (long version : {2L, 0L}) {
        plan.version = version;
        if (version == 0) plan.extensions.clear();
        const Bytes tbs = signed_body(openssl_cert(plan));
        C_KOA_CertInfo info;
        ASSERT_EQ(0, decode(info, tbs));
        EXPECT_EQ(version, info.GetVersion());
        const Bytes again = encoded(info);
        EXPECT_EQ(to_hex(tbs), to_hex(again));
    }
}

TEST_F(CertInfoTest, KeepsTheOrderOfMixedExtensions) {
    // An OpenSSL certificate that mixes unknown and recognised extensions
    // comes back in its own order; extensions added afterwards follow,
    // recognised before self-defined.
    CertPlan plan = openssl_plan();
    const Bytes bc = ext_value("basicConstraints", "CA:TRUE");
    const Bytes ski = hex("04 04 01 02 03 04");
    // Unknown and recognised entries alternate, so writing one list after the other would give a
    // different order and fail the comparison.
    plan.extensions = {{"1.2.3.4", false, hex("05 00")},
                       {"basicConstraints", false, bc},
                       {"1.3.6.1.4.1.311.21.7", false, hex("30 00")},
                       {"subjectKeyIdentifier", false, ski}};
    const Bytes tbs = signed_body(openssl_cert(plan));
    C_KOA_CertInfo info;
    ASSERT_EQ(0, decode(info, tbs));
    // The two lists count 2 each, although the entries were mixed in the input. The order across
    // both is therefore remembered apart from the positions within each list.
    EXPECT_EQ(2, info.GetExsCount());
    EXPECT_EQ(2, info.GetSelfExtCont());
    EXPECT_EQ(to_hex(tbs), to_hex(encoded(info)));
    C_KOA_CertInfo copy(info);
    // The copy must carry that order too, not just the two lists.
    EXPECT_EQ(to_hex(tbs), to_hex(encoded(copy)));

    // Added in the reverse of the expected order: the self-defined one goes in first, but keyUsage
    // is written ahead of it, after the four that were read.
    add_self(info, "1.2.3.5", 0, hex("05 00"));
    add_ext(info, 15, 1, ext_value("keyUsage", "digitalSignature"));
    plan.extensions.push_back({"keyUsage", true, ext_value("keyUsage", "digitalSignature")});
    plan.extensions.push_back({"1.2.3.5", false, hex("05 00")});
    EXPECT_EQ(to_hex(signed_body(openssl_cert(plan))), to_hex(encoded(info)));
}

TEST_F(CertInfoTest, KeysOfEveryKindReadAndWriteBackExactly) {
    // OpenSSL's certificates with an EC key, a DSA key (its Dss-Parms in the
    // key's AlgorithmIdentifier, dsa-with-SHA1 without parameters) and a key
    // of an algorithm outside the table (X25519): each TBS is written back
    // byte for byte from what was read.
    Pkey ec = load_key("ec256");
    Pkey dsa = load_key("dsa2048");
    // EVP_PKEY_Q_keygen hands over a new key, which the Pkey frees. The key is made fresh for each
    // run, so expected values are taken from it and not from constants.
    Pkey x25519(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    ASSERT_NE(nullptr, x25519);
    // X25519 can't sign, so the third case uses the EC key as its signer. The structs hold raw
    // pointers to the three Pkey objects above, which outlive the loop.
    struct Case {
        EVP_PKEY* subject;
        EVP_PKEY* signer;
        const EVP_MD* md;
        long algorithm;
        long key_type;
    } cases[] = {
        {ec.get(), ec.get(), EVP_sha256(), KOA_ALG_ECDSA_SHA256, KOA_KEY_EC_PUBLIC},
        {dsa.get(), dsa.get(), EVP_sha1(), KOA_ALG_DSA_SHA1, KOA_KEY_DSA_PUBLIC},
        {x25519.get(), ec.get(), EVP_sha384(), KOA_ALG_ECDSA_SHA384, KOA_KEY_UNKNOWN},
    };
    for (const Case& c : cases) {
        CertPlan plan = openssl_plan();
        plan.subject_key = c.subject;
        plan.signer = c.signer;
        plan.md = c.md;
        const Bytes tbs = signed_body(openssl_cert(plan));
        C_KOA_CertInfo info;
        ASSERT_EQ(0, decode(info, tbs)) << c.key_type;
        EXPECT_EQ(c.algorithm, info.GetSignAlgo());
        ASSERT_NE(nullptr, info.GetPublickey());
        EXPECT_EQ(c.key_type, info.GetPublickey()->type);
        // The bits of the unknown key are kept as they stand even though its type is
        // KOA_KEY_UNKNOWN, and without them the TBS could not be written back.
        EXPECT_EQ(public_key_bits(c.subject), bytes_of(info.GetPublickey()->key.buffer));
        EXPECT_EQ(to_hex(tbs), to_hex(encoded(info))) << c.key_type;
        C_KOA_CertInfo copy(info);  // the key is copied with its parameters
        EXPECT_EQ(to_hex(tbs), to_hex(encoded(copy))) << c.key_type;
    }
}

TEST_F(CertInfoTest, DecodeReplacesEveryField) {
    // A v3 TBS with IDs and extensions, then a v1 TBS into the same object:
    // both lists empty, both IDs gone.
    C_KOA_CertInfo v3;
    fill(v3);
    Bytes id = hex("77");
    v3.SetIssuerUID(View(id));
    v3.SetSubjectUID(View(id));
    add_ext(v3, 19, 1, ext_value("basicConstraints", "CA:TRUE"));
    add_self(v3, "1.2.3.4", 0, hex("05 00"));
    const Bytes first = encoded(v3);
    C_KOA_CertInfo v1;
    fill(v1, 0);
    const Bytes second = encoded(v1);

    C_KOA_CertInfo info;
    ASSERT_EQ(0, decode(info, first));
    // Shows that the first TBS was read in full, so that what is gone after the second decode was
    // really there before.
    EXPECT_EQ(first, encoded(info));
    EXPECT_EQ(id, bytes_of(info.GetSubjectUID()));
    ASSERT_EQ(0, decode(info, second));
    EXPECT_EQ(0, info.GetVersion());
    EXPECT_EQ(second, encoded(info));
    // Under v1 the ID getters give null even for IDs that are held. Going up to v3 first makes the
    // checks below prove that the IDs were dropped and not just hidden.
    ASSERT_EQ(0, info.SetVersion(2));
    EXPECT_EQ(nullptr, info.GetIssuerUID());
    EXPECT_EQ(nullptr, info.GetSubjectUID());
    EXPECT_EQ(0, info.GetExsCount());
    EXPECT_EQ(0, info.GetSelfExtCont());
    EXPECT_EQ(nullptr, info.GetExsion(1));
    EXPECT_EQ(nullptr, info.GetSelfExt(1));
}

TEST_F(CertInfoTest, CopiesAreIndependent) {
    C_KOA_CertInfo info;
    fill(info);
    add_ext(info, 19, 1, ext_value("basicConstraints", "CA:TRUE"));
    add_self(info, "1.2.3.4", 0, hex("05 00"));
    const Bytes before = encoded(info);
    {
        C_KOA_CertInfo copy(info);
        EXPECT_EQ(before, encoded(copy));
        C_KOA_CertInfo assigned;
        // The target starts out as a filled v1 object, so the assignment has to replace the old
        // version and fields instead of filling in an empty one.
        fill(assigned, 0);
        assigned = copy;
        // Assigning an object to itself must not free the buffers it is about to copy from.
        assigned = assigned;
        EXPECT_EQ(before, encoded(assigned));
        // Changes one copy, and then both are destroyed at the end of the block. If the original
        // shared a buffer with either, the last check would find other bytes or freed memory.
        copy.SetSerialNumber(View(hex("09")));
    }
    EXPECT_EQ(before, encoded(info));
}

TEST_F(CertInfoTest, DecodeRefusesBadInput) {
    C_KOA_CertInfo good;
    fill(good);
    add_ext(good, 19, 1, ext_value("basicConstraints", "CA:TRUE"));
    const Bytes tbs = encoded(good);

    C_KOA_CertInfo info;
    // A bad argument (length 0 or below, or a null pointer) gives -5, while bytes that can't be
    // read give -1. Decode takes a non-const pointer, hence the casts.
    EXPECT_EQ(-5, info.Decode(0, const_cast<unsigned char*>(tbs.data())));
    EXPECT_EQ(-5, info.Decode(-1, const_cast<unsigned char*>(tbs.data())));
    EXPECT_EQ(-5, info.Decode(10, nullptr));
    // Every truncation is refused, and leaves the object as it was.
    for (size_t n = 1; n < tbs.size(); ++n) {
        Bytes cut(tbs.begin(), tbs.begin() + n);
        ASSERT_EQ(-1, decode(info, cut)) << n;
    }
    EXPECT_EQ(nullptr, info.GetSerialNumber());
    EXPECT_EQ(nullptr, info.GetIssuer());
    // Decode reads exactly one TBS: bytes after it are refused.
    ASSERT_EQ(0, decode(info, tbs));
    EXPECT_EQ(-1, decode(info, concat({tbs, hex("00 00 00")})));
    // The object had been filled before the refused call and must still hold the earlier TBS: a
    // failed Decode changes nothing.
    EXPECT_EQ(tbs, encoded(info));
}

namespace {

// A TBS assembled field by field, for inputs no well-behaved writer makes.
struct TbsParts {
    // The defaults make a v3 TBS: [0] around INTEGER 2, serial 5, SHA-1 with RSA and its NULL, and
    // UTCTime dates from 2024 to 2034. The issuer, subject and key are empty and must be set
    // before use.
    Bytes version = hex("A0 03 02 01 02");
    Bytes serial = hex("02 01 05");
    Bytes algorithm = hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 05 05 00");
    Bytes issuer;
    Bytes validity = hex("30 1E 17 0D 32 34 30 31 30 31 30 30 30 30 30 30 5A 17 0D 33 34 30 31 30 31 30 30 30 30 30 30 5A");
    Bytes subject;
    Bytes spki;
    Bytes tail;  // unique IDs and extensions
    Bytes der() const;
};

Bytes TbsParts::der() const {
    // tlv works out the outer length from what is there, so a damaged field doesn't also break the
    // outer SEQUENCE. An empty part simply leaves that element out; clearing version is how a v1
    // TBS is made.
    return tlv(0x30, concat({version, serial, algorithm, issuer, validity, subject, spki, tail}));
}

Bytes extensions_of(const std::vector<Bytes>& exts) {
    Bytes list;
    for (const Bytes& e : exts) list.insert(list.end(), e.begin(), e.end());
    // [3] is explicit: it wraps a SEQUENCE, which holds the entries in the order given.
    return tlv(0xA3, tlv(0x30, list));
}

}  // namespace

TEST_F(CertInfoTest, DecodeRefusesMalformedFields) {
    TbsParts base;
    base.issuer = issuer;
    base.subject = subject;
    base.spki = spki_der(leaf_key.get());
    C_KOA_CertInfo info;
    // The unchanged base must decode; otherwise each expected -1 below could come from the base
    // and not from the changed field.
    ASSERT_EQ(0, decode(info, base.der()));

    const Bytes bc = hex("30 0C 06 03 55 1D 13 01 01 FF 04 02 30 00");
    struct Case {
        const char* what;
        TbsParts parts;
        long rc;
    };
    std::vector<Case> cases;
    // Each case gets its own copy of the base with one thing changed, so the result can be put
    // down to that change.
    auto with = [&](const char* what, long rc, auto change) {
        TbsParts p = base;
        change(p);
        cases.push_back({what, p, rc});
    };
    const std::string utc_2024 = "17 0D 32 34 30 31 30 31 30 30 30 30 30 30 5A";
    const std::string utc_2034 = "17 0D 33 34 30 31 30 31 30 30 30 30 30 30 5A";
    // Replaces notBefore alone; notAfter stays a valid date in 2034.
    auto validity = [&](const std::string& not_before) {
        return [=](TbsParts& p) { p.validity = tlv(0x30, concat({hex(not_before), hex(utc_2034)})); };
    };
    // The examples of DER that was read and written back otherwise.
    with("validity length in long form (30 82 00 1E)", -1, [&](TbsParts& p) {
        p.validity = concat({hex("30 82 00 1E"), hex(utc_2024), hex(utc_2034)});
    });
    // A length below 128 must be the single byte 01 in DER. Accepting 81 01 would mean writing
    // back other bytes than were read.
    with("serial length in long form (02 81 01)", -1, [](TbsParts& p) { p.serial = hex("02 81 01 05"); });
    with("algorithm NULL with content", -1,
         [](TbsParts& p) { p.algorithm = hex("30 10 06 09 2A 86 48 86 F7 0D 01 01 05 05 03 41 42 43"); });
    with("algorithm BOOLEAN where NULL belongs", -1,
         [](TbsParts& p) { p.algorithm = hex("30 0E 06 09 2A 86 48 86 F7 0D 01 01 05 01 01 FF"); });
    // A leading 80 adds seven zero bits to an arc, so 80 86 48 has the same value as 86 48. Two
    // encodings of one identifier can't both be written back exactly.
    with("algorithm identifier padded with 80", -1,
         [](TbsParts& p) { p.algorithm = hex("30 0E 06 0A 2A 80 86 48 86 F7 0D 01 01 05 05 00"); });
    with("issuer with an empty RDN", -1, [](TbsParts& p) { p.issuer = hex("30 02 31 00"); });
    with("critical BOOLEAN 01 (DER TRUE is FF)", -1, [](TbsParts& p) {
        p.tail = extensions_of({hex("30 0C 06 03 55 1D 13 01 01 01 04 02 30 00")});
    });
    with("critical FALSE written (the DEFAULT)", -1, [](TbsParts& p) {
        p.tail = extensions_of({hex("30 0C 06 03 55 1D 13 01 01 00 04 02 30 00")});
    });
    with("UTCTime month 13", -1, validity("17 0D 39 39 31 33 30 31 30 30 30 30 30 30 5A"));
    with("UTCTime 30 February", -1, validity("17 0D 39 39 30 32 33 30 30 30 30 30 30 30 5A"));
    with("UTCTime hour 24", -1, validity("17 0D 39 39 31 32 33 31 32 34 30 30 30 30 5A"));
    with("UTCTime without seconds", -1, validity("17 0B 39 39 31 32 33 31 32 33 35 39 5A"));
    with("UTCTime without Z", -1, validity("17 0C 39 39 31 32 33 31 32 33 35 39 35 39"));
    with("GeneralizedTime with a fraction", -1,
         validity("18 11 32 30 31 31 31 30 30 36 30 38 33 39 35 36 2E 35 5A"));
    with("GeneralizedTime year 0000", -1, validity("18 0F 30 30 30 30 31 30 30 36 30 38 33 39 35 36 5A"));
    with("issuer not a Name", -1, [](TbsParts& p) { p.issuer = hex("04 00"); });
    with("RDN not a SET", -1, [](TbsParts& p) { p.issuer = hex("30 02 30 00"); });
    with("empty serial", -1, [](TbsParts& p) { p.serial = hex("02 00"); });
    with("serial not an INTEGER", -1, [](TbsParts& p) { p.serial = hex("04 01 05"); });
    // A leading 00 is allowed only where the next byte has its top bit set, as in 00 80; 05
    // doesn't need it.
    with("serial with a superfluous 00", -1, [](TbsParts& p) { p.serial = hex("02 02 00 05"); });
    // 85 already has its top bit set and is negative without the FF.
    with("serial with a superfluous FF", -1, [](TbsParts& p) { p.serial = hex("02 02 FF 85"); });
    with("negative serial (kept)", 0, [](TbsParts& p) { p.serial = hex("02 01 80"); });
    // 15 hex is 21 octets: 7F and twenty times AB.
    with("serial of 21 octets (kept)", 0, [](TbsParts& p) { p.serial = concat({hex("02 15 7F"), Bytes(20, 0xAB)}); });
    with("version not an INTEGER", -1, [](TbsParts& p) { p.version = hex("A0 02 05 00"); });
    with("explicit version 1 (the DEFAULT)", -1, [](TbsParts& p) { p.version = hex("A0 03 02 01 00"); });
    with("version 5", -1, [](TbsParts& p) { p.version = hex("A0 03 02 01 05"); });
    with("version with a superfluous 00", -1, [](TbsParts& p) { p.version = hex("A0 04 02 02 00 02"); });
    with("v1 with extensions", -1, [&](TbsParts& p) {
        p.version.clear();
        p.tail = extensions_of({bc});
    });
    with("v2 with extensions", -1, [&](TbsParts& p) {
        p.version = hex("A0 03 02 01 01");
        p.tail = extensions_of({bc});
    });
    with("v1 with a unique ID", -1, [](TbsParts& p) {
        p.version.clear();
        p.tail = hex("81 02 00 05");
    });
    // The first content byte, 00, is the number of unused bits, so the IDs themselves are 05 and
    // 06.
    with("v2 with unique IDs", 0, [](TbsParts& p) {
        p.version = hex("A0 03 02 01 01");
        p.tail = hex("81 02 00 05 82 02 00 06");
    });
    with("v1 without version", 0, [](TbsParts& p) { p.version.clear(); });
    with("time of another type", -1, [&](TbsParts& p) {
        p.validity = tlv(0x30, concat({hex("04 0D 32 34 30 31 30 31 30 30 30 30 30 30 5A"), hex(utc_2034)}));
    });
    with("empty time", -1, [&](TbsParts& p) { p.validity = tlv(0x30, concat({hex("17 00"), hex(utc_2034)})); });
    with("second 60", -1, validity("17 0D 32 34 30 31 30 31 30 30 30 30 36 30 5A"));
    with("GeneralizedTime before 2050 (kept, a root has one)", 0,
         validity("18 0F 32 30 31 31 31 30 30 36 30 38 33 39 35 36 5A"));
    with("indefinite length", -1, [](TbsParts& p) { p.validity = hex("30 80 00 00"); });
    // The SEQUENCE holds a BIT STRING but no AlgorithmIdentifier in front of it.
    with("key not a SubjectPublicKeyInfo", -1, [](TbsParts& p) { p.spki = hex("30 03 03 01 00"); });
    with("trailing field", -1, [](TbsParts& p) { p.tail = hex("05 00"); });
    with("trailing field after the extensions", -1,
         [&](TbsParts& p) { p.tail = concat({extensions_of({bc}), hex("05 00")}); });
    // Without the list around it, the extension's own SEQUENCE is taken for the list, and its
    // first element is an identifier and not an extension.
    with("extension not a SEQUENCE OF", -1, [&](TbsParts& p) { p.tail = tlv(0xA3, bc); });
    with("empty extension list", -1, [](TbsParts& p) { p.tail = hex("A3 02 30 00"); });
    with("extension identifier malformed", -1, [](TbsParts& p) {
        p.tail = extensions_of({hex("30 09 06 03 2A 80 01 04 02 30 00")});
    });
    // The first byte, 2A, stands for the two arcs 1.2, so 12 bytes give 13 arcs.
    with("extension identifier of 13 arcs (a self-defined extension)", 0, [](TbsParts& p) {
        p.tail = extensions_of({hex("30 13 06 0C 2A 03 04 05 06 07 08 09 0A 0B 0C 0D 04 03 30 01 00")});
    });
    with("the same recognised extension twice", -1, [&](TbsParts& p) { p.tail = extensions_of({bc, bc}); });
    const Bytes self = hex("30 09 06 03 2A 03 04 04 02 30 00");
    // The two equal entries have another one between them, so comparing neighbours would not find
    // them.
    with("the same self-defined extension twice", -1,
         [&](TbsParts& p) { p.tail = extensions_of({self, bc, self}); });
    // A BIT STRING can have at most 7 unused bits in its last byte.
    with("unique ID of 8 unused bits", -1, [](TbsParts& p) { p.tail = hex("81 02 08 00"); });
    // The four unused bits of F0 are zero, as DER asks, and it is refused all the same: a unique
    // ID has to be made of whole octets.
    with("unique ID with unused bits", -1, [](TbsParts& p) { p.tail = hex("81 02 04 F0"); });
    with("empty unique ID", -1, [](TbsParts& p) { p.tail = hex("81 01 00"); });
    std::vector<Bytes> many_self;
    // Makes 256 different identifiers. Below 128 the arc fits in one byte: 1.2.3.i. From 128 on it
    // takes two, 81 and the low seven bits: for i = 200 that is 81 48, or 128 + 72, which gives
    // 1.2.3.200.1.
    for (int i = 0; i < 256; ++i) {
        const Bytes arc = {0x81, static_cast<unsigned char>(i & 0x7F)};
        const Bytes id = i < 128 ? Bytes{0x2A, 0x03, static_cast<unsigned char>(i)} : concat({hex("2A 03"), arc, {0x01}});
        many_self.push_back(tlv(0x30, concat({tlv(0x06, id), hex("04 02 30 00")})));
    }
    with("256 self-defined extensions", 0, [&](TbsParts& p) { p.tail = extensions_of(many_self); });
    with("257 self-defined extensions", -6, [&](TbsParts& p) {
        std::vector<Bytes> more = many_self;
        more.push_back(hex("30 0A 06 04 2A 04 81 01 04 02 30 00"));
        p.tail = extensions_of(more);
    });

    for (const Case& c : cases) {
        C_KOA_CertInfo fresh;
        EXPECT_EQ(c.rc, decode(fresh, c.parts.der())) << c.what;
        // Too many entries is an error of its own, and the TBS is well formed apart from that. The
        // caller must not be left with a shortened list that looks complete.
        if (c.rc == -6) {
            // Refused before anything changed: nothing dropped silently.
            EXPECT_EQ(nullptr, fresh.GetSerialNumber()) << c.what;
            EXPECT_EQ(0, fresh.GetExsCount()) << c.what;
        }
    }

    // Every input that reads writes back the same bytes.
    for (const Case& c : cases) {
        if (c.rc != 0) continue;
        // A fresh object is used, and no count getter is called on it before encoding: that would
        // turn v1 into v3 and change the bytes.
        C_KOA_CertInfo fresh;
        ASSERT_EQ(0, decode(fresh, c.parts.der())) << c.what;
        EXPECT_EQ(to_hex(c.parts.der()), to_hex(encoded(fresh))) << c.what;
    }
}

TEST_F(CertInfoTest, NegativeAndLongSerialsAreKept) {
    struct Case {
        Bytes integer;   // the serialNumber element
        Bytes held;      // GetSerialNumber
        long negative;   // GetSerialNegative
    };
    // held is the content without a sign byte 00; a negative number keeps its two's complement
    // bytes. So 128 (00 80) and -128 (80) both give 80, and just the negative flag tells them
    // apart. FF 7F is -129 and needs both bytes. The last case has 22 octets in the element and 21
    // held.
    const Case cases[] = {
        {hex("02 01 05"), hex("05"), 0},
        {hex("02 02 00 80"), hex("80"), 0},
        {hex("02 01 00"), hex("00"), 0},
        {hex("02 01 80"), hex("80"), 1},
        {hex("02 02 FF 7F"), hex("FF 7F"), 1},
        {concat({hex("02 16 00 FF"), Bytes(20, 0x11)}), concat({hex("FF"), Bytes(20, 0x11)}), 0},
    };
    TbsParts base;
    base.issuer = issuer;
    base.subject = subject;
    base.spki = spki_der(leaf_key.get());
    for (const Case& c : cases) {
        TbsParts p = base;
        p.serial = c.integer;
        C_KOA_CertInfo info;
        ASSERT_EQ(0, decode(info, p.der())) << to_hex(c.integer);
        EXPECT_EQ(to_hex(c.held), to_hex(bytes_of(info.GetSerialNumber())));
        EXPECT_EQ(c.negative, info.GetSerialNegative());
        // Encode has to use the flag to decide on the 00: dropped for -128, put back for 128.
        EXPECT_EQ(to_hex(p.der()), to_hex(encoded(info)));
        C_KOA_CertInfo copy(info);
        EXPECT_EQ(c.negative, copy.GetSerialNegative());
        // OpenSSL reads the same number.
        X509Ptr x = parse_cert(tlv(0x30, concat({p.der(), p.algorithm, hex("03 02 00 00")})));
        // The certificate around the TBS has a one-byte dummy signature. It is there to be parsed,
        // not verified.
        ASSERT_NE(nullptr, x);
        const ASN1_INTEGER* serial = X509_get0_serialNumber(x.get());
        // OpenSSL stores the sign in the type of the integer, so the type is what gets compared
        // with our flag.
        EXPECT_EQ(c.negative == 1, ASN1_STRING_type(serial) == V_ASN1_NEG_INTEGER);
        // A magnitude set afterwards is non-negative again.
        info.SetSerialNumber(View(hex("00 00 07")));
        EXPECT_EQ(0, info.GetSerialNegative());
        const Bytes tbs = encoded(info);
        // The magnitude 00 00 07 must be cut down to the shortest form, 02 01 07.
        EXPECT_NE(std::string::npos, to_hex(tbs).find(to_hex(hex("02 01 07"))));
    }
}
