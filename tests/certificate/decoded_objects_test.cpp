// Objects after a Decode: the fields read live in storage the object holds
// for that Decode, so setters, copies, later Decodes and failed Decodes
// must each leave every field sound (ASan watches the releases).
#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <string>
#include <type_traits>
#include <vector>

#include "certificate/cert_fixtures.h"
#include "foundation/der.h"
#include "koaenc/extension.h"
#include "support/der_builder.h"
#include "support/signers.h"
#include "support/test_util.h"

using namespace koatest;

namespace {

// Each test gets a fresh certificate that OpenSSL made: der is the whole of it and tbs its
// to-be-signed part, cut from the same bytes, so what C_KOA_Cert hands out can be fed to
// C_KOA_CertInfo and compared with tbs.
class DecodedObjectsTest : public ::testing::Test {
protected:
    // The three keys play different parts: ca_key signs, leaf_key is the certified key, and
    // new_key, an EC key, replaces it later, so that SetPublicKey has to change the key's
    // algorithm and parameters as well as its bits.
    DecodedObjectsTest() : ca_key(load_key("rsa2048")), leaf_key(load_key("rsa1024")), new_key(load_key("ec256")) {
        CertPlan plan;
        plan.serial = hex("0A 0B 0C");
        plan.issuer = name_der({{"C", "CN"}, {"CN", "Decoded CA"}});
        plan.subject = name_der({{"C", "CN"}, {"CN", "Decoded Leaf"}});
        plan.subject_key = leaf_key.get();
        plan.signer = ca_key.get();
        plan.md = EVP_sha256();
        // Recognised and self-defined extensions, mixed.
        plan.extensions = {{"basicConstraints", true, ext_value("basicConstraints", "critical,CA:FALSE")},
                           {"1.2.3.4.5", false, hex("05 00")},
                           {"keyUsage", true, ext_value("keyUsage", "critical,digitalSignature")},
                           {"subjectAltName", false, ext_value("subjectAltName", "DNS:leaf.example")}};
        der = openssl_cert(plan);
        tbs = signed_body(der);
    }

    Pkey ca_key;
    Pkey leaf_key;
    Pkey new_key;
    Bytes der;
    Bytes tbs;
};

// X509_NAME_oneline gives the "/O=Org/CN=Name" form and cuts it to fit the buffer, ending it with
// a NUL. The return makes a std::string of it before line goes out of scope.
std::string name_text(X509_NAME* name) {
    char line[256];
    X509_NAME_oneline(name, line, sizeof(line));
    return line;
}

// The 1 given to OBJ_txt2obj accepts dotted numbers alone, which also works for identifiers
// OpenSSL has no name for, such as 1.2.3.4.5. An index of 0 is a hit and -1 means absent, hence
// the >= 0. The object made here is freed here.
bool has_extension(X509* x, const std::string& oid) {
    ASN1_OBJECT* obj = OBJ_txt2obj(oid.c_str(), 1);
    const int at = X509_get_ext_by_OBJ(x, obj, -1);
    ASN1_OBJECT_free(obj);
    return at >= 0;
}

// A request of these fields with basicConstraints CA:FALSE requested, signed
// with sha1WithRSA by key.
Bytes signed_request(C_KOA_CertReqInfo& fields, EVP_PKEY* key) {
    // The extension is added to the caller's object, not to a copy, so encoding fields after this
    // call gives the very body that was signed. The check below is an EXPECT because an ASSERT
    // cannot be used in a function that returns a value.
    const Bytes basic = ext_value("basicConstraints", "CA:FALSE");
    View bv(basic);
    certextension_struct requested = {KOA_EXT_BASIC_CONSTRAINTS, 0, bv};
    EXPECT_EQ(0, fields.AddReqExsion(&requested));
    return sign_request(encoded(fields), key);
}

// Everything a Decode hands out, as bytes, to compare an object before and
// after something that must not change it.
std::vector<Bytes> fields_of(C_KOA_CertInfo& info) {
    // Bytes are copied out, so the list stays valid whatever later happens to info. Version,
    // validity, extension types and critical flags are not in it; the caller compares the encoding
    // too, which covers them.
    std::vector<Bytes> out = {bytes_of(info.GetSerialNumber()), bytes_of(info.GetIssuer()),
                              bytes_of(info.GetSubject()), bytes_of(info.GetSignAlgoParams()),
                              bytes_of(info.GetPublickey()->key.buffer), bytes_of(info.GetPublickey()->params)};
    // Records are numbered from 1, so the count itself is the last valid index.
    for (long i = 1; i <= info.GetExsCount(); ++i) out.push_back(bytes_of(info.GetExsion(i)->value));
    for (long i = 1; i <= info.GetSelfExtCont(); ++i) {
        out.push_back(bytes_of(info.GetSelfExt(i)->oid));
        out.push_back(bytes_of(info.GetSelfExt(i)->value));
    }
    return out;
}

}  // namespace

