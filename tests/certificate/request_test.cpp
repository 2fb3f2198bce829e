// C_KOA_CertReqInfo and C_KOA_CertReq: requests we build, signed as a
// caller would and judged by OpenSSL, and requests OpenSSL made.
#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

#include "certificate/cert_fixtures.h"
#include "support/test_util.h"

using namespace koatest;

namespace {

// Exercises certificate requests in both directions: requests built with C_KOA_CertReqInfo are
// signed and handed to OpenSSL, and requests made by OpenSSL or assembled by hand in DER are
// decoded. The usual path is to fill an info, encode it, sign those bytes and wrap them as a
// request; reading runs it backwards, with C_KOA_CertReq giving the info bytes that
// C_KOA_CertReqInfo then decodes. Most tests end by encoding again and comparing with the original
// bytes. Refused input is checked by its return code and by what the target object still holds.
// Key and subject name come from the fixture.
const Bytes kSha1Rsa = hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 05 05 00");


// Gives the 11-byte identifier whose last arc is n. One byte is enough only while n is below 128,
// as in the 2, 7, 8, 62 and 63 used here; a larger arc would need more bytes and another length
// than 09.
Bytes pkcs9(int n) { return concat({hex("06 09 2A 86 48 86 F7 0D 01 09"), {static_cast<unsigned char>(n)}}); }

// GoogleTest builds a new fixture for each test, so key and name are loaded afresh and no test
// sees another's changes.
class RequestTest : public ::testing::Test {
protected:
    RequestTest()
        : key(load_key("rsa1024")), name(name_der({{"C", "CN"}, {"O", "Org"}, {"CN", "Requester"}})) {}

    // Sets the two parts without which Encode returns 0. The assertion leaves only this helper,
    // not the test that called it.
    void fill(C_KOA_CertReqInfo& info) {
        info.SetName(View(name));
        KeyView k(key.get());
        ASSERT_EQ(0, info.SetPublicKey(k.get()));
    }

    // A CertificationRequestInfo assembled from its parts.
    Bytes info_with(const Bytes& attributes_content) {
        // The A0 field is written even when the content is empty, giving A0 00. tlv works out the
        // lengths, so a malformed attribute passed in stays the only fault of the result.
        return tlv(0x30, concat({hex("02 01 00"), name, spki_der(key.get()), tlv(0xA0, attributes_content)}));
    }

    Pkey key;
    Bytes name;
};

// The value's length comes from the std::string, so it may hold any byte; the test strings include
// \x01 and \x03.
void add_attr(C_KOA_CertReqInfo& info, long type, const std::string& value) {
    View v(value);
    attribute_struct attr = {type, v};
    ASSERT_EQ(0, info.AddAttribute(&attr));
}

// Slots are numbered from 1 to GetAttrCount() inclusive. The first slot of the type wins when
// there are several, and a type not present gives nullptr.
const attribute_struct* attr_of_type(C_KOA_CertReqInfo& info, long type) {
    for (long i = 1; i <= info.GetAttrCount(); ++i)
        if (info.GetAttribute(i) != nullptr && info.GetAttribute(i)->type == type) return info.GetAttribute(i);
    return nullptr;
}

// Uses the stored length rather than a terminator. A null buffer becomes the text "(null)", so a
// missing value shows up as a failed comparison instead of a crash.
std::string text_of(const buffer_struct* b) {
    return b == nullptr ? std::string("(null)") : std::string(reinterpret_cast<const char*>(b->data), b->length);
}

// What `openssl req -verify -text` says of a DER request.
std::string openssl_req_text(const Bytes& der, int* status) {
    // The directory object must live until run() returns, because the command reads the request
    // file from it.
    TempDir dir;
    write_file(dir.file("req.der"), der);
    return run("openssl req -inform DER -in " + dir.file("req.der") + " -verify -noout -text 2>&1", status);
}

}  // namespace

