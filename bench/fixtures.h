// Inputs shared by the benchmark programs: test keys, the system root store,
// certificates with rich extensions made with OpenSSL, and the fields of a v3
// TBS with eight extensions. Each program is one translation unit, so the
// definitions live here as inline functions.
#ifndef KOAENC_BENCH_FIXTURES_H
#define KOAENC_BENCH_FIXTURES_H

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <glob.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "koaenc.h"

namespace koabench {
using Bytes = std::vector<unsigned char>;

// ---- inputs ---------------------------------------------------------------

inline EVP_PKEY* load_key(const char* name) {
    // KOAENC_TEST_DATA_DIR must be a string literal, since other code in this header joins it to
    // one at compile time.
    const std::string path = std::string(KOAENC_TEST_DATA_DIR) + "/" + name + ".pem";
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) throw std::runtime_error("cannot open " + path);
    // With no callback and no password given, OpenSSL asks on the terminal when the PEM file is
    // encrypted, so test keys should be plain. The caller owns the returned key and releases it
    // with EVP_PKEY_free.
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (key == nullptr) throw std::runtime_error("cannot read " + path);
    return key;
}

// Encodes an OpenSSL object with its own i2d function and returns the bytes in a vector. T is
// deduced from both arguments, so obj has to be a pointer to non-const; the object stays with the
// caller.
template <class T>
inline Bytes der_of(T* obj, int (*i2d)(const T*, unsigned char**)) {
    // A null output pointer makes i2d allocate the buffer itself, which is why it goes back
    // through OPENSSL_free once copied.
    unsigned char* der = nullptr;
    const int n = i2d(obj, &der);
    if (n <= 0) throw std::runtime_error("i2d failed");
    Bytes out(der, der + n);
    OPENSSL_free(der);
    return out;
}

// Returns the content of the subjectPublicKey bit string, without the algorithm around it. For an
// RSA key that is the DER of modulus and exponent. These are the bytes that the SHA-1 key
// identifiers below are taken over.
inline Bytes key_bits(EVP_PKEY* key) {
    X509_PUBKEY* pub = nullptr;
    X509_PUBKEY_set(&pub, key);
    const unsigned char* bits = nullptr;
    int n = 0;
    // bits points into pub and is not a copy, so the vector has to be filled before pub is freed.
    X509_PUBKEY_get0_param(nullptr, &bits, &n, nullptr, pub);
    Bytes out(bits, bits + n);
    X509_PUBKEY_free(pub);
    return out;
}

// Builds a name of four attributes in the order C, O, OU, CN. Position -1 appends and set 0 opens
// a new RDN each time, so the order of the calls is the order in the DER. The caller frees the
// name.
inline X509_NAME* make_name(const std::string& cn, const std::string& org) {
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("CN"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(org.c_str()), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "OU", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Platform Engineering"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                               -1, 0);
    return name;
}

// Lets OpenSSL parse a configuration-style value, in which a leading "critical," sets the critical
// flag. No configuration is passed, so a value cannot refer to a section. A value OpenSSL rejects
// ends in an exception.
inline void add_conf_ext(X509* x, X509V3_CTX* ctx, const char* name, const std::string& value) {
    X509_EXTENSION* ext = X509V3_EXT_nconf(nullptr, ctx, name, value.c_str());
    if (ext == nullptr) throw std::runtime_error(std::string("bad extension ") + name);
    // X509_add_ext stores a copy, so ext is still ours to free.
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
}

// Adds a non-critical extension whose value is already DER. The bytes go into the extension's
// octet string as they are, so the caller answers for their encoding.
inline void add_raw_ext(X509* x, const char* oid, const Bytes& value) {
    // The 1 accepts dotted numbers only, not OpenSSL's short or long names.
    ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
    ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(data, value.data(), static_cast<int>(value.size()));
    // The new extension holds copies of obj and data, so all three objects are released separately
    // below.
    X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, obj, 0, data);
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
    ASN1_OCTET_STRING_free(data);
    ASN1_OBJECT_free(obj);
}

// Encodes a certificatePolicies value with one bare policy per OID, in the order given.
inline Bytes policies(const std::vector<std::string>& oids) {
    CERTIFICATEPOLICIES* list = CERTIFICATEPOLICIES_new();
    for (const std::string& oid : oids) {
        POLICYINFO* info = POLICYINFO_new();
        // POLICYINFO_new has already filled policyid, so that object is released before the
        // pointer is replaced.
        ASN1_OBJECT_free(info->policyid);
        info->policyid = OBJ_txt2obj(oid.c_str(), 1);
        // The list owns info from here on; freeing the list frees its policies.
        sk_POLICYINFO_push(list, info);
    }
    unsigned char* der = nullptr;
    const int n = i2d_CERTIFICATEPOLICIES(list, &der);
    Bytes out(der, der + n);
    OPENSSL_free(der);
    CERTIFICATEPOLICIES_free(list);
    return out;
}

// One way a corpus is signed: the issuer's key and digest (NULL for EdDSA);
// SM2 signs with its default distinguishing ID.
struct CorpusSigner {
    // Borrowed: the corpus functions release the key themselves after the last certificate is
    // signed.
    EVP_PKEY* key;
    const EVP_MD* md;
};

