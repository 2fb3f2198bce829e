// PKCS#12 files against OpenSSL (the pkcs12 command and its API) and
// Python's cryptography, in both directions.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "foundation/der.h"
#include "support/test_util.h"

using namespace koatest;

namespace {

// The serial number is read back in two forms: openssl prints it as localKeyID 01 23 45 67 89, and
// Python's hex() prints 0x123456789 without the leading zero. A change here must be carried into
// both expectations.
const Bytes kSerial = hex("01 23 45 67 89");

// Lets a unique_ptr release the PKCS12 object, so a test that leaves early through an ASSERT does
// not leak it.
struct Pkcs12Free {
    void operator()(PKCS12* p) const { PKCS12_free(p); }
};
using P12 = std::unique_ptr<PKCS12, Pkcs12Free>;

// d2i_PKCS12 moves the pointer it is given past what it read, so it gets a local copy. On
// malformed input it returns null and the result is an empty P12, which the caller has to test
// before use.
P12 parse(const Bytes& der) {
    const unsigned char* p = der.data();
    return P12(d2i_PKCS12(nullptr, &p, static_cast<long>(der.size())));
}

// The shared material: an RSA key and its certificate, written to files for
// the openssl command.
class Pfx : public ::testing::Test {
protected:
    // Runs once for the whole suite. The directory must exist before the PEM files are written
    // into it. release() hands the key over to the raw static pointer, so from here on
    // TearDownTestSuite owns the job of freeing it. The CA certificate has its own EC key and its
    // own serial, so it can't be mistaken for the RSA certificate.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        rsa_ = load_key("rsa2048").release();
        cert_ = new Bytes(make_certificate(rsa_, kSerial, "Pfx Test"));
        Pkey ec = load_key("ec256");
        ca_ = new Bytes(make_certificate(ec.get(), hex("0C A0"), "Pfx CA"));
        write_key_pem(dir_->file("key.pem"), rsa_);
        write_certificate_pem(dir_->file("cert.pem"), *cert_);
        write_certificate_pem(dir_->file("ca.pem"), *ca_);
    }
    static void TearDownTestSuite() {
        EVP_PKEY_free(rsa_);
        delete cert_;
        delete ca_;
        delete dir_;
    }

    // There is one password file, and every call overwrites it. A command must therefore have
    // finished before the next call is made. openssl takes the first line of the file as the
    // password, so the newline ends it and an empty password is a file with a newline alone.
    static std::string password_file(const std::string& password) {
        const std::string path = dir_->file("pw");
        write_file(path, bytes_of(password + "\n"));
        return path;
    }
    static std::string file(const std::string& name) { return dir_->file(name); }

    // An object holding the RSA key and the certificate.
    static void fill(C_KOA_FILE_PFX& pfx, const char* password) {
        // Type 2 marks an RSA private key. The record and the view are locals that end with this
        // function, so the tests that use pfx afterwards rely on the setters having taken copies.
        // An ASSERT that fails here leaves fill alone, and the calling test goes on.
        PrivateKeyRecord key(2, private_key_octets(rsa_));
        View cert(*cert_);
        // A null password means SetPassWord is not called at all, which PasswordForm tells apart
        // from setting the empty text.
        if (password != nullptr) pfx.SetPassWord(const_cast<char*>(password));
        ASSERT_EQ(0, pfx.SetPrivateKey(&key.rec));
        ASSERT_EQ(0, pfx.SetCertCode(cert));
    }

    // gtest makes a new fixture object for each test, so what the tests share has to be static.
    // The tests treat the key and certificates as read-only; a change to one of them would show up
    // in every later test.
    static TempDir* dir_;
    static EVP_PKEY* rsa_;
    static Bytes* cert_;
    static Bytes* ca_;
};

TempDir* Pfx::dir_ = nullptr;
EVP_PKEY* Pfx::rsa_ = nullptr;
Bytes* Pfx::cert_ = nullptr;
Bytes* Pfx::ca_ = nullptr;

// Counts the non-overlapping occurrences of needle in text.
size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    // The search resumes after the whole match: "aa" in "aaaa" is found at 0 and at 2, which gives
    // 2. The needle must not be empty, because the position moves on by its length.
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// HMAC-SHA1 under the PKCS#12 MAC key derived from these exact password
// bytes (already in PKCS#12's two-byte form).
Bytes mac_with_password_bytes(PKCS12* p12, const Bytes& bmp, const Bytes& authsafe) {
    // The four pointers are borrowed from p12 and stay valid only as long as it lives. The file
    // must carry a MAC made with SHA-1, since the derivation and the HMAC below are fixed to that
    // digest.
    const ASN1_OCTET_STRING* mac = nullptr;
    const X509_ALGOR* alg = nullptr;
    const ASN1_OCTET_STRING* salt = nullptr;
    const ASN1_INTEGER* iter = nullptr;
    PKCS12_get0_mac(&mac, &alg, &salt, &iter, p12);
    unsigned char key[20];
    // PKCS12_key_gen_uni takes a non-const pointer, hence the writable copy.
    Bytes pass = bmp;
    // The "uni" form of the derivation takes the password bytes as they are, with the closing 00
    // 00 included, and converts nothing. That is what lets a caller test one exact encoding; the
    // variants that take text would apply OpenSSL's own conversion first. The key is 20 bytes
    // long, the output size of SHA-1.
    EXPECT_EQ(1, PKCS12_key_gen_uni(pass.empty() ? nullptr : pass.data(), static_cast<int>(pass.size()),
                                    const_cast<unsigned char*>(ASN1_STRING_get0_data(salt)), ASN1_STRING_length(salt),
                                    PKCS12_MAC_ID, static_cast<int>(ASN1_INTEGER_get(iter)), 20, key, EVP_sha1()));
    unsigned char out[20];
    unsigned int n = 0;
    HMAC(EVP_sha1(), key, 20, authsafe.data(), authsafe.size(), out, &n);
    return Bytes(out, out + n);
}

// Copies the stored digest out, because the pointer from PKCS12_get0_mac belongs to p12. The null
// arguments leave out the parts that are not wanted. PasswordForm compares this value with the one
// mac_with_password_bytes computes.
Bytes mac_of(PKCS12* p12) {
    const ASN1_OCTET_STRING* mac = nullptr;
    PKCS12_get0_mac(&mac, nullptr, nullptr, nullptr, p12);
    return Bytes(ASN1_STRING_get0_data(mac), ASN1_STRING_get0_data(mac) + ASN1_STRING_length(mac));
}

// The AuthenticatedSafe octets of a PFX: the content of the OCTET STRING
// inside authSafe.
Bytes authsafe_of(const Bytes& pfx) {
    // Walks down PFX { version, authSafe { contentType, [0] { OCTET STRING } } }. The reads are
    // chained with && because each cursor is filled by the read before it. 0xA0 is the constructed
    // context tag [0]. The MacData that follows authSafe is not read.
    koa::DerCursor input(pfx.data(), pfx.size()), fields, auth, content;
    koa::DerElement version, type, octets;
    EXPECT_TRUE(input.read_content(koa::DER_SEQUENCE, &fields) && fields.read_element(koa::DER_INTEGER, &version) &&
                fields.read_content(koa::DER_SEQUENCE, &auth) && auth.read_element(koa::DER_OID, &type) &&
                auth.read_content(0xA0, &content) && content.read_element(koa::DER_OCTET_STRING, &octets));
    // The PKCS#12 MAC covers the content of this OCTET STRING without its tag and length, so
    // exactly these bytes go into the HMAC.
    return Bytes(octets.content, octets.content + octets.length);
}

}  // namespace

