// koaenc issue: the whole road of a small certificate authority, one class
// at a time. Every object is built in memory first; the files are written
// into a staging folder next to (or inside) the target and moved into place
// only when all of them are written, so a failure leaves nothing behind.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/random.h>
#include <vector>

#include "commands.h"
#include "signer.h"
#include "tool_util.h"

namespace tool {

const char kIssueUsage[] =
    "usage: koaenc issue [options] DIR\n"
    "  Makes a CA key and a self-signed v3 CA certificate, a leaf certificate\n"
    "  with the usual extensions, a v2 CRL, a PKCS#10 request, PKCS#12 files,\n"
    "  a PKCS#7 bundle and a WTLS certificate, as DER and PEM files in DIR.\n"
    "  --subject TEXT     leaf subject, e.g. \"CN=张三,O=示例公司,C=CN\" (UTF-8;\n"
    "                     Chinese values are written as BMPString)\n"
    "  --ca-subject TEXT  CA subject (default \"CN=Koaenc Demo Root CA,O=Koaenc Demo,C=CN\")\n"
    "  --days N           leaf validity in days (default 365; the CA gets at\n"
    "                     least ten years, the CRL's next update is in 30 days)\n"
    "  --bits N           RSA key size of the CA and the leaf (default 2048)\n"
    "  --serial N         leaf serial number, decimal or 0x-hex (default random)\n"
    "  --dns NAME, --ip A.B.C.D, --email ADDR, --upn NAME\n"
    "                     subject alternative names (repeatable; any of them\n"
    "                     replaces the default set)\n"
    "  --pass-file FILE   the PKCS#12 password is the first line of FILE\n"
    "                     (without it the password is asked on the terminal)\n";

namespace {

struct Failed {
    std::string message;
};

[[noreturn]] void fail(const std::string& message) { throw Failed{message}; }

long need(long rc, const std::string& what) {
    if (rc < 0) fail(what + " (library code " + std::to_string(rc) + ")");
    return rc;
}

template <class T>
Bytes der_of(T& obj, const std::string& what) {
    long rc = 0;
    Bytes der = encoded(obj, &rc);
    if (der.empty()) fail("cannot encode the " + what + " (library code " + std::to_string(rc) + ")");
    return der;
}

// Wipes key material held in a vector when it goes.
struct WipedBytes {
    Bytes bytes;
    ~WipedBytes() {
        if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
    }
};

struct Options {
    std::string dir;
    std::string subject = "CN=张三,OU=研发部,O=示例科技有限公司,L=北京,S=北京,C=CN";
    std::string ca_subject = "CN=Koaenc Demo Root CA,O=Koaenc Demo,C=CN";
    long days = 365;
    unsigned bits = 2048;
    std::string serial;
    std::vector<std::pair<long, std::string>> alt_names;  // (GeneralName type, UTF-8 text)
    const char* pass_file = nullptr;
};

// ---- small conversions ----------------------------------------------------------

bool parse_number(const char* text, long low, long high, long* out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != 0 || v < low || v > high) return false;
    *out = v;
    return true;
}

// A positive serial number from decimal or 0x-hex text, as its big-endian
// magnitude of at most 20 octets.
bool parse_serial(const std::string& text, Bytes* out) {
    Bytes n;  // big-endian magnitude
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const unsigned base = hex ? 16 : 10;
    const size_t start = hex ? 2 : 0;
    if (text.size() <= start || text.size() > 64) return false;
    for (size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (hex && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        unsigned carry = digit;
        for (size_t k = n.size(); k-- > 0;) {
            const unsigned v = n[k] * base + carry;
            n[k] = static_cast<unsigned char>(v & 0xFF);
            carry = v >> 8;
        }
        while (carry) {
            n.insert(n.begin(), static_cast<unsigned char>(carry & 0xFF));
            carry >>= 8;
        }
    }
    while (!n.empty() && n[0] == 0) n.erase(n.begin());
    if (n.empty() || n.size() > 20) return false;
    *out = n;
    return true;
}

Bytes random_serial() {
    Bytes n(8);
    if (getrandom(n.data(), n.size(), 0) != static_cast<ssize_t>(n.size())) fail("no random bytes for a serial number");
    n[0] = static_cast<unsigned char>((n[0] & 0x7F) | 0x40);  // positive, eight octets
    return n;
}

std::string gbk_of(const std::string& utf8, const char* what) {
    std::string gbk;
    if (!utf8_to_gbk(utf8, &gbk))
        fail(std::string(what) + " is not UTF-8 text, or holds a character that GBK lacks");
    return gbk;
}

// UTC calendar fields of a time, as the DER times hold them.
datetime_struct utc_fields(std::time_t t) {
    std::tm tm = {};
    gmtime_r(&t, &tm);
    return datetime_struct{1, 0, tm.tm_year + 1900L, tm.tm_mon + 1L, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// Local calendar fields, as the WTLS classes take them.
datetime_struct local_fields(std::time_t t) {
    std::tm tm = {};
    localtime_r(&t, &tm);
    return datetime_struct{0, 0, tm.tm_year + 1900L, tm.tm_mon + 1L, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// Certificate validity is written as UTCTime, which ends with 2049.
const std::time_t kLastUtcTime = 2524607999;  // 2049-12-31 23:59:59 UTC

std::string pem(const char* label, const Bytes& der) {
    C_KOA_Base64 b64;
    const size_t n = der.size();
    std::string text(4 * ((n + 2) / 3) + (n + 47) / 48 + 1, '\0');
    need(b64.D2B(const_cast<unsigned char*>(der.data()), static_cast<long>(n), &text[0]), "Base64 text");
    text.resize(strlen(text.c_str()));
    return std::string("-----BEGIN ") + label + "-----\n" + text + "-----END " + label + "-----\n";
}

// ---- the pieces of a certificate ---------------------------------------------------

Bytes name_der(const std::string& gbk_text, const char* what) {
    C_KOA_DN_STRING dn;
    need(dn.Set_DN_String(const_cast<char*>(gbk_text.c_str())), std::string(what) + " text is too long");
    const Bytes der = der_of(dn, what);
    if (der.size() <= 2) fail(std::string(what) + " has no keyword=value item the library knows");
    return der;
}

Bytes general_name(long type, const std::string& text) {
    C_KOA_GeneralName gn;
    need(gn.SetType(type), "general name type");
    need(gn.SetName(View(text)), "general name");
    return der_of(gn, "general name " + text);
}

Bytes upn_name(const std::string& gbk) {
    long arcs[12] = {1, 3, 6, 1, 4, 1, 311, 20, 2, 3, -1, -1};
    otherName_st2 other = {arcs, 10, reinterpret_cast<unsigned char*>(const_cast<char*>(gbk.data())),
                           static_cast<long>(gbk.size()), 0};
    C_KOA_GeneralName gn;
    need(gn.SetType(8), "other name");
    need(gn.SetOtherName(&other), "user principal name");
    return der_of(gn, "user principal name");
}

// A GeneralNames holding one URI.
Bytes uri_names(const std::string& uri) {
    C_KOA_GeneralName_s names;
    const Bytes gn = general_name(6, uri);
    need(names.AddGeneralName(View(gn)), "URI");
    return der_of(names, "general names");
}

struct Key {
    Pkey pkey;
    Bytes public_bits;  // RSAPublicKey: key_struct type 1
    Bytes key_id;       // SHA-1 of the public key bits
};

Key make_key(unsigned bits, const char* what) {
    Key k;
    k.pkey = rsa_generate(bits);
    if (!k.pkey) fail(std::string("cannot make the ") + what + " key: " + openssl_error());
    k.public_bits = rsa_public_bits(k.pkey.get());
    k.key_id = sha1(k.public_bits);
    if (k.public_bits.empty() || k.key_id.empty()) fail(std::string("cannot read the ") + what + " key: " + openssl_error());
    return k;
}

Bytes sign(const Key& key, const Bytes& tbs, const char* what) {
    Bytes sig = sign_sha1(key.pkey.get(), tbs);
    if (sig.empty()) fail(std::string("cannot sign the ") + what + ": " + openssl_error());
    return sig;
}

void add_extension(C_KOA_CertInfo& info, long type, bool critical, const Bytes& value) {
    View v(value);
    certextension_struct ext = {type, critical ? 1L : 0L, v};
    need(info.AddExsion(&ext), "extension " + std::to_string(type));
}

Bytes subject_key_id(const Key& key) {
    C_KOA_SubKeyID ski;
    need(ski.SetKeyID(View(key.key_id)), "subject key identifier");
    return der_of(ski, "subject key identifier");
}

Bytes authority_key_id(const Key& issuer) {
    C_KOA_AuthKeyID aki;
    need(aki.SetKeyID(View(issuer.key_id)), "authority key identifier");
    return der_of(aki, "authority key identifier");
}

// Signs a TBSCertificate and joins it with its signature.
Bytes signed_certificate(C_KOA_CertInfo& info, const Key& issuer, const char* what) {
    const Bytes tbs = der_of(info, std::string(what) + " to-be-signed part");
    const Bytes sig = sign(issuer, tbs, what);
    C_KOA_Cert cert;
    need(cert.SetSignAlgo(6), "signature algorithm");
    need(cert.SetCertInfo(View(tbs)), what);
    need(cert.SetSigned(View(sig)), "signature");
    return der_of(cert, what);
}

C_KOA_CertInfo cert_info(const Bytes& serial, const Bytes& issuer, const Bytes& subject, std::time_t from,
                         std::time_t to, const Key& key) {
    C_KOA_CertInfo info;
    need(info.SetVersion(2), "version");
    need(info.SetSignAlgo(6), "signature algorithm");
    need(info.SetSerialNumber(View(serial)), "serial number");
    need(info.SetIssuer(View(issuer)), "issuer");
    need(info.SetSubject(View(subject)), "subject");
    validity_struct validity = {utc_fields(from), utc_fields(to)};
    need(info.SetValidity(&validity), "validity");
    View bits(key.public_bits);
    key_struct pub = {KOA_KEY_RSA_PUBLIC, {nullptr}, nullptr};
    pub.key.buffer = bits;
    need(info.SetPublicKey(&pub), "public key");
    return info;
}

Bytes ca_certificate(const Key& ca, const Bytes& name, std::time_t now, std::time_t until) {
    const Bytes serial{0x01};
    C_KOA_CertInfo info = cert_info(serial, name, name, now, until, ca);
    C_KOA_BasicConst bc;
    bc.SetCAFlag(1);
    need(bc.SetPathLength(0), "path length");
    add_extension(info, KOA_EXT_BASIC_CONSTRAINTS, true, der_of(bc, "basic constraints"));
    C_KOA_KeyUsage ku;
    for (long u : {1L, 6L, 7L}) ku.SetUsage(u);  // digitalSignature, keyCertSign, cRLSign
    add_extension(info, KOA_EXT_KEY_USAGE, true, der_of(ku, "key usage"));
    add_extension(info, KOA_EXT_SUBJECT_KEY_IDENTIFIER, false, subject_key_id(ca));
    return signed_certificate(info, ca, "CA certificate");
}

Bytes leaf_certificate(const Options& opt, const Key& ca, const Key& leaf, const Bytes& ca_name,
                       const Bytes& subject, const Bytes& serial, std::time_t now, std::time_t until) {
    C_KOA_CertInfo info = cert_info(serial, ca_name, subject, now, until, leaf);

    C_KOA_KeyUsage ku;
    for (long u : {1L, 3L}) ku.SetUsage(u);  // digitalSignature, keyEncipherment
    add_extension(info, KOA_EXT_KEY_USAGE, true, der_of(ku, "key usage"));

    C_KOA_ExtKeyUsage eku;
    for (long p : {1L, 2L, 8L}) eku.SetExtUsage(p);  // serverAuth, clientAuth, emailProtection
    add_extension(info, KOA_EXT_EXT_KEY_USAGE, false, der_of(eku, "extended key usage"));

    C_KOA_BasicConst bc;
    bc.SetCAFlag(0);
    add_extension(info, KOA_EXT_BASIC_CONSTRAINTS, true, der_of(bc, "basic constraints"));

    add_extension(info, KOA_EXT_SUBJECT_KEY_IDENTIFIER, false, subject_key_id(leaf));
    add_extension(info, KOA_EXT_AUTHORITY_KEY_IDENTIFIER, false, authority_key_id(ca));

    C_KOA_AltName san;
    for (const auto& name : opt.alt_names) {
        const Bytes gn = name.first == 8 ? upn_name(gbk_of(name.second, "the user principal name"))
                                         : general_name(name.first, name.second);
        if (san.AddGeneralName(View(gn)) == KOA_E_FULL) fail("more than ten subject alternative names");
    }
    add_extension(info, KOA_EXT_SUBJECT_ALT_NAME, false, der_of(san, "subject alternative name"));

    C_KOA_DistPoint dp;
    const Bytes crl_uri = uri_names("http://ca.example.cn/crl.der");
    View crl_view(crl_uri);
    distpointname_struct dp_name = {1, crl_view, nullptr};
    need(dp.SetDistPointName(&dp_name), "distribution point name");
    C_KOA_CRLDistPoints dps;
    need(dps.AddDistPoint(View(der_of(dp, "distribution point"))), "distribution point");
    add_extension(info, KOA_EXT_CRL_DISTRIBUTION_POINTS, false, der_of(dps, "CRL distribution points"));

    C_KOA_AuthInfoAccess aia;
    need(aia.AddAuthInfo(View(general_name(6, "http://ca.example.cn/ca.der"))), "CA issuers location");
    add_extension(info, KOA_EXT_AUTHORITY_INFO_ACCESS, false, der_of(aia, "authority information access"));

    C_KOA_PolicyInfo policy;
    long any_policy[12] = {2, 5, 29, 32, 0, -1, -1, -1, -1, -1, -1, -1};
    need(policy.SetPolicyOID(&any_policy, 5), "policy identifier");
    need(policy.AddQaul(), "policy qualifier");
    need(policy.SetQaulType(1, 1), "CPS qualifier");
    need(policy.SetQaulCPSuri(1, const_cast<char*>("http://ca.example.cn/cps")), "CPS URI");
    need(policy.AddQaul(), "policy qualifier");
    need(policy.SetQaulType(2, 2), "user notice qualifier");
    noticeref_struct ref = {};
    std::snprintf(ref.organization, sizeof(ref.organization), "Koaenc Demo");
    ref.count = 1;
    ref.noticeNumbers[0] = 1;
    need(policy.SetQaulUserNotice(2, const_cast<char*>("Demonstration certificate, not for production use"), &ref),
         "user notice");
    C_KOA_CertPolicy policies;
    need(policies.AddPolicy(View(der_of(policy, "policy information"))), "policy");
    add_extension(info, KOA_EXT_CERTIFICATE_POLICIES, false, der_of(policies, "certificate policies"));

    return signed_certificate(info, ca, "leaf certificate");
}

Bytes request(const Key& leaf, const Bytes& subject) {
    C_KOA_CertReqInfo info;
    need(info.SetName(View(subject)), "request subject");
    View bits(leaf.public_bits);
    key_struct pub = {KOA_KEY_RSA_PUBLIC, {nullptr}, nullptr};
    pub.key.buffer = bits;
    need(info.SetPublicKey(&pub), "request key");
    const std::string text = "koaenc demo request";
    View value(text);
    attribute_struct attr = {KOA_ATTR_UNSTRUCTURED_NAME, value};
    need(info.AddAttribute(&attr), "request attribute");
    const Bytes body = der_of(info, "request information");
    const Bytes sig = sign(leaf, body, "request");
    C_KOA_CertReq req;
    need(req.SetSignAlgo(6), "signature algorithm");
    need(req.SetCertReqInfo(View(body)), "request");
    need(req.SetSigned(View(sig)), "signature");
    return der_of(req, "request");
}

void add_entry_extension(C_KOA_REVOKEDCERT* entry, long type, const Bytes& value) {
    View v(value);
    certextension_struct ext = {type, 0, v};
    need(entry->AddExsion(&ext), "entry extension " + std::to_string(type));
}

// A v2 CRL of two revoked serial numbers (0x1001 and 0x1002, which the tool
// never gives a certificate), with reasons and an invalidity date.
Bytes crl(const Key& ca, const Bytes& ca_name, std::time_t now) {
    C_KOA_TBSCertList list;
    need(list.SetVersion(1), "CRL version");
    need(list.SetSignAlgo(6), "signature algorithm");
    need(list.SetIssuerName(View(ca_name)), "CRL issuer");
    datetime_struct this_update = utc_fields(now);
    datetime_struct next_update = utc_fields(now + 30L * 86400);
    need(list.SetThisUpTime(&this_update), "this update");
    need(list.SetNextUpTime(&next_update), "next update");

    const struct {
        unsigned char serial[2];
        long reason;
        std::time_t revoked;
        std::time_t invalid;  // 0: no invalidity date
    } entries[] = {{{0x10, 0x01}, 1, now - 86400, now - 2 * 86400}, {{0x10, 0x02}, 4, now - 3600, 0}};
    for (const auto& e : entries) {
        need(list.AddRevokedCert(), "revoked entry");
        C_KOA_REVOKEDCERT* entry = list.GetRevokedCert(list.GetRevokedCertCount());
        if (entry == nullptr) fail("revoked entry");
        buffer_struct serial = {2, const_cast<unsigned char*>(e.serial)};
        need(entry->SetSerialNumber(&serial), "revoked serial number");
        datetime_struct revoked = utc_fields(e.revoked);
        need(entry->SetRevokedTime(&revoked), "revocation date");
        C_KOA_CRLEntry_ReasonCode reason;
        need(reason.SetCRLEntryReason(e.reason), "reason code");
        add_entry_extension(entry, KOA_EXT_REASON_CODE, der_of(reason, "reason code"));
        if (e.invalid != 0) {
            C_KOA_CRLEntry_INVALIDDATE invalid;
            datetime_struct when = utc_fields(e.invalid);
            when.timetype = 2;
            need(invalid.SetCRLEntryInvalidDate(&when), "invalidity date");
            add_entry_extension(entry, KOA_EXT_INVALIDITY_DATE, der_of(invalid, "invalidity date"));
        }
    }

    C_KOA_CRLNumber number;
    need(number.SetCRLNumber(1), "CRL number");
    const Bytes number_der = der_of(number, "CRL number");
    const Bytes aki_der = authority_key_id(ca);
    for (const auto& ext : {std::make_pair(long{KOA_EXT_CRL_NUMBER}, &number_der),
                            std::make_pair(long{KOA_EXT_AUTHORITY_KEY_IDENTIFIER}, &aki_der)}) {
        View v(*ext.second);
        certextension_struct rec = {ext.first, 0, v};
        need(list.AddExsion(&rec), "CRL extension");
    }

    const Bytes tbs = der_of(list, "CRL to-be-signed list");
    const Bytes sig = sign(ca, tbs, "CRL");
    C_KOA_CRL signed_crl;
    need(signed_crl.SetSignAlgo(6), "signature algorithm");
    need(signed_crl.SetCRLCertListInfo(View(tbs)), "CRL");
    need(signed_crl.SetSigned(View(sig)), "signature");
    return der_of(signed_crl, "CRL");
}

Bytes pkcs12(Secret& password, const Key& key, const Bytes* cert, const char* what) {
    WipedBytes octets{rsa_private_octets(key.pkey.get())};
    if (octets.bytes.empty()) fail(std::string("cannot read the ") + what + " private key: " + openssl_error());
    View v(octets.bytes);
    key_struct priv = {KOA_KEY_RSA_PRIVATE, {nullptr}, nullptr};
    priv.key.buffer = v;
    C_KOA_FILE_PFX pfx;
    pfx.SetPassWord(password.c_str());
    need(pfx.SetPrivateKey(&priv), "PKCS#12 key");
    if (cert != nullptr) need(pfx.SetCertCode(View(*cert)), "PKCS#12 certificate");
    return der_of(pfx, std::string(what) + " PKCS#12 file");
}

Bytes bundle(const Bytes& leaf, const Bytes& ca) {
    C_KOA_FILE_P7B p7b;
    need(p7b.AddCertCode(View(leaf)), "bundle certificate");
    need(p7b.AddCertCode(View(ca)), "bundle certificate");
    return der_of(p7b, "PKCS#7 bundle");
}

// The WTLS format holds moduli up to 253 octets: a leaf key that does not
// fit gets a 1024-bit handset key of its own.
Bytes wtls_certificate(const Key& ca, const Key& holder, const Bytes& subject, std::time_t now, std::time_t until) {
    C_KOA_WTLSCertInfo info;
    need(info.SetIssuerType(KOA_WTLS_ID_KEY_HASH), "WTLS issuer type");
    need(info.SetIssuer(View(ca.key_id)), "WTLS issuer");
    if (subject.size() <= 255) {
        need(info.SetSubjectType(KOA_WTLS_ID_X509_NAME), "WTLS subject type");
        need(info.SetSubject(View(subject)), "WTLS subject");
    } else {
        need(info.SetSubjectType(KOA_WTLS_ID_KEY_HASH), "WTLS subject type");
        need(info.SetSubject(View(holder.key_id)), "WTLS subject");
    }
    validity_struct validity = {local_fields(now), local_fields(until)};
    need(info.SetValidity(&validity), "WTLS validity");
    View bits(holder.public_bits);
    key_struct pub = {KOA_KEY_RSA_PUBLIC, {nullptr}, nullptr};
    pub.key.buffer = bits;
    need(info.SetPublicKey(&pub), "WTLS public key");
    const Bytes tbs = der_of(info, "WTLS to-be-signed part");
    const Bytes sig = sign(ca, tbs, "WTLS certificate");
    C_KOA_WTLSCert cert;
    need(cert.SetWTLSCertInfo(View(tbs)), "WTLS certificate");
    need(cert.SetWTLSSigned(View(sig)), "WTLS signature");
    return der_of(cert, "WTLS certificate");
}

// ---- writing the files ------------------------------------------------------------

struct OutFile {
    std::string name;
    Bytes bytes;
    mode_t mode;
    std::string what;
};

bool write_all(int fd, const Bytes& b) {
    size_t done = 0;
    while (done < b.size()) {
        const ssize_t n = write(fd, b.data() + done, b.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string strip_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string parent_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Removes what a failed run put into the staging folder, and the folder.
void remove_staging(const std::string& staging, const std::vector<OutFile>& files) {
    for (const OutFile& f : files) unlink((staging + "/" + f.name).c_str());
    rmdir(staging.c_str());
}

// Writes every file into a fresh staging folder, then moves them into dir.
// When dir does not exist, the staging folder is made beside it and renamed
// to it whole; when it does, the staging folder is made inside it and each
// file renamed into place (on one file system, so renames do not fail for
// want of space).
void commit(const std::string& dir, const std::vector<OutFile>& files) {
    struct stat st;
    const bool exists = stat(dir.c_str(), &st) == 0;
    if (exists && !S_ISDIR(st.st_mode)) fail(dir + " exists and is not a folder");
    if (!exists && errno != ENOENT) fail("cannot write into " + dir + ": " + strerror(errno));
    std::string templ = (exists ? dir : parent_of(dir)) + "/.koaenc-issue-XXXXXX";
    if (mkdtemp(&templ[0]) == nullptr) fail("cannot write into " + dir + ": " + strerror(errno));
    const std::string staging = templ;

    const mode_t mask = umask(0);
    umask(mask);
    for (const OutFile& f : files) {
        const std::string path = staging + "/" + f.name;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, f.mode & ~mask);
        const bool ok = fd >= 0 && write_all(fd, f.bytes);
        const int saved = errno;
        if (fd >= 0 && close(fd) != 0 && ok) {
            const int e = errno;
            remove_staging(staging, files);
            fail("cannot write " + dir + "/" + f.name + ": " + strerror(e));
        }
        if (!ok) {
            remove_staging(staging, files);
            fail("cannot write " + dir + "/" + f.name + ": " + strerror(saved));
        }
    }

    if (!exists) {
        if (chmod(staging.c_str(), 0777 & ~mask) != 0 || rename(staging.c_str(), dir.c_str()) != 0) {
            const int e = errno;
            remove_staging(staging, files);
            fail("cannot create " + dir + ": " + strerror(e));
        }
        return;
    }
    size_t moved = 0;
    for (; moved < files.size(); ++moved) {
        const std::string from = staging + "/" + files[moved].name;
        if (rename(from.c_str(), (dir + "/" + files[moved].name).c_str()) != 0) break;
    }
    if (moved < files.size()) {
        const int e = errno;
        for (size_t i = 0; i < moved; ++i) unlink((dir + "/" + files[i].name).c_str());
        remove_staging(staging, files);
        fail("cannot move the files into " + dir + ": " + strerror(e));
    }
    rmdir(staging.c_str());
}

// ---- the command ----------------------------------------------------------------

bool parse(int argc, char** argv, Options* opt, int* status) {
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        auto value = [&]() { return std::string(argv[++i]); };
        if (a == "--help") {
            std::fputs(kIssueUsage, stdout);
            *status = 0;
            return false;
        }
        if (a.size() > 1 && a[0] == '-' && a != "--") {
            if (!has_value) {
                std::fprintf(stderr, "koaenc issue: %s needs a value\n%s", a.c_str(), kIssueUsage);
                return false;
            }
            if (a == "--subject") opt->subject = value();
            else if (a == "--ca-subject") opt->ca_subject = value();
            else if (a == "--serial") opt->serial = value();
            else if (a == "--pass-file") opt->pass_file = argv[++i];
            else if (a == "--dns") opt->alt_names.emplace_back(2, value());
            else if (a == "--ip") opt->alt_names.emplace_back(7, value());
            else if (a == "--email") opt->alt_names.emplace_back(1, value());
            else if (a == "--upn") opt->alt_names.emplace_back(8, value());
            else if (a == "--days" || a == "--bits") {
                long n = 0;
                const bool days = a == "--days";
                if (!parse_number(argv[++i], 1, days ? 36500 : 16384, &n) || (!days && n < 1024)) {
                    std::fprintf(stderr, "koaenc issue: %s takes a number in %s\n", a.c_str(),
                                 days ? "1..36500" : "1024..16384");
                    return false;
                }
                if (days) opt->days = n;
                else opt->bits = static_cast<unsigned>(n);
            } else {
                std::fprintf(stderr, "koaenc issue: unknown option %s\n%s", a.c_str(), kIssueUsage);
                return false;
            }
            continue;
        }
        if (a == "--") {  // the folder may start with a dash
            if (i + 1 >= argc) break;
            ++i;
        }
        if (!opt->dir.empty()) {
            std::fprintf(stderr, "koaenc issue: one folder only\n%s", kIssueUsage);
            return false;
        }
        opt->dir = argv[i];
    }
    if (opt->dir.empty()) {
        std::fputs(kIssueUsage, stderr);
        return false;
    }
    if (opt->alt_names.empty())
        opt->alt_names = {{2, "www.example.cn"},
                          {2, "example.cn"},
                          {7, "192.0.2.10"},
                          {1, "zhangsan@example.cn"},
                          {8, "张三@example.cn"}};
    return true;
}

void issue(Options& opt) {
    const std::string dir = strip_slashes(opt.dir);
    Bytes serial;
    if (opt.serial.empty()) serial = random_serial();
    else if (!parse_serial(opt.serial, &serial)) fail("--serial takes a positive number of at most 20 octets");
    const Bytes subject = name_der(gbk_of(opt.subject, "--subject"), "subject");
    const Bytes ca_name = name_der(gbk_of(opt.ca_subject, "--ca-subject"), "CA subject");
    if (subject == ca_name) fail("the leaf subject equals the CA subject");

    const std::time_t now = std::time(nullptr);
    const std::time_t leaf_until = now + opt.days * 86400L;
    if (leaf_until > kLastUtcTime) fail("--days reaches past 2049, which a certificate's UTCTime cannot hold");
    std::time_t ca_until = now + (opt.days > 3650 ? opt.days : 3650) * 86400L;
    if (ca_until > kLastUtcTime) ca_until = kLastUtcTime;

    Secret password;
    std::string error;
    const bool have = opt.pass_file ? read_password_file(opt.pass_file, &password, &error)
                                    : prompt_password("PKCS#12 password: ", true, &password, &error);
    if (!have) fail("no PKCS#12 password: " + error);
    if (password.text().empty()) fail("the PKCS#12 password is empty");
    if (password.text().size() > 63) fail("the PKCS#12 password is longer than 63 bytes");

    const Key ca = make_key(opt.bits, "CA");
    const Key leaf = make_key(opt.bits, "leaf");
    const bool own_handset_key = opt.bits > 2024;
    const Key handset = own_handset_key ? make_key(1024, "handset") : Key();
    const Key& wtls_key = own_handset_key ? handset : leaf;

    const Bytes ca_cert = ca_certificate(ca, ca_name, now, ca_until);
    const Bytes leaf_cert = leaf_certificate(opt, ca, leaf, ca_name, subject, serial, now, leaf_until);
    const Bytes req = request(leaf, subject);
    const Bytes crl_der = crl(ca, ca_name, now);
    const Bytes p7b = bundle(leaf_cert, ca_cert);
    const Bytes wtls = wtls_certificate(ca, wtls_key, subject, now, leaf_until);

    std::vector<OutFile> files = {
        {"ca.der", ca_cert, 0644, "CA certificate, DER"},
        {"ca.pem", bytes_of(pem("CERTIFICATE", ca_cert)), 0644, "CA certificate, PEM"},
        {"ca.p12", pkcs12(password, ca, &ca_cert, "CA"), 0600, "CA key and certificate, PKCS#12"},
        {"leaf.der", leaf_cert, 0644, "leaf certificate, DER"},
        {"leaf.pem", bytes_of(pem("CERTIFICATE", leaf_cert)), 0644, "leaf certificate, PEM"},
        {"leaf.p12", pkcs12(password, leaf, &leaf_cert, "leaf"), 0600, "leaf key and certificate, PKCS#12"},
        {"req.der", req, 0644, "PKCS#10 request, DER"},
        {"req.pem", bytes_of(pem("CERTIFICATE REQUEST", req)), 0644, "PKCS#10 request, PEM"},
        {"crl.der", crl_der, 0644, "v2 CRL, DER"},
        {"crl.pem", bytes_of(pem("X509 CRL", crl_der)), 0644, "v2 CRL, PEM"},
        {"bundle.p7b", p7b, 0644, "PKCS#7 bundle of leaf and CA, DER"},
        {"bundle.pem", bytes_of(pem("PKCS7", p7b)), 0644, "PKCS#7 bundle of leaf and CA, PEM"},
        {"leaf.wtls", wtls, 0644, own_handset_key ? "WTLS certificate of the handset key" : "WTLS certificate of the leaf key"},
    };
    if (own_handset_key)
        files.push_back({"handset.p12", pkcs12(password, handset, nullptr, "handset"), 0600,
                         "handset key for the WTLS certificate, PKCS#12"});
    password.wipe();

    commit(dir, files);
    for (const OutFile& f : files)
        std::printf("%s/%s: %s, %zu bytes\n", dir.c_str(), f.name.c_str(), f.what.c_str(), f.bytes.size());
}

}  // namespace

int run_issue(int argc, char** argv) {
    Options opt;
    int status = 2;
    if (!parse(argc, argv, &opt, &status)) return status;
    try {
        issue(opt);
    } catch (const Failed& f) {
        std::fprintf(stderr, "koaenc issue: %s\n", f.message.c_str());
        return 1;
    }
    return 0;
}

}  // namespace tool
