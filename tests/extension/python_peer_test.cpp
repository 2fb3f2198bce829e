// Python cryptography (and GnuTLS certtool) as the judge of what we write:
// a certificate made by OpenSSL carries our extension values, and each peer
// must read every one of them as we meant it.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

#include "extension/peer.h"

using namespace koatest;

namespace {

// Tag 0x86 is context tag 6 in primitive form, the URI choice of a GeneralName. The tag is
// implicit, so the text bytes follow the length directly, with no IA5String header of their own.
Bytes uri(const std::string& text) { return tlv(0x86, bytes_of(text)); }

// A self-signed certificate with these extension values (nid, DER).
Bytes certificate_with(const std::vector<std::pair<int, Bytes>>& extensions) {
    // One key supplies the public key and the signature, and the subject name is reused as issuer,
    // which is what makes the result self-signed.
    Pkey key = load_key("ec256");
    X509* x = X509_new();
    // The version field counts from zero, so 2 means v3, the version that allows extensions.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
    // This pointer belongs to x and must not be freed here; X509_set_issuer_name takes a copy of
    // it.
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("peer"), -1, -1, 0);
    X509_set_issuer_name(x, name);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, key.get());
    for (const auto& [nid, value] : extensions) {
        ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
        // The value goes in as opaque bytes that OpenSSL does not parse, so the peers see exactly
        // our encoding.
        ASN1_OCTET_STRING_set(data, value.data(), static_cast<int>(value.size()));
        // Only basic constraints is marked critical. The extension copies data, and X509_add_ext
        // copies the extension, so both are freed in each round. Position -1 appends, which keeps
        // the caller's order in the certificate.
        X509_EXTENSION* ext = X509_EXTENSION_create_by_NID(nullptr, nid, nid == NID_basic_constraints, data);
        X509_add_ext(x, ext, -1);
        X509_EXTENSION_free(ext);
        ASN1_OCTET_STRING_free(data);
    }
    // Signing comes after the last extension because the signature covers them all.
    X509_sign(x, key.get(), EVP_sha256());
    const Bytes der = i2d_bytes(x, i2d_X509);
    X509_free(x);
    return der;
}

// Prints one line per extension, or per entry for access descriptions and policies, in certificate
// order and then argument order. A value that cryptography cannot parse raises an exception, so
// the script exits with a non-zero status. A qualifier that is a plain string is a CPS URI;
// otherwise it is a user notice, shown by its explicit text.
const char* const kReader = R"(
import sys
from cryptography import x509
from cryptography.x509.oid import ExtensionOID
for path in sys.argv[1:]:
    cert = x509.load_der_x509_certificate(open(path, 'rb').read())
    for ext in cert.extensions:
        v = ext.value
        if isinstance(v, x509.BasicConstraints):
            print('bc', v.ca, v.path_length)
        elif isinstance(v, x509.AuthorityInformationAccess) or isinstance(v, x509.SubjectInformationAccess):
            for d in v:
                print('access', d.access_method.dotted_string, d.access_location.value)
        elif isinstance(v, x509.ExtendedKeyUsage):
            print('eku', ' '.join(o.dotted_string for o in v))
        elif isinstance(v, x509.CertificatePolicies):
            for p in v:
                q = p.policy_qualifiers
                print('policy', p.policy_identifier.dotted_string, 'none' if q is None else
                      ' '.join(x if isinstance(x, str) else 'notice:' + str(x.explicit_text) for x in q))
        else:
            print('other', ext.oid.dotted_string)
)";

}  // namespace

