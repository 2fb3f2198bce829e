// PKCS#12 files with every kind of private key, in both cipher suites,
// against OpenSSL (the pkcs12 command) and Python's cryptography, both
// ways, under a password that is UTF-8 beyond Latin-1.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>

#include <map>
#include <string>
#include <vector>

#include "fixtures.h"
#include "foundation/der.h"
#include "support/test_util.h"

using namespace koatest;

namespace {

// "pässwörd€" in UTF-8: its BMPString form is the UTF-16 of the nine
// characters, which a per-byte reading would not give.
const char kPassword[] = "p\xC3\xA4sswr\xC3\xB6rd\xE2\x82\xAC";

// One kind of key under test. The name selects how generate makes the key and also forms the file
// names; the type is the number the library's key record uses for it. The key is a raw owning
// pointer, null until SetUpTestSuite fills it and freed in TearDownTestSuite.
struct Kind {
    Kind(const char* n, long t, bool p) : name(n), type(t), python(p) {}
    const char* name;
    long type;
    bool python;  // cryptography 38 loads such keys
    EVP_PKEY* key = nullptr;
    Bytes cert;
};

// Returns a key for a Kind name or throws, never null for the kinds it makes itself. RSA and DSA
// keys are loaded from the fixtures; the others are made anew in each run.
Pkey generate(const char* name) {
    EVP_PKEY* key = nullptr;
    const std::string n = name;
    if (n == "rsa-pss") {
        // RSA-PSS is requested as a key type of its own, so its PrivateKeyInfo names the PSS
        // algorithm and not plain RSA. The context is needed to set the key size.
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA-PSS", nullptr);
        // A failure at any step leaves key null, which the check at the end of the function turns
        // into an exception.
        if (ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_set_rsa_keygen_bits(ctx, 2048) == 1)
            EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
    } else if (n.rfind("P-", 0) == 0) {
        // Names such as P-256 are curve names, passed as the argument of the EC key type. SM2,
        // ED25519 and ED448 are key types themselves and take the last branch.
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", name);
    } else if (n == "rsa" || n == "dsa") {
        return load_key(n == "rsa" ? "rsa2048" : "dsa2048");
    } else {
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, name);
    }
    if (key == nullptr) throw std::runtime_error(std::string("cannot make a key: ") + name);
    return Pkey(key);
}

// EVP_PKEY2PKCS8 returns a new object that the caller owns, so it is freed once its DER has been
// copied out.
Bytes pkcs8_of(EVP_PKEY* key) {
    PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
    const Bytes der = i2d_bytes(p8, i2d_PKCS8_PRIV_KEY_INFO);
    PKCS8_PRIV_KEY_INFO_free(p8);
    return der;
}

// The key as the library's record holds it: RSA and DSA as their
// privateKey octets (DSA's Dss-Parms in params), the others whole.
struct Record {
    Record(long type, EVP_PKEY* key) {
        const Bytes info = pkcs8_of(key);
        if (type != 2 && type != 8) {
            bytes = info;
        } else {
            // The walk follows PrivateKeyInfo: version, then the algorithm SEQUENCE with its OID
            // and parameters, then the key octets. The elements point into info, so what is kept
            // must be copied before the constructor ends.
            koa::DerCursor input(info.data(), info.size()), fields, alg;
            koa::DerElement version, oid, p, octets;
            if (!input.read_content(koa::DER_SEQUENCE, &fields) || !fields.read_element(koa::DER_INTEGER, &version) ||
                !fields.read_content(koa::DER_SEQUENCE, &alg) || !alg.read_element(koa::DER_OID, &oid) ||
                !alg.read_any(&p) || !fields.read_element(koa::DER_OCTET_STRING, &octets))
                throw std::runtime_error("not a PrivateKeyInfo");
            bytes.assign(octets.content, octets.content + octets.length);
            // The parameters are kept with their tag and length, from p.start, whereas the octets
            // above lose theirs. For RSA the parameters are read but not stored, so rec.params
            // stays null.
            if (type == 8) params.assign(p.start, p.start + p.size());
        }
        // The pointers are taken only now that both vectors have their final contents, as a later
        // assign could move the data.
        b = {static_cast<long>(bytes.size()), bytes.data()};
        pb = {static_cast<long>(params.size()), params.data()};
        rec.type = type;
        rec.key.buffer = &b;
        rec.params = params.empty() ? nullptr : &pb;
    }
    // rec points to b and pb, and these point into the two vectors. A copied Record would still
    // refer to the original's members, so use it in place and keep it alive as long as rec is in
    // use.
    Bytes bytes, params;
    buffer_struct b{}, pb{};
    key_struct rec{};
};

