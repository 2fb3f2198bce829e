/*
 * Builds signed certificates, PKCS#10 requests and CRLs, and prepares the names, times, serials,
 * PEM text and key records that go into them. The three builders share one path: fill the
 * library's to-be-signed object, encode it with der_of(), then have signed_object() sign those
 * bytes and join them with the algorithm and the signature. Extension values are encoded on their
 * own first, innermost part first, and attached as DER. Nothing is remembered between calls, and a
 * refused step leaves through fail(), so a caller gets a complete result or none.
 */
#include "pki.h"

#include <string.h>
#include <sys/random.h>

#include <cstdio>
#include <cstring>

namespace tool {

// Only a negative code counts as failure; zero and positive results go back unchanged. Since
// fail() throws, a run of need() calls stops at the first step the library refuses, and a
// half-filled object is not encoded.
long need(long rc, const std::string& what) {
    if (rc < 0) fail(what + " (library code " + std::to_string(rc) + ")");
    return rc;
}

// ---- text, times, serials ---------------------------------------------------------

std::string gbk_of(const std::string& utf8, const char* what) {
    // Distinguished names and user principal names reach the library as GBK. Text that does not
    // convert ends the command here, and what tells the user which text it was.
    std::string gbk;
    if (!utf8_to_gbk(utf8, &gbk))
        fail(std::string(what) + " is not UTF-8 text, or holds a character that GBK lacks");
    return gbk;
}

// gmtime_r counts years from 1900 and months from 0, so both are shifted: March 2025 arrives as
// 125 and 2 and leaves as 2025 and 3.
datetime_struct utc_fields(std::time_t t) {
    std::tm tm = {};
    gmtime_r(&t, &tm);
    return datetime_struct{1, 0, tm.tm_year + 1900L, tm.tm_mon + 1L, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string pem(const char* label, const Bytes& der) {
    C_KOA_Base64 b64;
    const size_t n = der.size();
    // Room for four characters per three bytes, one newline per 48 bytes (64 characters) and a
    // closing NUL. For 100 bytes that is 4 * 34 + 3 + 1 = 140: lines of 64, 64 and 8 characters,
    // each with its newline.
    std::string text(4 * ((n + 2) / 3) + (n + 47) / 48 + 1, '\0');
    need(b64.D2B(const_cast<unsigned char*>(der.data()), static_cast<long>(n), &text[0]), "Base64 text");
    // Cuts the string at the first NUL, so that unused room does not end up in the file as zero
    // bytes. The END line is appended directly, which relies on the last Base64 line carrying its
    // own newline.
    text.resize(strlen(text.c_str()));
    return std::string("-----BEGIN ") + label + "-----\n" + text + "-----END " + label + "-----\n";
}

Bytes der_from_file(const std::string& path, const char* label, const std::string& what) {
    Bytes file;
    std::string error;
    if (!read_file(path, kMaxInputFile, &file, &error)) fail(path + ": " + error);
    const std::string text(file.begin(), file.end());
    const std::string begin = std::string("-----BEGIN ") + label + "-----";
    const size_t at = text.find(begin);
    // The PEM marker is looked for first, anywhere in the file, so text ahead of the block does no
    // harm. Without a marker, a first byte of 0x30 (the SEQUENCE tag) is enough to take the file
    // as DER; whether the rest is well formed is left to whoever decodes it.
    if (at == std::string::npos) {
        if (!file.empty() && file[0] == 0x30) return file;  // DER as it stands
        fail(path + ": not a " + what + " (no " + begin + " line)");
    }
    // The Base64 starts after the BEGIN line, and END is searched from the same block onwards. An
    // END on the BEGIN line itself gives end < body and is refused below.
    const size_t body = text.find('\n', at);
    const size_t end = text.find(std::string("-----END ") + label + "-----", at);
    if (body == std::string::npos || end == std::string::npos || end < body)
        fail(path + ": the " + what + "'s PEM block does not end");
    std::string base64;
    for (size_t i = body; i < end; ++i)
        if (text[i] != '\n' && text[i] != '\r' && text[i] != ' ' && text[i] != '\t') base64 += text[i];
    // Never too small: each full group of four characters gives at most three bytes, and the extra
    // three cover a partial group. Ten characters reserve 10 / 4 * 3 + 3 = 9 bytes.
    Bytes der(base64.size() / 4 * 3 + 3);
    // Goes into B2D as the room available and comes back as the number of bytes decoded, to which
    // the vector is then cut.
    long n = static_cast<long>(der.size());
    C_KOA_Base64 b64;
    if (base64.empty() || b64.B2D(&base64[0], der.data(), &n) != 0 || n <= 0)
        fail(path + ": the " + what + "'s PEM block is not Base64");
    der.resize(static_cast<size_t>(n));
    return der;
}

// n must be at least 1, because the first octet is rewritten below. A short read from getrandom is
// treated like an error, so a serial is not left partly zero.
Bytes random_serial(size_t n) {
    Bytes s(n);
    if (getrandom(s.data(), s.size(), 0) != static_cast<ssize_t>(s.size())) fail("no random bytes for a serial number");
    // Clears the top two bits, then sets the second: 0xC5 becomes 0x05, then 0x45. With the top
    // bit clear DER needs no leading zero octet, and a first octet that is not zero cannot be
    // dropped.
    s[0] = static_cast<unsigned char>((s[0] & 0x3F) | 0x40);
    return s;
}

std::string hex_upper(const Bytes& b) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// ---- names ----------------------------------------------------------------------

Bytes name_der(const std::string& utf8_text, const char* what) {
    const std::string gbk = gbk_of(utf8_text, what);
    C_KOA_DN_STRING dn;
    need(dn.Set_DN_String(const_cast<char*>(gbk.c_str())), std::string(what) + " text is too long");
    const Bytes der = der_of(dn, what);
    // An empty Name encodes as the two bytes 30 00, so a result this short means that no item of
    // the text was recognised.
    if (der.size() <= 2) fail(std::string(what) + " has no keyword=value item the library knows");
    return der;
}

namespace {

// The object identifier of a user principal name, 1.3.6.1.4.1.311.20.2.3. Ten arcs count; the two
// -1 entries only fill the array and are left out of the length given and of the comparison in
// alt_names_of().
const long kUpnArcs[12] = {1, 3, 6, 1, 4, 1, 311, 20, 2, 3, -1, -1};

Bytes general_name(long type, const std::string& text) {
    C_KOA_GeneralName gn;
    need(gn.SetType(type), "general name type");
    // Type 8 is an otherName, which needs an identifier beside its value and has a setter of its
    // own. Its text is converted to GBK, and alt_names_of() converts it back.
    if (type == 8) {
        const std::string gbk = gbk_of(text, "the user principal name");
        long arcs[12];
        std::memcpy(arcs, kUpnArcs, sizeof(arcs));
        otherName_st2 other = {arcs, 10, reinterpret_cast<unsigned char*>(const_cast<char*>(gbk.data())),
                               static_cast<long>(gbk.size()), 0};
        need(gn.SetOtherName(&other), "user principal name");
    } else {
        // The other kinds go in byte for byte as given, without the GBK step.
        need(gn.SetName(View(text)), "general name " + text);
    }
    return der_of(gn, "general name " + text);
}

// A GeneralNames holding one URI.
Bytes uri_names(const std::string& uri) {
    C_KOA_GeneralName_s names;
    const Bytes gn = general_name(6, uri);
    need(names.AddGeneralName(View(gn)), "URI");
    return der_of(names, "general names");
}

}  // namespace

bool alt_name_option(const std::string& option, const std::string& value, AltNames* names) {
    static const struct {
        const char* option;
        long type;
    } kinds[] = {{"--dns", 2}, {"--ip", 7}, {"--email", 1}, {"--upn", 8}};
    for (const auto& k : kinds) {
        if (option != k.option) continue;
        names->emplace_back(k.type, value);
        return true;
    }
    // False means only that the option is not one of these four, so the caller can go on to test
    // its other options. The value itself is not checked here but when general_name() encodes it.
    return false;
}

Bytes alt_names_der(const AltNames& names) {
    C_KOA_AltName san;
    for (const auto& name : names) {
        const long rc = san.AddGeneralName(View(general_name(name.first, name.second)));
        // Tested ahead of need() so that the user reads about the limit and not just a library
        // code.
        if (rc == KOA_E_FULL) fail("more alternative names than the library's list holds");
        need(rc, "alternative name " + name.second);
    }
    return der_of(san, "subject alternative name");
}

AltNames alt_names_of(const Bytes& san_der, long* skipped) {
    AltNames names;
    *skipped = 0;
    C_KOA_AltName san;
    // A value that does not decode as a whole is an error, whereas a single unusable name in the
    // loop below is only counted in *skipped.
    if (decode(san, san_der) != 0) fail("the request's subject alternative names do not read");
    // The library numbers the names from 1, so the last index equals the count.
    for (long i = 1; i <= san.GetGeneralNameCount(); ++i) {
        C_KOA_GeneralName gn;
        const buffer_struct* b = san.GetGeneralName(i);
        if (b == nullptr || gn.Decode(b->length, b->data) != 0) {
            ++*skipped;
            continue;
        }
        const long type = gn.GetType();
        if (type == 8) {
            const otherName_st2* other = gn.GetOthername();
            // The arc count is compared first, so memcmp reads ten arcs only when there are ten.
            // An otherName with any other identifier counts as skipped.
            if (other != nullptr && other->type_id_count == 10 && std::memcmp(other->type_id, kUpnArcs, 10 * sizeof(long)) == 0)
                names.emplace_back(8, gbk_to_utf8(other->value, static_cast<size_t>(other->value_length)));
            else ++*skipped;
        } else if ((type == 1 || type == 2 || type == 7) && gn.GetName() != nullptr) {
            names.emplace_back(type, safe_ascii(gn.GetName()));
        } else {
            ++*skipped;
        }
    }
    return names;
}

// ---- keys -------------------------------------------------------------------------

PublicKey::PublicKey(const Bytes& spki) : m_spki(spki), m_key_id(key_id_of_spki(spki)) {
    // CertificationRequestInfo { version 0, an empty Name, the key, no
    // attributes }: the smallest structure through which the library reads a
    // SubjectPublicKeyInfo.
    Bytes body = {0x02, 0x01, 0x00, 0x30, 0x00};
    body.insert(body.end(), spki.begin(), spki.end());
    // A0 00 is the empty attribute set that closes the structure. For a 91-byte P-256 key the body
    // is 5 + 91 + 2 = 98 bytes, and with its two-byte header info is 100.
    body.insert(body.end(), {0xA0, 0x00});
    Bytes info;
    append_der_header(&info, 0x30, body.size());
    info.insert(info.end(), body.begin(), body.end());
    if (m_key_id.empty() || decode(m_holder, info) != 0 || m_holder.GetPublicKey() == nullptr)
        fail("the library does not read this public key");
    // A key can decode and still be of a kind that cannot be written back. Refusing it here keeps
    // such a record from reaching the setters of a certificate or request.
    if (m_holder.GetPublicKey()->type == KOA_KEY_UNKNOWN)
        fail("the library cannot write a key of this kind yet");
}

// ---- certificates ---------------------------------------------------------------

namespace {

// Signs a to-be-signed part and joins the two in the signed object's class
// (C_KOA_Cert, C_KOA_CertReq, C_KOA_CRL), whose setter of the part is given.
template <class Signed>
Bytes signed_object(long (Signed::*set_body)(buffer_struct*), EVP_PKEY* key, const Scheme& scheme, const Bytes& tbs,
                    const std::string& what) {
    // The signature covers exactly the bytes in tbs, and the same bytes are embedded below;
    // encoding the part a second time could break the match. For certificates and CRLs the
    // algorithm set here must equal the one inside tbs, so both come from issuer.scheme.
    const Bytes sig = sign(key, scheme, tbs);
    Signed obj;
    need(obj.SetSignAlgo(scheme.algorithm), "signature algorithm");
    need((obj.*set_body)(View(tbs)), what);
    need(obj.SetSigned(View(sig)), "signature");
    return der_of(obj, what);
}

void add_extension(C_KOA_CertInfo& info, long type, bool critical, const Bytes& value) {
    View v(value);
    certextension_struct ext = {type, critical ? 1L : 0L, v};
    need(info.AddExsion(&ext), "extension " + std::to_string(type));
}

Bytes subject_key_id(const Bytes& id) {
    C_KOA_SubKeyID ski;
    need(ski.SetKeyID(View(id)), "subject key identifier");
    return der_of(ski, "subject key identifier");
}

Bytes authority_key_id(const Bytes& id) {
    C_KOA_AuthKeyID aki;
    need(aki.SetKeyID(View(id)), "authority key identifier");
    return der_of(aki, "authority key identifier");
}

Bytes basic_constraints(bool ca, long path_length) {
    C_KOA_BasicConst bc;
    bc.SetCAFlag(ca ? 1 : 0);
    // A negative length leaves the limit out. Zero is a real limit and is written: such a CA may
    // issue end-entity certificates but no further CAs.
    if (path_length >= 0) need(bc.SetPathLength(path_length), "path length");
    return der_of(bc, "basic constraints");
}

// The library's numbers are one above the bit positions of X.509: digitalSignature is bit 0 and
// number 1, keyCertSign bit 5 and number 6.
Bytes key_usage(std::initializer_list<long> bits) {
    C_KOA_KeyUsage ku;
    for (long u : bits) ku.SetUsage(u);
    return der_of(ku, "key usage");
}

// These numbers are the library's own and not the last arc of the purpose's identifier:
// emailProtection is 8 here, while its identifier ends in 4.
Bytes ext_key_usage(std::initializer_list<long> purposes) {
    C_KOA_ExtKeyUsage eku;
    for (long p : purposes) eku.SetExtUsage(p);
    return der_of(eku, "extended key usage");
}

// The demo's distribution point, CA issuers location and policies.
void add_demo_extensions(C_KOA_CertInfo& info) {
    // Built from the inside out: URI, GeneralNames, point name, point, list of points, extension.
    // Each layer takes the finished DER of the one before, so the order cannot change.
    C_KOA_DistPoint dp;
    const Bytes crl_uri = uri_names("http://ca.example.cn/crl.der");
    View crl_view(crl_uri);
    distpointname_struct dp_name = {1, crl_view, nullptr, nullptr};
    need(dp.SetDistPointName(&dp_name), "distribution point name");
    C_KOA_CRLDistPoints dps;
    need(dps.AddDistPoint(View(der_of(dp, "distribution point"))), "distribution point");
    add_extension(info, KOA_EXT_CRL_DISTRIBUTION_POINTS, false, der_of(dps, "CRL distribution points"));

    C_KOA_AuthInfoAccess aia;
    need(aia.AddAuthInfo(View(general_name(6, "http://ca.example.cn/ca.der"))), "CA issuers location");
    add_extension(info, KOA_EXT_AUTHORITY_INFO_ACCESS, false, der_of(aia, "authority information access"));

    C_KOA_PolicyInfo policy;
    // The identifier 2.5.29.32.0, anyPolicy. The 5 passed with it is the number of arcs in use;
    // the -1 entries are filler.
    long any_policy[12] = {2, 5, 29, 32, 0, -1, -1, -1, -1, -1, -1, -1};
    need(policy.SetPolicyOID(&any_policy, 5), "policy identifier");
    // AddQaul appends an empty qualifier, and the setters after it address that qualifier by its
    // number, counted from 1. Each qualifier therefore has to be added before its type and content
    // are set.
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
}

// Key usage bits: 1 digitalSignature, 3 keyEncipherment, 6 keyCertSign, 7
// cRLSign. EKU: 1 serverAuth, 2 clientAuth, 8 emailProtection.
void add_profile_extensions(C_KOA_CertInfo& info, const CertPlan& plan) {
    const bool ca = plan.profile == Profile::root || plan.profile == Profile::ca;
    // A path length given for a profile that is not a CA is dropped here, since the limit has a
    // meaning only for a CA.
    add_extension(info, KOA_EXT_BASIC_CONSTRAINTS, true, basic_constraints(ca, ca ? plan.path_length : -1));
    if (ca) {
        // A CA signs certificates and CRLs and gets no extended key usage, hence the early return.
        add_extension(info, KOA_EXT_KEY_USAGE, true, key_usage({1, 6, 7}));
        return;
    }
    if (plan.key_encipherment) add_extension(info, KOA_EXT_KEY_USAGE, true, key_usage({1, 3}));
    else add_extension(info, KOA_EXT_KEY_USAGE, true, key_usage({1}));
    // Root and CA have already returned, so default is reached by the demo profile alone, which
    // gets all three purposes.
    switch (plan.profile) {
    case Profile::server: add_extension(info, KOA_EXT_EXT_KEY_USAGE, false, ext_key_usage({1})); break;
    case Profile::client: add_extension(info, KOA_EXT_EXT_KEY_USAGE, false, ext_key_usage({2, 8})); break;
    default: add_extension(info, KOA_EXT_EXT_KEY_USAGE, false, ext_key_usage({1, 2, 8})); break;
    }
}

}  // namespace

Bytes certificate(const CertPlan& plan, PublicKey& subject_key, const Issuer& issuer) {
    C_KOA_CertInfo info;
    // The encoded version is one less than the name: 2 stands for v3, which extensions require.
    need(info.SetVersion(2), "version");
    need(info.SetSignAlgo(issuer.scheme.algorithm), "signature algorithm");
    need(info.SetSerialNumber(View(plan.serial)), "serial number");
    // The issuer's Name is taken from issuer for a root as well. For a self-signed root the caller
    // therefore passes the same Name here and as plan.subject, together with the root's own key.
    need(info.SetIssuer(View(issuer.name)), "issuer");
    need(info.SetSubject(View(plan.subject)), "subject");
    validity_struct validity = {utc_fields(plan.not_before), utc_fields(plan.not_after)};
    need(info.SetValidity(&validity), "validity");
    need(info.SetPublicKey(subject_key.record()), "public key");

    add_profile_extensions(info, plan);
    add_extension(info, KOA_EXT_SUBJECT_KEY_IDENTIFIER, false, subject_key_id(subject_key.key_id()));
    // A root is its own issuer, so its subject key identifier already says which key signed it.
    if (plan.profile != Profile::root)
        add_extension(info, KOA_EXT_AUTHORITY_KEY_IDENTIFIER, false, authority_key_id(issuer.key_id));
    // With no names the extension is left out altogether rather than written as an empty list.
    if (!plan.alt_names.empty())
        add_extension(info, KOA_EXT_SUBJECT_ALT_NAME, false, alt_names_der(plan.alt_names));
    if (plan.profile == Profile::demo) add_demo_extensions(info);

    return signed_object(&C_KOA_Cert::SetCertInfo, issuer.key, issuer.scheme,
                         der_of(info, "certificate's to-be-signed part"), "certificate");
}

// ---- requests -------------------------------------------------------------------

Bytes request(EVP_PKEY* key, const Scheme& scheme, const Bytes& subject, const AltNames& names,
              const std::string& unstructured_name) {
    // The public key is derived from the signing key, so the request's signature shows that the
    // requester holds the private half.
    PublicKey pub(spki_of(key));
    C_KOA_CertReqInfo info;
    need(info.SetName(View(subject)), "request subject");
    need(info.SetPublicKey(pub.record()), "request key");
    if (!unstructured_name.empty()) {
        View value(unstructured_name);
        attribute_struct attr = {KOA_ATTR_UNSTRUCTURED_NAME, value};
        need(info.AddAttribute(&attr), "request attribute");
    }
    if (!names.empty()) {
        const Bytes san = alt_names_der(names);
        View v(san);
        certextension_struct ext = {KOA_EXT_SUBJECT_ALT_NAME, 0, v};
        need(info.AddReqExsion(&ext), "requested alternative names");
    }
    return signed_object(&C_KOA_CertReq::SetCertReqInfo, key, scheme, der_of(info, "request information"), "request");
}

// ---- CRLs --------------------------------------------------------------------------

namespace {

void add_entry_extension(C_KOA_REVOKEDCERT* entry, long type, const Bytes& value) {
    View v(value);
    certextension_struct ext = {type, 0, v};
    need(entry->AddExsion(&ext), "entry extension " + std::to_string(type));
}

void add_entry(C_KOA_TBSCertList& list, const RevokedEntry& e) {
    // Appends a blank entry and then fetches it by the new count, as entries are numbered from 1.
    // It is filled in place through the pointer, so list has to stay alive meanwhile.
    need(list.AddRevokedCert(), "revoked entry");
    C_KOA_REVOKEDCERT* entry = list.GetRevokedCert(list.GetRevokedCertCount());
    if (entry == nullptr) fail("revoked entry");
    need(entry->SetSerialNumber(View(e.serial)), "revoked serial number");
    datetime_struct revoked = utc_fields(e.revoked);
    need(entry->SetRevokedTime(&revoked), "revocation date");
    // Zero is a genuine CRLReason (unspecified), so absence is marked by a negative value and the
    // test must include 0.
    if (e.reason >= 0) {
        C_KOA_CRLEntry_ReasonCode reason;
        need(reason.SetCRLEntryReason(e.reason), "reason code");
        add_entry_extension(entry, KOA_EXT_REASON_CODE, der_of(reason, "reason code"));
    }
    // Zero means no date, so an invalidity date at the very start of 1970 cannot be expressed.
    if (e.invalid != 0) {
        C_KOA_CRLEntry_INVALIDDATE invalid;
        datetime_struct when = utc_fields(e.invalid);
        when.timetype = 2;  // GeneralizedTime, as RFC 5280 5.3.2 wants
        need(invalid.SetCRLEntryInvalidDate(&when), "invalidity date");
        add_entry_extension(entry, KOA_EXT_INVALIDITY_DATE, der_of(invalid, "invalidity date"));
    }
}

}  // namespace

Bytes crl(const Issuer& issuer, std::time_t this_update, std::time_t next_update, long number,
          const std::vector<RevokedEntry>& entries) {
    C_KOA_TBSCertList list;
    // As with certificates the value is one less than the name: 1 stands for v2, needed for the
    // extensions below.
    need(list.SetVersion(1), "CRL version");
    need(list.SetSignAlgo(issuer.scheme.algorithm), "signature algorithm");
    need(list.SetIssuerName(View(issuer.name)), "CRL issuer");
    datetime_struct this_time = utc_fields(this_update);
    datetime_struct next_time = utc_fields(next_update);
    need(list.SetThisUpTime(&this_time), "this update");
    need(list.SetNextUpTime(&next_time), "next update");
    // Entries are written in the order given, and duplicates are not filtered here. An empty list
    // gives a CRL that revokes nothing.
    for (const RevokedEntry& e : entries) add_entry(list, e);

    C_KOA_CRLNumber crl_number;
    need(crl_number.SetCRLNumber(number), "CRL number");
    const Bytes number_der = der_of(crl_number, "CRL number");
    const Bytes aki_der = authority_key_id(issuer.key_id);
    // The pairs hold pointers to number_der and aki_der, which are named variables so that they
    // outlive the loop. Both extensions are written as not critical.
    for (const auto& ext : {std::make_pair(long{KOA_EXT_CRL_NUMBER}, &number_der),
                            std::make_pair(long{KOA_EXT_AUTHORITY_KEY_IDENTIFIER}, &aki_der)}) {
        View v(*ext.second);
        certextension_struct rec = {ext.first, 0, v};
        need(list.AddExsion(&rec), "CRL extension");
    }

    return signed_object(&C_KOA_CRL::SetCRLCertListInfo, issuer.key, issuer.scheme,
                         der_of(list, "CRL's to-be-signed list"), "CRL");
}

}  // namespace tool