// Signs through a digest context instead of plain X509_sign, because SM2 needs its ID set between
// initialisation and signing. Each step runs only if the one before succeeded, and the context is
// freed before an exception is thrown.
inline void sign_corpus_cert(X509* x, const CorpusSigner& signer) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    // pctx belongs to ctx and goes away with it, so it is never freed on its own.
    bool ok = EVP_DigestSignInit(ctx, &pctx, signer.md, nullptr, signer.key) == 1;
    // The ID is hashed into what SM2 signs, so a verifier has to use the same 16 bytes.
    if (ok && EVP_PKEY_is_a(signer.key, "SM2")) ok = EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16) == 1;
    // X509_sign_ctx returns the signature length, not 1, hence the comparison with zero. It also
    // writes the signature algorithm into the certificate.
    ok = ok && X509_sign_ctx(x, ctx) > 0;
    EVP_MD_CTX_free(ctx);
    if (!ok) throw std::runtime_error("signing a corpus certificate failed");
}

// `count` leaf certificates with the extensions a public CA puts in, the
// i-th signed by signers[i % n] for subject key subjects[i % m].
inline std::vector<Bytes> extension_rich_leaves(const std::vector<CorpusSigner>& signers,
                                                const std::vector<EVP_PKEY*>& subjects, int count) {
    X509_NAME* issuer = make_name("Example Issuing CA G2", "Example Trust Services");
    std::vector<Bytes> out;
    for (int i = 0; i < count; ++i) {
        // Signer and subject key cycle independently. With 4 signers and 3 subjects the pairs
        // repeat after 12 certificates; with 4 and 4 there are just four pairs, and i = 1 and i =
        // 5 get the same one.
        const CorpusSigner& signer = signers[static_cast<size_t>(i) % signers.size()];
        const Bytes ca_bits = key_bits(signer.key);
        unsigned char ca_id[SHA_DIGEST_LENGTH];
        SHA1(ca_bits.data(), ca_bits.size(), ca_id);
        // The authority key identifier is written by hand, as there is no issuer certificate for
        // OpenSSL to take it from. The outer SEQUENCE is 0x16 = 22 bytes long: a two-byte header
        // for the key identifier and its 20 bytes of SHA-1.
        Bytes aki = {0x30, 0x16, 0x80, 0x14};
        aki.insert(aki.end(), ca_id, ca_id + sizeof(ca_id));
        X509* x = X509_new();
        // X.509 counts versions from zero, so 2 means v3, which extensions require.
        X509_set_version(x, 2);
        BIGNUM* bn = BN_new();
        // With the top one of 159 bits set, the serial is always 20 bytes: 19 full ones and 7 bits
        // in the first. The sign bit stays clear, so DER adds no zero byte and the length does not
        // vary between certificates.
        BN_rand(bn, 159, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
        ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(bn, nullptr);
        X509_set_serialNumber(x, serial);
        ASN1_INTEGER_free(serial);
        BN_free(bn);
        // The name is copied into the certificate, so one issuer object serves the whole loop and
        // is freed after it.
        X509_set_issuer_name(x, issuer);
        const std::string host = "host" + std::to_string(i) + ".example.com";
        X509_NAME* subject = make_name(host, "Example Customer " + std::to_string(i));
        X509_set_subject_name(x, subject);
        X509_NAME_free(subject);
        // Validity counts from the moment of the run, and serials are random, so the corpus
        // differs in its bytes from run to run.
        X509_gmtime_adj(X509_getm_notBefore(x), 0);
        X509_gmtime_adj(X509_getm_notAfter(x), 397L * 24 * 3600);
        // The key must be in place before the extensions are added, because the "hash" form of
        // subjectKeyIdentifier is computed from it.
        X509_set_pubkey(x, subjects[static_cast<size_t>(i) % subjects.size()]);

        X509V3_CTX ctx;
        // ctx starts uninitialised and the two calls fill different parts of it: this one clears
        // the configuration database, the next sets the certificates. Passing x as the subject is
        // what lets "hash" find the key.
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, nullptr, x, nullptr, nullptr, 0);
        add_conf_ext(x, &ctx, "basicConstraints", "critical,CA:FALSE");
        add_conf_ext(x, &ctx, "keyUsage", "critical,digitalSignature,keyEncipherment");
        add_conf_ext(x, &ctx, "extendedKeyUsage", "serverAuth,clientAuth");
        // i becomes one octet of the IP address, so count can be at most 256; a larger i makes
        // OpenSSL refuse the value and add_conf_ext throw.
        add_conf_ext(x, &ctx, "subjectAltName",
                     "DNS:" + host + ",DNS:www." + host + ",DNS:api." + host + ",IP:10.0." +
                         std::to_string(i) + ".1,email:admin@example.com");
        add_conf_ext(x, &ctx, "subjectKeyIdentifier", "hash");
        add_raw_ext(x, "2.5.29.35", aki);
        // The remainder spreads the certificates over seven different CRL addresses.
        add_conf_ext(x, &ctx, "crlDistributionPoints", "URI:http://crl.example.com/g2/" + std::to_string(i % 7) + ".crl");
        add_conf_ext(x, &ctx, "authorityInfoAccess",
                     "OCSP;URI:http://ocsp.example.com,caIssuers;URI:http://ca.example.com/g2.crt");
        add_raw_ext(x, "2.5.29.32", policies({"2.23.140.1.2.2", "1.3.6.1.4.1.99999.1." + std::to_string(i)}));
        // A signed certificate timestamp list stand-in: an extension no one here knows.
        Bytes sct = {0x04, 0x78};
        // The header above announces 0x78 = 120 bytes, so this loop must run exactly 120 times.
        // Each value is cut to a byte; for i = 5 the content starts 5, 12, 19.
        for (int k = 0; k < 120; ++k) sct.push_back(static_cast<unsigned char>(k * 7 + i));
        add_raw_ext(x, "1.3.6.1.4.1.11129.2.4.2", sct);
        // Signing comes last, since the signature covers every field and extension set above.
        sign_corpus_cert(x, signer);
        out.push_back(der_of(x, i2d_X509));
        X509_free(x);
    }
    X509_NAME_free(issuer);
    return out;
}