// The EVP_PKEY of a key record read by the library.
Pkey key_of(const key_struct* rec) {
    // RSA octets and whole PrivateKeyInfo structures can go straight to d2i_AutoPrivateKey, which
    // detects the format. DSA octets hold just the private number without its domain parameters,
    // so the PrivateKeyInfo has to be rebuilt around them.
    Bytes der = bytes_of(rec->key.buffer);
    if (rec->type == 8) {
        // PrivateKeyInfo { 0, { id-dsa, Dss-Parms }, octets }
        koa::DerWriter w;
        const size_t info = w.begin(koa::DER_SEQUENCE);
        w.put_raw(hex("02 01 00").data(), 3);
        const size_t alg = w.begin(koa::DER_SEQUENCE);
        const Bytes dsa = hex("2A 86 48 CE 38 04 01");
        w.put_element(koa::DER_OID, dsa.data(), dsa.size());
        // The parameters were stored as a complete element, so they go in raw; put_element would
        // add a second header. A DSA record must have params, as they are dereferenced here.
        w.put_raw(rec->params->data, static_cast<size_t>(rec->params->length));
        w.end(alg);
        w.put_element(koa::DER_OCTET_STRING, der.data(), der.size());
        w.end(info);
        der.assign(w.data(), w.data() + w.size());
    }
    // d2i_AutoPrivateKey advances the pointer it is given, hence the separate variable. On
    // unreadable bytes the result is null, which callers must test.
    const unsigned char* p = der.data();
    return Pkey(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
}

class PfxKeys : public ::testing::Test {
protected:
    // Keys and certificates are made once for the whole suite and then only read by the tests. The
    // directory comes first because file() uses it, and the signer next because it signs each
    // certificate. Pointers released here are freed in TearDownTestSuite.
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        signer_ = load_key("rsa1024").release();
        // The order matters: KeyBytesMustFitTheirType picks P-256 by index 2 and ED25519 by index
        // 6.
        kinds_ = new std::vector<Kind>{{"rsa", 2, true},      {"dsa", 8, true},     {"P-256", 257, true},
                                       {"P-384", 257, true},  {"P-521", 257, true}, {"SM2", 257, false},
                                       {"ED25519", 259, true}, {"ED448", 261, true}, {"rsa-pss", 263, false}};
        unsigned char serial = 1;
        for (Kind& k : *kinds_) {
            k.key = generate(k.name).release();
            // The serial rises from 1 to 9, so no two of these certificates from the one signer
            // share a number.
            k.cert = make_certificate(k.key, Bytes{serial++}, std::string("Key ") + k.name, signer_);
            write_key_pem(file(std::string(k.name) + ".key"), k.key);
            write_certificate_pem(file(std::string(k.name) + ".pem"), k.cert);
        }
        ca_ = new Bytes(make_certificate(signer_, hex("CA"), "Keys CA"));
        write_certificate_pem(file("ca.pem"), *ca_);
        // OpenSSL's file: source takes the first line as the password, and the Python script
        // strips the newline. Passing a file also keeps the non-ASCII bytes out of the shell
        // command.
        write_file(file("pw"), bytes_of(std::string(kPassword) + "\n"));
    }
    static void TearDownTestSuite() {
        for (Kind& k : *kinds_) EVP_PKEY_free(k.key);
        EVP_PKEY_free(signer_);
        delete kinds_;
        delete ca_;
        delete dir_;
    }
    static std::string file(const std::string& name) { return dir_->file(name); }

    static TempDir* dir_;
    static EVP_PKEY* signer_;
    static std::vector<Kind>* kinds_;
    static Bytes* ca_;
};

TempDir* PfxKeys::dir_ = nullptr;
EVP_PKEY* PfxKeys::signer_ = nullptr;
std::vector<Kind>* PfxKeys::kinds_ = nullptr;
Bytes* PfxKeys::ca_ = nullptr;

// Counts occurrences that do not overlap, as each search resumes behind the last match. The needle
// must not be empty, or the position would never advance.
size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

// The name goes into the .p12 file names, which the Python half of the test builds again to find
// its results, so both must use this function.
const char* suite_name(long suite) { return suite == KOA_PFX_SUITE_MODERN ? "modern" : "legacy"; }

}  // namespace