TEST_F(Pfx, RoundTripAndLength) {
    C_KOA_FILE_PFX pfx;
    fill(pfx, "correct horse");
    long rc = 0;
    const Bytes der = encoded(pfx, &rc);  // Encode(NULL) and Encode(out) agree
    ASSERT_GT(rc, 0);
    // New salts change the bytes but not the length. A caller depends on that: it sizes its buffer
    // with one Encode(NULL) call and fills it with a second call.
    const Bytes again = encoded(pfx);
    EXPECT_EQ(der.size(), again.size());
    EXPECT_NE(der, again) << "fresh salts on every Encode";

    C_KOA_FILE_PFX back;
    back.SetPassWord(const_cast<char*>("correct horse"));
    ASSERT_EQ(0, decode(back, der));
    // This has to be an ASSERT, because the next lines dereference the pointer.
    ASSERT_NE(nullptr, back.GetPrivateKey());
    EXPECT_EQ(2, back.GetPrivateKey()->type);
    EXPECT_EQ(private_key_octets(rsa_), bytes_of(back.GetPrivateKey()->key.buffer));
    EXPECT_EQ(*cert_, bytes_of(back.GetCertCode()));
}

// A PFX in BER, as some exporters write it (here the outer SEQUENCE with an
// indefinite length), reads like its DER form.
TEST_F(Pfx, ReadsBerWrittenFiles) {
    C_KOA_FILE_PFX pfx;
    fill(pfx, "correct horse");
    const Bytes der = encoded(pfx);
    // These two checks fix the header at four bytes: the tag 30, the 82, and two length bytes. The
    // splice below skips exactly that many, so a file short enough for another length form would
    // have to fail here first.
    ASSERT_EQ(0x30, der[0]);
    ASSERT_EQ(0x82, der[1]);  // a two-byte length follows
    // 80 in place of the length opens the indefinite form, which then has to be closed by the two
    // zero bytes appended at the end. The MAC covers the content of an inner OCTET STRING, so it
    // still verifies after the outer header is exchanged.
    Bytes ber = {0x30, 0x80};
    ber.insert(ber.end(), der.begin() + 4, der.end());
    ber.insert(ber.end(), {0x00, 0x00});

    C_KOA_FILE_PFX back;
    back.SetPassWord(const_cast<char*>("correct horse"));
    ASSERT_EQ(0, decode(back, ber));
    EXPECT_EQ(private_key_octets(rsa_), bytes_of(back.GetPrivateKey()->key.buffer));
    EXPECT_EQ(*cert_, bytes_of(back.GetCertCode()));
    // The BER form must not get round the password check: the same bytes with a wrong password are
    // refused, as in DER.
    C_KOA_FILE_PFX wrong;
    wrong.SetPassWord(const_cast<char*>("wrong"));
    EXPECT_EQ(-1, decode(wrong, ber));
}

// Varies the key size and the certificate size, so that DER length fields and cipher padding fall
// differently. encoded() compares the announced length with the written one, and the decode then
// shows that the bytes are complete.
TEST_F(Pfx, LengthMatchesForEveryKeyAndCertificateSize) {
    for (const char* name : {"rsa1024", "rsa2048", "dsa2048"}) {
        SCOPED_TRACE(name);
        Pkey key = load_key(name);
        // The record type has to agree with the key: 8 for DSA and 2 for RSA.
        const long type = EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_DSA ? 8 : 2;
        // The serial's length shifts the certificate's size and also that of the localKeyID, which
        // is taken from the serial. The byte 41 has its top bit clear, so the INTEGER is positive
        // and needs no extra leading zero.
        for (size_t serial_len : {1, 9, 20}) {
            C_KOA_FILE_PFX pfx;
            PrivateKeyRecord rec(type, private_key_octets(key.get()));
            const Bytes cert = make_certificate(key.get(), Bytes(serial_len, 0x41), "Length");
            View c(cert);
            pfx.SetPassWord(const_cast<char*>("pw"));
            ASSERT_EQ(0, pfx.SetPrivateKey(&rec.rec));
            ASSERT_EQ(0, pfx.SetCertCode(c));
            const Bytes der = encoded(pfx);
            ASSERT_FALSE(der.empty());
            C_KOA_FILE_PFX back;
            back.SetPassWord(const_cast<char*>("pw"));
            ASSERT_EQ(0, decode(back, der));
            EXPECT_EQ(type, back.GetPrivateKey()->type);
            EXPECT_EQ(rec.octets, bytes_of(back.GetPrivateKey()->key.buffer));
            EXPECT_EQ(cert, bytes_of(back.GetCertCode()));
        }
    }
}

