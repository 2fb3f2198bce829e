// Writes the seed corpora of the fuzz targets: objects that OpenSSL writes
// (certificates with rich extensions, names, CRLs with entry extensions,
// requests, PKCS#12, PKCS#7, PEM and Base64 text) and objects the library
// writes (GBK names, encoded strings, key encodings, WTLS certificates).
//
//   make_seeds KEY_DIR OUT_DIR
//
// KEY_DIR holds rsa1024.pem, rsa2048.pem, dsa2048.pem and ec256.pem. Every
// object is filed under a kind ("cert", "name", "ext:keyUsage", ...); each
// row of the case table (cases.h) that eats a kind gets every object of it
// as OUT_DIR/<target>/<kind>-<n>, behind the row's selector byte.
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../cases.h"
#include "koaenc.h"
#include "../../tests/support/der_builder.h"

namespace {

using koatest::Bytes;
// Maps each kind to its objects in the order they were added. The add overloads fill it and
// write_corpora reads it once at the end, turning an object's position into the number in its file
// name. Equal objects are kept, so one kind can hold the same bytes twice.
std::map<std::string, std::vector<Bytes>> g_seeds;

// Ends the run with status 1 and frees nothing, since the process is going away. Files already
// written stay on disk.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "make_seeds: %s\n", what.c_str());
    std::exit(1);
}

// Empty bytes are dropped rather than filed: encoded() and the key codec calls below give an empty
// result when the library refuses an object. A kind that loses all its objects this way is only
// noticed in write_corpora, when a row asks for it.
void add(const std::string& kind, const Bytes& b) {
    if (!b.empty()) g_seeds[kind].push_back(b);
}
// Copies by length, not up to a terminator, so text with a zero byte inside (the "dntext" seeds
// with a keyword order) arrives whole.
void add(const std::string& kind, const std::string& s) { add(kind, Bytes(s.begin(), s.end())); }

// Runs any OpenSSL i2d function and returns its output as an owned vector. The object is only
// borrowed; a failed encoding ends the program, so callers need not check for an empty result.
template <class T, class F>
Bytes der_of(T* obj, F i2d) {
    // Must start as null: i2d then allocates the buffer and leaves p at its start. With a non-null
    // pointer it would write there and move p past the end.
    unsigned char* p = nullptr;
    const int n = i2d(obj, &p);
    if (n <= 0) die("an i2d failed");
    Bytes out(p, p + n);
    OPENSSL_free(p);
    return out;
}

// The library's counterpart of der_of: a first call with null asks for the length, a second fills
// a buffer of that size. A refusal gives empty bytes instead of ending the run, and add() then
// skips them.
template <class T>
Bytes encoded(T& obj) {
    const long n = obj.Encode(nullptr);
    if (n <= 0) return {};
    Bytes out(static_cast<size_t>(n));
    obj.Encode(out.data());
    return out;
}

using koatest::tlv;
// Joins the parts without any header of its own; callers wrap the result in tlv() to make a
// SEQUENCE or SET with several members.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Takes the file name without its ".pem" ending and returns a key the caller must free. Both a
// missing file and an unreadable key end the run, so the result is never null.
EVP_PKEY* load_key(const std::string& dir, const char* name) {
    const std::string path = dir + "/" + name + ".pem";
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) die("cannot open " + path);
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (key == nullptr) die("cannot read " + path);
    return key;
}

// GBK text: "中国" and "北京" (code page 936).
const std::string kGbkChina = "\xD6\xD0\xB9\xFA";
const std::string kGbkBeijing = "\xB1\xB1\xBE\xA9";

// Builds one of three names, each richer than the last: variant 0 has five entries, variant 1 adds
// five more and a non-ASCII organisation, variant 2 adds one further OU. The caller owns the
// result.
X509_NAME* openssl_name(int variant) {
    X509_NAME* n = X509_NAME_new();
    // The length is passed explicitly, so the value's bytes are taken as they are and no
    // terminator is looked for.
    auto put = [&](const char* field, int type, const std::string& value, int set = -1) {
        X509_NAME_add_entry_by_txt(n, field, type, reinterpret_cast<const unsigned char*>(value.data()),
                                   static_cast<int>(value.size()), -1, set);
    };
    put("C", MBSTRING_ASC, "CN");
    put("ST", MBSTRING_ASC, "Beijing");
    put("O", MBSTRING_UTF8, variant == 0 ? "Org" : "\xE4\xB8\xAD\xE5\x9B\xBD Org");  // UTF-8 "中国"
    put("OU", MBSTRING_ASC, "Unit One");
    if (variant > 0) {
        put("OU", MBSTRING_ASC, "Unit Two");
        // Naming an ASN.1 type instead of an MBSTRING format makes OpenSSL store the bytes
        // unconverted, so the two characters are given here as big-endian pairs.
        put("L", V_ASN1_BMPSTRING, std::string("\x53\x17\x4E\xAC", 4));  // BMP "北京"
        put("DC", MBSTRING_ASC, "example");
        put("emailAddress", MBSTRING_ASC, "ca@example.com");
        put("serialNumber", MBSTRING_ASC, "1234");  // not a field the library holds
    }
    if (variant > 1) put("OU", MBSTRING_ASC, "Same RDN", 0);  // a multi-valued RDN
    put("CN", MBSTRING_ASC, variant == 0 ? "Root CA" : "Server One");
    return n;
}

// Builds an extension from the syntax of an OpenSSL configuration file. A value such as "@san"
// names a section, so ctx must already have been given conf with X509V3_set_nconf. The caller
// frees the result; it is never null, because a failure prints OpenSSL's own errors and ends the
// run.
X509_EXTENSION* conf_ext(CONF* conf, X509V3_CTX* ctx, const char* name, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_nconf(conf, ctx, name, value);
    if (ext == nullptr) {
        ERR_print_errors_fp(stderr);
        die(std::string("extension ") + name + " = " + value);
    }
    return ext;
}