// The same 128 extension-rich leaves twice: RSA only (RSA 2048 keys,
// sha256WithRSAEncryption) and modern (ECDSA P-256 and P-384, Ed25519 and
// SM2 keys, each signing with its own algorithm), so that the cost per
// certificate of the newer algorithms can be set against RSA's.
inline std::vector<Bytes> algorithm_corpus(bool modern) {
    // All five keys are made whichever corpus is asked for, and the unused ones are simply freed.
    // P-384, Ed25519 and SM2 keys are generated afresh on each call, while the RSA and P-256 keys
    // come from files.
    EVP_PKEY* rsa = load_key("rsa2048");
    EVP_PKEY* p256 = load_key("ec256");
    EVP_PKEY* p384 = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "secp384r1");
    EVP_PKEY* ed25519 = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    EVP_PKEY* sm2 = EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2");
    std::vector<Bytes> out =
        modern ? extension_rich_leaves({{p256, EVP_sha256()}, {p384, EVP_sha384()}, {ed25519, nullptr}, {sm2, EVP_sm3()}},
                                       {p256, ed25519, sm2, p384}, 128)
               : extension_rich_leaves({{rsa, EVP_sha256()}}, {rsa}, 128);
    // The signer and subject lists hold plain pointers, so the keys may go only now that every
    // certificate is signed and encoded.
    for (EVP_PKEY* k : {rsa, p256, p384, ed25519, sm2}) EVP_PKEY_free(k);
    return out;
}

// 128 leaf certificates with the extensions a public CA puts in: RSA 2048,
// RSA 1024 and P-256 subject keys, SHA-256 and SHA-1 signatures.
inline std::vector<Bytes> generated_certificates() {
    // The same file is loaded again as subjects[0], giving two separate objects, so each is freed
    // once below.
    EVP_PKEY* ca = load_key("rsa2048");
    EVP_PKEY* subjects[] = {load_key("rsa2048"), load_key("rsa1024"), load_key("ec256")};
    const CorpusSigner sha1 = {ca, EVP_sha1()};
    const CorpusSigner sha256 = {ca, EVP_sha256()};
    // One signer in four uses SHA-1, which makes 32 of the 128 certificates.
    std::vector<Bytes> out =
        extension_rich_leaves({sha1, sha256, sha256, sha256}, {subjects[0], subjects[1], subjects[2]}, 128);
    for (EVP_PKEY* k : subjects) EVP_PKEY_free(k);
    EVP_PKEY_free(ca);
    return out;
}

// Reads the first certificate of each PEM file in the system store. A missing or empty directory
// gives an empty vector, not an error, and files that cannot be opened or parsed are skipped, so
// callers must cope with any number of roots.
inline std::vector<Bytes> root_certificates() {
    std::vector<Bytes> out;
    glob_t g;
    if (glob("/etc/ssl/certs/*.pem", 0, nullptr, &g) != 0) return out;
    for (size_t i = 0; i < g.gl_pathc; ++i) {
        FILE* f = std::fopen(g.gl_pathv[i], "r");
        if (f == nullptr) continue;
        X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        if (x == nullptr) continue;
        out.push_back(der_of(x, i2d_X509));
        X509_free(x);
    }
    globfree(&g);
    // Files that failed to parse leave entries in OpenSSL's error queue; clearing it keeps them
    // from showing up in a later, unrelated check.
    ERR_clear_error();
    return out;
}



// certificatePolicies with qualifiers: each policy carries a CPS pointer and
// a user notice with a notice reference and an explicit text.
inline Bytes policies_with_qualifiers(const std::vector<std::string>& oids, const std::string& cps) {
    CERTIFICATEPOLICIES* list = CERTIFICATEPOLICIES_new();
    for (const std::string& oid : oids) {
        POLICYINFO* info = POLICYINFO_new();
        ASN1_OBJECT_free(info->policyid);
        info->policyid = OBJ_txt2obj(oid.c_str(), 1);
        // Qualifiers are optional, so POLICYINFO_new leaves the pointer null and the stack has to
        // be created here.
        info->qualifiers = sk_POLICYQUALINFO_new_null();
        POLICYQUALINFO* q = POLICYQUALINFO_new();
        q->pqualid = OBJ_nid2obj(NID_id_qt_cps);
        // d is a union and pqualid tells the encoder which member to read, so the identifier and
        // the member filled must agree.
        q->d.cpsuri = ASN1_IA5STRING_new();
        ASN1_STRING_set(q->d.cpsuri, cps.c_str(), static_cast<int>(cps.size()));
        sk_POLICYQUALINFO_push(info->qualifiers, q);
        POLICYQUALINFO* un = POLICYQUALINFO_new();
        un->pqualid = OBJ_nid2obj(NID_id_qt_unotice);
        un->d.usernotice = USERNOTICE_new();
        un->d.usernotice->noticeref = NOTICEREF_new();
        // The organization allocated by NOTICEREF_new is released first, then replaced by a string
        // that is explicitly a VisibleString. noticenos is created along with the notice reference
        // and can be pushed to directly.
        ASN1_STRING_free(un->d.usernotice->noticeref->organization);
        un->d.usernotice->noticeref->organization = ASN1_VISIBLESTRING_new();
        // Length -1 tells OpenSSL to measure the C string itself.
        ASN1_STRING_set(un->d.usernotice->noticeref->organization, "Example Trust Services", -1);
        for (long n : {1L, 2L, 7L}) {
            ASN1_INTEGER* num = ASN1_INTEGER_new();
            ASN1_INTEGER_set(num, n);
            sk_ASN1_INTEGER_push(un->d.usernotice->noticeref->noticenos, num);
        }
        un->d.usernotice->exptext = ASN1_VISIBLESTRING_new();
        ASN1_STRING_set(un->d.usernotice->exptext, "This certificate is issued under the Example CPS.", -1);
        sk_POLICYQUALINFO_push(info->qualifiers, un);
        sk_POLICYINFO_push(list, info);
    }
    Bytes out = der_of(list, i2d_CERTIFICATEPOLICIES);
    // Each qualifier, notice and number was handed to its parent, so this one call releases the
    // whole tree.
    CERTIFICATEPOLICIES_free(list);
    return out;
}