TEST_F(Pfx, OpenSslShowsTheStructure) {
    C_KOA_FILE_PFX pfx;
    fill(pfx, "open sesame");
    write_file(file("ours.p12"), encoded(pfx));
    int status = 0;
    // -legacy is needed because the certificates are sealed with 40-bit RC2, which OpenSSL 3 keeps
    // in its legacy provider. -nodes prints the key unencrypted, so it can be read back below
    // without a password. 2>&1 joins the -info lines from stderr with the PEM text from stdout,
    // and one string serves all the checks.
    const std::string info = run("openssl pkcs12 -legacy -info -nodes -in '" + file("ours.p12") + "' -passin file:" +
                                     password_file("open sesame") + " 2>&1",
                                 &status);
    ASSERT_EQ(0, status) << info;
    EXPECT_NE(std::string::npos, info.find("MAC: sha1, Iteration 2000"));
    EXPECT_NE(std::string::npos, info.find("MAC length: 20, salt length: 8"));
    EXPECT_NE(std::string::npos, info.find("PKCS7 Data\nShrouded Keybag: pbeWithSHA1And3-KeyTripleDES-CBC, Iteration 2000"));
    EXPECT_NE(std::string::npos, info.find("PKCS7 Encrypted data: pbeWithSHA1And40BitRC2-CBC, Iteration 2000"));
    EXPECT_EQ(1u, count_of(info, "Shrouded Keybag"));
    EXPECT_EQ(1u, count_of(info, "Certificate bag"));
    // Two matches are expected, one on the key bag and one on the certificate bag: the equal ids
    // are what ties the pair together. The space before the newline is part of openssl's output.
    EXPECT_EQ(2u, count_of(info, "localKeyID: 01 23 45 67 89 \n")) << info;
    EXPECT_EQ(0u, count_of(info, "friendlyName"));

    // The key and certificate that openssl printed are ours.
    BIO* bio = BIO_new_mem_buf(info.data(), static_cast<int>(info.size()));
    // The PEM reader passes over text and blocks of other kinds until it meets the one it wants,
    // so the whole output can be handed to it. Reading uses up the BIO, so the search for the key
    // starts again with a new one.
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    bio = BIO_new_mem_buf(info.data(), static_cast<int>(info.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(nullptr, cert);
    ASSERT_NE(nullptr, key);
    // With a null pointer i2d_X509 allocates the buffer itself, and OPENSSL_free has to release
    // it.
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert, &der);
    EXPECT_EQ(*cert_, Bytes(der, der + n));
    OPENSSL_free(der);
    EXPECT_EQ(private_key_octets(rsa_), private_key_octets(key));
    X509_free(cert);
    EVP_PKEY_free(key);
}

TEST_F(Pfx, PythonCryptographyLoadsIt) {
    C_KOA_FILE_PFX pfx;
    fill(pfx, "py thon");
    write_file(file("py.p12"), encoded(pfx));
    // Called for its effect: it writes the file "pw", whose path is handed to the script as its
    // second argument.
    password_file("py thon");
    // The script strips the newline that password_file adds, then prints three lines: the number
    // of further certificates with the serial, the private key in its traditional DER form, and
    // the certificate. No password appears on the command line.
    const std::string script =
        "import sys\n"
        "from cryptography.hazmat.primitives import serialization as s\n"
        "from cryptography.hazmat.primitives.serialization import pkcs12\n"
        "pw = open(sys.argv[2], 'rb').read().rstrip(b'\\n')\n"
        "k, c, more = pkcs12.load_key_and_certificates(open(sys.argv[1], 'rb').read(), pw)\n"
        "print(len(more), hex(c.serial_number))\n"
        "print(k.private_bytes(s.Encoding.DER, s.PrivateFormat.TraditionalOpenSSL, s.NoEncryption()).hex())\n"
        "print(c.public_bytes(s.Encoding.DER).hex())\n";
    write_file(file("load.py"), bytes_of(script));
    int status = 0;
    const std::string out =
        run("/usr/bin/python3 '" + file("load.py") + "' '" + file("py.p12") + "' '" + file("pw") + "' 2>&1", &status);
    ASSERT_EQ(0, status) << out;
    std::string key_hex, cert_hex;
    // Lower-case hex, to match Python's .hex(): the byte A3 gives index 10, 'a', and index 3, '3'.
    // The comma keeps both appends in the body of the loop.
    for (unsigned char b : private_key_octets(rsa_)) key_hex += "0123456789abcdef"[b >> 4], key_hex += "0123456789abcdef"[b & 15];
    for (unsigned char b : *cert_) cert_hex += "0123456789abcdef"[b >> 4], cert_hex += "0123456789abcdef"[b & 15];
    // The leading 0 says that no certificates came besides the key's own. Comparing the whole
    // output also catches any warning that Python prints, since stderr is merged into it.
    EXPECT_EQ("0 0x123456789\n" + key_hex + "\n" + cert_hex + "\n", out);
}

// Both OpenSSL suites; the second password is not UTF-8 (Latin-1 bytes), so
// OpenSSL takes each byte as one character in the PKCS#12 schemes and the
// MAC, and the bytes as they are in PBES2, as the library does.
TEST_F(Pfx, ReadsWhatOpenSslExports) {
    // The empty option string leaves openssl at its own defaults, which in OpenSSL 3 are AES under
    // PBES2 rather than the older PKCS#12 schemes.
    for (const std::string options : {"-legacy", ""}) {
        // In "\xE9t\xE9" the letter t is no hex digit, so it ends the first escape. The bytes are
        // E9 74 E9, and E9 followed by 74 is not valid UTF-8.
        for (const std::string password : {"exp0rt", "\xE9t\xE9"}) {
            SCOPED_TRACE((options.empty() ? "OpenSSL 3 defaults, " : "-legacy, ") + to_hex(bytes_of(password)));
            int status = 0;
            const std::string out = run("openssl pkcs12 -export " + options + " -inkey '" + file("key.pem") +
                                            "' -in '" + file("cert.pem") + "' -passout file:" +
                                            password_file(password) + " -out '" + file("theirs.p12") + "' 2>&1",
                                        &status);
            ASSERT_EQ(0, status) << out;
            const Bytes theirs = read_file(file("theirs.p12"));

            C_KOA_FILE_PFX pfx;
            pfx.SetPassWord(const_cast<char*>(password.c_str()));
            ASSERT_EQ(0, decode(pfx, theirs));
            ASSERT_NE(nullptr, pfx.GetPrivateKey());
            EXPECT_EQ(2, pfx.GetPrivateKey()->type);
            EXPECT_EQ(private_key_octets(rsa_), bytes_of(pfx.GetPrivateKey()->key.buffer));
            EXPECT_EQ(*cert_, bytes_of(pfx.GetCertCode()));

            // A wrong password is refused and changes nothing.
            C_KOA_FILE_PFX wrong;
            fill(wrong, "not it");
            EXPECT_EQ(-1, decode(wrong, theirs));
            EXPECT_EQ(private_key_octets(rsa_), bytes_of(wrong.GetPrivateKey()->key.buffer));
            EXPECT_EQ(*cert_, bytes_of(wrong.GetCertCode()));
        }
    }
}

// The shapes `openssl pkcs12 -export` makes besides its defaults: a chain,
// no key, an unencrypted key bag, nothing encrypted, no MAC.
TEST_F(Pfx, ReadsOpenSslFilesOfEveryShape) {
    const std::string key = " -inkey '" + file("key.pem") + "'";
    const std::string chain = " -certfile '" + file("ca.pem") + "'";
    const Bytes none;
    // wrong_password depends on what protects the file. With a MAC, another password fails even if
    // nothing is encrypted. With -nomac alone, the encrypted bags still can't be opened. With
    // neither MAC nor encryption there is nothing to test the password against, so the last row
    // gives 0.
    struct Case {
        std::string options;
        bool key;
        Bytes cert;
        std::vector<Bytes> others;
        long wrong_password;  // what another password gives
    } cases[] = {
        {key + chain, true, *cert_, {*ca_}, -1},
        {" -nokeys" + chain, false, *cert_, {*ca_}, -1},
        {key + " -keypbe NONE", true, *cert_, {}, -1},
        {key + chain + " -keypbe NONE -certpbe NONE", true, *cert_, {*ca_}, -1},
        {key + " -nomac", true, *cert_, {}, -1},
        {key + " -keypbe NONE -certpbe NONE -nomac", true, *cert_, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        int status = 0;
        const std::string out = run("openssl pkcs12 -export" + c.options + " -in '" + file("cert.pem") +
                                        "' -passout file:" + password_file("shape") + " -out '" + file("shape.p12") +
                                        "' 2>&1",
                                    &status);
        ASSERT_EQ(0, status) << out;
        const Bytes theirs = read_file(file("shape.p12"));
        C_KOA_FILE_PFX pfx;
        fill(pfx, "shape");  // replaced by what the file holds
        ASSERT_EQ(0, decode(pfx, theirs));
        // fill put a key into the object, so on the -nokeys row a null pointer shows that Decode
        // removed it and did not merely leave out a new one.
        EXPECT_EQ(c.key, pfx.GetPrivateKey() != nullptr);
        if (c.key) {
            EXPECT_EQ(private_key_octets(rsa_), bytes_of(pfx.GetPrivateKey()->key.buffer));
        }
        EXPECT_EQ(c.cert, bytes_of(pfx.GetCertCode()));
        ASSERT_EQ(static_cast<long>(c.others.size()), pfx.GetCACertCount());
        // GetCACert counts from 1: index 0 of the expected list is certificate 1.
        for (size_t i = 0; i < c.others.size(); ++i)
            EXPECT_EQ(c.others[i], bytes_of(pfx.GetCACert(static_cast<long>(i + 1))));
        // Written back (a certificates-only file too) and read the same.
        C_KOA_FILE_PFX back;
        back.SetPassWord(const_cast<char*>("shape"));
        // On the -nokeys row pfx has certificates but no key, and Encode accepts that. It refuses
        // an object that holds neither, as SettersAndRequiredFields shows.
        ASSERT_EQ(0, decode(back, encoded(pfx)));
        EXPECT_EQ(c.cert, bytes_of(back.GetCertCode()));
        EXPECT_EQ(c.others.size(), static_cast<size_t>(back.GetCACertCount()));
        C_KOA_FILE_PFX wrong;
        wrong.SetPassWord(const_cast<char*>("not it"));
        EXPECT_EQ(c.wrong_password, decode(wrong, theirs));
    }
}

// Schemes and MACs beyond both suites: the fast path's other ciphers and
// digests, and schemes only OpenSSL's machinery knows (ARIA under PBES2,
// RC4 and 2-key triple DES under the PKCS#12 PBEs).
TEST_F(Pfx, ReadsOtherSchemesAndMacs) {
    // The rows mix block ciphers with RC4, a stream cipher that has no IV and no padding, and set
    // key and certificate schemes apart from each other. Where a row names no -certpbe or -macalg,
    // openssl's default applies. -legacy is there for the openssl command, which needs that
    // provider to write RC2 and RC4.
    for (const std::string options :
         {"-keypbe AES-128-CBC -certpbe DES-EDE3-CBC -macalg SHA512 -iter 1", "-keypbe AES-192-CBC -macalg SHA384",
          "-legacy -keypbe PBE-SHA1-RC4-128 -certpbe PBE-SHA1-2DES -macalg SHA224", "-keypbe ARIA-256-CBC -certpbe NONE",
          "-legacy -keypbe PBE-SHA1-RC2-128 -certpbe PBE-SHA1-RC2-40 -macalg SHA1"}) {
        SCOPED_TRACE(options);
        int status = 0;
        // The password is "äö" in UTF-8. Since it is not ASCII, a wrong choice between characters
        // and bytes in any of these schemes would make the decode fail.
        const std::string out = run("openssl pkcs12 -export " + options + " -inkey '" + file("key.pem") + "' -in '" +
                                        file("cert.pem") + "' -passout file:" + password_file("\xC3\xA4\xC3\xB6") +
                                        " -out '" + file("scheme.p12") + "' 2>&1",
                                    &status);
        ASSERT_EQ(0, status) << out;
        C_KOA_FILE_PFX pfx;
        pfx.SetPassWord(const_cast<char*>("\xC3\xA4\xC3\xB6"));
        ASSERT_EQ(0, decode(pfx, read_file(file("scheme.p12"))));
        EXPECT_EQ(private_key_octets(rsa_), bytes_of(pfx.GetPrivateKey()->key.buffer));
        EXPECT_EQ(*cert_, bytes_of(pfx.GetCertCode()));
    }
}

TEST_F(Pfx, WrongPasswordChangesNothing) {
    C_KOA_FILE_PFX pfx;
    fill(pfx, "right");
    const Bytes der = encoded(pfx);
    {
        // The failure is the result code; OpenSSL's error queue stays as it was.
        ERR_clear_error();
        C_KOA_FILE_PFX wrong;
        wrong.SetPassWord(const_cast<char*>("wrong"));
        Bytes damaged = der;
        // Counted from the end, the MAC part holds four bytes for the iteration count, ten for the
        // salt with its header, and then the 20-byte digest. The 30th byte from the end therefore
        // lies in the digest, and the damage spoils the stored MAC and not the structure.
        damaged[damaged.size() - 30] ^= 1;
        EXPECT_EQ(-1, decode(wrong, der));
        EXPECT_EQ(-1, decode(wrong, damaged));
        EXPECT_EQ(0u, ERR_peek_error());
    }
    C_KOA_FILE_PFX other;
    // This object starts with a key type, key bytes and certificate that all differ from those in
    // the file. A Decode that stored something before it failed would show in one of the three
    // checks.
    Bytes dsa_octets = private_key_octets(load_key("dsa2048").get());
    PrivateKeyRecord dsa(8, dsa_octets);
    Bytes other_cert = hex("30 03 02 01 05");
    View oc(other_cert);
    other.SetPassWord(const_cast<char*>("wrong"));
    other.SetPrivateKey(&dsa.rec);
    other.SetCertCode(oc);
    EXPECT_EQ(-1, decode(other, der));
    EXPECT_EQ(8, other.GetPrivateKey()->type);
    EXPECT_EQ(dsa_octets, bytes_of(other.GetPrivateKey()->key.buffer));
    EXPECT_EQ(other_cert, bytes_of(other.GetCertCode()));
}

// The password in PKCS#12's two-byte form: valid UTF-8 as its characters,
// other text one character per byte; nothing set (or the empty text) is
// 00 00 alone.
TEST_F(Pfx, PasswordForm) {
    // bmp is the full expected input of the key derivation, with its closing 00 00. For the
    // surrogate pair, U+1F600 less 10000 is F600; its upper ten bits are 3D and its lower ten are
    // 200, which gives D83D and DE00.
    struct Case {
        const char* password;  // NULL: never set
        Bytes bmp;
    } cases[] = {
        {"a", hex("00 61 00 00")},
        {"\xE9t\xE9", hex("00 E9 00 74 00 E9 00 00")},
        {"", hex("00 00")},
        {nullptr, hex("00 00")},
        // Valid UTF-8: the UTF-16 of its characters ("äö", then U+1F600 as
        // a surrogate pair), as OpenSSL forms it.
        {"\xC3\xA4\xC3\xB6", hex("00 E4 00 F6 00 00")},
        {"\xF0\x9F\x98\x80", hex("D8 3D DE 00 00 00")},
        // Not UTF-8 (a lone continuation byte): one character per byte.
        {"\xC3\xA4\xB6", hex("00 C3 00 A4 00 B6 00 00")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password ? c.password : "(unset)");
        C_KOA_FILE_PFX pfx;
        fill(pfx, c.password);
        const Bytes der = encoded(pfx);
        P12 p12 = parse(der);
        ASSERT_TRUE(p12);
        // The library does not expose the form it gave the password, so the test checks it through
        // the MAC: the key derived from the expected bytes reproduces the stored digest only if
        // the library used the same bytes.
        EXPECT_EQ(mac_of(p12.get()), mac_with_password_bytes(p12.get(), c.bmp, authsafe_of(der)));
        C_KOA_FILE_PFX back;
        // For the null row the password stays unset here too, so the reader has to form the same
        // 00 00 as the writer.
        if (c.password != nullptr) back.SetPassWord(const_cast<char*>(c.password));
        EXPECT_EQ(0, decode(back, der));
    }
    // OpenSSL reads a UTF-8 password as characters: "\xC3\xA9" is U+00E9,
    // which the byte E9 stands for.
    C_KOA_FILE_PFX pfx;
    fill(pfx, "\xE9");
    P12 p12 = parse(encoded(pfx));
    // Both sides arrive at 00 E9 00 00: the library from the single byte E9, which is not valid
    // UTF-8, and OpenSSL from the character U+00E9. The -1 tells OpenSSL to measure the string
    // itself.
    EXPECT_EQ(1, PKCS12_verify_mac(p12.get(), "\xC3\xA9", -1));
    // The empty password opens with openssl as an empty -passin.
    C_KOA_FILE_PFX empty;
    fill(empty, nullptr);
    write_file(file("empty.p12"), encoded(empty));
    int status = 0;
    const std::string out = run("openssl pkcs12 -legacy -info -noout -in '" + file("empty.p12") +
                                    "' -passin file:" + password_file("") + " 2>&1",
                                &status);
    EXPECT_EQ(0, status) << out;
}

// Files whose MAC and PKCS#12 schemes took a UTF-8 password one character
// per byte (as earlier versions of this library wrote them) still open with
// that password; a wrong one is refused under both readings.
TEST_F(Pfx, OpensFilesOfThePerByteReading) {
    // Read as UTF-8 this is 00 E4 00 F6 00 00; read byte by byte it is 00 C3 00 A4 00 C3 00 B6 00
    // 00. The two give different keys, so Decode has to try the second reading to open the file
    // built below.
    const char utf8[] = "\xC3\xA4\xC3\xB6";  // "äö"
    // The UTF-8 of the four characters C3 A4 C3 B6: OpenSSL turns it into
    // the per-byte form of "äö".
    const char per_byte[] = "\xC3\x83\xC2\xA4\xC3\x83\xC2\xB6";
    const unsigned char* p = cert_->data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert_->size()));
    // Triple DES is chosen for the certificate as well as the key, so this process can build the
    // file in OpenSSL's default context, which has no RC2. Both iteration counts are 2000, and the
    // null arguments leave out a friendly name and CA certificates.
    PKCS12* p12 = PKCS12_create(per_byte, nullptr, rsa_, x, nullptr, NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                NID_pbe_WithSHA1And3_Key_TripleDES_CBC, 2000, 2000, 0);
    ASSERT_NE(nullptr, p12);
    const Bytes old = i2d_bytes(p12, i2d_PKCS12);
    PKCS12_free(p12);
    X509_free(x);

    C_KOA_FILE_PFX pfx;
    pfx.SetPassWord(const_cast<char*>(utf8));
    ASSERT_EQ(0, decode(pfx, old));
    EXPECT_EQ(private_key_octets(rsa_), bytes_of(pfx.GetPrivateKey()->key.buffer));
    EXPECT_EQ(*cert_, bytes_of(pfx.GetCertCode()));
    // What we write with it now is the UTF-8 reading, which OpenSSL opens.
    P12 ours = parse(encoded(pfx));
    // Opening a file by the per-byte reading must not carry that reading over to what is written
    // next; the MAC has to verify under OpenSSL's UTF-8 reading.
    EXPECT_EQ(1, PKCS12_verify_mac(ours.get(), utf8, -1));
    C_KOA_FILE_PFX wrong;
    // Differs from the real password in its last byte alone, B5 for B6, and is valid UTF-8 as
    // well, so both readings are open to it and both have to fail.
    wrong.SetPassWord(const_cast<char*>("\xC3\xA4\xC3\xB5"));
    EXPECT_EQ(-1, decode(wrong, old));
}