// Sections that the extension values in make_cert and make_crl refer to by name. Some refer to
// others: [san] and [crldp] both take their directory name from [dir], and [pol] takes its notice
// from [notice], so renaming a section means changing each reference too.
const char kConf[] =
    "[pol]\n"
    "policyIdentifier = 1.2.156.1.2.3\n"
    "CPS.1 = \"http://ca.example.com/cps\"\n"
    "userNotice.1 = @notice\n"
    "[notice]\n"
    "explicitText = \"Notice text\"\n"
    "organization = \"Org\"\n"
    "noticeNumbers = 1, 2, 3\n"
    "[dir]\n"
    "CN = Directory Name\n"
    "O = Org\n"
    "[san]\n"
    "DNS.1 = server.example.com\n"
    "IP.1 = 10.1.2.3\n"
    "IP.2 = 2001:db8::1\n"
    "email.1 = a@example.com\n"
    "URI.1 = http://example.com/\n"
    "RID.1 = 1.2.3.4\n"
    "dirName.1 = dir\n"
    "otherName.1 = 1.3.6.1.4.1.311.20.2.3;UTF8:user@example.com\n"
    "[idp]\n"
    "fullname = URI:http://crl.example.com/ca.crl\n"
    "onlysomereasons = keyCompromise, CACompromise\n"
    "[crldp]\n"
    "fullname = URI:http://crl.example.com/ca.crl\n"
    "reasons = keyCompromise, superseded\n"
    "CRLissuer = dirName:dir\n";

// Keys and configuration shared by the make and add functions. It holds plain pointers and frees
// nothing; main loads them and releases them after the last use.
struct Maker {
    EVP_PKEY* rsa1024;
    EVP_PKEY* rsa2048;
    EVP_PKEY* dsa;
    EVP_PKEY* ec;
    CONF* conf;
};

// Makes a signed certificate that the caller frees. Variant 0 has no extensions; variants 1 and 2
// carry the full set. Without an issuer certificate the issuer name is that of variant 0, so
// variant 0 without an issuer comes out self-issued and signed with its own key.
X509* make_cert(const Maker& m, EVP_PKEY* subject_key, int variant, X509* issuer_cert) {
    X509* x = X509_new();
    // The stored version number is one less than the version's name: 0 means v1, and 2 means v3,
    // which extensions require.
    X509_set_version(x, variant == 0 ? 0 : 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 0x1234567 + variant);
    X509_NAME* subject = openssl_name(variant);
    X509_NAME* issuer = issuer_cert ? X509_NAME_dup(X509_get_subject_name(issuer_cert)) : openssl_name(0);
    X509_set_subject_name(x, subject);
    X509_set_issuer_name(x, issuer);
    if (variant == 2) {
        ASN1_TIME_set_string(X509_getm_notBefore(x), "20500101000000Z");  // GeneralizedTime
        ASN1_TIME_set_string(X509_getm_notAfter(x), "20600101000000Z");
    } else {
        // Validity starts at the time of the run, so the bytes of these certificates differ from
        // one run to the next. Dates before 2050 are written as UTCTime, which gives the "time"
        // kind its other form.
        X509_gmtime_adj(X509_getm_notBefore(x), 0);
        X509_time_adj_ex(X509_getm_notAfter(x), 365, 0, nullptr);
    }
    // Has to come before the extensions: "hash" in subjectKeyIdentifier is computed from the
    // public key already in the certificate.
    X509_set_pubkey(x, subject_key);
    if (variant > 0) {
        X509V3_CTX ctx;
        // The context tells OpenSSL which certificates to read key identifiers, issuer name and
        // serial number from. The CA made in main is a v1 certificate with no key identifier to
        // copy, so "issuer:always" is what gives the authority key identifier its contents.
        X509V3_set_ctx(&ctx, issuer_cert ? issuer_cert : x, x, nullptr, nullptr, 0);
        X509V3_set_nconf(&ctx, m.conf);
        // Pairs of extension name and configuration value. The distribution points depend on the
        // variant: variant 1 lists two plain URIs, while variant 2 uses the [crldp] section, which
        // adds reasons and a CRL issuer.
        const char* exts[][2] = {
            {"subjectKeyIdentifier", "hash"},
            {"authorityKeyIdentifier", "keyid,issuer:always"},
            {"keyUsage", "critical,digitalSignature,nonRepudiation,keyEncipherment,keyCertSign,cRLSign"},
            {"extendedKeyUsage", "serverAuth,clientAuth,codeSigning,1.2.3.4.5"},
            {"basicConstraints", "critical,CA:TRUE,pathlen:3"},
            {"subjectAltName", "@san"},
            {"issuerAltName", "DNS:issuer.example.com,email:ca@example.com"},
            {"certificatePolicies", "1.2.3.4,@pol"},
            {"policyConstraints", "requireExplicitPolicy:1,inhibitPolicyMapping:2"},
            {"policyMappings", "1.2.3.4:1.2.3.5,1.2.156.1:1.2.156.2"},
            {"nameConstraints", "permitted;DNS:.example.com,permitted;IP:10.0.0.0/255.0.0.0,excluded;email:bad.example.com,excluded;dirName:dir"},
            {"crlDistributionPoints", variant == 1 ? "URI:http://crl.example.com/ca.crl,URI:ldap://ldap.example.com/cn=ca" : "crldp"},
            {"authorityInfoAccess", "caIssuers;URI:http://ca.example.com/ca.crt,OCSP;URI:http://ocsp.example.com/"},
            {"inhibitAnyPolicy", "2"},
        };
        for (auto& e : exts) {
            // Variant 2 is thus a certificate with the other thirteen extensions but no authority
            // key identifier.
            if (variant == 2 && std::strcmp(e[0], "authorityKeyIdentifier") == 0) continue;
            X509_EXTENSION* ext = conf_ext(m.conf, &ctx, e[0], e[1]);
            // X509_add_ext stores a copy, so the extension built here is still ours to free.
            X509_add_ext(x, ext, -1);
            X509_EXTENSION_free(ext);
        }
        // Values OpenSSL has no text form for: subject directory
        // attributes (dateOfBirth) and the certificate template name.
        const Bytes sda = tlv(0x30, tlv(0x30, cat({tlv(0x06, {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x09, 0x01}),
                                                   tlv(0x31, tlv(0x18, Bytes{'1', '9', '8', '0', '0', '1', '0', '1',
                                                                              '0', '0', '0', '0', '0', '0', 'Z'}))})));
        // A BMPString holds two bytes per character, high byte first, so each ASCII letter of
        // "User" follows a zero.
        const Bytes tmpl = tlv(0x1E, Bytes{0, 'U', 0, 's', 0, 'e', 0, 'r'});
        for (auto& [oid, value] : {std::pair<const char*, Bytes>{"2.5.29.9", sda},
                                   std::pair<const char*, Bytes>{"1.3.6.1.4.1.311.20.2", tmpl}}) {
            // The 1 accepts dotted numbers only, so the text is never looked up as a name.
            ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
            ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
            ASN1_OCTET_STRING_set(os, value.data(), static_cast<int>(value.size()));
            // Copies both the identifier and the octets, which is why all three objects are freed
            // below.
            X509_EXTENSION* ext = X509_EXTENSION_create_by_OBJ(nullptr, obj, 0, os);
            X509_add_ext(x, ext, -1);
            X509_EXTENSION_free(ext);
            ASN1_OCTET_STRING_free(os);
            ASN1_OBJECT_free(obj);
        }
    }
    // Signing comes last because the signature covers everything set above; a field changed
    // afterwards would no longer match it.
    X509_sign(x, issuer_cert ? m.rsa2048 : (variant == 0 ? subject_key : m.rsa2048), EVP_sha256());
    X509_NAME_free(subject);
    X509_NAME_free(issuer);
    return x;
}