TEST_F(RequestTest, FieldsAndTheirChecks) {
    C_KOA_CertReqInfo info;
    // The call reports success but the version stays 0, the only one PKCS #10 defines.
    EXPECT_EQ(0, info.SetVersion(5));
    EXPECT_EQ(0, info.GetVersion());
    info.SetSignAlgo(18);
    EXPECT_EQ(18, info.GetSignAlgo());

    EXPECT_EQ(-5, info.SetPublicKey(nullptr));
    Bytes bits = hex("01");
    View b(bits);
    key_struct private_key{};
    // A record of type 2 is accepted with 0 and then not stored, so GetPublicKey() stays null;
    // callers can't take the 0 as proof that a key was set.
    private_key.type = 2;
    private_key.key.buffer = b;
    EXPECT_EQ(0, info.SetPublicKey(&private_key));
    EXPECT_EQ(nullptr, info.GetPublicKey());

    attribute_struct no_value = {1, nullptr};
    EXPECT_EQ(-5, info.AddAttribute(nullptr));
    EXPECT_EQ(-5, info.AddAttribute(&no_value));
    // The list grows past the 16 slots it once had, up to its bound.
    for (int i = 0; i < KOA_REQ_MAX_ATTRIBUTES; ++i) add_attr(info, 1, "x");
    Bytes x = hex("78");
    View xv(x);
    attribute_struct one_more = {1, xv};
    // A full list answers -6, distinct from the -5 for bad arguments, and the count below shows
    // that nothing was added.
    EXPECT_EQ(-6, info.AddAttribute(&one_more));
    EXPECT_EQ(KOA_REQ_MAX_ATTRIBUTES, info.GetAttrCount());
    // Positions start at 1, so 0 is out of range, as is one past the count.
    EXPECT_EQ(nullptr, info.GetAttribute(0));
    EXPECT_EQ(nullptr, info.GetAttribute(KOA_REQ_MAX_ATTRIBUTES + 1));
    ASSERT_NE(nullptr, info.GetAttribute(KOA_REQ_MAX_ATTRIBUTES));

    C_KOA_CertReqInfo two;
    add_attr(two, 1, "a");
    add_attr(two, 2, "b");
    EXPECT_EQ(nullptr, two.GetAttribute(3));  // within the slots, past the count
}

TEST_F(RequestTest, EncodesAttributesInsideTheirSet) {
    C_KOA_CertReqInfo info;
    // With a null buffer nothing is written and the return value alone is checked: 0 while a
    // required part is missing, not a negative error.
    EXPECT_EQ(0, info.Encode(nullptr));  // no name, no key
    info.SetName(View(name));
    EXPECT_EQ(0, info.Encode(nullptr));  // no key
    fill(info);

    const Bytes bare = encoded(info);
    ASSERT_GT(bare.size(), 2u);
    // An info without attributes still ends in the empty field A0 00. The size check above keeps
    // end() - 2 inside the buffer.
    EXPECT_EQ(hex("A0 00"), Bytes(bare.end() - 2, bare.end()));
    EXPECT_EQ(info_with({}), bare);

    // Attributes go in slot order, each value inside its SET; kinds outside
    // 1-5 and records without value are left out.
    add_attr(info, 2, "abc");
    // Accepted into the list but dropped by Encode, which is why six additions lead to five
    // attributes after decoding.
    add_attr(info, 6, "ignored");
    add_attr(info, 1, "secret");
    add_attr(info, 3, "Street 1");
    add_attr(info, 4, "\x01\x02");
    add_attr(info, 5, "\x03");
    const Bytes with_attrs = encoded(info);
    // Types 2, 1, 3, 4 and 5 map to last arcs 2, 7, 8, 63 and 62. Type 2 is written as IA5String
    // (16), types 1 and 3 as PrintableString (13), types 4 and 5 as OCTET STRING (04). In the
    // first entry 11 identifier bytes and 7 bytes of SET make 18, hence 30 12.
    const Bytes expected = info_with(concat({
        hex("30 12 06 09 2A 86 48 86 F7 0D 01 09 02 31 05 16 03 61 62 63"),
        tlv(0x30, concat({pkcs9(7), tlv(0x31, tlv(0x13, bytes_of(std::string("secret"))))})),
        tlv(0x30, concat({pkcs9(8), tlv(0x31, tlv(0x13, bytes_of(std::string("Street 1"))))})),
        tlv(0x30, concat({pkcs9(63), hex("31 04 04 02 01 02")})),
        tlv(0x30, concat({pkcs9(62), hex("31 03 04 01 03")})),
    }));
    EXPECT_EQ(to_hex(expected), to_hex(with_attrs));

    // Decoding it gives back the same fields.
    C_KOA_CertReqInfo back;
    ASSERT_EQ(0, decode(back, with_attrs));
    EXPECT_EQ(0, back.GetVersion());
    EXPECT_EQ(name, bytes_of(back.GetName()));
    ASSERT_NE(nullptr, back.GetPublicKey());
    // Type 1 marks a public key, in contrast to the type 2 record that SetPublicKey left unstored
    // in the test above.
    EXPECT_EQ(1, back.GetPublicKey()->type);
    EXPECT_EQ(public_key_bits(key.get()), bytes_of(back.GetPublicKey()->key.buffer));
    ASSERT_EQ(5, back.GetAttrCount());
    const long types[] = {2, 1, 3, 4, 5};
    const char* values[] = {"abc", "secret", "Street 1", "\x01\x02", "\x03"};
    for (long i = 0; i < 5; ++i) {
        EXPECT_EQ(types[i], back.GetAttribute(i + 1)->type);
        EXPECT_EQ(values[i], text_of(back.GetAttribute(i + 1)->value));
    }
    EXPECT_EQ(with_attrs, encoded(back));

    // A name that is not a DER Name.
    Bytes junk = hex("04 01 00");
    // SetName takes the bytes without complaint; the fault surfaces only in Encode, as -1.
    info.SetName(View(junk));
    EXPECT_EQ(-1, info.Encode(nullptr));

    // Copies are deep.
    C_KOA_CertReqInfo copy(back);
    C_KOA_CertReqInfo assigned;
    assigned = copy;
    // Only the copy is changed. If it shared its list with assigned, the next encoding would
    // contain the extra attribute.
    add_attr(copy, 1, "changed");
    EXPECT_EQ(with_attrs, encoded(assigned));
}

