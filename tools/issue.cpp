// koaenc issue: the whole road of a small certificate authority in one go,
// one class at a time, into a new or empty folder. Every object is built in
// memory first, then the files are published together (files.h): a failure
// leaves the folder as it was.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "command.h"
#include "commands.h"
#include "files.h"
#include "pki.h"
#include "signer.h"
#include "tool_util.h"

namespace tool {

const char kIssueUsage[] =
    "usage: koaenc issue [options] DIR\n"
    "  Makes a CA key and a self-signed v3 CA certificate, a leaf certificate\n"
    "  with the usual extensions, a v2 CRL, a PKCS#10 request, PKCS#12 files,\n"
    "  a PKCS#7 bundle and (for RSA keys) a WTLS certificate, as DER and PEM\n"
    "  files in DIR, a new or empty folder.\n"
    "  --subject TEXT     leaf subject, e.g. \"CN=张三,O=示例公司,C=CN\" (UTF-8;\n"
    "                     Chinese values are written as BMPString)\n"
    "  --ca-subject TEXT  CA subject (default \"CN=Koaenc Demo Root CA,O=Koaenc Demo,C=CN\")\n"
    "  --key KIND         key of the CA and the leaf: rsa:2048 (default), rsa:3072,\n"
    "                     rsa:4096, ec:P-256, ec:P-384, ec:P-521, ed25519, ed448, sm2\n"
    "  --digest NAME      sha256 (default), sha384, sha512, or sm3 (the default\n"
    "                     for sm2); P-384 defaults to sha384, P-521 to sha512;\n"
    "                     EdDSA keys take none\n"
    "  --bits N           the same as --key rsa:N (1024..16384)\n"
    "  --days N           leaf validity in days (default 365; the CA gets at\n"
    "                     least ten years, the CRL's next update is in 30 days)\n"
    "  --serial N         leaf serial number, decimal or 0x-hex (default random)\n"
    "  --dns NAME, --ip A.B.C.D, --email ADDR, --upn NAME\n"
    "                     subject alternative names (repeatable; any of them\n"
    "                     replaces the default set)\n"
    "  --pass-file FILE   the PKCS#12 password is the first line of FILE\n"
    "                     (without it the password is asked on the terminal)\n"
    "  --legacy-p12       PKCS#12 files under SHA-1 with triple DES and RC2 (for\n"
    "                     old readers) instead of PBES2 with AES-256 and an\n"
    "                     HMAC-SHA-256 MAC, OpenSSL 3's default\n"
    "  --force            write into a folder that holds files: those of the\n"
    "                     same names are replaced, the others kept\n";

namespace {

// A positive serial number from decimal or 0x-hex text, as its big-endian
// magnitude of at most 20 octets.
bool parse_serial(const std::string& text, Bytes* out) {
    // Empty stands for zero, and leading zero digits add no octet, so 007 ends as the single octet
    // 7.
    Bytes n;  // big-endian magnitude
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const unsigned base = hex ? 16 : 10;
    const size_t start = hex ? 2 : 0;
    // Twenty octets take at most 40 hex or 49 decimal digits, so 64 characters leave room for
    // leading zeros and bound the work below. A bare 0x is too short to count as hex and fails on
    // its x.
    if (text.size() <= start || text.size() > 64) return false;
    for (size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (hex && c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        // Multiplies the whole number by the base and adds the digit, lowest octet first. For 300,
        // n holds 0x1E after 30; the last digit gives 30 * 10 + 0 = 0x12C, which leaves 0x2C in
        // place and carries 1, and the second loop puts that in front: 01 2C.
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
    // Zero has come down to no octets, so 0 and 0x0 are refused here. out is written only on
    // success.
    if (n.empty() || n.size() > 20) return false;
    *out = n;
    return true;
}

// Local calendar fields, as the WTLS classes take them.
datetime_struct local_fields(std::time_t t) {
    std::tm tm = {};
    localtime_r(&t, &tm);
    // tm counts years from 1900 and months from 0: March 2025 comes in as 125 and 2 and goes out
    // as 2025 and 3.
    return datetime_struct{0, 0, tm.tm_year + 1900L, tm.tm_mon + 1L, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

// A key with its encoded public half and the identifier computed from that, worked out once so
// that every use names the key alike.
struct Party {
    Pkey key;
    Bytes spki;
    Bytes key_id;
};

Party make_party(const std::string& kind) {
    Party p;
    p.key = generate_key(kind);
    p.spki = spki_of(p.key.get());
    p.key_id = key_id_of_spki(p.spki);
    return p;
}

// Packs a private key, with its certificate unless cert is null, under the password. what only
// names the file in error messages.
Bytes pkcs12(Secret& password, bool legacy, EVP_PKEY* key, const Bytes* cert, const char* what) {
    long type = 0;
    WipedBytes octets{private_key_bytes(key, &type)};
    View v(octets.bytes);
    key_struct priv = {};
    priv.type = type;
    priv.key.buffer = v;
    C_KOA_FILE_PFX pfx;
    pfx.SetPassWord(password.c_str());
    need(pfx.SetCipherSuite(legacy ? KOA_PFX_SUITE_LEGACY : KOA_PFX_SUITE_MODERN), "PKCS#12 cipher suite");
    need(pfx.SetPrivateKey(&priv), std::string(what) + " PKCS#12 key");
    if (cert != nullptr) need(pfx.SetCertCode(View(*cert)), "PKCS#12 certificate");
    return der_of(pfx, std::string(what) + " PKCS#12 file");
}

Bytes bundle(const Bytes& leaf, const Bytes& ca) {
    C_KOA_FILE_P7B p7b;
    need(p7b.AddCertCode(View(leaf)), "bundle certificate");
    need(p7b.AddCertCode(View(ca)), "bundle certificate");
    return der_of(p7b, "PKCS#7 bundle");
}

// The WTLS format signs with RSA and SHA-1 and holds moduli up to 253
// octets: a leaf key that does not fit gets a 1024-bit handset key of its own.
Bytes wtls_certificate(const Party& ca, const Party& holder, const Bytes& subject, std::time_t now,
                       std::time_t until) {
    // Built in two layers: info is encoded into tbs, the CA key signs those bytes, and cert joins
    // the two.
    C_KOA_WTLSCertInfo info;
    need(info.SetIssuerType(KOA_WTLS_ID_KEY_HASH), "WTLS issuer type");
    need(info.SetIssuer(View(ca.key_id)), "WTLS issuer");
    // A longer name is left out and the holder's key identifier stands for it, so a subject of 300
    // octets still gets a certificate.
    if (subject.size() <= 255) {
        need(info.SetSubjectType(KOA_WTLS_ID_X509_NAME), "WTLS subject type");
        need(info.SetSubject(View(subject)), "WTLS subject");
    } else {
        need(info.SetSubjectType(KOA_WTLS_ID_KEY_HASH), "WTLS subject type");
        need(info.SetSubject(View(holder.key_id)), "WTLS subject");
    }
    validity_struct validity = {local_fields(now), local_fields(until)};
    need(info.SetValidity(&validity), "WTLS validity");
    PublicKey pub(holder.spki);
    need(info.SetPublicKey(pub.record()), "WTLS public key");
    const Bytes tbs = der_of(info, "WTLS to-be-signed part");
    // The signature covers exactly these bytes, so cert must get the same tbs and no later change
    // to info can count. SHA-1 is used here whatever --digest says.
    const Bytes sig = sign(ca.key.get(), scheme_for(ca.key.get(), "sha1"), tbs);
    C_KOA_WTLSCert cert;
    need(cert.SetWTLSCertInfo(View(tbs)), "WTLS certificate");
    need(cert.SetWTLSSigned(View(sig)), "WTLS signature");
    return der_of(cert, "WTLS certificate");
}

const AltNames kDefaultNames = {
    {2, "www.example.cn"}, {2, "example.cn"}, {7, "192.0.2.10"}, {1, "zhangsan@example.cn"}, {8, "张三@example.cn"}};

// Settles the folder, the names, the numbers and the password before the first key is generated,
// so that a mistake in them costs no wait. Everything made after that stays in memory until
// publish.
void issue(const Args& args) {
    const std::string dir = strip_slashes(args.positional[0]);
    require_empty_folder(dir, args.has("--force"), "issue");

    std::string kind = args.get("--key", kDefaultKey);
    if (args.has("--bits")) {
        if (args.has("--key")) fail("--bits and --key do not go together");
        kind = "rsa:" + std::to_string(args.number("--bits", 1024, 16384, 2048));
    }
    Bytes serial;
    if (!args.has("--serial")) serial = random_serial(16);
    else if (!parse_serial(args.get("--serial"), &serial)) fail("--serial takes a positive number of at most 20 octets");
    AltNames names;
    // Walks all the options in the order given, because get would return only the last of several
    // --dns.
    for (const auto& o : args.options) alt_name_option(o.first, o.second, &names);
    if (names.empty()) names = kDefaultNames;
    const Bytes subject =
        name_der(args.get("--subject", "CN=张三,OU=研发部,O=示例科技有限公司,L=北京,S=北京,C=CN"), "--subject");
    const Bytes ca_name = name_der(args.get("--ca-subject", "CN=Koaenc Demo Root CA,O=Koaenc Demo,C=CN"), "--ca-subject");
    // Compares the encoded names. A leaf whose subject equals its issuer would look self-issued,
    // and a verifier could take it for the CA when it builds a chain.
    if (subject == ca_name) fail("the leaf subject equals the CA subject");

    const long days = args.number("--days", 1, 36500, 365);
    const std::time_t now = std::time(nullptr);
    const std::time_t leaf_until = now + days * 86400L;
    // The CA never expires before the leaf: with 365 days it gets 3650, with 5000 both get 5000.
    const std::time_t ca_until = now + (days > 3650 ? days : 3650) * 86400L;

    const bool legacy = args.has("--legacy-p12");
    Secret password;
    get_password(args, "PKCS#12 password: ", true, &password);
    // Counts bytes, not characters: at three UTF-8 bytes each, 21 Chinese characters just fit.
    if (password.text().size() > 63) fail("the PKCS#12 password is longer than 63 bytes");

    Party ca = make_party(kind);
    Party leaf = make_party(kind);
    // One issuer signs the CA certificate, the leaf and the CRL. The CA certificate comes out
    // self-signed because its plan takes the same name and its public key comes from the same
    // pair. The key is lent by ca, which must outlive issuer.
    Issuer issuer{ca.key.get(), scheme_for(ca.key.get(), args.get("--digest")), ca_name, ca.key_id};

    CertPlan ca_plan;
    ca_plan.serial = Bytes{0x01};
    ca_plan.subject = ca_name;
    ca_plan.not_before = now;
    ca_plan.not_after = ca_until;
    ca_plan.profile = Profile::root;
    ca_plan.path_length = 0;  // it certifies the leaf only
    PublicKey ca_pub(ca.spki);
    const Bytes ca_cert = certificate(ca_plan, ca_pub, issuer);

    CertPlan leaf_plan;
    leaf_plan.serial = serial;
    leaf_plan.subject = subject;
    leaf_plan.not_before = now;
    leaf_plan.not_after = leaf_until;
    leaf_plan.profile = Profile::demo;
    leaf_plan.alt_names = names;
    // Only an RSA key can encrypt a key sent to it; the other kinds sign or agree on keys.
    leaf_plan.key_encipherment = is_rsa(leaf.key.get());
    PublicKey leaf_pub(leaf.spki);
    const Bytes leaf_cert = certificate(leaf_plan, leaf_pub, issuer);

    // Signed with the leaf's own key, not the CA's, since a request proves that the asker holds
    // the private key. The alternative names are left empty here.
    const Bytes req = request(leaf.key.get(), scheme_for(leaf.key.get(), args.get("--digest")), subject, AltNames(),
                              "koaenc demo request");
    // Two serial numbers the tool never gives a certificate (they are two
    // octets long), revoked with reasons and an invalidity date.
    const std::vector<RevokedEntry> revoked = {{{0x10, 0x01}, now - 86400, 1, now - 2 * 86400},
                                               {{0x10, 0x02}, now - 3600, 4, 0}};
    // Both revocations lie before now, by a day and by an hour, so the list holds none later than
    // its own date.
    const Bytes crl_der = crl(issuer, now, now + 30L * 86400, 1, revoked);

    // Files that hold a private key get mode 0600, the public ones 0644; publish then takes off
    // the bits of the umask.
    std::vector<OutFile> files = {
        {"ca.der", ca_cert, 0644, "CA certificate, DER"},
        {"ca.pem", bytes_of(pem("CERTIFICATE", ca_cert)), 0644, "CA certificate, PEM"},
        {"ca.p12", pkcs12(password, legacy, ca.key.get(), &ca_cert, "CA"), 0600, "CA key and certificate, PKCS#12"},
        {"leaf.der", leaf_cert, 0644, "leaf certificate, DER"},
        {"leaf.pem", bytes_of(pem("CERTIFICATE", leaf_cert)), 0644, "leaf certificate, PEM"},
        {"leaf.p12", pkcs12(password, legacy, leaf.key.get(), &leaf_cert, "leaf"), 0600, "leaf key and certificate, PKCS#12"},
        {"req.der", req, 0644, "PKCS#10 request, DER"},
        {"req.pem", bytes_of(pem("CERTIFICATE REQUEST", req)), 0644, "PKCS#10 request, PEM"},
        {"crl.der", crl_der, 0644, "v2 CRL, DER"},
        {"crl.pem", bytes_of(pem("X509 CRL", crl_der)), 0644, "v2 CRL, PEM"},
        {"bundle.p7b", bundle(leaf_cert, ca_cert), 0644, "PKCS#7 bundle of leaf and CA, DER"},
    };
    // files.back() is bundle.p7b only while that stays the last entry above; one added after it
    // would be wrapped as PKCS7 instead.
    files.push_back({"bundle.pem", bytes_of(pem("PKCS7", files.back().bytes)), 0644, "PKCS#7 bundle of leaf and CA, PEM"});
    if (is_rsa(ca.key.get())) {
        // 253 octets are 2024 bits. The default rsa:2048 has a modulus of 256 octets and so leads
        // to a handset key, while --bits 1024 lets the leaf key serve.
        const bool leaf_fits = is_rsa(leaf.key.get()) && EVP_PKEY_get_bits(leaf.key.get()) <= 2024;
        const Party handset = leaf_fits ? Party() : make_party("rsa:1024");
        const Party& holder = leaf_fits ? leaf : handset;
        files.push_back({"leaf.wtls", wtls_certificate(ca, holder, subject, now, leaf_until), 0644,
                         leaf_fits ? "WTLS certificate of the leaf key" : "WTLS certificate of the handset key"});
        // The handset key exists only in this run, so without this file nobody could use the WTLS
        // certificate. It has no X.509 certificate, hence the null.
        if (!leaf_fits)
            files.push_back({"handset.p12", pkcs12(password, legacy, handset.key.get(), nullptr, "handset"), 0600,
                             "handset key for the WTLS certificate, PKCS#12"});
    }
    // The last PKCS#12 file is made by now; any further one has to be built above this line.
    password.wipe();

    // publish throws on failure, so the list below is printed only for files that are in place.
    publish(dir, files, args.has("--force"));
    for (const OutFile& f : files)
        std::printf("%s/%s: %s, %zu bytes\n", dir.c_str(), f.name.c_str(), f.what.c_str(), f.bytes.size());
}

}  // namespace

// Takes exactly one DIR. An option missing from both lists is refused as unknown before issue
// runs, so a new one has to be entered here as well as read there.
int run_issue(int argc, char** argv) {
    static const CommandDef command = {
        "issue", kIssueUsage,
        {"--subject", "--ca-subject", "--key", "--digest", "--bits", "--days", "--serial", "--dns", "--ip", "--email",
         "--upn", "--pass-file"},
        {"--force", "--legacy-p12"}, 1, 1, issue};
    return run_command(command, argc, argv);
}

}  // namespace tool