// 160 certificates with every extension the library has a class for that a
// public CA writes: SAN, key usage, EKU, basic constraints, SKI, AKI, CRL
// distribution points, AIA (caIssuers), policies with a CPS pointer and a
// user notice; every fourth one is a subordinate CA with name constraints.
// RSA 2048, RSA 1024 and DSA 2048 subject keys, SHA-256 and SHA-1 signatures.
inline std::vector<Bytes> rich_certificates() {
    EVP_PKEY* ca = load_key("rsa2048");
    EVP_PKEY* subjects[] = {load_key("rsa2048"), load_key("rsa1024"), load_key("dsa2048")};
    const Bytes ca_bits = key_bits(ca);
    unsigned char ca_id[SHA_DIGEST_LENGTH];
    // One CA signs everything here, so a single key identifier is computed before the loop and
    // reused.
    SHA1(ca_bits.data(), ca_bits.size(), ca_id);
    Bytes aki = {0x30, 0x16, 0x80, 0x14};
    aki.insert(aki.end(), ca_id, ca_id + sizeof(ca_id));
    X509_NAME* issuer = make_name("Example Root CA R3", "Example Trust Services");

    std::vector<Bytes> out;
    for (int i = 0; i < 160; ++i) {
        // Several cycles run side by side: CA every 4, subject key every 3, SHA-1 every 5, so a
        // full combination repeats after 60. For i = 15 the result is a CA with an RSA 2048 key,
        // path length 0 and a SHA-1 signature.
        const bool is_ca = i % 4 == 3;
        X509* x = X509_new();
        X509_set_version(x, 2);
        BIGNUM* bn = BN_new();
        // 127 bits with the top one set give a positive serial of exactly 16 bytes.
        BN_rand(bn, 127, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
        ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(bn, nullptr);
        X509_set_serialNumber(x, serial);
        ASN1_INTEGER_free(serial);
        BN_free(bn);
        X509_set_issuer_name(x, issuer);
        const std::string host = "node" + std::to_string(i) + ".example.org";
        X509_NAME* subject = make_name(is_ca ? "Example Issuing CA " + std::to_string(i) : host,
                                       "Example Customer " + std::to_string(i));
        X509_set_subject_name(x, subject);
        X509_NAME_free(subject);
        // Each certificate starts an hour earlier than the one before, so the start dates differ;
        // the last, i = 159, begins 159 hours ago.
        X509_gmtime_adj(X509_getm_notBefore(x), -3600L * i);
        X509_gmtime_adj(X509_getm_notAfter(x), (is_ca ? 3650L : 397L) * 24 * 3600);
        X509_set_pubkey(x, subjects[i % 3]);

        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, nullptr, x, nullptr, nullptr, 0);
        const std::string n = std::to_string(i);
        if (is_ca) {
            add_conf_ext(x, &ctx, "basicConstraints", "critical,CA:TRUE,pathlen:" + std::to_string(i % 3));
            add_conf_ext(x, &ctx, "keyUsage", "critical,digitalSignature,keyCertSign,cRLSign");
            add_conf_ext(x, &ctx, "nameConstraints",
                         "critical,permitted;DNS:.example.org,permitted;DNS:.example" + n +
                             ".net,permitted;email:.example.org,excluded;DNS:.internal.example.org");
            add_conf_ext(x, &ctx, "subjectAltName", "email:ca" + n + "@example.org,URI:http://ca.example.org/" + n);
        } else {
            add_conf_ext(x, &ctx, "basicConstraints", "critical,CA:FALSE");
            add_conf_ext(x, &ctx, "keyUsage", "critical,digitalSignature,nonRepudiation,keyEncipherment");
            add_conf_ext(x, &ctx, "subjectAltName",
                         "DNS:" + host + ",DNS:www." + host + ",DNS:mail." + host + ",IP:192.168." +
                             std::to_string(i % 250) + ".7,email:ops" + n + "@example.org");
        }
        // CAs have i % 4 == 3 and so an odd i, which means the longer list with four purposes goes
        // to end-entity certificates only.
        add_conf_ext(x, &ctx, "extendedKeyUsage",
                     i % 2 ? "serverAuth,clientAuth" : "serverAuth,clientAuth,emailProtection,timeStamping");
        add_conf_ext(x, &ctx, "subjectKeyIdentifier", "hash");
        add_raw_ext(x, "2.5.29.35", aki);
        add_conf_ext(x, &ctx, "crlDistributionPoints",
                     "URI:http://crl.example.org/r3/" + std::to_string(i % 5) + ".crl,URI:ldap://dir.example.org/cn=r3");
        add_conf_ext(x, &ctx, "authorityInfoAccess",
                     "caIssuers;URI:http://ca.example.org/r3.crt,caIssuers;URI:ldap://dir.example.org/cn=r3");
        add_raw_ext(x, "2.5.29.32",
                    policies_with_qualifiers({"2.23.140.1.2.2", "1.3.6.1.4.1.55555.1." + n}, "http://cps.example.org/" + n));
        // Plain X509_sign is enough here: RSA with a digest needs no extra parameter set on a
        // context.
        X509_sign(x, ca, i % 5 == 0 ? EVP_sha1() : EVP_sha256());
        out.push_back(der_of(x, i2d_X509));
        X509_free(x);
    }
    X509_NAME_free(issuer);
    for (EVP_PKEY* k : subjects) EVP_PKEY_free(k);
    EVP_PKEY_free(ca);
    return out;
}