TEST_F(RequestTest, OpenSslVerifiesAndReadsOurRequest) {
    C_KOA_CertReqInfo info;
    fill(info);
    add_attr(info, 1, "secret");
    add_attr(info, 2, "abc");
    // The signature has to be made after the last attribute is added, since it covers the encoded
    // info.
    const Bytes der = sign_request(encoded(info), key.get());

    X509ReqPtr req = parse_req(der);
    ASSERT_NE(nullptr, req);
    EXPECT_EQ(1, X509_REQ_verify(req.get(), key.get()));
    EXPECT_EQ(0, X509_REQ_get_version(req.get()));
    unsigned char* subject = nullptr;
    // Given a null pointer, i2d allocates the output itself, so it must be released with
    // OPENSSL_free.
    const int n = i2d_X509_NAME(X509_REQ_get_subject_name(req.get()), &subject);
    EXPECT_EQ(name, Bytes(subject, subject + n));
    OPENSSL_free(subject);
    EXPECT_EQ(2, X509_REQ_get_attr_count(req.get()));
    // Starting at -1 searches from the first attribute; a negative result means not found.
    const int at = X509_REQ_get_attr_by_NID(req.get(), NID_pkcs9_challengePassword, -1);
    ASSERT_GE(at, 0);
    X509_ATTRIBUTE* password = X509_REQ_get_attr(req.get(), at);
    ASSERT_EQ(1, X509_ATTRIBUTE_count(password));
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(password, 0);
    // The type is asserted before the union is read, because printablestring is the right member
    // only for this type.
    ASSERT_EQ(V_ASN1_PRINTABLESTRING, value->type);
    EXPECT_EQ("secret", std::string(reinterpret_cast<const char*>(value->value.printablestring->data),
                                    value->value.printablestring->length));

    // The openssl command agrees.
    int status = 0;
    const std::string out = openssl_req_text(der, &status);
    EXPECT_EQ(0, status) << out;
    EXPECT_NE(std::string::npos, out.find("verify OK")) << out;
    EXPECT_NE(std::string::npos, out.find("challengePassword")) << out;
    EXPECT_NE(std::string::npos, out.find("secret")) << out;
}