// Files each extension whole, then its bare value under a kind of its own, then the members of
// values that are lists. An absent list counts as -1 entries, so certificates and CRL entries
// without extensions pass through with nothing added.
void add_extensions(const STACK_OF(X509_EXTENSION)* exts) {
    for (int i = 0; i < sk_X509_EXTENSION_num(exts); ++i) {
        X509_EXTENSION* ext = sk_X509_EXTENSION_value(exts, i);
        add("extension", der_of(ext, i2d_X509_EXTENSION));
        const ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(ext);
        const Bytes value(v->data, v->data + v->length);
        const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(ext));
        char oid[80];
        OBJ_obj2txt(oid, sizeof oid, X509_EXTENSION_get_object(ext), 1);
        // A known identifier gives a kind such as "ext:keyUsage"; one that OpenSSL has no name for
        // is filed under its dotted numbers. The case table must spell the kind the same way, or
        // write_corpora finds no seed for it.
        add(std::string("ext:") + (nid != NID_undef ? OBJ_nid2sn(nid) : oid), value);
        if (nid == NID_subject_alt_name || nid == NID_issuer_alt_name || nid == NID_certificate_issuer) {
            add("generalnames", value);
            // d2i moves the pointer it is given past what it read, so it works on a separate
            // pointer and value stays usable.
            const unsigned char* p = value.data();
            GENERAL_NAMES* names = d2i_GENERAL_NAMES(nullptr, &p, static_cast<long>(value.size()));
            // The list is null if the value does not parse; the loop is then skipped, and the free
            // below accepts null.
            for (int j = 0; names && j < sk_GENERAL_NAME_num(names); ++j)
                add("generalname", der_of(sk_GENERAL_NAME_value(names, j), i2d_GENERAL_NAME));
            GENERAL_NAMES_free(names);
        } else if (nid == NID_crl_distribution_points) {
            const unsigned char* p = value.data();
            CRL_DIST_POINTS* dps = d2i_CRL_DIST_POINTS(nullptr, &p, static_cast<long>(value.size()));
            for (int j = 0; dps && j < sk_DIST_POINT_num(dps); ++j)
                add("distpoint", der_of(sk_DIST_POINT_value(dps, j), i2d_DIST_POINT));
            CRL_DIST_POINTS_free(dps);
        } else if (nid == NID_name_constraints) {
            const unsigned char* p = value.data();
            // OpenSSL offers no d2i function for this type, so it is decoded through its ASN.1
            // template, which returns a generic pointer that has to be cast.
            NAME_CONSTRAINTS* nc =
                reinterpret_cast<NAME_CONSTRAINTS*>(ASN1_item_d2i(nullptr, &p, static_cast<long>(value.size()),
                                                             ASN1_ITEM_rptr(NAME_CONSTRAINTS)));
            // Either list can be missing even when the value parses, so each is checked
            // separately. Permitted and excluded subtrees share one kind, as their encoding is the
            // same.
            for (auto* list : {nc ? nc->permittedSubtrees : nullptr, nc ? nc->excludedSubtrees : nullptr})
                for (int j = 0; list && j < sk_GENERAL_SUBTREE_num(list); ++j)
                    add("subtree", der_of(reinterpret_cast<ASN1_VALUE*>(sk_GENERAL_SUBTREE_value(list, j)),
                                          [](ASN1_VALUE* v, unsigned char** out) {
                                              // Gives the template encoder the two-argument shape
                                              // der_of expects.
                                              return ASN1_item_i2d(v, out, ASN1_ITEM_rptr(GENERAL_SUBTREE));
                                          }));
            NAME_CONSTRAINTS_free(nc);
        } else if (nid == NID_certificate_policies) {
            const unsigned char* p = value.data();
            CERTIFICATEPOLICIES* pols = d2i_CERTIFICATEPOLICIES(nullptr, &p, static_cast<long>(value.size()));
            for (int j = 0; pols && j < sk_POLICYINFO_num(pols); ++j)
                add("policyinfo", der_of(sk_POLICYINFO_value(pols, j), i2d_POLICYINFO));
            CERTIFICATEPOLICIES_free(pols);
        }
    }
}