TEST_F(Pfx, PasswordLengthLimit) {
    // 63 bytes is the longest password accepted, and 64 is the first one refused.
    const std::string longest(63, 'p');
    C_KOA_FILE_PFX pfx;
    fill(pfx, longest.c_str());
    const Bytes der = encoded(pfx);
    ASSERT_FALSE(der.empty());
    write_file(file("long.p12"), der);
    int status = 0;
    run("openssl pkcs12 -legacy -info -noout -in '" + file("long.p12") + "' -passin file:" + password_file(longest) +
            " 2>&1",
        &status);
    EXPECT_EQ(0, status);

    const std::string too_long(64, 'p');
    C_KOA_FILE_PFX refused;
    // The refusal does not surface in fill, which ignores what SetPassWord gives back. The object
    // remembers it, and each later Encode or Decode returns -5, the length query included.
    fill(refused, too_long.c_str());
    EXPECT_EQ(-5, refused.Encode(nullptr));
    Bytes out(8000);
    EXPECT_EQ(-5, refused.Encode(out.data()));
    EXPECT_EQ(-5, decode(refused, der));
    // Neither is the 63-character prefix taken for it.
    C_KOA_FILE_PFX again;
    // Both passwords go to the same object on purpose: the refused state must not outlast the next
    // valid password.
    again.SetPassWord(const_cast<char*>(too_long.c_str()));
    again.SetPassWord(const_cast<char*>(longest.c_str()));
    EXPECT_EQ(0, decode(again, der)) << "a later valid password clears the refusal";
}