// ---- TBS inputs --------------------------------------------------------------

struct TbsInputs {
    // issuer and subject are complete DER names, serial is the bare content of the integer, and
    // key is the public key bit string content as key_bits returns it.
    Bytes serial, issuer, subject, spki, key;
    struct Ext {
        // nid identifies the extension to OpenSSL, while type uses a different numbering; both
        // must name the same extension in every row.
        int nid;
        long type;
        bool critical;
        Bytes value;
    };
    std::vector<Ext> extensions;
    // The struct has no destructor and a copy would share these pointers. The one instance lives
    // in tbs_inputs() until the program ends, so callers must not free them.
    EVP_PKEY* pkey = nullptr;
    // OpenSSL's names, parsed once from issuer and subject: its builds start
    // from ready X509_NAMEs as ours starts from ready DER.
    X509_NAME* issuer_name = nullptr;
    X509_NAME* subject_name = nullptr;
};

// Returns just the extension's value. A "critical," prefix is parsed but lost here, so the flag
// has to be repeated in Ext::critical.
inline Bytes ext_value(X509V3_CTX* ctx, const char* name, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_nconf(nullptr, ctx, name, value);
    if (ext == nullptr) throw std::runtime_error(std::string("bad extension ") + name);
    const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
    // data belongs to ext, so the bytes are copied out before ext is freed.
    Bytes out(ASN1_STRING_get0_data(data), ASN1_STRING_get0_data(data) + ASN1_STRING_length(data));
    X509_EXTENSION_free(ext);
    return out;
}

inline const TbsInputs& tbs_inputs() {
    // Built on the first call and shared from then on, so every build starts from identical fields
    // and the set-up cost is paid once.
    static const TbsInputs inputs = [] {
        TbsInputs in;
        in.pkey = load_key("rsa2048");
        // The first byte is below 0x80, so these 16 bytes are a positive integer without a leading
        // zero.
        in.serial = {0x4F, 0x12, 0x9A, 0x33, 0x81, 0x00, 0x7E, 0x5C, 0x21, 0x90, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45};
        X509_NAME* issuer = make_name("Example Issuing CA G2", "Example Trust Services");
        X509_NAME* subject = make_name("server.example.com", "Example Customer");
        in.issuer = der_of(issuer, i2d_X509_NAME);
        in.subject = der_of(subject, i2d_X509_NAME);
        // d2i moves the pointer it is given past what it read, so it gets the copy p, which is
        // then set again for the subject.
        const unsigned char* p = in.issuer.data();
        in.issuer_name = d2i_X509_NAME(nullptr, &p, static_cast<long>(in.issuer.size()));
        p = in.subject.data();
        in.subject_name = d2i_X509_NAME(nullptr, &p, static_cast<long>(in.subject.size()));
        X509_NAME_free(issuer);
        X509_NAME_free(subject);
        in.key = key_bits(in.pkey);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        // No certificate stands behind this context, so "hash" would have no key to work on. Both
        // key identifiers are therefore assembled by hand below, from one SHA-1 of the same key.
        X509V3_set_ctx(&ctx, nullptr, nullptr, nullptr, nullptr, 0);
        unsigned char id[SHA_DIGEST_LENGTH];
        SHA1(in.key.data(), in.key.size(), id);
        Bytes ski = {0x04, 0x14};
        ski.insert(ski.end(), id, id + sizeof(id));
        Bytes aki = {0x30, 0x16, 0x80, 0x14};
        aki.insert(aki.end(), id, id + sizeof(id));
        in.extensions = {
            {NID_basic_constraints, 19, true, ext_value(&ctx, "basicConstraints", "critical,CA:FALSE")},
            {NID_key_usage, 15, true, ext_value(&ctx, "keyUsage", "critical,digitalSignature,keyEncipherment")},
            {NID_ext_key_usage, 37, false, ext_value(&ctx, "extendedKeyUsage", "serverAuth,clientAuth")},
            {NID_subject_alt_name, 17, false,
             ext_value(&ctx, "subjectAltName", "DNS:server.example.com,DNS:www.example.com,IP:10.0.0.1")},
            {NID_subject_key_identifier, 14, false, ski},
            {NID_authority_key_identifier, 35, false, aki},
            {NID_crl_distribution_points, 31, false,
             ext_value(&ctx, "crlDistributionPoints", "URI:http://crl.example.com/g2.crl")},
            {NID_info_access, 48, false,
             ext_value(&ctx, "authorityInfoAccess", "OCSP;URI:http://ocsp.example.com")},
        };
        return in;
    }();
    return inputs;
}