TEST_F(RequestTest, ReadsAnOpenSslRequest) {
    X509_REQ* r = X509_REQ_new();
    X509_REQ_set_version(r, 0);
    // d2i moves the pointer past what it has read, so it gets a separate one.
    const unsigned char* p = name.data();
    X509_NAME* subject = d2i_X509_NAME(nullptr, &p, static_cast<long>(name.size()));
    X509_REQ_set_subject_name(r, subject);
    // The request holds its own copy of the name, so this one can be freed at once.
    X509_NAME_free(subject);
    X509_REQ_set_pubkey(r, key.get());
    // MBSTRING_ASC describes the input and leaves the ASN.1 string type to OpenSSL; the length -1
    // means up to the terminator.
    X509_REQ_add1_attr_by_NID(r, NID_pkcs9_challengePassword, MBSTRING_ASC,
                              reinterpret_cast<const unsigned char*>("pass word"), -1);
    X509_REQ_add1_attr_by_NID(r, NID_pkcs9_unstructuredName, MBSTRING_UTF8,
                              reinterpret_cast<const unsigned char*>("\xE4\xB8\xAD\xE6\x96\x87 Org"), -1);
    // A V_ASN1 type is used as given, so this value stays a PrintableString, unlike the two above.
    // The 6 is the length of "Road 7".
    X509_REQ_add1_attr_by_NID(r, NID_pkcs9_unstructuredAddress, V_ASN1_PRINTABLESTRING,
                              reinterpret_cast<const unsigned char*>("Road 7"), 6);
    STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    sk_X509_EXTENSION_push(exts, X509V3_EXT_nconf(nullptr, &ctx, "basicConstraints", "CA:FALSE"));
    // The extensions are encoded into one attribute of the request, so the stack and its elements
    // can be freed right after.
    X509_REQ_add_extensions(r, exts);
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    // Comes last, because any later change to the request would no longer be covered by the
    // signature.
    ASSERT_GT(X509_REQ_sign(r, key.get(), EVP_sha1()), 0);
    unsigned char* out = nullptr;
    const int n = i2d_X509_REQ(r, &out);
    const Bytes der(out, out + n);
    OPENSSL_free(out);
    X509_REQ_free(r);

    C_KOA_CertReq req;
    ASSERT_EQ(0, decode(req, der));
    EXPECT_EQ(6, req.GetSignAlgo());
    const Bytes info_der = bytes_of(req.GetCertReqInfo());
    // The info must come out byte for byte, or the signature check on the next line would fail.
    EXPECT_EQ(signed_body(der), info_der);
    EXPECT_TRUE(verify_sha1(key.get(), info_der, bytes_of(req.GetSigned())));
    EXPECT_EQ(der, encoded(req));

    C_KOA_CertReqInfo info;
    ASSERT_EQ(0, decode(info, info_der));
    EXPECT_EQ(0, info.GetVersion());
    EXPECT_EQ(name, bytes_of(info.GetName()));
    EXPECT_EQ(public_key_bits(key.get()), bytes_of(info.GetPublicKey()->key.buffer));
    // The extensionRequest is not an attribute record: its extensions are
    // reachable as extension records.
    ASSERT_EQ(3, info.GetAttrCount());
    // The standard form keeps the value inside a SET; OpenSSL writes the
    // password and the name as UTF8Strings, whose text we hold in GBK.
    EXPECT_EQ("pass word", text_of(attr_of_type(info, 1) ? attr_of_type(info, 1)->value : nullptr));
    // The six UTF-8 bytes E4 B8 AD E6 96 87 are held as the four GBK bytes D6 D0 CE C4; the ASCII
    // part stays the same.
    EXPECT_EQ("\xD6\xD0\xCE\xC4 Org", text_of(attr_of_type(info, 2) ? attr_of_type(info, 2)->value : nullptr));
    EXPECT_EQ("Road 7", text_of(attr_of_type(info, 3) ? attr_of_type(info, 3)->value : nullptr));
    EXPECT_EQ(nullptr, attr_of_type(info, 255));
    ASSERT_EQ(1, info.GetReqExsCount());
    EXPECT_EQ(19, info.GetReqExsion(1)->type);
    // CA:FALSE is the default and DER leaves defaults out, so basicConstraints is an empty
    // SEQUENCE.
    EXPECT_EQ(hex("30 00"), bytes_of(info.GetReqExsion(1)->value));
    // Written back byte for byte, UTF8String values included.
    EXPECT_EQ(to_hex(info_der), to_hex(encoded(info)));
}