TEST_F(Pfx, SettersAndRequiredFields) {
    C_KOA_FILE_PFX pfx;
    EXPECT_EQ(nullptr, pfx.GetPrivateKey());
    EXPECT_EQ(nullptr, pfx.GetCertCode());
    // -5 is the code for unusable arguments and for an object that is not ready. A missing key is
    // reported by the length query already, before a caller allocates a buffer.
    EXPECT_EQ(-5, pfx.SetPrivateKey(nullptr));
    EXPECT_EQ(-5, pfx.Encode(nullptr)) << "no key";

    Bytes pub = public_key_bits(rsa_);
    // Type 1 marks a public key. Setting it returns 0 but stores nothing, whether the object is
    // still empty or, as further down, already holds a private key that must stay.
    PrivateKeyRecord public_key(1, pub);
    EXPECT_EQ(0, pfx.SetPrivateKey(&public_key.rec));
    EXPECT_EQ(nullptr, pfx.GetPrivateKey()) << "a public key is ignored";

    PrivateKeyRecord key(2, private_key_octets(rsa_));
    ASSERT_EQ(0, pfx.SetPrivateKey(&key.rec));
    EXPECT_EQ(0, pfx.SetPrivateKey(&public_key.rec));
    EXPECT_EQ(private_key_octets(rsa_), bytes_of(pfx.GetPrivateKey()->key.buffer));
    EXPECT_NE(key.octets.data(), pfx.GetPrivateKey()->key.buffer->data) << "the key is copied";

    // The setter accepts a private key without bytes; the error comes at Encode, with the same -5
    // as for no key at all.
    PrivateKeyRecord no_bytes(2, Bytes());
    C_KOA_FILE_PFX empty_key;
    ASSERT_EQ(0, empty_key.SetPrivateKey(&no_bytes.rec));
    EXPECT_EQ(-5, empty_key.Encode(nullptr));

    // The length comes first in Decode's arguments. Zero, a negative length and a null pointer are
    // refused as bad arguments with -5, unlike the -1 that malformed or undecryptable content
    // gives.
    EXPECT_EQ(-5, pfx.Decode(0, key.octets.data()));
    EXPECT_EQ(-5, pfx.Decode(-1, key.octets.data()));
    EXPECT_EQ(-5, pfx.Decode(10, nullptr));
}

TEST_F(Pfx, WithoutCertificateWritesTheKeyAlone) {
    C_KOA_FILE_PFX pfx;
    PrivateKeyRecord key(2, private_key_octets(rsa_));
    pfx.SetPassWord(const_cast<char*>("k"));
    ASSERT_EQ(0, pfx.SetPrivateKey(&key.rec));
    const Bytes der = encoded(pfx);
    write_file(file("keyonly.p12"), der);
    int status = 0;
    const std::string info = run("openssl pkcs12 -legacy -info -nodes -in '" + file("keyonly.p12") +
                                     "' -passin file:" + password_file("k") + " 2>&1",
                                 &status);
    ASSERT_EQ(0, status) << info;
    EXPECT_EQ(1u, count_of(info, "Shrouded Keybag"));
    EXPECT_EQ(0u, count_of(info, "Certificate bag"));
    // The id is taken from the certificate's serial number, so a key that stands alone has nothing
    // to be tied to and carries none.
    EXPECT_EQ(0u, count_of(info, "localKeyID"));

    // A successful Decode holds what the file holds: no certificate here
    // (once the earlier one stayed, as if it had come from the file).
    C_KOA_FILE_PFX back;
    // A placeholder certificate goes in both as the key's own and as a CA certificate, so that the
    // decode has something to clear in both places.
    Bytes kept = hex("30 03 02 01 07");
    View k(kept);
    back.SetCertCode(k);
    back.AddCACert(k);
    back.SetPassWord(const_cast<char*>("k"));
    ASSERT_EQ(0, decode(back, der));
    EXPECT_EQ(key.octets, bytes_of(back.GetPrivateKey()->key.buffer));
    EXPECT_EQ(nullptr, back.GetCertCode());
    EXPECT_EQ(0, back.GetCACertCount());
}

TEST_F(Pfx, NoLocalKeyIdWithoutASerialNumber) {
    // Bytes that are not a certificate are carried, without localKeyID.
    C_KOA_FILE_PFX pfx;
    PrivateKeyRecord key(2, private_key_octets(rsa_));
    // A bare OCTET STRING has no serial number to take an id from, yet it has to survive the round
    // trip byte for byte.
    Bytes not_cert = hex("04 03 01 02 03");
    View nc(not_cert);
    pfx.SetPassWord(const_cast<char*>("x"));
    pfx.SetPrivateKey(&key.rec);
    pfx.SetCertCode(nc);
    const Bytes der = encoded(pfx);
    write_file(file("nolkid.p12"), der);
    int status = 0;
    // The checks go by the text openssl prints. The exit status is not asserted, since the
    // certificate bag holds something that is not a certificate.
    const std::string info = run("openssl pkcs12 -legacy -info -nokeys -noout -in '" + file("nolkid.p12") +
                                     "' -passin file:" + password_file("x") + " 2>&1",
                                 &status);
    EXPECT_EQ(0u, count_of(info, "localKeyID")) << info;
    EXPECT_EQ(1u, count_of(info, "Certificate bag")) << info;
    C_KOA_FILE_PFX back;
    back.SetPassWord(const_cast<char*>("x"));
    ASSERT_EQ(0, decode(back, der));
    EXPECT_EQ(not_cert, bytes_of(back.GetCertCode()));
}