TEST(PythonPeer, ReadsOurExtensionValues) {
    // The echo runs only if the import succeeds, so "yes" in the output proves the module is
    // there.
    if (run("python3 -c 'import cryptography' 2>/dev/null && echo yes").find("yes") == std::string::npos)
        GTEST_SKIP() << "Python cryptography is not installed";
    // A leaf (cA FALSE: the empty SEQUENCE) and a CA with a path length.
    C_KOA_BasicConst leaf, ca;
    ca.SetCAFlag(1);
    // Zero must be written out and not dropped as if unset: the reader should print "bc True 0"
    // for this one and "bc False None" for the untouched leaf.
    ca.SetPathLength(0);
    // OCSP, caIssuers and a method of Microsoft's arc, as CA-issued
    // certificates carry them.
    const Bytes ocsp = uri("http://ocsp.example/"), issuer = uri("http://x/ca.cer"), other = uri("http://y/");
    View vo(ocsp), vi(issuer), vx(other);
    C_KOA_AuthInfoAccess aia;
    aia.AddAccess(KOA_AD_OCSP, vo);
    aia.AddAuthInfo(vi);
    aia.AddAccessOID(const_cast<char*>("1.3.6.1.4.1.311.21.8.1.2.3.4.5.6"), vx);
    C_KOA_ExtKeyUsage eku;
    // OCSP signing is added before server auth, yet the expected line lists 1.3.6.1.5.5.7.3.1
    // ahead of 1.3.6.1.5.5.7.3.9, with the OID given as text last. The output order is therefore
    // not the call order.
    eku.SetExtUsage(KOA_EKU_OCSP_SIGNING);
    eku.SetExtUsage(KOA_EKU_SERVER_AUTH);
    eku.AddPurposeOID(const_cast<char*>("1.2.3.4"));
    // A policy without qualifiers, and one whose notice text is Chinese GBK.
    C_KOA_PolicyInfo dv, noticed;
    dv.SetPolicyOIDText(const_cast<char*>("2.23.140.1.2.1"));
    noticed.SetPolicyOIDText(const_cast<char*>("1.3.6.1.4.1.311.21.8.8871305.11305645.6588543.8926558.1403919.120"));
    noticed.AddQaul();
    // Qualifiers are numbered from 1, so index 1 is the one just added.
    noticed.SetQaulType(1, 2);
    // The two characters take four bytes here but six in the expected UTF-8 (D6 D0 becomes E4 B8
    // AD, CE C4 becomes E6 96 87), so the comparison also checks the character conversion.
    char gbk[] = "\xD6\xD0\xCE\xC4 text";  // 中文 text
    noticed.SetQaulUserNotice(1, gbk, nullptr);
    // Each policy is encoded on its own first, and the finished DER is then added to the list.
    const Bytes p1 = encoded(dv), p2 = encoded(noticed);
    View v1(p1), v2(p2);
    C_KOA_CertPolicy policies;
    policies.AddPolicy(v1);
    policies.AddPolicy(v2);

    TempDir t;
    // The order of this list fixes the order of the lines expected below.
    write_file(t.file("leaf.der"), certificate_with({{NID_basic_constraints, encoded(leaf)},
                                                     {NID_info_access, encoded(aia)},
                                                     {NID_ext_key_usage, encoded(eku)},
                                                     {NID_certificate_policies, encoded(policies)}}));
    write_file(t.file("ca.der"), certificate_with({{NID_basic_constraints, encoded(ca)}}));
    write_file(t.file("read.py"), bytes_of(kReader));
    int status = 0;
    // Standard error is merged into the output, so a Python traceback shows up in the assertion
    // message.
    const std::string out =
        run("python3 " + t.file("read.py") + " " + t.file("leaf.der") + " " + t.file("ca.der") + " 2>&1", &status);
    ASSERT_EQ(0, status) << out;
    // The whole output is compared, so a missing, extra or reordered entry fails too. The last
    // line comes from ca.der, the second argument.
    EXPECT_EQ("bc False None\n"
              "access 1.3.6.1.5.5.7.48.1 http://ocsp.example/\n"
              "access 1.3.6.1.5.5.7.48.2 http://x/ca.cer\n"
              "access 1.3.6.1.4.1.311.21.8.1.2.3.4.5.6 http://y/\n"
              "eku 1.3.6.1.5.5.7.3.1 1.3.6.1.5.5.7.3.9 1.2.3.4\n"
              "policy 2.23.140.1.2.1 none\n"
              "policy 1.3.6.1.4.1.311.21.8.8871305.11305645.6588543.8926558.1403919.120 notice:\xE4\xB8\xAD\xE6\x96\x87 text\n"
              "bc True 0\n",
              out);

    // GnuTLS reads the same certificate whole.
    if (run("command -v certtool").empty()) return;
    const std::string listing = run("certtool -i --inder --infile " + t.file("leaf.der") + " 2>&1", &status);
    EXPECT_EQ(0, status) << listing;
    // Only fragments are looked for, one or more from each of the four extensions, so the rest of
    // certtool's layout does not matter.
    for (const char* w : {"Certificate Authority (CA): FALSE", "Access Method: 1.3.6.1.5.5.7.48.1 (id-ad-ocsp)",
                          "OCSP signing", "2.23.140.1.2.1"})
        EXPECT_NE(std::string::npos, listing.find(w)) << w << "\n" << listing;
}