// Takes one certificate apart into seeds for many kinds, from the whole DER down to names, key and
// times, and then adds its text forms. The certificate is only read and stays with the caller.
void add_cert(X509* x) {
    const Bytes der = der_of(x, i2d_X509);
    add("cert", der);
    add("tbs", der_of(x, i2d_re_X509_tbs));
    add("name", der_of(X509_get_subject_name(x), i2d_X509_NAME));
    add("name", der_of(X509_get_issuer_name(x), i2d_X509_NAME));
    add("spki", der_of(X509_get_X509_PUBKEY(x), i2d_X509_PUBKEY));
    add("time", der_of(X509_get0_notBefore(x), i2d_ASN1_TIME));
    add("time", der_of(X509_get0_notAfter(x), i2d_ASN1_TIME));
    add_extensions(X509_get0_extensions(x));

    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, x);
    char* text = nullptr;
    // The text pointer leads into the BIO's own memory and has no terminator, so it is copied by
    // length before the BIO is freed.
    const long n = BIO_get_mem_data(bio, &text);
    const std::string pem(text, static_cast<size_t>(n));
    add("pem", pem);
    BIO_free(bio);
    // Base64 without armour, in 64-column lines and on one line.
    const size_t b = pem.find('\n') + 1, e = pem.find("-----END");
    // Starts just after the header's line break and stops at the footer, so the last line keeps
    // its line break.
    const std::string lines = pem.substr(b, e - b);
    add("base64", lines);
    std::string one;
    for (char c : lines)
        if (c != '\n') one += c;
    add("base64", one);
    // The "file" kind gets the same certificate as PEM, as DER and as bare Base64.
    add("file", pem);
    add("file", der);
    add("file", lines);
}