TEST_F(RequestTest, RequestedExtensionsTravelBothWays) {
    // A request asking for names and a key usage, plus an extension the
    // library has no number for (a Microsoft template identifier of 13
    // arcs), between two attributes.
    C_KOA_CertReqInfo info;
    fill(info);
    add_attr(info, 1, "secret");
    const Bytes san = ext_value("subjectAltName", "DNS:a.example,DNS:b.example,IP:10.0.0.1");
    const Bytes usage = ext_value("keyUsage", "critical,digitalSignature");
    View sv(san), uv(usage);
    certextension_struct san_rec = {17, 0, sv};
    // Here 255 stands for critical: OpenSSL reports 1 for this extension further down, and
    // decoding gives 255 again.
    certextension_struct usage_rec = {15, 255, uv};
    ASSERT_EQ(0, info.AddReqExsion(&san_rec));
    ASSERT_EQ(0, info.AddReqExsion(&usage_rec));
    // Each extension may be requested once. The refused repeats leave the lists alone, so OpenSSL
    // later finds three extensions, not five.
    EXPECT_EQ(-5, info.AddReqExsion(&san_rec));  // the same extension twice
    EXPECT_EQ(-5, info.AddReqExsion(nullptr));
    const std::string template_oid = "1.3.6.1.4.1.311.21.8.1234567.7654321.1.2.3.4.5.6";
    const Bytes template_value = hex("02 01 64");
    View ov(template_oid), tv(template_value);
    // Self-defined extensions are named by the dotted text of their identifier instead of a
    // number.
    selfdefext_struct template_rec = {ov, 0, tv};
    ASSERT_EQ(0, info.AddReqSelfExt(&template_rec));
    EXPECT_EQ(-5, info.AddReqSelfExt(&template_rec));
    const Bytes info_der = encoded(info);
    const Bytes der = sign_request(info_der, key.get());

    // OpenSSL reads the request and its extensions.
    X509ReqPtr req = parse_req(der);
    ASSERT_NE(nullptr, req);
    EXPECT_EQ(1, X509_REQ_verify(req.get(), key.get()));
    // Returns a new stack that the caller owns; it is freed only after the identifier of its third
    // element has been printed.
    STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(req.get());
    ASSERT_NE(nullptr, exts);
    ASSERT_EQ(3, sk_X509_EXTENSION_num(exts));
    // The numbered extensions come first, in the order they were added, and the self-defined one
    // follows.
    const std::vector<std::pair<Bytes, bool>> expected = {{san, false}, {usage, true}, {template_value, false}};
    for (int i = 0; i < 3; ++i) {
        const X509_EXTENSION* e = sk_X509_EXTENSION_value(exts, i);
        const ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(const_cast<X509_EXTENSION*>(e));
        EXPECT_EQ(expected[i].first, Bytes(v->data, v->data + v->length)) << i;
        EXPECT_EQ(expected[i].second ? 1 : 0, X509_EXTENSION_get_critical(e)) << i;
    }
    char text[128];
    // The final 1 asks for dotted numbers even where OpenSSL knows a name, so the text can be
    // compared with template_oid.
    OBJ_obj2txt(text, sizeof(text), X509_EXTENSION_get_object(sk_X509_EXTENSION_value(exts, 2)), 1);
    EXPECT_EQ(template_oid, text);
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    int status = 0;
    const std::string out = openssl_req_text(der, &status);
    EXPECT_EQ(0, status) << out;
    for (const char* seen : {"Requested Extensions", "DNS:a.example, DNS:b.example, IP Address:10.0.0.1",
                             "X509v3 Key Usage: critical", "Digital Signature", "challengePassword"})
        EXPECT_NE(std::string::npos, out.find(seen)) << seen << "\n" << out;

    // We read them back, and write the same bytes.
    C_KOA_CertReq signed_back;
    ASSERT_EQ(0, decode(signed_back, der));
    C_KOA_CertReqInfo back;
    ASSERT_EQ(0, decode(back, bytes_of(signed_back.GetCertReqInfo())));
    ASSERT_EQ(2, back.GetReqExsCount());
    EXPECT_EQ(17, back.GetReqExsion(1)->type);
    EXPECT_EQ(san, bytes_of(back.GetReqExsion(1)->value));
    EXPECT_EQ(255, back.GetReqExsion(2)->critical);
    EXPECT_EQ(nullptr, back.GetReqExsion(3));
    // The template extension lands in its own list, apart from the two counted by
    // GetReqExsCount().
    ASSERT_EQ(1, back.GetReqSelfExtCount());
    EXPECT_EQ(template_oid, text_of(back.GetReqSelfExt(1)->oid));
    EXPECT_EQ(1, back.GetAttrCount());
    EXPECT_EQ(info_der, encoded(back));
    C_KOA_CertReqInfo copy(back);
    EXPECT_EQ(info_der, encoded(copy));
}