// OpenSSL's side of the TBS builds: an X509 holding the fields of
// tbs_inputs() (version 3, serial, sha1WithRSA, names, dates and the key,
// through an EVP_PKEY or as bare bits, its fastest form); the caller adds the
// extensions, serialises with i2d_re_X509_tbs and frees it. The names are
// the X509_NAMEs parsed once: X509_set_issuer_name copies one, as our
// SetIssuer copies its bytes (OpenSSL's API hands over no name uncopied).
inline X509* openssl_tbs_fields(const TbsInputs& in, bool with_pkey) {
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER* serial = ASN1_INTEGER_new();
    // This replaces the content bytes and leaves the type as INTEGER; it works because the serial
    // is already big-endian and positive.
    ASN1_STRING_set(serial, in.serial.data(), static_cast<int>(in.serial.size()));
    X509_set_serialNumber(x, serial);
    ASN1_INTEGER_free(serial);
    // The accessor returns a const pointer. The cast allows the inner signature algorithm to be
    // set without signing, which a TBS-only build never does.
    X509_ALGOR* alg = const_cast<X509_ALGOR*>(X509_get0_tbs_sigalg(x));
    X509_ALGOR_set0(alg, OBJ_nid2obj(NID_sha1WithRSAEncryption), V_ASN1_NULL, nullptr);
    X509_set_issuer_name(x, in.issuer_name);
    X509_set_subject_name(x, in.subject_name);
    // The dates are in UTCTime form, YYMMDDHHMMSSZ, and equal utc(2025) and utc(2026).
    ASN1_TIME_set_string(X509_getm_notBefore(x), "250314120000Z");
    ASN1_TIME_set_string(X509_getm_notAfter(x), "260314120000Z");
    if (with_pkey) {
        X509_set_pubkey(x, in.pkey);
    } else {
        // X509_PUBKEY_set0_param takes over the buffer and later frees it with OpenSSL's
        // allocator, so it needs its own OPENSSL_memdup copy and not the vector's memory.
        unsigned char* bits = static_cast<unsigned char*>(OPENSSL_memdup(in.key.data(), in.key.size()));
        X509_PUBKEY_set0_param(X509_get_X509_PUBKEY(x), OBJ_nid2obj(NID_rsaEncryption), V_ASN1_NULL, nullptr, bits,
                               static_cast<int>(in.key.size()));
    }
    return x;
}

// Noon on 14 March of the given year. The braces zero the remaining fields, so minute and second
// are 0.
inline datetime_struct utc(long year) {
    datetime_struct dt{};
    dt.year = year;
    dt.month = 3;
    dt.day = 14;
    dt.hour = 12;
    return dt;
}

// ---- names -------------------------------------------------------------------

struct Entry {
    const char* field;  // OpenSSL's short name
    const char* value;  // UTF-8 for OpenSSL
};

// The same seven-attribute name: ASCII only, and with Chinese values (GBK
// for us, UTF-8 for OpenSSL).
inline const char kAsciiText[] = "CN=Server One,OU=Certificate Services,O=Example Org,L=Haidian,S=Beijing,C=CN,E=admin@example.cn";
// The entries run in the opposite order to the text, which starts with CN, and the text's S is ST
// here. openssl_der adds them in array order, so moving a row changes the encoding.
inline const Entry kAsciiEntries[] = {{"emailAddress", "admin@example.cn"}, {"C", "CN"}, {"ST", "Beijing"}, {"L", "Haidian"},
                               {"O", "Example Org"}, {"OU", "Certificate Services"}, {"CN", "Server One"}};
// A hex escape swallows every hex digit after it. Each one here is followed by a backslash, a
// comma or the closing quote; a value continuing with a letter from A to F would need the literal
// split.
inline const char kChineseText[] =
    "CN=\xD6\xD0\xCE\xC4\xB7\xFE\xCE\xF1\xC6\xF7,OU=\xD6\xA4\xCA\xE9\xB7\xFE\xCE\xF1,O=Example Org,L=\xBA\xA3\xB5\xED,"
    "S=\xB1\xB1\xBE\xA9,C=CN,E=admin@example.cn";
inline const Entry kChineseEntries[] = {{"emailAddress", "admin@example.cn"},
                                 {"C", "CN"},
                                 {"ST", "\xE5\x8C\x97\xE4\xBA\xAC"},
                                 {"L", "\xE6\xB5\xB7\xE6\xB7\x80"},
                                 {"O", "Example Org"},
                                 {"OU", "\xE8\xAF\x81\xE4\xB9\xA6\xE6\x9C\x8D\xE5\x8A\xA1"},
                                 {"CN", "\xE4\xB8\xAD\xE6\x96\x87\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8"}};

// Encodes in two passes: Encode with a null pointer gives the size, the second call fills a buffer
// of that size. dn must not change in between.
inline Bytes our_der(const char* text) {
    C_KOA_DN_STRING dn;
    dn.Set_DN_String(const_cast<char*>(text));
    Bytes der(static_cast<size_t>(dn.Encode(nullptr)));
    dn.Encode(der.data());
    return der;
}

// Taking the array by reference lets N be deduced, so the loop covers the whole table without a
// separate count. Each entry gets an RDN of its own.
template <size_t N>
inline Bytes openssl_der(const Entry (&entries)[N]) {
    X509_NAME* name = X509_NAME_new();
    for (const Entry& e : entries)
        X509_NAME_add_entry_by_txt(name, e.field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(e.value), -1, -1, 0);
    unsigned char* der = nullptr;
    const int n = i2d_X509_NAME(name, &der);
    Bytes out(der, der + n);
    OPENSSL_free(der);
    X509_NAME_free(name);
    return out;
}

// ---- PKCS#12 -----------------------------------------------------------------

inline const char kPfxPassword[] = "bench password";

// An RSA 2048 key and a self-signed certificate, and the library context with
// the default and legacy providers that the peer runs in.
struct PfxMaterial {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    Bytes cert_der;
    Bytes key_octets;
    OSSL_LIB_CTX* lib = nullptr;