// The certificate is taken apart in two steps, C_KOA_Cert for the outer object and C_KOA_CertInfo
// for its TBS. The changed TBS is then encoded, signed anew and put back into the outer object,
// and OpenSSL judges the result.
TEST_F(DecodedObjectsTest, EverySetterOnADecodedCertificateWritesWhatOpenSslReads) {
    C_KOA_Cert cert;
    ASSERT_EQ(0, decode(cert, der));
    C_KOA_CertInfo info;
    ASSERT_EQ(0, decode(info, bytes_of(cert.GetCertInfo())));
    // The four extensions of the fixture are split over two lists: basicConstraints, keyUsage and
    // subjectAltName are recognised, and 1.2.3.4.5 is self-defined.
    ASSERT_EQ(3, info.GetExsCount());
    ASSERT_EQ(1, info.GetSelfExtCont());

    // Each setter once, over a field the Decode filled.
    const Bytes serial = hex("01 02 03 04 05 06 07 08 09");
    const Bytes issuer = name_der({{"O", "Other Org"}, {"CN", "Other CA"}});
    const Bytes subject = name_der({{"O", "Other Org"}, {"CN", "Other Leaf With A Longer Name"}});
    const Bytes id = hex("5A 5B");
    // The value 2 stands for v3 in X.509, the version that extensions need.
    ASSERT_EQ(0, info.SetVersion(2));
    info.SetSignAlgo(KOA_ALG_SHA256_RSA);  // the same number: its (empty) parameters stay
    ASSERT_EQ(0, info.SetSignAlgoParams(nullptr));
    ASSERT_EQ(0, info.SetSerialNumber(View(serial)));
    ASSERT_EQ(0, info.SetIssuer(View(issuer)));
    ASSERT_EQ(0, info.SetSubject(View(subject)));
    validity_struct v{date(2030, 6, 1), date(2031, 6, 1)};
    ASSERT_EQ(0, info.SetValidity(&v));
    PublicKey ec(new_key.get());
    ASSERT_EQ(0, info.SetPublicKey(ec.get()));
    ASSERT_EQ(0, info.SetIssuerUID(View(id)));
    ASSERT_EQ(0, info.SetSubjectUID(View(id)));
    const Bytes usage = ext_value("extendedKeyUsage", "serverAuth");
    View pv(usage);
    certextension_struct added = {KOA_EXT_EXT_KEY_USAGE, 0, pv};
    ASSERT_EQ(0, info.AddExsion(&added));
    const std::string oid_text = "1.2.3.4.6";
    const Bytes self_value = hex("04 01 07");
    View oid(oid_text), sv(self_value);
    selfdefext_struct self = {oid, 1, sv};
    ASSERT_EQ(0, info.AddSelfExt(&self));
    // The signature covers these exact bytes, so every setter on info has to come before this
    // line.
    const Bytes new_tbs = encoded(info);
    ASSERT_FALSE(new_tbs.empty());

    // The decoded signed certificate takes the new TBS and its signature.
    const Bytes signature = sign_as(KOA_ALG_SHA256_RSA, ca_key.get(), new_tbs);
    cert.SetSignAlgo(KOA_ALG_SHA256_RSA);
    ASSERT_EQ(0, cert.SetSignAlgoParams(nullptr));
    ASSERT_EQ(0, cert.SetCertInfo(View(new_tbs)));
    ASSERT_EQ(0, cert.SetSigned(View(signature)));
    const Bytes out = encoded(cert);
    X509Ptr x = parse_cert(out);
    ASSERT_NE(nullptr, x);
    // X509_verify checks the signature against the given key and does not look at names, so the
    // new issuer name "Other CA" does not matter here.
    EXPECT_EQ(1, X509_verify(x.get(), ca_key.get()));
    // The serial starts with 01, whose top bit is clear, so the INTEGER holds the nine octets as
    // they are, with no 00 in front.
    EXPECT_EQ(tlv(0x02, serial), i2d_bytes(X509_get_serialNumber(x.get()), i2d_ASN1_INTEGER));
    EXPECT_EQ("/O=Other Org/CN=Other CA", name_text(X509_get_issuer_name(x.get())));
    EXPECT_EQ("/O=Other Org/CN=Other Leaf With A Longer Name", name_text(X509_get_subject_name(x.get())));
    EXPECT_EQ(0, ASN1_TIME_cmp_time_t(X509_get0_notBefore(x.get()), 1906502400));  // 2030-06-01
    EXPECT_EQ(1, EVP_PKEY_eq(X509_get0_pubkey(x.get()), new_key.get()));
    const ASN1_BIT_STRING* issuer_uid = nullptr;
    const ASN1_BIT_STRING* subject_uid = nullptr;
    // The two pointers borrow from x and must not be freed.
    X509_get0_uids(x.get(), &issuer_uid, &subject_uid);
    ASSERT_NE(nullptr, issuer_uid);
    ASSERT_NE(nullptr, subject_uid);
    EXPECT_EQ(id, Bytes(subject_uid->data, subject_uid->data + subject_uid->length));
    // Four extensions came from the Decode and two were added, one recognised and one
    // self-defined: 4 + 2 = 6.
    EXPECT_EQ(6, X509_get_ext_count(x.get()));
    for (const char* e : {"2.5.29.19", "1.2.3.4.5", "2.5.29.15", "2.5.29.17", "2.5.29.37", "1.2.3.4.6"})
        EXPECT_TRUE(has_extension(x.get(), e)) << e;

    // Read back, the object gives what was set.
    C_KOA_CertInfo again;
    ASSERT_EQ(0, decode(again, new_tbs));
    EXPECT_EQ(new_tbs, encoded(again));
    EXPECT_EQ(subject, bytes_of(again.GetSubject()));
}