TEST_F(RequestTest, ExtensionRequestShapes) {
    const Bytes bc = hex("30 0C 06 03 55 1D 13 01 01 FF 04 02 30 00");
    const Bytes ku = hex("30 0B 06 03 55 1D 0F 04 04 03 02 07 80");
    // Wraps the values exactly as given and adds no SET, so that a case can leave it out or fill
    // it wrongly.
    auto ext_request = [](const Bytes& values) {
        return tlv(0x30, concat({hex("06 09 2A 86 48 86 F7 0D 01 09 0E"), values}));
    };
    const Bytes password = concat({hex("30 12"), pkcs9(7), hex("31 05 13 03 61 62 63")});
    struct Case {
        const char* what;
        Bytes attributes;
        // When rc is not 0 the loop stops after checking it, and the extensions number of that
        // case is not used.
        long rc;
        long extensions;
    };
    const Case cases[] = {
        {"one extension", ext_request(tlv(0x31, tlv(0x30, bc))), 0, 1},
        {"after an attribute", concat({password, ext_request(tlv(0x31, tlv(0x30, concat({bc, ku}))))}), 0, 2},
        {"before an attribute", concat({ext_request(tlv(0x31, tlv(0x30, ku))), password}), 0, 1},
        {"no extension (kept as it came)", ext_request(hex("31 02 30 00")), 0, 0},
        {"the same extension twice", ext_request(tlv(0x31, tlv(0x30, concat({bc, bc})))), -1, 0},
        {"two extension requests",
         concat({ext_request(tlv(0x31, tlv(0x30, bc))), ext_request(tlv(0x31, tlv(0x30, ku)))}), -1, 0},
        {"a bare value", ext_request(tlv(0x30, bc)), -1, 0},
        {"two values", ext_request(tlv(0x31, concat({tlv(0x30, bc), tlv(0x30, ku)}))), -1, 0},
        {"not a SEQUENCE of extensions", ext_request(tlv(0x31, hex("04 00"))), -1, 0},
        {"a malformed extension", ext_request(tlv(0x31, tlv(0x30, hex("30 03 06 01 00")))), -1, 0},
    };
    for (const Case& c : cases) {
        const Bytes der = info_with(c.attributes);
        C_KOA_CertReqInfo info;
        ASSERT_EQ(c.rc, decode(info, der)) << c.what;
        if (c.rc != 0) continue;
        EXPECT_EQ(c.extensions, info.GetReqExsCount()) << c.what;
        // Besides the content this proves the position: an extension request that stood before the
        // password must not move behind it.
        EXPECT_EQ(to_hex(der), to_hex(encoded(info))) << c.what;
        // Adding an extension to a request read without one writes it
        // where the attribute stood.
        if (c.extensions == 0) {
            // Only the case with an empty list of extensions gets here.
            const Bytes empty_sequence = hex("30 00");
            View v(empty_sequence);
            certextension_struct rec = {19, 0, v};
            ASSERT_EQ(0, info.AddReqExsion(&rec));
            // With critical at 0 no BOOLEAN is written, as DER omits the default. The lengths nest
            // from the inside: 5 identifier bytes and 4 value bytes give 30 09, then 30 0B, then
            // 31 0D.
            EXPECT_EQ(to_hex(info_with(ext_request(hex("31 0D 30 0B 30 09 06 03 55 1D 13 04 02 30 00")))),
                      to_hex(encoded(info)));
        }
    }
}

TEST_F(RequestTest, ReadsBothAttributeForms) {
    // In this table a null value means the attribute keeps its type and its slot but offers no
    // value. The original encoding must survive all the same, as the last check of the loop shows.
    struct Case {
        const char* what;
        Bytes attribute;
        long type;
        const char* value;  // NULL: no value kept
    } cases[] = {
        {"bare PrintableString", concat({hex("30 10"), pkcs9(7), hex("13 03 61 62 63")}), 1, "abc"},
        {"SET of one IA5String", concat({hex("30 12"), pkcs9(2), hex("31 05 16 03 61 62 63")}), 2, "abc"},
        {"bare OCTET STRING", concat({hex("30 0F"), pkcs9(63), hex("04 02 01 02")}), 4, "\x01\x02"},
        {"T61String", concat({hex("30 12"), pkcs9(8), hex("31 05 14 03 61 62 63")}), 3, "abc"},
        {"BMPString", concat({hex("30 13"), pkcs9(2), hex("31 06 1E 04 00 61 00 62")}), 2, nullptr},
        {"SET of two values", concat({hex("30 14"), pkcs9(7), hex("31 07 13 01 61 13 02 62 63")}), 1, nullptr},
        {"empty SET", concat({hex("30 0D"), pkcs9(7), hex("31 00")}), 1, nullptr},
        {"INTEGER value", concat({hex("30 10"), pkcs9(7), hex("31 03 02 01 05")}), 1, nullptr},
        {"unknown identifier", hex("30 0A 06 03 2A 03 04 31 03 13 01 61"), 255, "a"},
        // UTF8String text is held in GBK, as the callers hold their text.
        {"UTF8String in a SET", concat({hex("30 15"), pkcs9(2), hex("31 08 0C 06 E4 B8 AD E6 96 87")}), 2,
         "\xD6\xD0\xCE\xC4"},
        {"bare UTF8String", concat({hex("30 12"), pkcs9(7), hex("0C 05 70 E4 B8 AD 71")}), 1, "p\xD6\xD0q"},
        {"UTF8String with nothing GBK can hold", concat({hex("30 13"), pkcs9(7), hex("31 06 0C 04 F0 9F 98 80")}), 1,
         nullptr},
        // Once read as "p" with the emoji dropped: now not altered at all.
        {"UTF8String partly outside GBK", concat({hex("30 14"), pkcs9(7), hex("31 07 0C 05 70 F0 9F 98 80")}), 1,
         nullptr},
    };
    for (const Case& c : cases) {
        C_KOA_CertReqInfo info;
        ASSERT_EQ(0, decode(info, info_with(c.attribute))) << c.what;
        ASSERT_EQ(1, info.GetAttrCount()) << c.what;
        const attribute_struct* a = info.GetAttribute(1);
        EXPECT_EQ(c.type, a->type) << c.what;
        // BMPString is the exception to the null rule: its value is kept as raw two-byte units.
        // They contain zero bytes, which a C string in the table could not express.
        if (std::string(c.what) == "BMPString") {
            EXPECT_EQ(hex("00 61 00 62"), bytes_of(a->value));
        } else if (c.value == nullptr) {
            EXPECT_EQ(nullptr, a->value) << c.what;
        } else {
            EXPECT_EQ(c.value, text_of(a->value)) << c.what;
        }
        // Each form is written back as it came.
        EXPECT_EQ(to_hex(info_with(c.attribute)), to_hex(encoded(info))) << c.what;
    }
}