// Makes a signed CRL whose entries cycle through four shapes by index: plain, with a reason, with
// an invalidity date and hold instruction, and with a certificate issuer. Three entries give the
// first three shapes; forty give ten of each. The caller frees the CRL.
X509_CRL* make_crl(const Maker& m, X509* issuer, int entries) {
    X509_CRL* crl = X509_CRL_new();
    // 1 stands for version 2, which a CRL needs in order to carry extensions.
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuer));
    // One time object serves every date in the CRL, because each setter stores a copy of it.
    ASN1_TIME* t = ASN1_TIME_new();
    X509_gmtime_adj(t, 0);
    X509_CRL_set1_lastUpdate(crl, t);
    X509_gmtime_adj(t, 86400 * 7);
    X509_CRL_set1_nextUpdate(crl, t);
    for (int i = 0; i < entries; ++i) {
        X509_REVOKED* r = X509_REVOKED_new();
        ASN1_INTEGER* serial = ASN1_INTEGER_new();
        ASN1_INTEGER_set(serial, 1000 + i);
        X509_REVOKED_set_serialNumber(r, serial);
        // Each entry is dated one hour before the previous one: entry 0 is now, entry 39 is 39
        // hours ago.
        X509_gmtime_adj(t, -3600 * i);
        X509_REVOKED_set_revocationDate(r, t);
        if (i % 4 == 1) {
            ASN1_ENUMERATED* reason = ASN1_ENUMERATED_new();
            // With i at 1, 5, 9, 13, 17 the reasons are 1, 5, 9, 3, 7, after which the cycle
            // repeats.
            ASN1_ENUMERATED_set(reason, i % 10);
            // The value is encoded into the entry at once, so the object can be freed straight
            // away. The first 0 marks the extension as not critical.
            X509_REVOKED_add1_ext_i2d(r, NID_crl_reason, reason, 0, 0);
            ASN1_ENUMERATED_free(reason);
        } else if (i % 4 == 2) {
            ASN1_GENERALIZEDTIME* when = ASN1_GENERALIZEDTIME_new();
            ASN1_GENERALIZEDTIME_set_string(when, "20240102030405Z");
            X509_REVOKED_add1_ext_i2d(r, NID_invalidity_date, when, 0, 0);
            ASN1_GENERALIZEDTIME_free(when);
            // Points into OpenSSL's built-in table, so it is not freed.
            ASN1_OBJECT* hold = OBJ_nid2obj(NID_hold_instruction_reject);
            X509_REVOKED_add1_ext_i2d(r, NID_hold_instruction_code, hold, 0, 0);
        } else if (i % 4 == 3) {
            GENERAL_NAMES* names = GENERAL_NAMES_new();
            GENERAL_NAME* gn = GENERAL_NAME_new();
            // The general name takes over the name it is given. It gets a duplicate, since the
            // original belongs to the issuer certificate.
            GENERAL_NAME_set0_value(gn, GEN_DIRNAME, X509_NAME_dup(X509_get_subject_name(issuer)));
            sk_GENERAL_NAME_push(names, gn);
            X509_REVOKED_add1_ext_i2d(r, NID_certificate_issuer, names, 1, 0);
            // Frees the general name as well, which the push above handed to the list.
            GENERAL_NAMES_free(names);
        }
        ASN1_INTEGER_free(serial);
        // The CRL takes over the entry, so r must not be freed or used after this.
        X509_CRL_add0_revoked(crl, r);
    }
    ASN1_TIME_free(t);
    ASN1_INTEGER* number = ASN1_INTEGER_new();
    ASN1_INTEGER_set(number, 42);
    X509_CRL_add1_ext_i2d(crl, NID_crl_number, number, 0, 0);
    // The same number serves both extensions; the 1 marks this one as critical.
    X509_CRL_add1_ext_i2d(crl, NID_delta_crl, number, 1, 0);
    ASN1_INTEGER_free(number);
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, nullptr, nullptr, crl, 0);
    X509V3_set_nconf(&ctx, m.conf);
    // The issuer passed by main carries a subjectKeyIdentifier, and "keyid" copies it. "@idp"
    // needs the configuration set on the context above.
    for (auto& e : {std::pair<const char*, const char*>{"authorityKeyIdentifier", "keyid,issuer"},
                    std::pair<const char*, const char*>{"issuingDistributionPoint", "@idp"}}) {
        X509_EXTENSION* ext = conf_ext(m.conf, &ctx, e.first, e.second);
        X509_CRL_add_ext(crl, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // Sorting by serial number changes the order that gets encoded, so it has to happen before
    // signing.
    X509_CRL_sort(crl);
    X509_CRL_sign(crl, m.rsa2048, EVP_sha256());
    return crl;
}

// Files the CRL whole, its part to be signed, its extensions, and its entries with theirs. The
// entry extensions feed "ext:" kinds that certificates do not have, such as the reason code.
void add_crl(X509_CRL* crl) {
    add("crl", der_of(crl, i2d_X509_CRL));
    add("tbs_crl", der_of(crl, i2d_re_X509_CRL_tbs));
    add_extensions(X509_CRL_get0_extensions(crl));
    STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(crl);
    // Eight entries are enough to see each of the four shapes twice; the rest of the forty would
    // only repeat them. A CRL with no entries skips the loop.
    for (int i = 0; i < sk_X509_REVOKED_num(revoked) && i < 8; ++i) {
        X509_REVOKED* r = sk_X509_REVOKED_value(revoked, i);
        add("revoked", der_of(r, i2d_X509_REVOKED));
        add_extensions(X509_REVOKED_get0_extensions(r));
    }
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509_CRL(bio, crl);
    char* text = nullptr;
    const long n = BIO_get_mem_data(bio, &text);
    add("pem", std::string(text, static_cast<size_t>(n)));
    BIO_free(bio);
}

// Makes a certificate request signed with the key it asks to have certified. Variant 0 has no
// attributes; variant 1 has three text attributes and a list of requested extensions. The caller
// frees it.
X509_REQ* make_req(const Maker& m, EVP_PKEY* key, int variant) {
    X509_REQ* req = X509_REQ_new();
    X509_REQ_set_version(req, 0);
    X509_NAME* name = openssl_name(variant);
    X509_REQ_set_subject_name(req, name);
    X509_NAME_free(name);
    X509_REQ_set_pubkey(req, key);
    if (variant > 0) {
        // A length of -1 lets OpenSSL measure the zero-terminated text itself.
        X509_REQ_add1_attr_by_NID(req, NID_pkcs9_challengePassword, MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>("secret"), -1);
        X509_REQ_add1_attr_by_NID(req, NID_pkcs9_unstructuredName, MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>("unstructured"), -1);
        X509_REQ_add1_attr_by_NID(req, NID_pkcs9_unstructuredAddress, MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>("1 Road"), -1);
        STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
        X509V3_CTX ctx;
        X509V3_set_ctx(&ctx, nullptr, nullptr, req, nullptr, 0);
        X509V3_set_nconf(&ctx, m.conf);
        sk_X509_EXTENSION_push(exts, conf_ext(m.conf, &ctx, "keyUsage", "digitalSignature"));
        sk_X509_EXTENSION_push(exts, conf_ext(m.conf, &ctx, "subjectAltName", "DNS:req.example.com"));
        // Encodes the whole list into a single attribute, so the stack and its extensions are
        // still ours and are freed next.
        X509_REQ_add_extensions(req, exts);
        sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    }
    X509_REQ_sign(req, key, EVP_sha256());
    return req;
}

// Files a request whole, its part to be signed, its PEM text and each attribute. Variant 1 gives
// four attributes: the three texts and the extension request.
void add_req(X509_REQ* req) {
    const Bytes der = der_of(req, i2d_X509_REQ);
    add("req", der);
    add("req_info", der_of(req, i2d_re_X509_REQ_tbs));
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509_REQ(bio, req);
    char* text = nullptr;
    const long n = BIO_get_mem_data(bio, &text);
    add("pem", std::string(text, static_cast<size_t>(n)));
    add("file", std::string(text, static_cast<size_t>(n)));
    BIO_free(bio);
    for (int i = 0; i < X509_REQ_get_attr_count(req); ++i)
        add("attribute", der_of(X509_REQ_get_attr(req, i), i2d_X509_ATTRIBUTE));
}

// Files containers around existing keys and certificates: PKCS#12 files, raw fields for building
// them, PKCS#7 messages, certificate pairs, paths and sets. The certificates remain the caller's.
void add_containers(const Maker& m, X509* ca, X509* leaf, X509* leaf2) {
    // PKCS#12 under the password the PFX target uses.
    for (EVP_PKEY* key : {m.rsa2048, m.rsa1024}) {
        // Key and certificate must belong together, as PKCS12_create refuses a pair that does not
        // match: rsa2048 is the CA's key and rsa1024 the leaf's. Encryption uses 2048 iterations,
        // the MAC one.
        PKCS12* p12 = PKCS12_create("fuzz", "friendly", key, key == m.rsa2048 ? ca : leaf, nullptr,
                                    NID_pbe_WithSHA1And3_Key_TripleDES_CBC, NID_pbe_WithSHA1And3_Key_TripleDES_CBC,
                                    2048, 1, 0);
        if (p12 == nullptr) die("PKCS12_create");
        add("pfx", der_of(p12, i2d_PKCS12));
        PKCS12_free(p12);
    }
    // Fields of a PFX to build: key type, key octets length, key octets
    // (the PKCS#8 privateKey), certificate.
    for (auto [key, type] : {std::pair<EVP_PKEY*, int>{m.rsa1024, 0}, {m.dsa, 1}}) {
        PKCS8_PRIV_KEY_INFO* p8 = EVP_PKEY2PKCS8(key);
        const unsigned char* octets = nullptr;
        int n = 0;
        // The octets stay inside p8, so p8 is freed only after they have been copied.
        PKCS8_pkey_get0(nullptr, &octets, &n, nullptr, p8);
        // The layout pfx_build reads back: the low bit of the first byte picks key type 2 or 8,
        // then the length follows, high byte first. A key of 610 octets is written as 2 and 98,
        // and 2 * 256 + 98 gives 610 again.
        Bytes fields{static_cast<unsigned char>(type), static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
        fields.insert(fields.end(), octets, octets + n);
        const Bytes c = der_of(leaf, i2d_X509);
        fields.insert(fields.end(), c.begin(), c.end());
        add("pfx_fields", fields);
        PKCS8_PRIV_KEY_INFO_free(p8);
    }
    // PKCS#7 certificates-only SignedData with one and three certificates.
    for (int count : {1, 3}) {
        PKCS7* p7 = PKCS7_new();
        // The type must be set before certificates are added, because it decides which list inside
        // the message receives them.
        PKCS7_set_type(p7, NID_pkcs7_signed);
        PKCS7_content_new(p7, NID_pkcs7_data);
        X509* certs[] = {ca, leaf, leaf2};
        for (int i = 0; i < count; ++i) PKCS7_add_certificate(p7, certs[i]);
        add("p7b", der_of(p7, i2d_PKCS7));
        PKCS7_free(p7);
    }
    // A signed message: the leaf's signature over a short text, with the
    // text inside and detached.
    for (int flags : {PKCS7_BINARY, PKCS7_BINARY | PKCS7_DETACHED}) {
        BIO* text = BIO_new_mem_buf("signed by the leaf", -1);
        // The text is read during this call, so its BIO can be freed right after. PKCS7_BINARY
        // keeps the text from being converted to MIME line endings before it is signed.
        PKCS7* p7 = PKCS7_sign(leaf, m.rsa1024, nullptr, text, flags);
        BIO_free(text);
        if (p7 == nullptr) die("PKCS7_sign");
        add("p7b", der_of(p7, i2d_PKCS7));
        PKCS7_free(p7);
    }
    // A cross-certificate pair { [0] forward, [1] reverse }, a certification
    // path as a SEQUENCE of certificates, and a SET OF certificates.
    const Bytes a = der_of(ca, i2d_X509), b = der_of(leaf, i2d_X509), c = der_of(leaf2, i2d_X509);
    add("pair", tlv(0x30, cat({tlv(0xA0, a), tlv(0xA1, b)})));
    // A pair with only its second member, so the first is seen to be absent by its tag.
    add("pair", tlv(0x30, tlv(0xA1, b)));
    add("path", tlv(0x30, cat({a, b, c})));
    add("path", tlv(0x30, a));
    add("set", tlv(0x31, cat({a, b})));
    // A set whose members are an INTEGER, an OCTET STRING and a UTF8String instead of
    // certificates.
    add("set", tlv(0x31, cat({tlv(0x02, {0x01}), tlv(0x04, {0xAA, 0xBB}), tlv(0x0C, {'x'})})));
}

// Objects written by the library itself.
void add_library_objects(const Maker& m) {
    // Names with GBK text and every field.
    const char* fields[] = {"CN", "Beijing", "Haidian", "Org", "Unit 1", "Unit 2", "Unit 3", "Unit 4", "Server One",
                            "a@example.com"};
    // Variant 0 is plain ASCII with a single unit, variant 1 puts GBK text before the organisation
    // and the common name, and variant 2 has a GBK locality. The index into fields matches the
    // setter that receives each entry.
    for (int variant = 0; variant < 3; ++variant) {
        C_KOA_RDNSequence n;
        nameofdn_struct f[10];
        for (int i = 0; i < 10; ++i) {
            f[i].type = 1;
            std::string text = fields[i];
            if (variant == 1 && (i == 3 || i == 8)) text = kGbkChina + text;
            if (variant == 2 && i == 2) text = kGbkBeijing;
            if (variant == 2 && i == 7) f[i].type = 2;  // left out
            // Cuts text that is too long for the fixed field and always terminates it.
            std::snprintf(f[i].name, sizeof f[i].name, "%s", text.c_str());
        }
        n.Set_C_Name(&f[0]);
        n.Set_S_Name(&f[1]);
        n.Set_L_Name(&f[2]);
        n.Set_O_Name(&f[3]);
        n.Set_OU1_Name(&f[4]);
        if (variant != 0) {
            n.Set_OU2_Name(&f[5]);
            n.Set_OU3_Name(&f[6]);
            n.Set_OU4_Name(&f[7]);
        }
        n.Set_CN_Name(&f[8]);
        n.Set_E_Name(&f[9]);
        add("name", encoded(n));
    }
    add("rdn", tlv(0x31, tlv(0x30, cat({tlv(0x06, {0x55, 0x04, 0x03}), tlv(0x13, {'C', 'N'})}))));
    add("rdn", tlv(0x31, cat({tlv(0x30, cat({tlv(0x06, {0x55, 0x04, 0x0A}), tlv(0x1E, {0x4E, 0x2D, 0x56, 0xFD})})),
                              tlv(0x30, cat({tlv(0x06, {0x55, 0x04, 0x0B}), tlv(0x0C, {'u', 'n', 'i', 't'})}))})));
    // Encoded strings of each kind.
    for (long type : {12L, 19L, 20L, 22L, 30L, 4L}) {
        C_KOA_ENC_String s;
        // The input follows the type: 30 gets two-byte characters, 12 gets GBK text, and the
        // others get plain ASCII.
        std::string text = type == 30 ? std::string("\x4E\x2D\x56\xFD", 4) : type == 12 ? kGbkChina + " text" : "text";
        s.SetStr(reinterpret_cast<unsigned char*>(&text[0]), static_cast<long>(text.size()), type);
        add("string", encoded(s));
    }
    // The last two texts carry a keyword order after a zero byte, which dn_text splits off at the
    // first zero. They also hold awkward input: an empty item, a missing keyword, an empty value,
    // a second equals sign and stray spaces.
    for (const std::string& t :
         {std::string("CN=Server One,O=Org,C=CN"), "C=CN,S=Beijing,L=" + kGbkBeijing + ",O=" + kGbkChina + " Org,OU=Unit 1,OU=Unit 2,CN=User,E=a@example.com,DC=example",
          std::string("CN=a,,=b,OU=,O=x=y,C=CN") + '\0' + "C,O,OU,CN", std::string("cn = spaced , o = org ") + '\0' + "E,CN"})
        add("dntext", t);
    add("text", kGbkChina + "ASCII" + kGbkBeijing);
    add("text", "\xE4\xB8\xAD\xE5\x9B\xBD utf-8");
    // The length is given because the bytes contain a zero, where a plain literal would end.
    add("text", std::string("\x4E\x2D\x56\xFD\x00\x41", 6));

    // Key encodings of each form.
    auto bits_of = [](EVP_PKEY* key) {
        // Returns the contents of the key's BIT STRING without the algorithm identifier around it,
        // by encoding the key and parsing the result as an X509_PUBKEY.
        const Bytes spki = der_of(key, i2d_PUBKEY);
        const unsigned char* p = spki.data();
        X509_PUBKEY* pub = d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(spki.size()));
        const unsigned char* bits = nullptr;
        int n = 0;
        X509_PUBKEY_get0_param(nullptr, &bits, &n, nullptr, pub);
        // Copied here because bits points into pub, which is freed next.
        Bytes out(bits, bits + n);
        X509_PUBKEY_free(pub);
        return out;
    };
    C_KOA_KEY codec;
    Bytes rsa_bits = bits_of(m.rsa1024), dsa_bits = bits_of(m.dsa);
    // These buffers only point at the vectors above, which must neither be resized nor go away
    // while a key_struct refers to them. The WTLS loop below still uses rsa_buf.
    buffer_struct rsa_buf{static_cast<long>(rsa_bits.size()), rsa_bits.data()};
    buffer_struct dsa_buf{static_cast<long>(dsa_bits.size()), dsa_bits.data()};
    for (auto [type, buf] : {std::pair<long, buffer_struct*>{1, &rsa_buf}, {4, &dsa_buf}, {145, &rsa_buf}}) {
        key_struct k{};
        k.type = type;
        k.key.buffer = buf;
        // Asks for the length first; max turns a negative error result into 0, since cast to
        // size_t it would become a huge size. An empty result is then dropped by add().
        Bytes out(static_cast<size_t>(std::max(0L, codec.Encode(&k, nullptr))));
        if (!out.empty()) codec.Encode(&k, out.data());
        add("key", out);
    }
    key_struct number{};
    number.type = 16;
    // This form carries a number in place of a buffer.
    number.key.number = 1024;
    Bytes out(static_cast<size_t>(std::max(0L, codec.Encode(&number, nullptr))));
    if (!out.empty()) codec.Encode(&number, out.data());
    add("key", out);
    // Adds the bare public keys of all four key files, beyond those already taken from the
    // certificates.
    for (EVP_PKEY* k : {m.rsa1024, m.rsa2048, m.dsa, m.ec}) add("spki", der_of(k, i2d_PUBKEY));

    // Self-defined extensions and key identifiers.
    std::string oid = "1.2.156.10197.1.1";
    Bytes value = tlv(0x0C, {'v', 'a', 'l'});
    buffer_struct oid_buf{static_cast<long>(oid.size()), reinterpret_cast<unsigned char*>(&oid[0])};
    buffer_struct value_buf{static_cast<long>(value.size()), value.data()};
    selfdefext_struct self{&oid_buf, 255, &value_buf};
    C_KOA_SELFDEFEXT ext;
    ext.SetExt(&self);
    add("extension", encoded(ext));
    // The two time forms side by side: UTCTime has a two-digit year, where 99 means 1999, and
    // GeneralizedTime has four digits.
    add("time", tlv(0x17, Bytes{'9', '9', '1', '2', '3', '1', '2', '3', '5', '9', '5', '9', 'Z'}));
    add("time", tlv(0x18, Bytes{'2', '0', '5', '0', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'}));

    // WTLS certificates with each identifier type, signed with RSA-SHA1.
    const unsigned char hash[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    // The identifier type decides what the subject holds: plain text for 1 and 2, the twenty fixed
    // bytes for 254, and a DER-encoded X.509 name for 255. The issuer is the same text each time.
    for (long type : {1L, 2L, 254L, 255L}) {
        C_KOA_WTLSCertInfo info;
        std::string issuer = "WTLS CA", subject = "Handset";
        X509_NAME* name = openssl_name(0);
        Bytes x509 = der_of(name, i2d_X509_NAME);
        X509_NAME_free(name);
        buffer_struct ib{static_cast<long>(issuer.size()), reinterpret_cast<unsigned char*>(&issuer[0])};
        buffer_struct sb{static_cast<long>(subject.size()), reinterpret_cast<unsigned char*>(&subject[0])};
        buffer_struct hb{20, const_cast<unsigned char*>(hash)};
        buffer_struct xb{static_cast<long>(x509.size()), x509.data()};
        info.SetIssuer(&ib);
        info.SetSubject(type == 254 ? &hb : type == 255 ? &xb : &sb);
        info.SetSubjectType(type);
        // Only type 2 is given a character set.
        if (type == 2) info.SetSubjectCharSet(99);
        validity_struct v{};
        v.notBefore = {0, 0, 2024, 1, 2, 3, 4, 5};
        v.notAfter = {0, 0, 2034, 12, 31, 23, 59, 59};
        info.SetValidity(&v);
        key_struct key{};
        key.type = 1;
        key.key.buffer = &rsa_buf;
        info.SetPublicKey(&key);
        // The signature below is made over exactly these bytes, so the same encoding goes into
        // both the signing calls and the certificate. An empty result ends the run instead of
        // being skipped.
        Bytes tbs = encoded(info);
        if (tbs.empty()) die("WTLS TBS");
        add("wtls_tbs", tbs);
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        size_t siglen = 0;
        EVP_DigestSignInit(md, nullptr, EVP_sha1(), nullptr, m.rsa1024);
        // With a null output this only reports the size needed, 128 bytes for a 1024-bit key; the
        // second call writes the signature.
        EVP_DigestSign(md, nullptr, &siglen, tbs.data(), tbs.size());
        Bytes sig(siglen);
        EVP_DigestSign(md, sig.data(), &siglen, tbs.data(), tbs.size());
        EVP_MD_CTX_free(md);
        C_KOA_WTLSCert cert;
        buffer_struct tb{static_cast<long>(tbs.size()), tbs.data()};
        buffer_struct sgb{static_cast<long>(sig.size()), sig.data()};
        // The certificate is put together from the encoded fields and the signature, not from the
        // info object.
        cert.SetWTLSCertInfo(&tb);
        cert.SetWTLSSigned(&sgb);
        add("wtls_cert", encoded(cert));
    }
}

// Writes every seed to the directory of each target that takes its kind, so it must run after all
// the add functions. Files of an earlier run are overwritten where the names match and otherwise
// left in place.
void write_corpora(const std::string& out) {
    // The result is not checked, since the directory may already exist. Parent directories are not
    // created; if one is missing, opening the first seed file fails and ends the run.
    mkdir(out.c_str(), 0755);
    std::map<std::string, int> written;
    for (const koafuzz::Case& c : koafuzz::kCases) {
        const std::string dir = out + "/" + c.target;
        mkdir(dir.c_str(), 0755);
        // Uses find because indexing would quietly create an empty kind and hide the missing seed.
        const auto it = g_seeds.find(c.seed);
        if (it == g_seeds.end()) die(std::string("no seed of kind ") + c.seed);
        int i = 0;
        for (const Bytes& b : it->second) {
            // The colon in a kind is replaced for the file name: with selector 3, the first
            // "ext:keyUsage" object becomes "3-ext_keyUsage-0". Numbering restarts with each row,
            // and the selector in front keeps rows that share a target and kind from overwriting
            // each other.
            std::string kind = c.seed;
            for (char& ch : kind)
                if (ch == ':') ch = '_';
            const std::string path = dir + "/" + std::to_string(c.selector) + "-" + kind + "-" + std::to_string(i++);
            FILE* f = std::fopen(path.c_str(), "wb");
            if (f == nullptr) die("cannot write " + path);
            // The target takes this byte off the front to choose its decoder and treats the rest
            // as input, so the object itself follows unchanged.
            std::fputc(c.selector, f);
            std::fwrite(b.data(), 1, b.size(), f);
            std::fclose(f);
            ++written[c.target];
        }
    }
    for (auto& [target, n] : written) std::printf("%s: %d seeds\n", target.c_str(), n);
}

}  // namespace

// Runs in dependency order: keys and configuration, then certificates, then the CRLs, requests and
// containers built from them, and the files last. Wrong usage returns 2, which sets it apart from
// the 1 of die().
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_seeds KEY_DIR OUT_DIR\n");
        return 2;
    }
    const std::string keys = argv[1];
    Maker m{load_key(keys, "rsa1024"), load_key(keys, "rsa2048"), load_key(keys, "dsa2048"), load_key(keys, "ec256"),
            NCONF_new(nullptr)};
    BIO* conf = BIO_new_mem_buf(kConf, -1);
    long line = 0;
    // On a syntax error OpenSSL stores the number of the offending line, which the message passes
    // on.
    if (NCONF_load_bio(m.conf, conf, &line) <= 0) die("configuration line " + std::to_string(line));
    BIO_free(conf);

    // The CA comes first because the three others take their issuer name from it and are signed
    // with its key. Between them the four cover RSA, EC and DSA public keys.
    X509* ca = make_cert(m, m.rsa2048, 0, nullptr);
    X509* leaf = make_cert(m, m.rsa1024, 1, ca);
    X509* leaf2 = make_cert(m, m.ec, 2, ca);
    X509* dsa_leaf = make_cert(m, m.dsa, 1, ca);
    for (X509* x : {ca, leaf, leaf2, dsa_leaf}) add_cert(x);
    // An empty CRL, one with three different entry shapes, and a long one. The leaf is the issuer,
    // as it has the key identifier that make_crl copies.
    for (int entries : {0, 3, 40}) {
        X509_CRL* crl = make_crl(m, leaf, entries);
        add_crl(crl);
        X509_CRL_free(crl);
    }
    for (int variant : {0, 1}) {
        X509_REQ* req = make_req(m, variant ? m.rsa2048 : m.dsa, variant);
        add_req(req);
        X509_REQ_free(req);
    }
    add_containers(m, ca, leaf, leaf2);
    add_library_objects(m);
    write_corpora(argv[2]);

    for (X509* x : {ca, leaf, leaf2, dsa_leaf}) X509_free(x);
    for (EVP_PKEY* k : {m.rsa1024, m.rsa2048, m.dsa, m.ec}) EVP_PKEY_free(k);
    // The configuration has to live until here, since certificates, CRLs and requests all read it
    // while their extensions are built.
    NCONF_free(m.conf);
    return 0;
}