// The original is deleted before its copies are encoded, so a copy that still pointed into the
// original's storage would read freed memory.
TEST_F(DecodedObjectsTest, CopiesOfDecodedObjectsOutliveTheOriginal) {
    // A request of ours, to have all four classes decoded.
    C_KOA_CertReqInfo req_fields;
    // The name is a temporary that ends with this statement, while the object is encoded later, so
    // SetName has to keep bytes of its own.
    req_fields.SetName(View(name_der({{"CN", "Requester"}})));
    KeyView k(leaf_key.get());
    ASSERT_EQ(0, req_fields.SetPublicKey(k.get()));
    const Bytes challenge = bytes_of(std::string("secret"));
    View cv(challenge);
    attribute_struct attr = {KOA_ATTR_CHALLENGE_PASSWORD, cv};
    ASSERT_EQ(0, req_fields.AddAttribute(&attr));
    const Bytes req_der = signed_request(req_fields, leaf_key.get());
    // Encoded after signed_request, which added basicConstraints to req_fields, so this body
    // carries that extension too.
    const Bytes info_der = encoded(req_fields);

    // Takes ownership of original and deletes it halfway through. The class under test is deduced
    // from the pointer, so one body serves all four.
    auto check = [](auto* original, const Bytes& input, const Bytes& other_input) {
        using T = std::remove_pointer_t<decltype(original)>;
        ASSERT_EQ(0, decode(*original, input));
        const Bytes expected = encoded(*original);
        T copied(*original);
        T assigned;
        // The target is filled first, so that the assignment has to replace fields from an earlier
        // Decode and not just fill an empty object.
        ASSERT_EQ(0, decode(assigned, other_input));
        assigned = *original;
        delete original;
        EXPECT_EQ(expected, encoded(copied));
        EXPECT_EQ(expected, encoded(assigned));
        // Each copy goes on by itself: a Decode into one leaves the other.
        ASSERT_EQ(0, decode(copied, other_input));
        EXPECT_EQ(expected, encoded(assigned));
    };
    CertPlan plan;
    plan.issuer = name_der({{"CN", "Second"}});
    plan.subject = plan.issuer;
    plan.subject_key = leaf_key.get();
    plan.signer = leaf_key.get();
    const Bytes other = openssl_cert(plan);
    check(new C_KOA_Cert, der, other);
    check(new C_KOA_CertInfo, tbs, signed_body(other));
    check(new C_KOA_CertReq, req_der, req_der);
    check(new C_KOA_CertReqInfo, info_der, info_der);
}