TEST_F(RequestTest, DecodeRefusesBadInput) {
    C_KOA_CertReqInfo info;
    fill(info);
    add_attr(info, 1, "secret");
    const Bytes good = encoded(info);

    C_KOA_CertReqInfo target;
    unsigned char* p = const_cast<unsigned char*>(good.data());
    EXPECT_EQ(-5, target.Decode(0, p));
    EXPECT_EQ(-5, target.Decode(-1, p));
    EXPECT_EQ(-5, target.Decode(3, nullptr));
    // Every proper prefix of a good encoding must fail with -1. The loop starts at 1 because
    // length 0 is an argument error, -5.
    for (size_t n = 1; n < good.size(); ++n) ASSERT_EQ(-1, target.Decode(static_cast<long>(n), p)) << n;
    // After all those failures the fresh object is still empty, so no partly read name was left
    // behind.
    EXPECT_EQ(nullptr, target.GetName());

    const Bytes attr = concat({hex("30 10"), pkcs9(7), hex("13 03 61 62 63")});
    Bytes full, one_more;
    // Each attribute is 18 bytes, a 2-byte header and 16 of content, so 256 of them make 4608
    // bytes.
    for (int i = 0; i < KOA_REQ_MAX_ATTRIBUTES; ++i) full = concat({full, attr});
    one_more = concat({full, attr});
    const Bytes spki = spki_der(key.get());
    // tlv recomputes the outer lengths, so each entry is refused for the fault it names and not
    // for a wrong total.
    const std::vector<std::pair<const char*, Bytes>> bad = {
        {"no attributes field", tlv(0x30, concat({hex("02 01 00"), name, spki}))},
        {"version missing", tlv(0x30, concat({name, spki, hex("A0 00")}))},
        {"subject not a Name", tlv(0x30, concat({hex("02 01 00"), hex("04 00"), spki, hex("A0 00")}))},
        {"key not a SubjectPublicKeyInfo", tlv(0x30, concat({hex("02 01 00"), name, hex("30 00"), hex("A0 00")}))},
        {"attribute without value", info_with(concat({hex("30 0B"), pkcs9(7)}))},
        {"attribute with two bare values", info_with(concat({hex("30 11"), pkcs9(7), hex("13 01 61 13 01 62")}))},
        {"attribute type not an identifier", info_with(hex("30 05 04 00 13 01 61"))},
        {"bare value that is not a string", info_with(concat({hex("30 11"), pkcs9(8), hex("30 04 0C 02 61 62")}))},
        {"value past its SET", info_with(concat({hex("30 10"), pkcs9(7), hex("31 03 13 05 61")}))},
        {"indefinite length", info_with(concat({hex("30 80"), pkcs9(7), hex("13 00 00 00")}))},
        {"trailing field", tlv(0x30, concat({hex("02 01 00"), name, spki, hex("A0 00 05 00")}))},
        {"bytes after the info", concat({good, hex("05 00")})},
        {"version with a superfluous 00", tlv(0x30, concat({hex("02 02 00 00"), name, spki, hex("A0 00")}))},
    };
    for (const auto& c : bad) EXPECT_EQ(-1, decode(target, c.second)) << c.first;
    EXPECT_EQ(nullptr, target.GetName());

    // The list takes 256: one more is refused and nothing changes.
    ASSERT_EQ(0, decode(target, info_with(full)));
    EXPECT_EQ(KOA_REQ_MAX_ATTRIBUTES, target.GetAttrCount());
    // A successful decode replaces the list instead of adding to it: the count goes from the
    // maximum to 1.
    ASSERT_EQ(0, decode(target, good));
    // Too many attributes give -6, not the -1 of malformed input, and the object keeps the single
    // attribute it held before.
    EXPECT_EQ(-6, decode(target, info_with(one_more)));
    EXPECT_EQ(1, target.GetAttrCount());
    EXPECT_EQ(good, encoded(target));
}