TEST_F(Pfx, DsaKeyTravelsAsIdDsa) {
    Pkey dsa = load_key("dsa2048");
    // PKCS#8 puts a DSA key's p, q and g into the algorithm identifier and just x into the key
    // field. Equal octets after the round trip show that the reader put the whole key together
    // again.
    PrivateKeyRecord key(8, private_key_octets(dsa.get()));
    C_KOA_FILE_PFX pfx;
    pfx.SetPassWord(const_cast<char*>("d"));
    ASSERT_EQ(0, pfx.SetPrivateKey(&key.rec));
    const Bytes der = encoded(pfx);
    C_KOA_FILE_PFX back;
    back.SetPassWord(const_cast<char*>("d"));
    ASSERT_EQ(0, decode(back, der));
    EXPECT_EQ(8, back.GetPrivateKey()->type);
    EXPECT_EQ(key.octets, bytes_of(back.GetPrivateKey()->key.buffer));
}

// Files built with OpenSSL's API (MAC "pw", data safes) around bags of
// every kind; each inner list is one safe.
Bytes pfx_of(const std::vector<std::vector<Bytes>>& safes, int content_nid = NID_pkcs7_data) {
    // Works from the inside out: bags into a safe, safes into the PFX, and then the MAC over the
    // result. The MAC has to come last because it covers the finished safes.
    STACK_OF(PKCS7)* p7s = sk_PKCS7_new_null();
    for (const auto& bags : safes) {
        STACK_OF(PKCS12_SAFEBAG)* stack = sk_PKCS12_SAFEBAG_new_null();
        for (const Bytes& der : bags) {
            const unsigned char* p = der.data();
            PKCS12_SAFEBAG* bag = d2i_PKCS12_SAFEBAG(nullptr, &p, static_cast<long>(der.size()));
            // Stops at a bag that OpenSSL can't parse, so a mistake in a test's hand-made DER is
            // reported as such and is not taken for a refusal by the library.
            if (bag == nullptr) throw std::runtime_error("not a SafeBag: " + to_hex(der));
            sk_PKCS12_SAFEBAG_push(stack, bag);
        }
        // Packing encodes the bags into the safe, so the stack and its bags still belong to this
        // function and are freed at the end of the loop.
        PKCS7* safe = PKCS12_pack_p7data(stack);
        // For another content type the packed safe is thrown away and replaced by one of that
        // type, without the bags. It gets an empty inner content so that it can be encoded. The
        // reader is then judged on the content type alone.
        if (content_nid != NID_pkcs7_data) {
            PKCS7_free(safe);
            safe = PKCS7_new();
            PKCS7_set_type(safe, content_nid);
            PKCS7_content_new(safe, NID_pkcs7_data);
        }
        sk_PKCS7_push(p7s, safe);
        sk_PKCS12_SAFEBAG_pop_free(stack, PKCS12_SAFEBAG_free);
    }
    PKCS12* p12 = PKCS12_add_safes(p7s, 0);
    // A null salt with length 0 has OpenSSL draw a random one, and a null digest picks its
    // default. Callers have to decode with the password "pw".
    if (p12 == nullptr || PKCS12_set_mac(p12, "pw", -1, nullptr, 0, 2000, nullptr) != 1)
        throw std::runtime_error("cannot build the PKCS#12 file");
    unsigned char* out = nullptr;
    const int n = i2d_PKCS12(p12, &out);
    Bytes der(out, out + n);
    OPENSSL_free(out);
    PKCS12_free(p12);
    // PKCS12_add_safes encoded the safes into p12, so freeing p12 does not free this stack.
    sk_PKCS7_pop_free(p7s, PKCS7_free);
    return der;
}

// SafeBag { bagId, [0] value, SET { localKeyID } when an id is given }
Bytes bag_of(const std::string& bag_oid, const Bytes& value, const Bytes& local_key_id = Bytes()) {
    // begin returns a position that the matching end needs to close the element, so the elements
    // have to be closed in reverse order, the innermost first.
    koa::DerWriter w;
    const size_t bag = w.begin(koa::DER_SEQUENCE);
    const Bytes oid = hex(bag_oid);
    w.put_element(koa::DER_OID, oid.data(), oid.size());
    const size_t explicit_value = w.begin(0xA0);
    w.put_raw(value.data(), value.size());
    w.end(explicit_value);
    // Without an id the whole attribute set is left out, friendlyName too. With one, friendlyName
    // stands first, so the reader has to pass over an attribute before it reaches the id.
    if (!local_key_id.empty()) {
        const size_t attrs = w.begin(koa::DER_SET);
        // friendlyName "x" (passed over) and localKeyID
        const Bytes friendly = hex("30 13 06 09 2A 86 48 86 F7 0D 01 09 14 31 06 1E 04 00 78 00 79");
        w.put_raw(friendly.data(), friendly.size());
        const size_t attr = w.begin(koa::DER_SEQUENCE);
        const Bytes lkid = hex("2A 86 48 86 F7 0D 01 09 15");
        w.put_element(koa::DER_OID, lkid.data(), lkid.size());
        const size_t values = w.begin(koa::DER_SET);
        w.put_element(koa::DER_OCTET_STRING, local_key_id.data(), local_key_id.size());
        w.end(values);
        w.end(attr);
        w.end(attrs);
    }
    w.end(bag);
    // Copied out, because the writer and its buffer end with this function.
    return Bytes(w.data(), w.data() + w.size());
}

// CertBag { certId, [0] OCTET STRING cert }
Bytes cert_bag_of(const std::string& cert_oid, const Bytes& cert, const Bytes& local_key_id = Bytes()) {
    // Builds the inner CertBag and hands it to bag_of, which adds the certBag type, the outer [0]
    // and the attributes. The id therefore belongs to the SafeBag around the certificate, which is
    // where PKCS#12 keeps bag attributes.
    koa::DerWriter w;
    const size_t bag = w.begin(koa::DER_SEQUENCE);
    const Bytes oid = hex(cert_oid);
    w.put_element(koa::DER_OID, oid.data(), oid.size());
    const size_t explicit_value = w.begin(0xA0);
    w.put_element(koa::DER_OCTET_STRING, cert.data(), cert.size());
    w.end(explicit_value);
    w.end(bag);
    return bag_of("2A 86 48 86 F7 0D 01 0C 0A 01 03", Bytes(w.data(), w.data() + w.size()), local_key_id);
}

// The OID x509Certificate, 1.2.840.113549.1.9.22.1, in its encoded content bytes: 86 48 stands for
// 840 and 16 for 22.
const char kX509Cert[] = "2A 86 48 86 F7 0D 01 09 16 01";
const char kOtherCert[] = "2A 03 04";  // 1.2.3.4: a certificate kind of no one's