    PfxMaterial() {
        FILE* f = std::fopen(KOAENC_TEST_DATA_DIR "/rsa2048.pem", "r");
        // A missing key file stops the program here, whereas load_key throws.
        if (f == nullptr) std::abort();
        key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        cert = X509_new();
        X509_NAME* name = X509_NAME_new();
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Bench"), -1,
                                   -1, 0);
        // The getter returns the certificate's own serial object, so it is changed in place and
        // nothing is freed.
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 0x12345678);
        X509_set_version(cert, 2);
        X509_set_issuer_name(cert, name);
        X509_set_subject_name(cert, name);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_set_pubkey(cert, key);
        // Subject and issuer are the same name and the key signs itself; the signature has to
        // follow every other field.
        X509_sign(cert, key, EVP_sha256());
        X509_NAME_free(name);
        unsigned char* der = nullptr;
        int n = i2d_X509(cert, &der);
        cert_der.assign(der, der + n);
        OPENSSL_free(der);

        // The PKCS#8 wrapper is built just to reach the private key octets inside it, for RSA the
        // DER of the RSAPrivateKey. octets points into p8, hence the copy before the free.
        PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
        const unsigned char* octets = nullptr;
        PKCS8_pkey_get0(nullptr, &octets, &n, nullptr, p8);
        key_octets.assign(octets, octets + n);
        PKCS8_PRIV_KEY_INFO_free(p8);

        lib = OSSL_LIB_CTX_new();
        // Once any provider is loaded explicitly, OpenSSL no longer brings in the default one by
        // itself, so it is loaded by name beside the legacy one.
        OSSL_PROVIDER_load(lib, "default");
        OSSL_PROVIDER_load(lib, "legacy");
    }
};

// Created on first use and kept until exit. The reference is not const because FilledPfx places
// plain pointers to its vectors in the library's buffer structs.
inline PfxMaterial& pfx_material() {
    static PfxMaterial m;
    return m;
}

// The library's object holding the key and the certificate.
struct FilledPfx {
    // The buffers are members, not constructor locals, so whatever pfx was given stays valid as
    // long as pfx does; declared last, pfx is also destroyed first. key points at this object's
    // key_bytes, so a FilledPfx should not be copied.
    buffer_struct key_bytes;
    key_struct key{};
    buffer_struct cert;
    C_KOA_FILE_PFX pfx;

    FilledPfx() {
        PfxMaterial& m = pfx_material();
        key_bytes = {static_cast<long>(m.key_octets.size()), m.key_octets.data()};
        key.type = 2;
        key.key.buffer = &key_bytes;
        cert = {static_cast<long>(m.cert_der.size()), m.cert_der.data()};
        pfx.SetPassWord(const_cast<char*>(kPfxPassword));
        pfx.SetPrivateKey(&key);
        pfx.SetCertCode(&cert);
    }
};

inline Bytes our_pfx(long suite = KOA_PFX_SUITE_LEGACY) {
    FilledPfx f;
    // The suite is chosen before the sizing call, so that both calls to Encode work with the same
    // one.
    f.pfx.SetCipherSuite(suite);
    Bytes out(static_cast<size_t>(f.pfx.Encode(nullptr)));
    f.pfx.Encode(out.data());
    return out;
}

// OpenSSL's reading of a PKCS#12 file: d2i_PKCS12 and PKCS12_parse (in the
// thread's default context), key and certificate released.
inline bool openssl_pfx_parse(const Bytes& der) {
    const unsigned char* p = der.data();
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(der.size()));
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    // The null check keeps PKCS12_parse from running on input that did not decode. The frees below
    // accept null, so success and failure share one path. Further certificates in the file are not
    // asked for.
    const bool ok = p12 != nullptr && PKCS12_parse(p12, kPfxPassword, &key, &cert, nullptr) == 1;
    EVP_PKEY_free(key);
    X509_free(cert);
    PKCS12_free(p12);
    return ok;
}

// ---- revocation lists -------------------------------------------------------

// Lists of n entries as a CA fills them: 16-byte serials, revocation dates
// seven seconds apart, a reason code on every entry; signed with SHA-1.
inline constexpr size_t kSerialLength = 16;  // a modern CA's random serial numbers
// Entries take these codes in turn: entry 0 gets 1, entry 4 gets 1 again.
inline const long kReasons[] = {1, 3, 4, 5};
inline constexpr time_t kBaseTime = 1577836800;  // 2020-01-01 00:00:00 UTC

// Writes a repeatable serial of kSerialLength bytes to out, which must have that much room. The
// fixed first byte keeps the integer positive and its length constant.
inline void serial_of(long i, unsigned char* out) {
    out[0] = 0x4B;
    // The multiplication scatters neighbouring values of i over the middle bytes. For i = 1 the
    // product is 0x9E3779B1; k = 1 takes its second-lowest byte, 0x79, and XOR with 1 gives 0x78.
    for (size_t k = 1; k < kSerialLength; ++k) out[k] = static_cast<unsigned char>((i * 2654435761u) >> ((k % 4) * 8)) ^ static_cast<unsigned char>(k);
    // The last four bytes are overwritten with i itself, highest byte first, so serials stay
    // distinct for any i below 2^32 whatever the mixing yields.
    out[kSerialLength - 4] = static_cast<unsigned char>(i >> 24);
    out[kSerialLength - 3] = static_cast<unsigned char>(i >> 16);
    out[kSerialLength - 2] = static_cast<unsigned char>(i >> 8);
    out[kSerialLength - 1] = static_cast<unsigned char>(i);
}