// A refused Decode must change nothing, whether a field came from the earlier Decode or from a
// setter.
TEST_F(DecodedObjectsTest, AFailingDecodeLeavesTheObjectAsItWas) {
    // The TBS with its extensions replaced by a list that holds one twice.
    koa::DerCursor outer(tbs.data(), tbs.size());
    koa::DerElement whole;
    ASSERT_TRUE(outer.read_element(0x30, &whole));
    Bytes parts;
    // Copies the elements of the TBS whole, header included, and leaves out the one tagged 0xA3,
    // which is [3], the extensions.
    for (koa::DerCursor c = whole.inside(); !c.at_end();) {
        koa::DerElement e;
        ASSERT_TRUE(c.read_any(&e));
        if (e.identifier != 0xA3) parts.insert(parts.end(), e.start, e.start + e.size());
    }
    const Bytes basic = tlv(0x30, concat({hex("06 03 55 1D 13"), tlv(0x04, hex("30 00"))}));
    const Bytes twice = tlv(0x30, concat({parts, tlv(0xA3, tlv(0x30, concat({basic, basic})))}));
    const Bytes once = tlv(0x30, concat({parts, tlv(0xA3, tlv(0x30, basic))}));
    {
        // Without this control, a mistake in rebuilding the TBS could make the "twice" case fail
        // for the wrong reason.
        C_KOA_CertInfo control;  // the same TBS with the extension once reads
        ASSERT_EQ(0, decode(control, once));
    }
    const struct {
        const char* what;
        Bytes input;
        long rc;
    } cases[] = {
        {"truncated", Bytes(tbs.begin(), tbs.end() - 1), -1},
        {"a byte after it", concat({tbs, hex("00")}), -1},
        {"a certificate, not a TBS", der, -1},
        {"the same extension twice", twice, -1},
    };

    C_KOA_CertInfo info;
    ASSERT_EQ(0, decode(info, tbs));
    // One field set after the Decode, the others as read.
    const Bytes subject = name_der({{"CN", "Set After Decode"}});
    ASSERT_EQ(0, info.SetSubject(View(subject)));
    const Bytes before = encoded(info);
    const std::vector<Bytes> fields = fields_of(info);
    // Addresses are kept as well as bytes: records released and rebuilt with equal contents would
    // pass the byte comparison but leave a caller's pointers dangling.
    buffer_struct* issuer = info.GetIssuer();
    certextension_struct* first = info.GetExsion(1);
    for (const auto& t : cases) {
        EXPECT_EQ(t.rc, decode(info, t.input)) << t.what;
        EXPECT_EQ(issuer, info.GetIssuer()) << t.what;
        EXPECT_EQ(first, info.GetExsion(1)) << t.what;
        EXPECT_EQ(fields, fields_of(info)) << t.what;
        EXPECT_EQ(before, encoded(info)) << t.what;
    }

    C_KOA_Cert cert;
    ASSERT_EQ(0, decode(cert, der));
    const Bytes signature = hex("01 02 03");
    ASSERT_EQ(0, cert.SetSigned(View(signature)));
    buffer_struct* held = cert.GetCertInfo();
    // A truncated certificate, one with a byte after it, and a bare TBS where a certificate is
    // expected.
    const Bytes cert_cases[] = {Bytes(der.begin(), der.end() - 1), concat({der, hex("00")}), tbs};
    for (const Bytes& input : cert_cases) {
        EXPECT_EQ(-1, decode(cert, input));
        EXPECT_EQ(held, cert.GetCertInfo());
        EXPECT_EQ(tbs, bytes_of(cert.GetCertInfo()));
        EXPECT_EQ(signature, bytes_of(cert.GetSigned()));
    }
    // And a good Decode replaces both kinds of field.
    ASSERT_EQ(0, decode(cert, der));
    // Equality with der shows that the signature 01 02 03 set above is gone.
    EXPECT_EQ(der, encoded(cert));
}