TEST_F(Pfx, ReadsBagsByKind) {
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(rsa_);
    // The password and salt arguments follow OpenSSL's conventions: -1 measures the string, and a
    // null salt with length 8 asks for eight random bytes.
    PKCS12_SAFEBAG* shrouded =
        PKCS12_SAFEBAG_create_pkcs8_encrypt(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, "pw", -1, nullptr, 8, 2000, p8);
    unsigned char* out = nullptr;
    int n = i2d_PKCS12_SAFEBAG(shrouded, &out);
    const Bytes key_bag(out, out + n);
    OPENSSL_free(out);
    // i2d allocates only when the pointer is null; otherwise it writes to where the pointer leads.
    // So it is reset before each further use.
    out = nullptr;
    // Sealed under "other" while the file's MAC is made with "pw". The MAC check passes, and the
    // failure has to come from decrypting the key bag itself.
    PKCS12_SAFEBAG* other = PKCS12_SAFEBAG_create_pkcs8_encrypt(NID_pbe_WithSHA1And3_Key_TripleDES_CBC, "other", -1,
                                                                nullptr, 8, 2000, p8);
    n = i2d_PKCS12_SAFEBAG(other, &out);
    const Bytes foreign_key_bag(out, out + n);
    OPENSSL_free(out);
    PKCS12_SAFEBAG_free(other);
    out = nullptr;
    n = i2d_PKCS8_PRIV_KEY_INFO(p8, &out);
    const Bytes plain_key_bag = bag_of("2A 86 48 86 F7 0D 01 0C 0A 01 01", Bytes(out, out + n));
    // The same key with the id AA. The rows pair it with a certificate marked AA, which must be
    // found even though it stands second, and with one marked BB, which must end up among the CA
    // certificates.
    const Bytes plain_key_bag_with_id = bag_of("2A 86 48 86 F7 0D 01 0C 0A 01 01", Bytes(out, out + n), hex("AA"));
    OPENSSL_free(out);
    PKCS12_SAFEBAG_free(shrouded);
    PKCS8_PRIV_KEY_INFO_free(p8);
    const Bytes kept_cert = hex("30 03 02 01 09");
    const Bytes none;

    // After a success the object holds what the file holds; after a
    // failure what it held before (here no key and kept_cert).
    struct Case {
        const char* what;
        Bytes pfx;
        long rc;
        bool key_read;
        Bytes cert;                // the key's certificate afterwards
        std::vector<Bytes> others;  // the CA certificates afterwards
    } cases[] = {
        {"one shrouded key", pfx_of({{key_bag}}), 0, true, none, {}},
        {"key and certificate in data safes", pfx_of({{key_bag}, {cert_bag_of(kX509Cert, *cert_)}}), 0, true, *cert_, {}},
        {"key and certificates in one safe", pfx_of({{key_bag, cert_bag_of(kX509Cert, *cert_), cert_bag_of(kX509Cert, *ca_)}}),
         0, true, *cert_, {*ca_}},
        {"the key's certificate found by localKeyID",
         pfx_of({{cert_bag_of(kX509Cert, *ca_), cert_bag_of(kX509Cert, *cert_, hex("AA")), plain_key_bag_with_id}}), 0, true,
         *cert_, {*ca_}},
        {"no certificate with the key's localKeyID",
         pfx_of({{cert_bag_of(kX509Cert, *ca_, hex("BB")), plain_key_bag_with_id}}), 0, true, none, {*ca_}},
        {"certificates only: the first is the key's",
         pfx_of({{cert_bag_of(kX509Cert, *ca_), cert_bag_of(kX509Cert, *cert_)}}), 0, false, *ca_, {*cert_}},
        {"an empty certificate value", pfx_of({{cert_bag_of(kX509Cert, Bytes())}}), 0, false, none, {}},
        {"another certificate kind", pfx_of({{cert_bag_of(kOtherCert, *cert_)}}), 0, false, none, {}},
        {"an unprotected key bag", pfx_of({{plain_key_bag}}), 0, true, none, {}},
        {"an empty safe", pfx_of(std::vector<std::vector<Bytes>>(1)), 0, false, none, {}},
        {"two keys", pfx_of({{key_bag}, {plain_key_bag}}), -1, false, kept_cert, {}},
        {"a key sealed under another password", pfx_of({{foreign_key_bag}}), -1, false, kept_cert, {}},
        {"an unknown bag type", pfx_of({{bag_of("2A 03 05", hex("30 00"))}}), -1, false, kept_cert, {}},
        {"a signedData entry", pfx_of({{key_bag}}, NID_pkcs7_signed), -1, false, kept_cert, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.pfx.empty());
        C_KOA_FILE_PFX pfx;
        View kc(kept_cert);
        // Set before each decode, so that success has to replace or clear it and failure has to
        // leave it in place.
        pfx.SetCertCode(kc);
        pfx.SetPassWord(const_cast<char*>("pw"));
        // Empties the queue, so that the check after the decode sees only what Decode itself left
        // there.
        ERR_clear_error();
        EXPECT_EQ(c.rc, decode(pfx, c.pfx));
        EXPECT_EQ(0u, ERR_peek_error()) << "nothing left on OpenSSL's error queue";
        EXPECT_EQ(c.key_read, pfx.GetPrivateKey() != nullptr);
        if (c.key_read) {
            EXPECT_EQ(private_key_octets(rsa_), bytes_of(pfx.GetPrivateKey()->key.buffer));
        }
        EXPECT_EQ(c.cert, bytes_of(pfx.GetCertCode()));
        ASSERT_EQ(static_cast<long>(c.others.size()), pfx.GetCACertCount());
        for (size_t i = 0; i < c.others.size(); ++i)
            EXPECT_EQ(c.others[i], bytes_of(pfx.GetCACert(static_cast<long>(i + 1))));
    }
}

// A file holds the key's certificate and up to 65,536 others; one more is
// -6 and changes nothing. The adder stops at the same bound.
TEST_F(Pfx, CertificateListBound) {
    // Nine bytes with the outline of a certificate: two empty SEQUENCEs and an empty BIT STRING.
    // Being so small, it keeps the file with 65,538 bags manageable.
    const Bytes tiny = hex("30 07 30 00 30 00 03 01 00");
    const Bytes bag = cert_bag_of(kX509Cert, tiny);
    // 65,537 is one certificate for the key's place plus 65,536 others, the largest accepted
    // count. 65,538 is the first one refused.
    for (size_t n : {size_t{65537}, size_t{65538}}) {
        SCOPED_TRACE(n);
        const Bytes file = pfx_of({std::vector<Bytes>(n, bag)});
        C_KOA_FILE_PFX pfx;
        fill(pfx, "pw");
        const long rc = decode(pfx, file);
        if (n == 65537) {
            ASSERT_EQ(0, rc);
            EXPECT_EQ(tiny, bytes_of(pfx.GetCertCode()));
            EXPECT_EQ(65536, pfx.GetCACertCount());
        } else {
            // The failure comes late, after many certificates have been read, and still the object
            // must show just what fill put there: its own certificate and an empty CA list.
            EXPECT_EQ(-6, rc);
            EXPECT_EQ(*cert_, bytes_of(pfx.GetCertCode()));
            EXPECT_EQ(0, pfx.GetCACertCount());
        }
    }
    C_KOA_FILE_PFX pfx;
    View v(tiny);
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(0, pfx.AddCACert(v));
    EXPECT_EQ(-6, pfx.AddCACert(v));
    // The list is full at this point, so -5 in place of -6 shows that the null check comes before
    // the bound.
    EXPECT_EQ(-5, pfx.AddCACert(nullptr));
}

TEST_F(Pfx, HostileInput) {
    C_KOA_FILE_PFX pfx;
    fill(pfx, "h");
    const Bytes der = encoded(pfx);
    // Every truncation fails before any decryption.
    for (size_t n = 1; n < der.size(); n += n < 64 ? 1 : 97) {
        C_KOA_FILE_PFX back;
        back.SetPassWord(const_cast<char*>("h"));
        EXPECT_GT(0, back.Decode(static_cast<long>(n), const_cast<unsigned char*>(der.data()))) << n;
        EXPECT_EQ(nullptr, back.GetPrivateKey());
    }
    // A flipped byte inside the authenticated content breaks the MAC.
    for (size_t at : {size_t{60}, der.size() / 2, der.size() - 80}) {
        Bytes bad = der;
        bad[at] ^= 0x01;
        C_KOA_FILE_PFX back;
        back.SetPassWord(const_cast<char*>("h"));
        EXPECT_EQ(-1, decode(back, bad)) << at;
    }
    // In order: an indefinite length around a version alone, a SET in place of the SEQUENCE, a
    // version with nothing after it, a length of 4,294,967,295 in a seven-byte input, a lone zero
    // byte, and an empty SEQUENCE.
    struct Case {
        Bytes input;
    } cases[] = {{hex("30 80 02 01 03 00 00")}, {hex("31 03 02 01 03")}, {hex("30 03 02 01 03")},
                 {hex("30 84 FF FF FF FF 02")}, {hex("00")},              {hex("30 00")}};
    for (const Case& c : cases) {
        C_KOA_FILE_PFX back;
        EXPECT_EQ(-1, decode(back, c.input)) << to_hex(c.input);
    }
    // Bytes after the PFX are not looked at.
    C_KOA_FILE_PFX back;
    back.SetPassWord(const_cast<char*>("h"));
    EXPECT_EQ(0, decode(back, concat({der, hex("00 01 02")})));
}