// Turns an entry index into a UTC time seven seconds per step after kBaseTime. struct tm counts
// years from 1900 and months from 0, hence the two corrections.
inline datetime_struct revocation_date(long i) {
    const time_t t = kBaseTime + i * 7;
    struct tm tm;
    gmtime_r(&t, &tm);
    datetime_struct dt = {};
    dt.year = tm.tm_year + 1900;
    dt.month = tm.tm_mon + 1;
    dt.day = tm.tm_mday;
    dt.hour = tm.tm_hour;
    dt.minute = tm.tm_min;
    dt.second = tm.tm_sec;
    return dt;
}

inline Bytes issuer_name() {
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("CN"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Koa Bench"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Koa Bench CA"), -1, -1, 0);
    unsigned char* der = nullptr;
    const int n = i2d_X509_NAME(name, &der);
    Bytes out(der, der + n);
    OPENSSL_free(der);
    X509_NAME_free(name);
    return out;
}

struct ReasonValues {
    ReasonValues() {
        // Each reason is a DER ENUMERATED: tag, length 1, value. The one-byte form holds for codes
        // below 128.
        for (long r : kReasons) der.push_back({0x0A, 0x01, static_cast<unsigned char>(r)});
    }
    std::vector<Bytes> der;
};

// Encoded once and kept, so build_koaenc can point into these bytes on every call without going
// through OpenSSL again.
inline const Bytes& issuer() {
    static const Bytes name = issuer_name();
    return name;
}

// Builds the list through the classes, as a CA fills it.
inline void build_koaenc(C_KOA_TBSCertList& list, long n) {
    static const ReasonValues reasons;
    list.SetVersion(1);
    // X.509 wants the algorithm inside the signed list to equal the one outside, so this value
    // must match the SetSignAlgo call in signed_crl.
    list.SetSignAlgo(6);
    buffer_struct name = {static_cast<long>(issuer().size()), const_cast<unsigned char*>(issuer().data())};
    list.SetIssuerName(&name);
    datetime_struct this_update = revocation_date(0);
    // revocation_date takes an index, not seconds, so a week is divided by the step of 7: 604800 /
    // 7 = 86400, giving 2020-01-08.
    datetime_struct next_update = revocation_date(7 * 24 * 3600 / 7);
    list.SetThisUpTime(&this_update);
    list.SetNextUpTime(&next_update);  // Botan 2 requires one
    // One serial array serves every entry and is overwritten on each pass. The loop thus depends
    // on SetSerialNumber taking the bytes during the call; the other structs passed in are locals
    // too.
    unsigned char serial[kSerialLength];
    buffer_struct serial_buffer = {static_cast<long>(kSerialLength), serial};
    for (long i = 0; i < n; ++i) {
        list.AddRevokedCert();
        // Asking for the entry numbered by the count fetches the one just added, so numbering is
        // taken to start at 1.
        C_KOA_REVOKEDCERT* entry = list.GetRevokedCert(list.GetRevokedCertCount());
        serial_of(i, serial);
        entry->SetSerialNumber(&serial_buffer);
        datetime_struct when = revocation_date(i);
        entry->SetRevokedTime(&when);
        const Bytes& value = reasons.der[static_cast<size_t>(i) % reasons.der.size()];
        buffer_struct value_buffer = {static_cast<long>(value.size()), const_cast<unsigned char*>(value.data())};
        certextension_struct reason = {21, 0, &value_buffer};
        entry->AddExsion(&reason);
    }
}

// Loads the key once and lends it out; callers must not free it. An unreadable file yields null,
// which is remembered like a good result.
inline EVP_PKEY* signing_key() {
    static EVP_PKEY* key = [] {
        FILE* f = std::fopen(KOAENC_TEST_DATA_DIR "/rsa2048.pem", "r");
        EVP_PKEY* k = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
        if (f) std::fclose(f);
        return k;
    }();
    return key;
}

// Returns the RSA signature over SHA-1 of data, or an empty vector if set-up or the size query
// fails.
inline Bytes sign_sha1(const Bytes& data) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t n = 0;
    Bytes sig;
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, signing_key()) == 1 &&
        EVP_DigestSign(ctx, nullptr, &n, data.data(), data.size()) == 1) {
        sig.resize(n);
        EVP_DigestSign(ctx, sig.data(), &n, data.data(), data.size());
        sig.resize(n);
    }
    EVP_MD_CTX_free(ctx);
    return sig;
}

// A signed CRL of n entries, the input of every parser.
inline const Bytes& signed_crl(long n) {
    // Keeps one finished list per n. A std::map never moves its elements, so a returned reference
    // stays valid while other sizes are added. There is no lock, so calls must not overlap.
    static std::map<long, Bytes> made;
    auto it = made.find(n);
    if (it != made.end()) return it->second;
    C_KOA_TBSCertList list;
    build_koaenc(list, n);
    Bytes tbs(static_cast<size_t>(list.Encode(nullptr)));
    list.Encode(tbs.data());
    // The signature is made over the same tbs bytes that go into the CRL below; encoding the list
    // anew after signing could break the match.
    Bytes sig = sign_sha1(tbs);
    // These structs only point at tbs and sig, which stay alive past the last Encode call.
    buffer_struct t = {static_cast<long>(tbs.size()), tbs.data()};
    buffer_struct s = {static_cast<long>(sig.size()), sig.data()};
    C_KOA_CRL crl;
    crl.SetCRLCertListInfo(&t);
    crl.SetSignAlgo(6);
    crl.SetSigned(&s);
    Bytes der(static_cast<size_t>(crl.Encode(nullptr)));
    crl.Encode(der.data());
    return made[n] = std::move(der);
}

}  // namespace koabench

#endif