TEST_F(DecodedObjectsTest, EverySetterOnADecodedRequestWritesWhatOpenSslReads) {
    C_KOA_CertReqInfo built;
    built.SetName(View(name_der({{"CN", "First Requester"}})));
    KeyView k(leaf_key.get());
    ASSERT_EQ(0, built.SetPublicKey(k.get()));
    const Bytes first_req = signed_request(built, leaf_key.get());

    // Decoded, then each setter once: a new name and key, one more
    // requested extension and an attribute.
    C_KOA_CertReq req;
    ASSERT_EQ(0, decode(req, first_req));
    C_KOA_CertReqInfo info;
    ASSERT_EQ(0, decode(info, bytes_of(req.GetCertReqInfo())));
    // This one is the basicConstraints that signed_request put in.
    ASSERT_EQ(1, info.GetReqExsCount());
    const Bytes name = name_der({{"O", "Org"}, {"CN", "Second Requester"}});
    ASSERT_EQ(0, info.SetName(View(name)));
    PublicKey ec(new_key.get());
    ASSERT_EQ(0, info.SetPublicKey(ec.get()));
    const Bytes usage = ext_value("keyUsage", "digitalSignature");
    View uv(usage);
    certextension_struct more = {KOA_EXT_KEY_USAGE, 1, uv};
    ASSERT_EQ(0, info.AddReqExsion(&more));
    const Bytes unstructured = bytes_of(std::string("device 7"));
    View av(unstructured);
    attribute_struct attr = {KOA_ATTR_UNSTRUCTURED_NAME, av};
    ASSERT_EQ(0, info.AddAttribute(&attr));
    const Bytes second = encoded(info);
    // A request is signed with the key it asks to have certified, so changing the key to new_key
    // changes the signer, and the outer algorithm must follow from RSA to ECDSA.
    const Bytes second_sig = sign_as(KOA_ALG_ECDSA_SHA256, new_key.get(), second);
    req.SetSignAlgo(KOA_ALG_ECDSA_SHA256);
    ASSERT_EQ(0, req.SetCertReqInfo(View(second)));
    ASSERT_EQ(0, req.SetSigned(View(second_sig)));

    X509ReqPtr x = parse_req(encoded(req));
    ASSERT_NE(nullptr, x);
    EXPECT_EQ(1, X509_REQ_verify(x.get(), new_key.get()));
    EXPECT_EQ("/O=Org/CN=Second Requester", name_text(X509_REQ_get_subject_name(x.get())));
    // The list is newly allocated for the caller, unlike the borrowed pointers above, so it is
    // freed here with its elements. It holds two: basicConstraints from the first request and the
    // added keyUsage.
    STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(x.get());
    EXPECT_EQ(2, sk_X509_EXTENSION_num(exts));
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    // The search starts after index -1, that is at the first attribute, and gives a negative
    // number if there is none.
    EXPECT_GE(X509_REQ_get_attr_by_NID(x.get(), NID_pkcs9_unstructuredName, -1), 0);
}