TEST_F(RequestTest, AnAlgorithmItsOwnKeyCannotMakeIsRefusedBothWays) {
    // A request over a DSA key that claims md2WithRSA: Encode refuses it
    // (-5), so Decode does too (-1), and a Decode that returns 0 always
    // writes back.
    Pkey dsa = load_key("dsa2048");
    C_KOA_CertReqInfo info;
    info.SetName(View(name));
    KeyView k(dsa.get());
    ASSERT_EQ(0, info.SetPublicKey(k.get()));
    const Bytes info_der = encoded(info);
    const Bytes md2_rsa = hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 02 05 00");
    C_KOA_CertReq req;
    // The structure is well formed, down to a one-byte signature, so the mismatch of key and
    // algorithm is what gets it refused.
    EXPECT_EQ(-1, decode(req, tlv(0x30, concat({info_der, md2_rsa, hex("03 02 00 01")}))));
    EXPECT_EQ(nullptr, req.GetCertReqInfo());
    req.SetCertReqInfo(View(info_der));
    const Bytes sig = hex("01");
    req.SetSigned(View(sig));
    req.SetSignAlgo(KOA_ALG_MD2_RSA);
    // Info, signature and algorithm are all set here, so -5 comes from the pairing and not from a
    // missing part, which would give 0.
    EXPECT_EQ(-5, req.Encode(nullptr));
    // Changing only the algorithm makes the same object encodable. The one-byte signature passes
    // as well: neither Encode nor Decode verifies it.
    req.SetSignAlgo(KOA_ALG_DSA_SHA1);
    const Bytes der = encoded(req);
    C_KOA_CertReq back;
    ASSERT_EQ(0, decode(back, der));
    EXPECT_EQ(der, encoded(back));
}

TEST_F(RequestTest, SignedRequestEncodeAndDecode) {
    C_KOA_CertReqInfo info;
    fill(info);
    const Bytes info_der = encoded(info);
    const Bytes sig = hex("0A 0B");

    C_KOA_CertReq req;
    // As with the info class, a request lacking a part returns 0: first without info, then without
    // a signature.
    EXPECT_EQ(0, req.Encode(nullptr));
    req.SetCertReqInfo(View(info_der));
    EXPECT_EQ(0, req.Encode(nullptr));
    req.SetSigned(View(sig));
    req.SetSignAlgo(6);
    const Bytes der = encoded(req);
    // The BIT STRING has length 3: one byte for the number of unused bits, 00, and the two
    // signature bytes.
    EXPECT_EQ(tlv(0x30, concat({info_der, kSha1Rsa, hex("03 03 00 0A 0B")})), der);
    // Numbers without a usable signature algorithm give -2, a code apart from the -1 for an info
    // that does not parse.
    for (long bad : {7L, 255L}) {
        req.SetSignAlgo(bad);
        EXPECT_EQ(-2, req.Encode(nullptr));
    }
    C_KOA_CertReq junk;
    // A SEQUENCE holding just a version. The setter takes it, and Encode parses it and answers -1.
    Bytes not_info = hex("30 03 02 01 00");
    junk.SetCertReqInfo(View(not_info));
    junk.SetSigned(View(sig));
    junk.SetSignAlgo(6);
    EXPECT_EQ(-1, junk.Encode(nullptr));

    C_KOA_CertReq read;
    unsigned char* p = const_cast<unsigned char*>(der.data());
    EXPECT_EQ(-5, read.Decode(0, p));
    EXPECT_EQ(-5, read.Decode(-2, p));
    EXPECT_EQ(-5, read.Decode(1, nullptr));
    for (size_t n = 1; n < der.size(); ++n) ASSERT_EQ(-1, read.Decode(static_cast<long>(n), p)) << n;
    EXPECT_EQ(-1, decode(read, tlv(0x30, concat({not_info, kSha1Rsa, hex("03 01 00")}))));
    // A signature must have at least one byte and be whole bytes: 03 01 00 carries only the
    // unused-bits count, and 04 in the second says that four bits are unused.
    for (const Bytes& bits : {hex("03 01 00"), hex("03 03 04 AB C0")})  // empty, unused bits
        EXPECT_EQ(-1, decode(read, tlv(0x30, concat({info_der, kSha1Rsa, bits}))));
    EXPECT_EQ(-1, decode(read, concat({der, hex("00")})));  // bytes after the request
    EXPECT_EQ(nullptr, read.GetCertReqInfo());
    // The object that refused all the inputs above is used again, so an earlier failure must not
    // hinder a later decode.
    ASSERT_EQ(0, decode(read, der));
    EXPECT_EQ(6, read.GetSignAlgo());
    EXPECT_EQ(info_der, bytes_of(read.GetCertReqInfo()));
    EXPECT_EQ(sig, bytes_of(read.GetSigned()));
    C_KOA_CertReq copy(read);
    C_KOA_CertReq assigned;
    assigned = copy;
    EXPECT_EQ(der, encoded(assigned));
}