TEST_F(Pfx, CopiesAreIndependent) {
    // Made with new so that it can be destroyed before the copies are used. A copy that shared its
    // buffers would then be reading freed memory.
    auto* original = new C_KOA_FILE_PFX;
    fill(*original, "copy me");
    C_KOA_FILE_PFX copy(*original);
    C_KOA_FILE_PFX assigned;
    assigned = *original;
    delete original;
    for (C_KOA_FILE_PFX* p : {&copy, &assigned}) {
        const Bytes der = encoded(*p);
        C_KOA_FILE_PFX back;
        back.SetPassWord(const_cast<char*>("copy me"));
        ASSERT_EQ(0, decode(back, der));
        EXPECT_EQ(*cert_, bytes_of(back.GetCertCode()));
        // The copy carries the password too.
        C_KOA_FILE_PFX reader(*p);
        EXPECT_EQ(0, decode(reader, der));
    }
    C_KOA_FILE_PFX refused;
    const std::string too_long(80, 'x');
    refused.SetPassWord(const_cast<char*>(too_long.c_str()));
    C_KOA_FILE_PFX refused_copy(refused);
    // These bytes are no PFX, but the expected code is the -5 of a refused password and not the -1
    // of malformed input. So the refused state was copied, and it is tested before the input is
    // parsed.
    Bytes some = hex("30 01 00");
    EXPECT_EQ(-5, decode(refused_copy, some));
}

// The legacy provider lives in the library's own context; the process's
// default context never gets it.
TEST_F(Pfx, LeavesTheDefaultContextAlone) {
    C_KOA_FILE_PFX pfx;
    fill(pfx, "ctx");
    // The encode and decode come first because they make the library load the legacy provider for
    // RC2. The checks below would prove nothing if it had not been used yet.
    const Bytes der = encoded(pfx);
    C_KOA_FILE_PFX back;
    back.SetPassWord(const_cast<char*>("ctx"));
    ASSERT_EQ(0, decode(back, der));
    EXPECT_EQ(0, OSSL_PROVIDER_available(nullptr, "legacy"));
    // The fetch is meant to fail, and OpenSSL records that on its error queue. The ERR_clear_error
    // at the end keeps it from reaching later tests that expect an empty queue.
    EVP_CIPHER* rc2 = EVP_CIPHER_fetch(nullptr, "RC2-40-CBC", nullptr);
    EXPECT_EQ(nullptr, rc2) << "RC2 is not reachable through the default context";
    EVP_CIPHER_free(rc2);
    ERR_clear_error();
}

// Where OpenSSL's legacy provider cannot be loaded, the modern suite works
// both ways and the newer schemes still read; the legacy suite (RC2) fails
// with -1. The library's context is made once per process, so this runs in
// a fresh process of this program (the test below) whose OPENSSL_MODULES
// points at an empty directory.
TEST_F(Pfx, WithoutTheLegacyProvider) {
    int status = 0;
    run("openssl pkcs12 -export -inkey '" + file("key.pem") + "' -in '" + file("cert.pem") + "' -passout file:" +
            password_file("modern") + " -out '" + file("modern.p12") + "' 2>&1",
        &status);
    ASSERT_EQ(0, status);
    // The file in the legacy suite has to be written by this process, because the child has no RC2
    // to write it with. The files stay in dir_, whose path the child receives in KOAENC_PFX_CHILD.
    C_KOA_FILE_PFX legacy;
    fill(legacy, "modern");
    write_file(file("legacy.p12"), encoded(legacy));
    write_file(file("cert.der"), *cert_);

    char self[4096] = {};
    // readlink adds no terminator. The zeroed array and the size less one leave a 0 after the
    // path.
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    TempDir no_modules;
    const std::string out = run("OPENSSL_MODULES='" + no_modules.path + "' KOAENC_PFX_CHILD='" + dir_->path + "' '" +
                                    self + "' --gtest_filter=Pfx.NoLegacyProviderChild 2>&1",
                                &status);
    EXPECT_EQ(0, status) << out;
    // The exit status is not enough: a skipped test also ends with 0. The line with one passed
    // test shows that the child really ran its checks.
    EXPECT_NE(std::string::npos, out.find("[  PASSED  ] 1 test")) << out;
}

TEST_F(Pfx, NoLegacyProviderChild) {
    const char* dir = std::getenv("KOAENC_PFX_CHILD");
    // In an ordinary run the variable is not set and the test steps aside, since this process may
    // have the legacy provider available.
    if (dir == nullptr) GTEST_SKIP() << "run by WithoutTheLegacyProvider";
    const std::string at = std::string(dir) + "/";
    const Bytes cert = read_file(at + "cert.der");
    C_KOA_FILE_PFX pfx;
    fill(pfx, "modern");
    // The length query works without RC2, because the length is known without encrypting. The
    // missing cipher shows when the file is written, as -1.
    Bytes out(static_cast<size_t>(pfx.Encode(nullptr)));
    EXPECT_EQ(-1, pfx.Encode(out.data())) << "RC2 is not available";
    // The same object carries on after the failed Encode; changing the suite is all it needs.
    ASSERT_EQ(0, pfx.SetCipherSuite(KOA_PFX_SUITE_MODERN));
    const Bytes modern_suite = encoded(pfx);
    ASSERT_FALSE(modern_suite.empty());

    // (This process made its own certificate: the parent's may differ in
    // its validity by a second.)
    struct Case {
        const char* what;
        Bytes file;
        long rc;
        Bytes cert;
    } cases[] = {
        {"OpenSSL's default", read_file(at + "modern.p12"), 0, cert},
        {"our modern suite", modern_suite, 0, *cert_},
        {"our legacy suite", read_file(at + "legacy.p12"), -1, Bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        C_KOA_FILE_PFX reader;
        reader.SetPassWord(const_cast<char*>("modern"));
        EXPECT_EQ(c.rc, decode(reader, c.file));
        EXPECT_EQ(c.cert, bytes_of(reader.GetCertCode()));
    }
    // Covers the failed legacy encode and decode above as well: neither may leave an error behind
    // on OpenSSL's queue.
    EXPECT_EQ(0u, ERR_peek_error());
}

// Eight threads, each with its objects, in both suites at once: the shared
// context and each thread's random generator serve them all. (The
// context may already exist here; the thread road test covers first use
// under ThreadSanitizer.)
TEST_F(Pfx, EightThreadsBothSuites) {
    // Each thread writes just to its own index, so the arrays need no lock. They are read after
    // all the threads have been joined.
    Bytes results[8], salts[8];
    auto work = [&](int i) {
        C_KOA_FILE_PFX pfx;
        fill(pfx, "thread");
        View ca(*ca_);
        pfx.AddCACert(ca);
        // Even numbers take the legacy suite and odd ones the modern suite, four threads each.
        pfx.SetCipherSuite(i % 2 ? KOA_PFX_SUITE_MODERN : KOA_PFX_SUITE_LEGACY);
        const Bytes der = encoded(pfx);
        // In the legacy suite the file ends with ten bytes for the salt and its header and four
        // for the iteration count, so 16 bytes take in the whole salt.
        salts[i] = Bytes(der.end() - 16, der.end());  // the MAC's salt and iterations
        C_KOA_FILE_PFX back;
        back.SetPassWord(const_cast<char*>("thread"));
        // On a failure the slot stays empty, and the comparison after the join reports it under
        // the thread's number.
        if (decode(back, der) == 0 && back.GetCACertCount() == 1)
            results[i] = concat({bytes_of(back.GetCertCode()), bytes_of(back.GetCACert(1))});
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back(work, i);
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(concat({*cert_, *ca_}), results[i]) << i;
        // Compares each pair once, 28 in all. Equal tails would mean that two threads had drawn
        // the same random bytes.
        for (int j = 0; j < i; ++j) EXPECT_NE(salts[i], salts[j]) << "threads draw different salts";
    }
}
