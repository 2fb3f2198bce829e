// The CA kept in a folder: `ca init` makes it, `sign` issues from requests,
// `revoke` marks certificates, `crl` publishes the revocations, `list` shows
// them. The folder holds the CA certificate (ca.pem), its key under a
// password (ca.key.pem, encrypted PKCS#8) and the database (ca.db).
#include <openssl/x509.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "ca_db.h"
#include "command.h"
#include "commands.h"
#include "files.h"
#include "pki.h"
#include "printer.h"
#include "signer.h"
#include "tool_util.h"

namespace tool {

namespace {

// ca_init writes the folder under these names and open_ca reads it back by them, so changing one
// makes existing CA folders impossible to open.
const char kCertFile[] = "ca.pem";
const char kKeyFile[] = "ca.key.pem";
const char kDbFile[] = "ca.db";

// The longest validity a certificate of this CA may be given.
const long kMaxDays = 36500;

// Deleters for unique_ptr, so that the OpenSSL objects are freed also when fail leaves the
// function early.
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct ReqFree {
    void operator()(X509_REQ* p) const { X509_REQ_free(p); }
};

// The text is in UTC whatever TZ says. "2026-12-24 10:00:00Z" has 20 characters, the width that
// list gives its NOT AFTER column.
std::string time_iso(std::time_t t) {
    std::tm tm = {};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%SZ", &tm);
    return text;
}

// Turns the library's local date and zone into UTC seconds. The zone counts whole hours ahead of
// UTC and is subtracted: 10:00 in zone 8 becomes 02:00 UTC. struct tm counts years from 1900 and
// months from 0, hence the two shifts. timegm reads the fields as UTC, where mktime would apply
// the machine's own time zone.
std::time_t time_of(const datetime_struct& d) {
    std::tm tm = {};
    tm.tm_year = static_cast<int>(d.year - 1900);
    tm.tm_mon = static_cast<int>(d.month - 1);
    tm.tm_mday = static_cast<int>(d.day);
    tm.tm_hour = static_cast<int>(d.hour);
    tm.tm_min = static_cast<int>(d.minute);
    tm.tm_sec = static_cast<int>(d.second);
    return timegm(&tm) - d.zone * 3600L;
}

// The buffer_struct borrows the bytes of name without copying them. Its data pointer is not const,
// which is what the cast is for.
std::string subject_text(const Bytes& name) {
    buffer_struct b = {static_cast<long>(name.size()), const_cast<unsigned char*>(name.data())};
    return name_text(&b);
}

// ---- reasons and serial numbers ------------------------------------------------------

// CRLReason names of RFC 5280 5.3.1 (removeFromCRL belongs to delta CRLs).
const struct {
    const char* name;
    // The codes skip 7, which the standard leaves unused, and 8, which is removeFromCRL and gets
    // its own message in reason_code.
    long code;
} kReasons[] = {{"unspecified", 0},         {"keyCompromise", 1},    {"cACompromise", 2},
                {"affiliationChanged", 3},  {"superseded", 4},       {"cessationOfOperation", 5},
                {"certificateHold", 6},     {"privilegeWithdrawn", 9}, {"aACompromise", 10}};

// Compares without regard to case, so "keycompromise" finds keyCompromise. The casts matter
// because tolower is undefined for a negative char.
bool same_text(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

// Looks the name up in kReasons and otherwise ends in fail, with the accepted names taken from the
// same table, so a reason added there also appears in the message.
long reason_code(const std::string& name) {
    for (const auto& r : kReasons)
        if (same_text(name, r.name)) return r.code;
    if (same_text(name, "removeFromCRL")) fail("removeFromCRL belongs to delta CRLs, which koaenc does not make");
    std::string names;
    for (const auto& r : kReasons) names += std::string(names.empty() ? "" : ", ") + r.name;
    fail("unknown reason " + name + " (one of " + names + ")");
}

// A negative code means that no reason was recorded and gives empty text. A code that is not in
// kReasons comes back as its number.
std::string reason_name(long code) {
    for (const auto& r : kReasons)
        if (r.code == code) return r.name;
    return code < 0 ? "" : std::to_string(code);
}

// A serial number as `openssl x509 -serial` prints it ("serial=0A1B..."),
// also with colons or 0x, in either case: the uppercase hex of its
// magnitude, in whole octets.
std::string normal_serial(std::string text) {
    // The "serial=" prefix goes first, so that a 0x behind it stands at the start for the next
    // test.
    if (text.compare(0, 7, "serial=") == 0) text.erase(0, 7);
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.erase(0, 2);
    std::string hex;
    for (char c : text) {
        if (c == ':') continue;
        // Forty digits are 20 octets, the longest serial number RFC 5280 allows. Leading zeros
        // count towards the forty, since they are removed after this loop.
        if (!std::isxdigit(static_cast<unsigned char>(c)) || hex.size() >= 40)
            fail("the serial number " + text + " is not hex as openssl x509 -serial prints it");
        hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // Brings different spellings to one form, because the database compares serial numbers as
    // text. "0x00ff" becomes "00FF" and then "FF"; "0A:1B" becomes "0A1B", loses its zero as
    // "A1B", and gets it back below because three digits do not fill whole octets.
    const size_t first = hex.find_first_not_of('0');
    hex = first == std::string::npos ? std::string() : hex.substr(first);
    if (hex.empty()) fail("the serial number is empty or zero");
    if (hex.size() % 2) hex.insert(hex.begin(), '0');
    return hex;
}

// Reads two digits for each octet, so "0A1B" gives 0A and 1B. The text must hold an even number of
// hex digits: a single last digit would be dropped, and stoi throws on a pair that does not start
// with hex.
Bytes serial_bytes(const std::string& hex) {
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) b.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return b;
}

// "2026-12-24", "2026-12-24T10:00:00Z", "2026-12-24 10:00:00" (UTC) or
// "20261224100000Z".
std::time_t parse_date(const std::string& text) {
    std::tm tm = {};
    // n stays 0 unless the date-only form reaches its %n. There s[n] == 0 shows that the date used
    // up the whole text.
    int n = 0;
    char tail = 0;
    const char* s = text.c_str();
    // The forms are tried in turn, and a later one overwrites the fields an earlier one filled. In
    // the forms with a time, tail catches a character too many: the count is then 7 instead of 6
    // and the form is refused. The compact form also needs a length of 15, because %2d is content
    // with a single digit.
    const bool ok =
        (std::sscanf(s, "%4d-%2d-%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &n) == 3 && s[n] == 0) ||
        std::sscanf(s, "%4d-%2d-%2dT%2d:%2d:%2dZ%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                    &tm.tm_sec, &tail) == 6 ||
        std::sscanf(s, "%4d-%2d-%2d %2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                    &tm.tm_sec, &tail) == 6 ||
        (text.size() == 15 && std::sscanf(s, "%4d%2d%2d%2d%2d%2dZ%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                                          &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &tail) == 6);
    // Keeps the fields as typed, with the full year and months from 1, for the comparison after
    // timegm has rewritten tm.
    const std::tm given = tm;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // For 2026-02-30 timegm changes tm to 2 March, so month 3 no longer matches the 2 that was
    // given and the date is refused. The -1 stands for text that fits no form; dates before 1970
    // are negative as well and fail the same test.
    const std::time_t t = ok ? timegm(&tm) : -1;
    // timegm normalises 2026-02-30; a real date comes back as it went in.
    if (!ok || t < 0 || tm.tm_year + 1900 != given.tm_year || tm.tm_mon + 1 != given.tm_mon ||
        tm.tm_mday != given.tm_mday || tm.tm_hour != given.tm_hour || tm.tm_min != given.tm_min ||
        tm.tm_sec != given.tm_sec || given.tm_year < 1950)
        fail("--invalidity takes a date such as 2026-12-24 or 2026-12-24T10:00:00Z, not " + text);
    return t;
}

// ---- the CA folder ---------------------------------------------------------------

struct Ca {
    std::string dir;
    CaDb db;
    // The CA certificate in DER. open_ca takes the issuer name, the end date and the serial number
    // from it, and checks the key against it.
    Bytes cert;
    Pkey key;
    // issuer.key is a plain pointer into key, so key has to live as long as issuer is used.
    // Without with_key just the name in it is filled in.
    Issuer issuer;
    std::time_t not_after = 0;
    // Uppercase hex, the form normal_serial produces, so that revoke can compare the two as text.
    std::string serial;

    std::string path(const char* name) const { return dir + "/" + name; }
};

// Opens the CA in dir; with_key also reads its key under the password.
Ca open_ca(const Args& args, bool with_key) {
    const std::string dir = strip_slashes(args.get("--ca"));
    if (dir.empty()) fail("--ca DIR names the CA folder");
    // The database is opened inside the initialiser, so a folder without a usable ca.db is refused
    // before the certificate is read or a password is asked for.
    Ca ca{dir, CaDb::open(dir + "/" + kDbFile), Bytes(), Pkey(), Issuer(), 0, std::string()};
    ca.cert = der_from_file(ca.path(kCertFile), "CERTIFICATE", "CA certificate");
    C_KOA_Cert cert;
    C_KOA_CertInfo info;
    // Decoding takes two steps: the outer certificate yields its inner part as a buffer, and info
    // decodes that. The fields used below are checked for null here, before they are dereferenced.
    const buffer_struct* tbs = decode(cert, ca.cert) == 0 ? cert.GetCertInfo() : nullptr;
    if (tbs == nullptr || info.Decode(tbs->length, tbs->data) != 0 || info.GetSubject() == nullptr ||
        info.GetValidity() == nullptr || info.GetSerialNumber() == nullptr)
        fail(ca.path(kCertFile) + ": not a certificate the library reads");
    ca.issuer.name = bytes_of(info.GetSubject());
    ca.not_after = time_of(info.GetValidity()->notAfter);
    ca.serial = hex_upper(bytes_of(info.GetSerialNumber()));
    // revoke and list stop here. They need the database and the certificate's data but no
    // signature, so they ask for no password.
    if (!with_key) return ca;

    Secret password;
    get_password(args, "CA key password: ", false, &password);
    ca.key = read_key_file(ca.path(kKeyFile), password);
    // The password serves just to decrypt the key file, so it is wiped as soon as that has been
    // read.
    password.wipe();
    // d2i_X509 moves the pointer it is given past what it read, so it gets a copy and not the
    // vector's own pointer.
    const unsigned char* p = ca.cert.data();
    std::unique_ptr<X509, X509Free> x509(d2i_X509(nullptr, &p, static_cast<long>(ca.cert.size())));
    // Catches a ca.key.pem that comes from another CA. Signing with such a key would give
    // certificates and CRLs that do not verify against ca.pem.
    if (!x509 || X509_check_private_key(x509.get(), ca.key.get()) != 1)
        fail(ca.path(kKeyFile) + " is not the key of " + ca.path(kCertFile));
    ca.issuer.key = ca.key.get();
    // The digest was stored by ca_init, so sign and crl go on using the one chosen when the CA was
    // made.
    ca.issuer.scheme = scheme_for(ca.key.get(), ca.db.setting("digest"));
    ca.issuer.key_id = key_id_of_spki(spki_of(ca.key.get()));
    return ca;
}

// Publishes one output file, named by the user, beside whatever is there.
void publish_one(const std::string& out, const Bytes& bytes, const std::string& what, bool force) {
    // Mode 0644, since the two callers publish a certificate or a CRL, which are meant to be read
    // by others.
    publish(parent_of(out), {{base_name(out), bytes, 0644, what}}, force);
}

// The check before the work: the output must be new unless --force.
void check_output(const std::string& out, bool force) {
    if (out.empty() || out.back() == '/') fail("the output must name a file");
    // Asked before the password prompt and before the database is locked, so an output name
    // already in use costs the user nothing. The same force flag goes to publish later.
    if (!force && access(out.c_str(), F_OK) == 0) fail(out + " exists: koaenc replaces a file only with --force");
}

// ---- ca init ---------------------------------------------------------------------

void ca_init(const Args& args) {
    // "init" itself counts as a positional argument. run_ca allows one or two, so positional[0]
    // exists here, and a missing folder is reported by the next check.
    if (args.positional[0] != "init") fail("unknown ca command " + args.positional[0] + " (init)");
    if (args.positional.size() != 2) fail("ca init takes one folder");
    const std::string dir = strip_slashes(args.positional[1]);
    const bool force = args.has("--force");
    // The folder, the subject and the number of days are checked before the key is made and the
    // password asked for, so that a typing error shows up at once.
    require_empty_folder(dir, force, "ca init");
    const Bytes name = name_der(args.get("--subject", "CN=Koaenc Root CA,O=Koaenc,C=CN"), "--subject");
    const long days = args.number("--days", 1, kMaxDays, 3650);
    const std::time_t now = std::time(nullptr);

    Pkey key = generate_key(args.get("--key", kDefaultKey));
    const Scheme scheme = scheme_for(key.get(), args.get("--digest"));
    Secret password;
    get_password(args, "CA key password: ", true, &password);

    PublicKey pub(spki_of(key.get()));
    // The issuer is the CA itself: its own key signs, and its own name stands as both subject and
    // issuer, which makes the certificate self-signed.
    const Issuer self{key.get(), scheme, name, pub.key_id()};
    CertPlan plan;
    plan.serial = random_serial(16);
    plan.subject = name;
    plan.not_before = now;
    // With kMaxDays the product is 3,153,600,000 seconds, more than a 32-bit int holds, so the sum
    // has to stay in a wider type.
    plan.not_after = now + days * 86400L;
    plan.profile = Profile::root;
    const Bytes cert = certificate(plan, pub, self);

    // The database is built in memory and becomes one of the files below, so publish receives
    // certificate, key and database together.
    CaDb db = CaDb::create_in_memory();
    db.set_setting("digest", digest_name(scheme));
    db.set_setting("key", key_description(key.get()));
    // The CA's own certificate becomes the first row. list therefore shows it, and has_serial
    // keeps sign from giving its serial number to another certificate.
    IssuedRow row;
    row.serial = hex_upper(plan.serial);
    row.subject = subject_text(name);
    row.profile = "root";
    row.not_before = plan.not_before;
    row.not_after = plan.not_after;
    row.issued = now;
    row.der = cert;
    db.add_certificate(row);

    // The key and the database get mode 0600, readable by their owner alone. The password is used
    // while this vector is being built, so the wipe has to stay after it.
    const std::vector<OutFile> files = {
        {kCertFile, bytes_of(pem("CERTIFICATE", cert)), 0644, "CA certificate, PEM"},
        {kKeyFile, encrypted_key_pem(key.get(), password), 0600, "CA key, encrypted PKCS#8 PEM"},
        {kDbFile, db.image(), 0600, "CA database, SQLite"},
    };
    password.wipe();
    publish(dir, files, force);
    for (const OutFile& f : files) std::printf("%s/%s: %s\n", dir.c_str(), f.name.c_str(), f.what.c_str());
    std::printf("CA certificate: %s/%s\n", dir.c_str(), kCertFile);
    std::printf("%s, %s, serial %s, valid until %s\n", row.subject.c_str(), key_description(key.get()).c_str(),
                row.serial.c_str(), time_iso(plan.not_after).c_str());
}

// ---- sign ------------------------------------------------------------------------

// What the tool takes from a request: checked with OpenSSL, read with the
// library.
struct Request {
    // The subject as DER, taken over unchanged into the certificate.
    Bytes subject;
    // The whole SubjectPublicKeyInfo in DER, algorithm included.
    Bytes spki;
    AltNames names;
    // Decides whether the certificate allows key encipherment, a use that fits RSA keys.
    bool rsa = false;
};

// OpenSSL parses the request to check its signature, then the library decodes the same bytes for
// the subject and the extensions. Peek walks the body once more to cut out the public key as it
// was encoded.
Request read_request(const std::string& path) {
    const Bytes der = der_from_file(path, "CERTIFICATE REQUEST", "certificate request");
    const unsigned char* p = der.data();
    std::unique_ptr<X509_REQ, ReqFree> req(d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size())));
    if (!req) fail(path + ": not a certificate request");
    // The key still belongs to req, as get0 says, and must not be freed here.
    EVP_PKEY* key = X509_REQ_get0_pubkey(req.get());
    // The signature shows that the requester holds the private key of the public key being
    // certified. X509_REQ_verify can return 0 or a negative value on failure, so the result is
    // compared with 1.
    if (key == nullptr || X509_REQ_verify(req.get(), key) != 1) {
        fail(path + ": the request's signature does not verify (" + openssl_error() + ")");
    }

    Request r;
    r.rsa = is_rsa(key);
    C_KOA_CertReq outer;
    C_KOA_CertReqInfo info;
    const buffer_struct* body = decode(outer, der) == 0 ? outer.GetCertReqInfo() : nullptr;
    if (body == nullptr || info.Decode(body->length, body->data) != 0 || info.GetName() == nullptr)
        fail(path + ": a request the library does not read");
    r.subject = bytes_of(info.GetName());
    // An empty name is a SEQUENCE without content, two octets (30 00), so a subject that names
    // something is longer than 2.
    if (r.subject.size() <= 2) fail(path + ": the request's subject is empty");
    // CertificationRequestInfo ::= SEQUENCE { version, subject, subjectPKInfo, ... }
    Peek peek(body->data, static_cast<size_t>(body->length));
    Tlv seq, version, name, spki;
    if (!peek.next(&seq)) fail(path + ": a request the library does not read");
    Peek fields(seq);
    // The fields have to be taken in their encoded order: version and name are read merely to get
    // past them to the key.
    if (!fields.next(&version) || !fields.next(&name) || !fields.next(&spki))
        fail(path + ": a request the library does not read");
    // Copies the bytes, since spki points into a buffer of outer, which ends with this function.
    r.spki.assign(spki.whole, spki.whole + spki.whole_length);

    // The subject alternative names it asks for, in its extensionRequest.
    for (long i = 1; i <= info.GetReqExsCount(); ++i) {
        // The library counts extensions from 1, so the loop runs up to and including the count.
        const certextension_struct* ext = info.GetReqExsion(i);
        // Other extensions are passed over. A request that asks to be a CA gains nothing by it,
        // because the profile given to sign decides that.
        if (ext == nullptr || ext->type != KOA_EXT_SUBJECT_ALT_NAME) continue;
        long skipped = 0;
        // This assigns and does not append: if the request holds the extension twice, the names of
        // the last one stand.
        r.names = alt_names_of(bytes_of(ext->value), &skipped);
        if (skipped > 0)
            std::fprintf(stderr, "koaenc sign: %ld alternative name(s) of the request are of a kind koaenc does not "
                                 "copy; left out\n", skipped);
    }
    return r;
}

// The profile also sets the default validity in sign_request: 1825 days for ca and 365 for the
// other two.
Profile profile_of(const std::string& name) {
    if (name == "server") return Profile::server;
    if (name == "client") return Profile::client;
    if (name == "ca") return Profile::ca;
    fail("unknown profile " + name + " (server, client or ca)");
}

// Checks options and request first, then opens the CA with its key, and takes the database lock
// last. The row is added before the file is published and committed after it, so that the two stay
// in step.
void sign_request(const Args& args) {
    const std::string& request_path = args.positional[0];
    const std::string out = args.positional[1];
    const bool force = args.has("--force");
    check_output(out, force);
    const std::string profile_name = args.get("--profile", "server");
    const Profile profile = profile_of(profile_name);
    const long days = args.number("--days", 1, kMaxDays, profile == Profile::ca ? 1825 : 365);
    AltNames names;
    // Each option given passes through alt_name_option, which collects the alternative names into
    // names.
    for (const auto& o : args.options) alt_name_option(o.first, o.second, &names);

    // The request is read and its signature verified before open_ca asks for the password, so a
    // bad request fails without a prompt.
    Request req = read_request(request_path);
    Ca ca = open_ca(args, true);
    const std::time_t now = std::time(nullptr);
    CertPlan plan;
    plan.subject = req.subject;
    plan.not_before = now;
    plan.not_after = now + days * 86400L;
    // A validity that is too long is refused, not shortened: with 100 days left on the CA
    // certificate, the default of 365 fails and the user must give --days.
    if (plan.not_after > ca.not_after)
        fail("--days " + std::to_string(days) + " reaches past the CA certificate's end, " + time_iso(ca.not_after));
    plan.profile = profile;
    plan.path_length = 0;  // a CA this one signs certifies leaves only
    // One name on the command line replaces the whole list from the request; the two are not
    // merged.
    plan.alt_names = names.empty() ? req.names : names;
    plan.key_encipherment = req.rsa;
    // Compares the DER bytes. A certificate whose subject equals its issuer counts as self-issued,
    // and chain building could mistake it for the CA's own.
    if (plan.subject == ca.issuer.name) fail("the request's subject is the CA's own name");
    PublicKey pub(req.spki);

    // Takes the write lock, which lasts until the commit, so no other sign can insert the same
    // serial number between the check below and the insert. The password has been entered by now,
    // so nobody waits on the lock while someone types.
    CaDb::Transaction tx(ca.db);
    std::string serial;
    // The empty serial forces the first draw. A draw that is already in the database leads to
    // another, and after eight draws (tries 0 to 7) the command fails.
    for (int tries = 0; serial.empty() || ca.db.has_serial(serial); ++tries) {
        if (tries == 8) fail("no fresh serial number after eight tries");
        plan.serial = random_serial(16);
        serial = hex_upper(plan.serial);
    }
    IssuedRow row;
    row.serial = serial;
    row.subject = subject_text(plan.subject);
    row.profile = profile_name;
    row.not_before = plan.not_before;
    row.not_after = plan.not_after;
    row.issued = now;
    row.der = certificate(plan, pub, ca.issuer);
    ca.db.add_certificate(row);
    const SignalsHeld held;  // the file and its row, or neither
    // If publishing fails, the function is left before the commit and tx rolls the row back.
    publish_one(out, bytes_of(pem("CERTIFICATE", row.der)), "certificate", force);
    try {
        tx.commit();
    } catch (const Failed&) {
        unlink(out.c_str());  // ours: written a moment ago
        throw;
    }
    std::printf("%s: certificate %s for %s (%s), valid until %s\n", out.c_str(), serial.c_str(), row.subject.c_str(),
                profile_name.c_str(), time_iso(plan.not_after).c_str());
}

// ---- revoke ---------------------------------------------------------------------

void revoke(const Args& args) {
    const std::string serial = normal_serial(args.positional[0]);
    // -1 stands for no reason given, and 0 in invalidity for no date. The same two values are used
    // in IssuedRow and in the CRL entries.
    const long reason = args.has("--reason") ? reason_code(args.get("--reason")) : -1;
    const std::time_t now = std::time(nullptr);
    const std::time_t invalidity = args.has("--invalidity") ? parse_date(args.get("--invalidity")) : 0;
    if (invalidity > now) fail("the invalidity date lies in the future");
    // No key is needed: revoking just changes the database, and the next crl signs the result.
    Ca ca = open_ca(args, false);
    // The CA's own row is in the database too, so without this check find would return it and it
    // could be revoked like the others.
    if (serial == ca.serial) fail("a CA does not revoke its own certificate");

    // The lookup, the check of the old state and the update run under one lock, so a second revoke
    // cannot slip in between and have its result overwritten.
    CaDb::Transaction tx(ca.db);
    IssuedRow row;
    if (!ca.db.find(serial, &row)) fail("this CA issued no certificate of serial number " + serial);
    // A certificate on hold may be revoked for good; any other revocation stands.
    if (row.revoked && row.reason != 6)
        fail(serial + " is revoked already (" + time_iso(row.revoked_at) +
             (row.reason > 0 ? ", " + reason_name(row.reason) : std::string()) + ")");
    // unspecified is written as no reason code (RFC 5280 5.3.1).
    ca.db.revoke(serial, now, reason > 0 ? reason : -1, invalidity);
    tx.commit();
    std::printf("%s revoked: %s%s\n", serial.c_str(), row.subject.c_str(),
                reason > 0 ? (" (" + reason_name(reason) + ")").c_str() : "");
}

// ---- crl --------------------------------------------------------------------------

void make_crl(const Args& args) {
    const std::string out = args.positional[0];
    const bool force = args.has("--force");
    check_output(out, force);
    const long days = args.number("--days", 1, 3650, 30);
    Ca ca = open_ca(args, true);
    const std::time_t now = std::time(nullptr);
    const std::time_t next = now + days * 86400L;

    CaDb::Transaction tx(ca.db);
    // Read inside the transaction that also stores it, so two crl commands running at once cannot
    // get the same number. A new CA starts with 1.
    const int64_t number = ca.db.next_crl_number();
    // Takes the revoked rows in the order of issue, including those that have expired since. A
    // reason of -1 and an invalidity of 0 are passed on as they are and mean none.
    std::vector<RevokedEntry> entries;
    for (const IssuedRow& r : ca.db.certificates())
        if (r.revoked) entries.push_back({serial_bytes(r.serial), r.revoked_at, r.reason, r.invalidity});
    // The database counts in 64 bits, while crl takes a long; 2147483647 is the last number let
    // through.
    if (number > 0x7FFFFFFF) fail("the CRL number outgrows what the library writes");
    const Bytes der = crl(ca.issuer, now, next, static_cast<long>(number), entries);
    // The row goes in before the file is published and is committed afterwards, as in
    // sign_request, so a CRL that could not be written does not use up its number.
    ca.db.add_crl(number, now, next, der);
    const SignalsHeld held;
    publish_one(out, bytes_of(pem("X509 CRL", der)), "CRL", force);
    try {
        tx.commit();
    } catch (const Failed&) {
        unlink(out.c_str());
        throw;
    }
    std::printf("%s: CRL number %lld, %zu revoked, next update %s\n", out.c_str(), static_cast<long long>(number),
                entries.size(), time_iso(next).c_str());
}

// ---- list -------------------------------------------------------------------------

void list(const Args& args) {
    Ca ca = open_ca(args, false);
    const std::vector<IssuedRow> rows = ca.db.certificates();
    const std::time_t now = std::time(nullptr);
    // The columns match the rows below: a serial number of 16 octets is 32 hex digits, and
    // time_iso gives 20 characters.
    std::printf("%-32s  %-7s  %-7s  %-20s  %s\n", "SERIAL", "STATUS", "PROFILE", "NOT AFTER", "SUBJECT");
    size_t revoked = 0;
    for (const IssuedRow& r : rows) {
        // Revoked is tested first, so a certificate that was revoked and has since expired still
        // shows as revoked.
        const char* status = r.revoked ? "revoked" : r.not_after < now ? "expired" : "valid";
        revoked += r.revoked;
        std::printf("%-32s  %-7s  %-7s  %-20s  %s\n", r.serial.c_str(), status, r.profile.c_str(),
                    time_iso(r.not_after).c_str(), r.subject.c_str());
        // A second line under the certificate, its serial column left blank. Neither -1 nor 0
        // prints a reason. The strings built in the arguments live until printf returns, so their
        // c_str() pointers stay valid.
        if (r.revoked)
            std::printf("%-32s  revoked %s%s%s\n", "", time_iso(r.revoked_at).c_str(),
                        r.reason > 0 ? (", " + reason_name(r.reason)).c_str() : "",
                        r.invalidity ? (", invalid since " + time_iso(r.invalidity)).c_str() : "");
    }
    // CRL numbers start at 1, so 0 means that none was made.
    const int64_t last = ca.db.last_crl_number();
    std::printf("%zu issued, %zu revoked; %s\n", rows.size(), revoked,
                last ? ("last CRL number " + std::to_string(last)).c_str() : "no CRL yet");
}

}  // namespace

// The default subject and days are repeated from ca_init and have to change together with it.
const char kCaUsage[] =
    "usage: koaenc ca init [options] DIR\n"
    "  Makes a CA in DIR, a new or empty folder: a key, a self-signed CA\n"
    "  certificate (DIR/ca.pem), the key under a password (DIR/ca.key.pem,\n"
    "  encrypted PKCS#8: AES-256-CBC, PBKDF2-HMAC-SHA256) and the database\n"
    "  of what it issues (DIR/ca.db, SQLite).\n"
    "  --subject TEXT     the CA's name (default \"CN=Koaenc Root CA,O=Koaenc,C=CN\")\n"
    "  --key KIND         rsa:2048 (default), rsa:3072, rsa:4096, ec:P-256,\n"
    "                     ec:P-384, ec:P-521, ed25519, ed448, sm2\n"
    "  --digest NAME      sha256, sha384, sha512 or sm3 (default: see koaenc\n"
    "                     help issue); the CA signs with it from then on\n"
    "  --days N           validity (default 3650)\n"
    "  --pass-file FILE   the key's password is the first line of FILE\n"
    "                     (without it the password is asked on the terminal)\n"
    "  --force            write into a folder that holds other files\n";

// The defaults of 365 and 1825 days come from sign_request, and the profile names from profile_of.
const char kSignUsage[] =
    "usage: koaenc sign --ca DIR [options] REQUEST OUT\n"
    "  Checks the signature of the PKCS#10 request (PEM or DER, ours or\n"
    "  OpenSSL's), issues a certificate for its subject and key with a fresh\n"
    "  random 16-octet serial number, records it in the CA's database and\n"
    "  writes it in PEM to OUT. The profile decides the extensions: of those\n"
    "  the request asks for, only the alternative names are taken.\n"
    "  --profile NAME     server (default: TLS server), client (TLS client and\n"
    "                     e-mail) or ca (a CA that certifies leaves only)\n"
    "  --days N           validity (default 365; 1825 for ca), not past the\n"
    "                     end of the CA certificate\n"
    "  --dns NAME, --ip A.B.C.D, --email ADDR, --upn NAME\n"
    "                     alternative names (repeatable), in place of those\n"
    "                     the request asks for\n"
    "  --pass-file FILE   the CA key's password is the first line of FILE\n"
    "  --force            replace OUT when it exists\n";

// The reasons listed are the names in kReasons.
const char kRevokeUsage[] =
    "usage: koaenc revoke --ca DIR [options] SERIAL\n"
    "  Marks the certificate of that serial number revoked in the CA's\n"
    "  database; the next `koaenc crl` lists it. SERIAL is hex as `openssl\n"
    "  x509 -serial` prints it (serial= and colons may stay).\n"
    "  --reason NAME      keyCompromise, cACompromise, affiliationChanged,\n"
    "                     superseded, cessationOfOperation, certificateHold,\n"
    "                     privilegeWithdrawn, aACompromise or unspecified (the\n"
    "                     default, written as no reason code)\n"
    "  --invalidity DATE  when the key became unsafe: 2026-12-24 or\n"
    "                     2026-12-24T10:00:00Z (UTC), not in the future\n";

const char kCrlUsage[] =
    "usage: koaenc crl --ca DIR [options] OUT\n"
    "  Writes the CA's next CRL in PEM to OUT: the next CRL number, every\n"
    "  revoked certificate with its date, reason and invalidity date.\n"
    "  --days N           next update in N days (default 30)\n"
    "  --pass-file FILE   the CA key's password is the first line of FILE\n"
    "  --force            replace OUT when it exists\n";

const char kListUsage[] =
    "usage: koaenc list --ca DIR\n"
    "  Shows what the CA issued, one certificate a line (serial, status,\n"
    "  profile, end of validity, subject), with the revocations.\n";

int run_ca(int argc, char** argv) {
    // The first list holds the options that take a value, the second the plain flags; then come
    // the fewest and the most positional arguments and the function to run. An option that ca_init
    // reads has to be listed here as well.
    static const CommandDef command = {"ca init", kCaUsage, {"--subject", "--key", "--digest", "--days", "--pass-file"},
                                     {"--force"}, 1, 2, ca_init};
    return run_command(command, argc, argv);
}

int run_sign(int argc, char** argv) {
    // The handler reads positional[0] and positional[1] without a check of its own and relies on
    // the count of exactly two set here.
    static const CommandDef command = {
        "sign", kSignUsage, {"--ca", "--profile", "--days", "--dns", "--ip", "--email", "--upn", "--pass-file"},
        {"--force"}, 2, 2, sign_request};
    return run_command(command, argc, argv);
}

int run_revoke(int argc, char** argv) {
    // No --force and no --pass-file: revoke writes no output file and does not open the key.
    static const CommandDef command = {"revoke", kRevokeUsage, {"--ca", "--reason", "--invalidity"}, {}, 1, 1, revoke};
    return run_command(command, argc, argv);
}

int run_crl(int argc, char** argv) {
    static const CommandDef command = {"crl", kCrlUsage, {"--ca", "--days", "--pass-file"}, {"--force"}, 1, 1, make_crl};
    return run_command(command, argc, argv);
}

int run_list(int argc, char** argv) {
    static const CommandDef command = {"list", kListUsage, {"--ca"}, {}, 0, 0, list};
    return run_command(command, argc, argv);
}

}  // namespace tool