// Ours open in `openssl pkcs12` (the modern suite without -legacy) and in
// Python's cryptography with the same key, certificate and chain.
TEST_F(PfxKeys, OursOpenInOpenSslAndPython) {
    std::vector<std::string> python_files;
    for (const Kind& k : *kinds_) {
        // Each kind is written in both suites, giving 18 files; the seven kinds that Python can
        // load account for 14 of them.
        for (long suite : {KOA_PFX_SUITE_LEGACY, KOA_PFX_SUITE_MODERN}) {
            SCOPED_TRACE(std::string(k.name) + ", " + suite_name(suite));
            Record rec(k.type, k.key);
            C_KOA_FILE_PFX pfx;
            pfx.SetPassWord(const_cast<char*>(kPassword));
            ASSERT_EQ(0, pfx.SetCipherSuite(suite));
            ASSERT_EQ(0, pfx.SetPrivateKey(&rec.rec));
            View cert(k.cert), ca(*ca_);
            ASSERT_EQ(0, pfx.SetCertCode(cert));
            ASSERT_EQ(0, pfx.AddCACert(ca));
            const std::string name = file(std::string(k.name) + "-" + suite_name(suite) + ".p12");
            write_file(name, encoded(pfx));

            int status = 0;
            // -nodes leaves the key unencrypted in the output, so it can be parsed below without a
            // password. Error output is dropped so that pem holds only what the command writes to
            // standard output.
            const std::string pem = run(std::string("openssl pkcs12 ") + (suite == KOA_PFX_SUITE_LEGACY ? "-legacy " : "") +
                                            "-nodes -in '" + name + "' -passin file:" + file("pw") + " 2>/dev/null",
                                        &status);
            ASSERT_EQ(0, status) << pem;
            // The BIO reads pem in place without copying it, so the string must outlive it. The
            // PEM reader skips text and certificate blocks until it finds the private key.
            BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
            Pkey theirs(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
            BIO_free(bio);
            ASSERT_TRUE(theirs);
            EXPECT_EQ(1, EVP_PKEY_eq(theirs.get(), k.key));
            EXPECT_EQ(2u, count_of(pem, "BEGIN CERTIFICATE")) << "the key's certificate and the CA";
            if (k.python) python_files.push_back(name);
        }
    }
    // One Python process for every file it can read: the key as PKCS#8 DER,
    // the certificate and the number of further certificates.
    std::string script =
        "import sys\n"
        "from cryptography.hazmat.primitives import serialization as s\n"
        "from cryptography.hazmat.primitives.serialization import pkcs12\n"
        "pw = open(sys.argv[1], 'rb').read().rstrip(b'\\n')\n"
        "for f in sys.argv[2:]:\n"
        "    k, c, more = pkcs12.load_key_and_certificates(open(f, 'rb').read(), pw)\n"
        "    print(f, len(more), k.private_bytes(s.Encoding.DER, s.PrivateFormat.PKCS8, s.NoEncryption()).hex(),"
        " c.public_bytes(s.Encoding.DER).hex())\n";
    write_file(file("load.py"), bytes_of(script));
    std::string args;
    for (const std::string& f : python_files) args += " '" + f + "'";
    int status = 0;
    // Error output is merged in here, so a Python traceback appears in the failure message.
    const std::string out = run("/usr/bin/python3 '" + file("load.py") + "' '" + file("pw") + "'" + args + " 2>&1", &status);
    ASSERT_EQ(0, status) << out;
    std::map<std::string, std::vector<std::string>> lines;
    size_t at = 0;
    // Splits each output line at its spaces and files the words under the first one, the path.
    // This needs paths without spaces, and a newline at the end of each line, which print
    // supplies.
    while (at < out.size()) {
        const size_t end = out.find('\n', at);
        std::vector<std::string> words;
        size_t w = at;
        // When no space is left, find returns npos, which is greater than end; a space on a later
        // line also lies beyond end. Either way the loop stops and the rest of the line becomes
        // the last word.
        for (size_t sp; (sp = out.find(' ', w)) < end; w = sp + 1) words.push_back(out.substr(w, sp - w));
        words.push_back(out.substr(w, end - w));
        lines[words[0]] = words;
        at = end + 1;
    }
    for (const Kind& k : *kinds_) {
        if (!k.python) continue;
        for (long suite : {KOA_PFX_SUITE_LEGACY, KOA_PFX_SUITE_MODERN}) {
            SCOPED_TRACE(std::string(k.name) + ", " + suite_name(suite) + " in Python");
            // For a file that Python did not report, the map yields an empty vector, and the size
            // check then fails before any word is used.
            const auto& words = lines[file(std::string(k.name) + "-" + suite_name(suite) + ".p12")];
            ASSERT_EQ(4u, words.size()) << out;
            EXPECT_EQ("1", words[1]);
            const Bytes der = hex(words[2]);
            const unsigned char* p = der.data();
            Pkey key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
            ASSERT_TRUE(key);
            // Keys are compared by value, since Python has written the DER anew; the certificate
            // below must match byte for byte.
            EXPECT_EQ(1, EVP_PKEY_eq(key.get(), k.key));
            EXPECT_EQ(k.cert, hex(words[3]));
        }
    }
}

// OpenSSL's files (its default suite and -legacy, with a chain) open here
// with the same key, its certificate and the CA certificate.
TEST_F(PfxKeys, OpenSslFilesOpenHere) {
    for (const Kind& k : *kinds_) {
        // Both runs export to the same file name. The second overwrites the first, which has been
        // read by then.
        for (const std::string options : {"", "-legacy"}) {
            SCOPED_TRACE(std::string(k.name) + (options.empty() ? ", OpenSSL 3 defaults" : ", -legacy"));
            const std::string name = file(std::string(k.name) + "-theirs.p12");
            int status = 0;
            const std::string out = run("openssl pkcs12 -export " + options + " -inkey '" +
                                            file(std::string(k.name) + ".key") + "' -in '" +
                                            file(std::string(k.name) + ".pem") + "' -certfile '" + file("ca.pem") +
                                            "' -passout file:" + file("pw") + " -out '" + name + "' 2>&1",
                                        &status);
            ASSERT_EQ(0, status) << out;
            C_KOA_FILE_PFX pfx;
            // The password has to be in place before decode, which needs it to open the encrypted
            // contents.
            pfx.SetPassWord(const_cast<char*>(kPassword));
            ASSERT_EQ(0, decode(pfx, read_file(name)));
            ASSERT_NE(nullptr, pfx.GetPrivateKey());
            EXPECT_EQ(k.type, pfx.GetPrivateKey()->type);
            Pkey key = key_of(pfx.GetPrivateKey());
            ASSERT_TRUE(key);
            EXPECT_EQ(1, EVP_PKEY_eq(key.get(), k.key));
            EXPECT_EQ(k.cert, bytes_of(pfx.GetCertCode()));
            ASSERT_EQ(1, pfx.GetCACertCount());
            EXPECT_EQ(*ca_, bytes_of(pfx.GetCACert(1)));

            // Written back in the other suite, read back the same.
            pfx.SetCipherSuite(options.empty() ? KOA_PFX_SUITE_LEGACY : KOA_PFX_SUITE_MODERN);
            C_KOA_FILE_PFX back;
            back.SetPassWord(const_cast<char*>(kPassword));
            ASSERT_EQ(0, decode(back, encoded(pfx)));
            // Here the record's bytes must be identical, not just an equal key, because both sides
            // come from the library's own decoder.
            EXPECT_EQ(bytes_of(pfx.GetPrivateKey()->key.buffer), bytes_of(back.GetPrivateKey()->key.buffer));
            EXPECT_EQ(bytes_of(pfx.GetPrivateKey()->params), bytes_of(back.GetPrivateKey()->params));
            EXPECT_EQ(*ca_, bytes_of(back.GetCACert(1)));
        }
    }
}

// A key record whose bytes are not a PrivateKeyInfo of its type is refused
// by Encode; a key type the file does not seal is ignored by the setter.
TEST_F(PfxKeys, KeyBytesMustFitTheirType) {
    const Kind& ec = (*kinds_)[2];
    const Kind& ed = (*kinds_)[6];
    Record ec_rec(257, ec.key);
    Record ed_rec(259, ed.key);
    // This is well-formed DER, a SEQUENCE holding only the INTEGER 0, so it is refused for lacking
    // the algorithm and key, not for broken lengths.
    Bytes garbage = hex("30 03 02 01 00");
    struct Case {
        const char* what;
        long type;
        Bytes bytes;
        long rc;
    } cases[] = {
        {"an Ed25519 PrivateKeyInfo as an EC key", 257, ed_rec.bytes, -5},
        {"an EC PrivateKeyInfo as an Ed448 key", 261, ec_rec.bytes, -5},
        {"not a PrivateKeyInfo", 263, garbage, -5},
        {"an EC key", 257, ec_rec.bytes, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        buffer_struct b{static_cast<long>(c.bytes.size()), const_cast<unsigned char*>(c.bytes.data())};
        key_struct rec{};
        rec.type = c.type;
        rec.key.buffer = &b;
        C_KOA_FILE_PFX pfx;
        // The setter accepts even mismatched bytes and returns 0; the contents are checked only by
        // Encode.
        ASSERT_EQ(0, pfx.SetPrivateKey(&rec));
        // Without an output buffer Encode still returns a positive length or a negative code,
        // which is enough here. The 1 in the last case stands for any positive length, and shows
        // that a key alone, with no certificate or password set, can be encoded.
        const long n = pfx.Encode(nullptr);
        if (c.rc > 0) EXPECT_GT(n, 0);
        else EXPECT_EQ(c.rc, n);
    }
    // Public keys are not sealed.
    key_struct pub{};
    buffer_struct b{static_cast<long>(garbage.size()), garbage.data()};
    pub.type = KOA_KEY_EC_PUBLIC;
    pub.key.buffer = &b;
    C_KOA_FILE_PFX pfx;
    // The return value is 0 although nothing is stored, so a caller can tell an ignored key only
    // by GetPrivateKey returning null.
    EXPECT_EQ(0, pfx.SetPrivateKey(&pub));
    EXPECT_EQ(nullptr, pfx.GetPrivateKey());
}
