// koaenc show: recognises a file, decodes it with the library and prints
// its fields. Each file's listing is built in full before anything is
// printed, so a file that does not read gets exactly one line (on standard
// error) and nothing else.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "commands.h"
#include "printer.h"
#include "tool_util.h"

namespace tool {

// Turns each named file into bytes of one object, finds out which kind it is, and prints a text
// listing. run_show reads the options and calls show_file for each path; that runs file_to_der,
// then listing, which tries the kinds in a fixed order and hands over to one *_text function.
// Those functions build their text in a local string and append it to the caller's only on
// success; otherwise they return false with a reason. The container kinds reuse certificate_text
// for the certificates they hold. Files share nothing but the ShowContext with the password file's
// path.
const char kShowUsage[] =
    "usage: koaenc show [--pass-file FILE] FILE...\n"
    "  Prints a certificate, CRL, PKCS#10 request, PKCS#12 file, PKCS#7 bundle,\n"
    "  certificate pair, certification path or WTLS certificate, given as DER,\n"
    "  PEM or Base64.\n"
    "  --pass-file FILE  the PKCS#12 password is the first line of FILE\n"
    "                    (without it the password is asked on the terminal)\n";

namespace {

std::string pad(int indent) { return std::string(static_cast<size_t>(indent), ' '); }

// A failure of one file: its one line.
struct Failure {
    std::string message;
};

// ---- from the file's bytes to DER -------------------------------------------------

bool base64_char(unsigned char c) {
    // '=' is accepted at any position here; whether the padding makes sense is left to the
    // decoder.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}
// '>' counts as a blank, so its presence does not stop a text from being tried as Base64.
bool space_char(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '>'; }

// Decodes in two passes: the first call has no output buffer and only yields the size, the second
// fills the buffer. The second call may set n again, so the result is cut to that value at the
// end. A text that decodes to nothing counts as a failure, so callers never get an empty result
// with true.
bool b2d(const std::string& text, Bytes* der) {
    C_KOA_Base64 b64;
    std::string copy = text;  // B2D reads a zero-terminated text
    long n = 0;
    if (b64.B2D(&copy[0], nullptr, &n) != 0 || n <= 0) return false;
    der->assign(static_cast<size_t>(n), 0);
    if (b64.B2D(&copy[0], der->data(), &n) != 0) return false;
    der->resize(static_cast<size_t>(n));
    return true;
}

// The DER inside a file: a PEM block (any label), bare Base64 text (in lines
// or the one-line form) or the bytes as they stand. *form says which.
bool file_to_der(const Bytes& file, Bytes* der, std::string* form, std::string* error) {
    const std::string text(file.begin(), file.end());
    // The marker may stand anywhere, so text in front of the block is skipped, and only the first
    // block of a file is read. The 11 used below is the length of the marker with its blank: in
    // "-----BEGIN X509 CRL-----" the label starts at 11, the closing dashes are found at 19, and
    // the label is the 8 characters between.
    const size_t begin = text.find("-----BEGIN ");
    if (begin != std::string::npos) {
        const size_t label_end = text.find("-----", begin + 11);
        // Each missing piece passes npos on to the next search, so the single test of end below
        // catches a label without closing dashes, a header without a line break and a missing END
        // line.
        const size_t body = label_end == std::string::npos ? label_end : text.find('\n', label_end);
        const std::string label =
            label_end == std::string::npos ? std::string() : text.substr(begin + 11, label_end - begin - 11);
        // The END line must repeat the label of the BEGIN line exactly; a block closed under
        // another label counts as unfinished.
        const size_t end = body == std::string::npos ? body : text.find("-----END " + label + "-----", body);
        if (label.empty() || end == std::string::npos) {
            *error = "a PEM block without its END line";
            return false;
        }
        // The body runs from after the header's line break up to the END marker, neither of which
        // may reach the decoder.
        if (!b2d(text.substr(body + 1, end - body - 1), der)) {
            *error = "a PEM block (" + safe_ascii(reinterpret_cast<const unsigned char*>(label.data()),
                                                  label.size()) +
                     ") whose body is not Base64";
            return false;
        }
        *form = "PEM";
        return true;
    }
    // One character outside the Base64 set and the blanks settles that the file is binary. The
    // scan can't stop sooner, because 0x30, the first octet of a DER SEQUENCE, is also the
    // character '0' and so passes as Base64.
    size_t letters = 0;
    bool base64 = true;
    for (unsigned char c : file) {
        if (base64_char(c)) ++letters;
        else if (!space_char(c)) base64 = false;
        if (!base64) break;
    }
    // Text that looks like Base64 but fails to decode is not an error here: it falls through and
    // is taken as DER, and listing then gives the reason.
    if (base64 && letters >= 4 && b2d(text, der)) {
        *form = "Base64";
        return true;
    }
    *der = file;
    *form = "DER";
    return true;
}

// ---- the pieces of a listing --------------------------------------------------------

// A negative serial (the buffer holds its two's complement octets) is shown
// as OpenSSL shows one: its absolute value, with a minus sign when short and
// "(Negative)" when long.
std::string serial_field(const buffer_struct* serial, int in, bool negative = false) {
    // A serial that is not negative, or has no octets, goes to serial_lines as it is. Up to 7
    // octets fit on the heading's line; longer or missing ones go below it, indented by four more.
    if (!negative || serial == nullptr || serial->data == nullptr || serial->length <= 0) {
        if (serial != nullptr && serial->length > 0 && serial->length <= 7)
            return pad(in) + "Serial Number: " + serial_lines(serial, 0);
        return pad(in) + "Serial Number:\n" + serial_lines(serial, in + 4);
    }
    std::vector<unsigned char> magnitude(serial->data, serial->data + serial->length);
    // Negating two's complement: invert each octet, then add one from the last octet forward while
    // the carry lasts. FF 7F (-129) inverts to 00 80 and becomes 00 81, which is 129.
    for (unsigned char& b : magnitude) b = static_cast<unsigned char>(~b);
    for (size_t i = magnitude.size(); i-- > 0;)
        if (++magnitude[i] != 0) break;
    // Strips the zero octets that the negation left in front, so 00 81 becomes 81, but keeps one
    // octet even when all are zero.
    size_t lead = 0;
    while (lead + 1 < magnitude.size() && magnitude[lead] == 0) ++lead;
    magnitude.erase(magnitude.begin(), magnitude.begin() + static_cast<long>(lead));
    // m only points into magnitude, so the vector must stay unchanged while m is in use.
    buffer_struct m = {static_cast<long>(magnitude.size()), magnitude.data()};
    // serial_lines starts its line with in + 4 blanks. They are cut off here because the same
    // indentation is already written in front of "(Negative)".
    if (m.length > 7)
        return pad(in) + "Serial Number:\n" + pad(in + 4) + " (Negative)" + serial_lines(&m, in + 4).substr(in + 4);
    // The sign is needed twice, before the decimal and inside the parenthesis: -129 comes out as
    // "-129 (-0x81)".
    std::string text = serial_lines(&m, 0);  // "N (0xN)\n"
    const size_t open = text.find('(');
    if (open != std::string::npos) text.insert(open + 1, "-");
    return pad(in) + "Serial Number: -" + text;
}

// Used for the algorithm and signature of the outer signed object, which are separate from the
// algorithm named inside the signed part. A missing or empty signature leaves just the heading.
std::string signature_lines(long algorithm, const buffer_struct* params, const buffer_struct* sig, int in) {
    std::string s = signature_algorithm_lines(algorithm, params, in) + pad(in) + "Signature Value:\n";
    if (sig != nullptr && sig->data != nullptr && sig->length > 0)
        s += hex_block(sig->data, static_cast<size_t>(sig->length), in + 4);
    return s;
}

// The encoded version counts from zero, so a v3 certificate holds 2 and prints as "3 (0x2)".
std::string version_text(long v) { return std::to_string(v + 1) + " (0x" + std::to_string(v) + ")"; }

// The modulus size of an RSAPrivateKey, for the one line a key gets: the
// key's contents are never printed.
std::string private_key_summary(const key_struct* key) {
    // Only a plain RSA key is opened, to measure its modulus; the other known kinds are named by
    // their type alone, and an unknown type is shown by its number.
    if (key == nullptr) return "none";
    if (key->type == KOA_KEY_DSA_PRIVATE) return "DSA private key";
    if (key->type == KOA_KEY_EC_PRIVATE) return "EC private key";
    if (key->type == KOA_KEY_ED25519_PRIVATE) return "ED25519 private key";
    if (key->type == KOA_KEY_ED448_PRIVATE) return "ED448 private key";
    if (key->type == KOA_KEY_RSA_PSS_PRIVATE) return "RSA-PSS private key";
    if (key->type != KOA_KEY_RSA_PRIVATE || key->key.buffer == nullptr)
        return "a key of type " + std::to_string(key->type);
    Peek outer(key->key.buffer->data, static_cast<size_t>(key->key.buffer->length));
    Tlv seq, version, n;
    // An RSAPrivateKey is a SEQUENCE that begins with the version and then the modulus, so the
    // second element is the one to measure. If that shape is not found, the function falls through
    // to the name without a size.
    if (outer.next(&seq) && seq.identifier == 0x30) {
        Peek inner(seq);
        if (inner.next(&version) && inner.next(&n) && n.identifier == 0x02 && n.length > 0) {
            // DER puts a zero octet before a modulus whose top bit is set, and that octet must not
            // count. The loop leaves at least one octet, so n.content[i] below stays in range.
            size_t i = 0;
            while (i + 1 < n.length && n.content[i] == 0) ++i;
            size_t bits = (n.length - i) * 8;
            // Takes off one bit for each leading zero bit of the top octet. A modulus of 257
            // octets starting 00 C0 gives 256 * 8 = 2048 and loses nothing; with 01 as its top
            // octet it would lose 7. The test of bits ends the loop when the octet is zero.
            for (unsigned char top = n.content[i]; bits > 0 && !(top & 0x80); top <<= 1) --bits;
            return "RSA private key (" + std::to_string(bits) + " bit)";
        }
    }
    return "RSA private key";
}

// The extensions of a certificate, CRL or CRL entry: those the library
// numbers, then the self-defined ones.
template <class T>
std::string extension_list_lines(T& holder, int in) {
    // Works on any holder with these four methods; it is used for certificates, CRLs and single
    // CRL entries. The library counts from 1, so both loops run up to and including the count. A
    // null entry is skipped without a line.
    std::string s;
    for (long i = 1; i <= holder.GetExsCount(); ++i)
        if (const certextension_struct* e = holder.GetExsion(i)) s += extension_lines(e->type, e->critical, e->value, in);
    for (long i = 1; i <= holder.GetSelfExtCont(); ++i)
        if (const selfdefext_struct* e = holder.GetSelfExt(i)) s += self_extension_lines(e, in);
    return s;
}

// ---- one function per kind of file ----------------------------------------------------

// A certificate; false (with *why) when the bytes are not one.
bool certificate_text(const Bytes& der, std::string* out, std::string* why) {
    // Reads in two steps: the outer object gives the signed part, the algorithm and the signature,
    // and a second object decodes the signed part into fields. The two kinds of failure get
    // different reasons, which callers put into their own sentences.
    C_KOA_Cert cert;
    long rc = decode(cert, der);
    if (rc != 0) {
        *why = "not a certificate (code " + std::to_string(rc) + ")";
        return false;
    }
    C_KOA_CertInfo info;
    const buffer_struct* tbs = cert.GetCertInfo();
    // A missing signed part is treated as a decoding failure, so the fields below are never read
    // from an object that decoded nothing.
    rc = tbs ? info.Decode(tbs->length, tbs->data) : KOA_E_INPUT;
    if (rc != 0) {
        *why = "a certificate whose to-be-signed part does not read (code " + std::to_string(rc) + ")";
        return false;
    }
    const long version = info.GetVersion();
    std::string s = "Certificate:\n    Data:\n";
    s += pad(8) + "Version: " + version_text(version) + "\n";
    s += serial_field(info.GetSerialNumber(), 8, info.GetSerialNegative() == 1);
    s += signature_algorithm_lines(info.GetSignAlgo(), info.GetSignAlgoParams(), 8);
    s += pad(8) + "Issuer: " + name_text(info.GetIssuer()) + "\n";
    // The validity can be null, in which case time_text gets a null for both dates.
    const validity_struct* validity = info.GetValidity();
    s += pad(8) + "Validity\n";
    s += pad(12) + "Not Before: " + time_text(validity ? &validity->notBefore : nullptr) + "\n";
    s += pad(12) + "Not After : " + time_text(validity ? &validity->notAfter : nullptr) + "\n";
    s += pad(8) + "Subject: " + name_text(info.GetSubject()) + "\n";
    s += pad(8) + "Subject Public Key Info:\n" + public_key_lines(info.GetPublickey(), 12);
    // The unique identifiers are optional fields and get no heading when they are absent.
    if (const buffer_struct* uid = info.GetIssuerUID())
        s += pad(8) + "Issuer Unique ID:\n" + hex_block(uid->data, static_cast<size_t>(uid->length), 12);
    if (const buffer_struct* uid = info.GetSubjectUID())
        s += pad(8) + "Subject Unique ID:\n" + hex_block(uid->data, static_cast<size_t>(uid->length), 12);
    // 2 is the encoded value of v3, the version that brought in extensions; for others none are
    // listed. The heading appears only if at least one list has entries.
    if (version == 2) {
        const long count = info.GetExsCount();
        const long self_count = info.GetSelfExtCont();
        if (count + self_count > 0) s += pad(8) + "X509v3 extensions:\n";
        s += extension_list_lines(info, 12);
    }
    // This algorithm comes from the outer object, the one printed further up from the signed part,
    // so a difference between the two shows in the listing.
    s += signature_lines(cert.GetSignAlgo(), cert.GetSignAlgoParams(), cert.GetSigned(), 4);
    *out += s;
    return true;
}

bool crl_text(const Bytes& der, std::string* out, std::string* why) {
    C_KOA_CRL crl;
    long rc = decode(crl, der);
    if (rc != 0) {
        *why = "not a CRL (code " + std::to_string(rc) + ")";
        return false;
    }
    C_KOA_TBSCertList list;
    const buffer_struct* tbs = crl.GetCRLCertListInfo();
    // Same two steps as in certificate_text: rc is reused, and a missing list counts as
    // KOA_E_INPUT.
    rc = tbs ? list.Decode(tbs->length, tbs->data) : KOA_E_INPUT;
    if (rc != 0) {
        *why = "a CRL whose to-be-signed list does not read (code " + std::to_string(rc) + ")";
        return false;
    }
    std::string s = "Certificate Revocation List (CRL):\n";
    s += pad(8) + "Version " + version_text(list.GetVersion()) + "\n";
    s += signature_algorithm_lines(list.GetSignAlgo(), list.GetSignAlgoParams(), 8);
    s += pad(8) + "Issuer: " + name_text(list.GetIssuerName()) + "\n";
    s += pad(8) + "Last Update: " + time_text(list.GetThisUpTime()) + "\n";
    // nextUpdate is optional in a CRL, so its absence is shown as NONE, in the way OpenSSL does.
    s += pad(8) + "Next Update: " + (list.GetNextUpTime() ? time_text(list.GetNextUpTime()) : "NONE") + "\n";
    if (list.GetExsCount() + list.GetSelfExtCont() > 0) s += pad(8) + "CRL extensions:\n" + extension_list_lines(list, 12);
    const long entries = list.GetRevokedCertCount();
    s += entries > 0 ? "Revoked Certificates:\n" : "No Revoked Certificates.\n";
    for (long i = 1; i <= entries; ++i) {
        C_KOA_REVOKEDCERT* entry = list.GetRevokedCert(i);
        // An entry that can't be fetched leaves no trace in the listing, and the loop goes on with
        // the next one.
        if (entry == nullptr) continue;
        // Revoked serials can be negative too, so each entry is asked for its own sign.
        s += serial_field(entry->GetSerialNumber(), 4, entry->GetSerialNegative() == 1);
        s += pad(8) + "Revocation Date: " + time_text(entry->GetRevokedTime()) + "\n";
        if (entry->GetExsCount() + entry->GetSelfExtCont() > 0)
            s += pad(8) + "CRL entry extensions:\n" + extension_list_lines(*entry, 12);
    }
    s += signature_lines(crl.GetSignAlgo(), crl.GetSignAlgoParams(), crl.GetSigned(), 4);
    *out += s;
    return true;
}

bool request_text(const Bytes& der, std::string* out, std::string* why) {
    C_KOA_CertReq req;
    long rc = decode(req, der);
    if (rc != 0) {
        *why = "not a request (code " + std::to_string(rc) + ")";
        return false;
    }
    C_KOA_CertReqInfo info;
    const buffer_struct* body = req.GetCertReqInfo();
    // As with certificates, the outer object must decode first, since it supplies the bytes of the
    // information part.
    rc = body ? info.Decode(body->length, body->data) : KOA_E_INPUT;
    if (rc != 0) {
        *why = "a request whose information part does not read (code " + std::to_string(rc) + ")";
        return false;
    }
    std::string s = "Certificate Request:\n    Data:\n";
    s += pad(8) + "Version: " + version_text(info.GetVersion()) + "\n";
    s += pad(8) + "Subject: " + name_text(info.GetName()) + "\n";
    s += pad(8) + "Subject Public Key Info:\n" + public_key_lines(info.GetPublicKey(), 12);
    s += pad(8) + "Attributes:\n";
    if (info.GetAttrCount() == 0) s += pad(12) + "(none)\n";
    for (long i = 1; i <= info.GetAttrCount(); ++i) {
        const attribute_struct* a = info.GetAttribute(i);
        if (a == nullptr) continue;
        switch (a->type) {
        // The value is a password, so only its presence is shown.
        case KOA_ATTR_CHALLENGE_PASSWORD: s += pad(12) + "challengePassword        :<not shown>\n"; break;
        case KOA_ATTR_UNSTRUCTURED_NAME: s += pad(12) + "unstructuredName         :" + gbk_to_utf8(a->value) + "\n"; break;
        case KOA_ATTR_UNSTRUCTURED_ADDRESS: s += pad(12) + "unstructuredAddress      :" + gbk_to_utf8(a->value) + "\n"; break;
        // These two attributes are shown by their dotted identifiers with the value in hex; a
        // missing value leaves the text after the colon empty.
        case KOA_ATTR_PKCS9_63:
        case KOA_ATTR_PKCS9_62:
            s += pad(12) + (a->type == KOA_ATTR_PKCS9_63 ? "1.2.840.113549.1.9.63" : "1.2.840.113549.1.9.62") +
                 "    :" + (a->value ? hex_colon(a->value->data, static_cast<size_t>(a->value->length)) : "") + "\n";
            break;
        default: s += pad(12) + "(an attribute the library does not know)\n"; break;
        }
    }
    // Requested extensions have their own counters and getters in the library, apart from the
    // attribute loop above, and come in the same two groups as in a certificate.
    if (info.GetReqExsCount() + info.GetReqSelfExtCount() > 0) {
        s += pad(12) + "Requested Extensions:\n";
        for (long i = 1; i <= info.GetReqExsCount(); ++i) {
            const certextension_struct* e = info.GetReqExsion(i);
            if (e != nullptr) s += extension_lines(e->type, e->critical, e->value, 16);
        }
        for (long i = 1; i <= info.GetReqSelfExtCount(); ++i) s += self_extension_lines(info.GetReqSelfExt(i), 16);
    }
    s += signature_lines(req.GetSignAlgo(), req.GetSignAlgoParams(), req.GetSigned(), 4);
    *out += s;
    return true;
}

// A WTLS time field (local time of the process) as UTC text.
std::string wtls_time(const datetime_struct* t) {
    // Converts by way of time_t: mktime reads the fields as local time, gmtime_r gives them back
    // in UTC. The result thus depends on the time zone of the process, which has to be the one the
    // fields were made in.
    if (t == nullptr) return "(not set)";
    std::tm tm = {};
    // struct tm counts years from 1900 and months from 0, so March 2024 is stored as 124 and 2.
    // The way back below adds the same offsets.
    tm.tm_year = static_cast<int>(t->year - 1900);
    tm.tm_mon = static_cast<int>(t->month - 1);
    tm.tm_mday = static_cast<int>(t->day);
    tm.tm_hour = static_cast<int>(t->hour);
    tm.tm_min = static_cast<int>(t->minute);
    tm.tm_sec = static_cast<int>(t->second);
    // A negative value makes mktime work out whether daylight saving time applies; 0 would shift
    // summer dates by an hour in zones that have it.
    tm.tm_isdst = -1;
    const std::time_t when = std::mktime(&tm);
    std::tm utc = {};
    // When the conversion fails, the fields are printed unconverted rather than dropped.
    if (when == static_cast<std::time_t>(-1) || gmtime_r(&when, &utc) == nullptr) return time_text(t);
    // Filled by position, with the first two members left at zero, so a change in the order of
    // datetime_struct's members must be followed here.
    datetime_struct d = {0, 0, utc.tm_year + 1900L, utc.tm_mon + 1L, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec};
    return time_text(&d);
}

// The type decides how the same buffer is read: as text, as raw octets or as a DER name. The
// character set is printed only for text. A null buffer gives an empty value for the two hex
// forms.
std::string wtls_identifier(long type, long charset, const buffer_struct* id) {
    switch (type) {
    case KOA_WTLS_ID_TEXT: return gbk_to_utf8(id) + " (text, character set " + std::to_string(charset) + ")";
    case KOA_WTLS_ID_BINARY: return "binary " + (id ? hex_colon(id->data, static_cast<size_t>(id->length)) : "");
    case KOA_WTLS_ID_KEY_HASH: return "key hash " + (id ? hex_colon(id->data, static_cast<size_t>(id->length)) : "");
    case KOA_WTLS_ID_X509_NAME: return name_text(id);
    default: return "(none)";
    }
}

bool wtls_text(const Bytes& der, std::string* out, std::string* why) {
    C_KOA_WTLSCert cert;
    long rc = decode(cert, der);
    if (rc != 0) {
        *why = "not a WTLS certificate (code " + std::to_string(rc) + ")";
        return false;
    }
    C_KOA_WTLSCertInfo info;
    const buffer_struct* tbs = cert.GetWTLSCertInfo();
    // The fields are decoded from the signed part by a second object, as for X.509 certificates.
    rc = tbs ? info.Decode(tbs->length, tbs->data) : KOA_E_INPUT;
    if (rc != 0) {
        *why = "a WTLS certificate whose fields do not read (code " + std::to_string(rc) + ")";
        return false;
    }
    std::string s = "WTLS Certificate:\n";
    s += pad(4) + "Version: " + std::to_string(info.GetVersion()) + "\n";
    s += pad(4) + "Signature Algorithm: RSA with SHA-1\n";
    s += pad(4) + "Issuer: " + wtls_identifier(info.GetIssuerType(), info.GetIssuerCharSet(), info.GetIssuer()) + "\n";
    const validity_struct* validity = info.GetValidity();
    s += pad(4) + "Validity\n";
    s += pad(8) + "Not Before: " + wtls_time(validity ? &validity->notBefore : nullptr) + "\n";
    s += pad(8) + "Not After : " + wtls_time(validity ? &validity->notAfter : nullptr) + "\n";
    s += pad(4) + "Subject: " + wtls_identifier(info.GetSubjectType(), info.GetSubjectCharSet(), info.GetSubject()) +
         "\n";
    s += pad(4) + "Subject Public Key Info:\n" + public_key_lines(info.GetPublicKey(), 8);
    const buffer_struct* sig = cert.GetWTLSSigned();
    s += pad(4) + "Signature Value:\n";
    // The heading stays even when there is no signature to put under it.
    if (sig != nullptr && sig->data != nullptr && sig->length > 0)
        s += hex_block(sig->data, static_cast<size_t>(sig->length), 8);
    *out += s;
    return true;
}

bool bundle_text(const Bytes& der, std::string* out, std::string* why) {
    C_KOA_FILE_P7B p7b;
    const long rc = decode(p7b, der);
    if (rc != 0) {
        *why = "not a PKCS#7 bundle (code " + std::to_string(rc) + ")";
        return false;
    }
    const long count = p7b.GetCertCount();
    const long crls = p7b.GetCRLCount();
    // The CRL count is mentioned only if there are any: one certificate and two CRLs give "1
    // certificate, 2 CRLs".
    std::string s = "PKCS#7 certificate bundle: " + std::to_string(count) + " certificate" + (count == 1 ? "" : "s") +
                    (crls > 0 ? ", " + std::to_string(crls) + " CRL" + (crls == 1 ? "" : "s") : "") + "\n";
    for (long i = 1; i <= count; ++i) {
        s += "Certificate " + std::to_string(i) + " of " + std::to_string(count) + ":\n";
        std::string inner_why;
        // Appends to the local s, not to out, so a bad member late in the bundle discards the
        // whole listing. The inner reason is a phrase without a capital or full stop, so that it
        // can follow "is", as in "whose certificate 2 is not a certificate (code ...)".
        if (!certificate_text(bytes_of(p7b.GetCert(i)), &s, &inner_why)) {
            *why = "a PKCS#7 bundle whose certificate " + std::to_string(i) + " is " + inner_why;
            return false;
        }
    }
    for (long i = 1; i <= crls; ++i) {
        s += "CRL " + std::to_string(i) + " of " + std::to_string(crls) + ":\n";
        std::string inner_why;
        if (!crl_text(bytes_of(p7b.GetCRL(i)), &s, &inner_why)) {
            *why = "a PKCS#7 bundle whose CRL " + std::to_string(i) + " is " + inner_why;
            return false;
        }
    }
    *out += s;
    return true;
}

bool pair_text(const Bytes& der, std::string* out, std::string* why) {
    C_KOA_CertificatePair pair;
    const long rc = decode(pair, der);
    if (rc != 0) {
        *why = "not a certificate pair (code " + std::to_string(rc) + ")";
        return false;
    }
    std::string s = "Certificate pair:\n";
    const struct {
        const char* title;
        buffer_struct* cert;
    } halves[] = {{"Forward certificate:\n", pair.GetForward()}, {"Reverse certificate:\n", pair.GetReverse()}};
    for (const auto& h : halves) {
        // Either half of a pair may be absent; it is then left out, heading included.
        if (h.cert == nullptr) continue;
        s += h.title;
        std::string inner_why;
        if (!certificate_text(bytes_of(h.cert), &s, &inner_why)) {
            *why = "a certificate pair holding " + inner_why;
            return false;
        }
    }
    *out += s;
    return true;
}

bool path_text(const Bytes& der, std::string* out, std::string* why) {
    C_KOA_CertificatePath path;
    const long rc = decode(path, der);
    // A path can decode with code 0 and still have no user certificate, and that is refused as
    // well.
    if (rc != 0 || path.GetUserCert() == nullptr) {
        *why = "not a certification path (code " + std::to_string(rc) + ")";
        return false;
    }
    const long count = path.GetCACertCount();
    std::string s = "Certification path: the user certificate and " + std::to_string(count) + " CA entr" +
                    (count == 1 ? "y" : "ies") + "\nUser certificate:\n";
    std::string inner_why;
    if (!certificate_text(bytes_of(path.GetUserCert()), &s, &inner_why)) {
        *why = "a certification path whose user certificate is " + inner_why;
        return false;
    }
    for (long i = 1; i <= count; ++i) {
        s += "CA entry " + std::to_string(i) + " of " + std::to_string(count) + ":\n";
        const Bytes entry = bytes_of(path.GetCACert(i));
        // The pair is tried only after the certificate reading fails. This works because a failed
        // certificate_text leaves s as it was. The second attempt overwrites inner_why, so the
        // message below does not use it.
        if (!certificate_text(entry, &s, &inner_why) && !pair_text(entry, &s, &inner_why)) {
            *why = "a certification path whose CA entry " + std::to_string(i) + " is neither a certificate nor a pair";
            return false;
        }
    }
    *out += s;
    return true;
}

// PFX ::= SEQUENCE { version INTEGER (3), authSafe ContentInfo (id-data or
// id-signedData), ... }: the shape is enough to know that a password is
// needed before the MAC can say anything.
bool looks_like_pfx(const Bytes& der) {
    static const unsigned char kPkcs7[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07};
    // Walks only the first elements and needs no password, unlike the full decode in pfx_text.
    // listing can therefore rule out other files before anyone is asked for one.
    Peek top(der);
    Tlv pfx, version, auth, oid;
    if (!top.next(&pfx) || pfx.identifier != 0x30) return false;
    Peek fields(pfx);
    if (!fields.next(&version) || version.identifier != 0x02 || version.length != 1 || version.content[0] != 3)
        return false;
    if (!fields.next(&auth) || auth.identifier != 0x30) return false;
    Peek content_info(auth);
    // Compares eight of the nine octets. The last one, which tells the content types apart, is
    // left open so that both kinds named above match.
    return content_info.next(&oid) && oid.identifier == 0x06 && oid.length == 9 &&
           std::memcmp(oid.content, kPkcs7, sizeof(kPkcs7)) == 0;
}

struct ShowContext {
    // Points into the argument list and is not owned; null means that the password is asked for on
    // the terminal, once for each PKCS#12 file.
    const char* pass_file = nullptr;
};

bool pfx_text(const Bytes& der, const std::string& path, ShowContext& ctx, std::string* out, std::string* why) {
    Secret password;
    std::string error;
    // Both ways of getting the password report failure through error, which becomes part of the
    // file's one line.
    const bool have = ctx.pass_file ? read_password_file(ctx.pass_file, &password, &error)
                                    : prompt_password(("Password of " + path + ": ").c_str(), false, &password, &error);
    if (!have) {
        *why = "a PKCS#12 file, but no password: " + error;
        return false;
    }
    // The limit counts bytes, not characters: 21 Chinese characters of three UTF-8 bytes each make
    // 63 and pass, 22 make 66 and do not.
    if (password.text().size() > 63) {
        *why = "a PKCS#12 file, but the password is longer than 63 bytes";
        return false;
    }
    C_KOA_FILE_PFX pfx;
    // Has to come before decode, which needs the password to open the file.
    pfx.SetPassWord(password.c_str());
    password.wipe();
    const long rc = decode(pfx, der);
    // This code alone does not tell the causes apart, so the message names all three; other codes
    // are printed as numbers.
    if (rc == KOA_E_INPUT) {
        *why = "a PKCS#12 file that does not open: wrong password, a damaged file, or a key the library does not read";
        return false;
    }
    if (rc != 0) {
        *why = "a PKCS#12 file that does not read (code " + std::to_string(rc) + ")";
        return false;
    }
    std::string s = "PKCS#12 file (MAC checked):\n";
    s += pad(4) + "Private key: " + private_key_summary(pfx.GetPrivateKey()) + " (not shown)\n";
    const buffer_struct* cert = pfx.GetCertCode();
    // A file with a key but no certificate is valid and still gets a listing.
    if (cert == nullptr) {
        s += pad(4) + "Certificate: none\n";
    } else {
        std::string inner_why;
        if (!certificate_text(bytes_of(cert), &s, &inner_why)) {
            *why = "a PKCS#12 file holding " + inner_why;
            return false;
        }
    }
    const long chain = pfx.GetCACertCount();
    // The chain is numbered separately from the file's own certificate; one that does not read
    // fails the whole file.
    for (long i = 1; i <= chain; ++i) {
        s += "Chain certificate " + std::to_string(i) + " of " + std::to_string(chain) + ":\n";
        std::string inner_why;
        if (!certificate_text(bytes_of(pfx.GetCACert(i)), &s, &inner_why)) {
            *why = "a PKCS#12 file whose chain certificate " + std::to_string(i) + " is " + inner_why;
            return false;
        }
    }
    *out += s;
    return true;
}

// Recognises the DER and lists it; false with *why when it is none of the
// kinds the tool knows.
bool listing(const Bytes& der, const std::string& path, ShowContext& ctx, std::string* out, std::string* why) {
    // The checks below read der[0], so empty input must end here.
    if (der.empty()) {
        *why = "empty";
        return false;
    }
    std::string reason;
    if (der[0] == 0x01) {  // WTLS version 1: the one kind that is not DER
        if (wtls_text(der, out, &reason)) return true;
        *why = "not a certificate, CRL, request, PKCS#12 file, PKCS#7 bundle, certificate pair or WTLS "
               "certificate (as WTLS: " + reason + ")";
        return false;
    }
    // For a SEQUENCE this first checks that the outer length fits the data. A file cut short is
    // then reported as damaged and not as an unknown kind.
    Peek top(der);
    Tlv outer;
    if (der[0] == 0x30 && !top.next(&outer)) {
        *why = "truncated or damaged: its outer DER element does not fit in the " + std::to_string(der.size()) +
               " bytes of the file";
        return false;
    }
    if (der[0] != 0x30) {
        *why = "not a certificate, CRL, request, PKCS#12 file, PKCS#7 bundle, certificate pair or WTLS certificate";
        return false;
    }
    // The signed objects first: each outer Decode says whether the bytes
    // have that shape; when it does, the inner part decides.
    C_KOA_Cert cert;
    // These decodes only test the shape. The chosen function decodes the bytes again into its own
    // object, so nothing passes from the trial to the listing.
    if (decode(cert, der) == 0) return certificate_text(der, out, why);
    C_KOA_CRL crl;
    if (decode(crl, der) == 0) return crl_text(der, out, why);
    C_KOA_CertReq req;
    if (decode(req, der) == 0) return request_text(der, out, why);
    // Has to stay a test of shape: a full decode would need the password, and the user would be
    // prompted for files of other kinds.
    if (looks_like_pfx(der)) return pfx_text(der, path, ctx, out, why);
    C_KOA_FILE_P7B p7b;
    if (decode(p7b, der) == 0) return bundle_text(der, out, why);
    C_KOA_CertificatePair pair;  // 30 00 reads as a pair of nothing: not one
    if (decode(pair, der) == 0 && (pair.GetForward() || pair.GetReverse())) return pair_text(der, out, why);
    C_KOA_CertificatePath chain;
    // Tried last; the user certificate is required here too, so an empty path ends in the general
    // message.
    if (decode(chain, der) == 0 && chain.GetUserCert() != nullptr) return path_text(der, out, why);
    *why = "not a certificate, CRL, request, PKCS#12 file, PKCS#7 bundle, certificate pair or WTLS certificate";
    return false;
}

// Errors go to standard error with the path in front, and the listing goes to standard output only
// once it is complete. The return value feeds the exit status.
bool show_file(const std::string& path, ShowContext& ctx) {
    Bytes file;
    std::string error;
    // Files of any size the machine can hold: a CRL of 50 MB is valid.
    if (!read_file(path, SIZE_MAX, &file, &error)) {
        std::fprintf(stderr, "koaenc: %s: cannot read: %s\n", path.c_str(), error.c_str());
        return false;
    }
    if (file.empty()) {
        std::fprintf(stderr, "koaenc: %s: empty file\n", path.c_str());
        return false;
    }
    Bytes der;
    std::string form;
    if (!file_to_der(file, &der, &form, &error)) {
        std::fprintf(stderr, "koaenc: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    std::string out;
    if (!listing(der, path, ctx, &out, &error)) {
        // For PEM and Base64 input the reason follows the form, as in "PEM text, but not a
        // certificate ...", which tells the user that the text itself was decoded.
        std::fprintf(stderr, "koaenc: %s: %s%s\n", path.c_str(), form == "DER" ? "" : (form + " text, but ").c_str(),
                     error.c_str());
        return false;
    }
    // file_to_der calls every binary file DER, which is not true of WTLS. By now listing has
    // succeeded, so der has a first octet to look at.
    if (form == "DER" && der[0] == 0x01) form = "WTLS binary";
    std::printf("%s (%s):\n%s", path.c_str(), form.c_str(), out.c_str());
    // Keeps listings in step with error lines and password prompts of later files when they share
    // a terminal.
    std::fflush(stdout);
    return true;
}

}  // namespace

// Expects argv to start with the first argument after the command's name. Returns 0 when all files
// were listed, 1 when at least one failed, and 2 for wrong usage.
int run_show(int argc, char** argv) {
    ShowContext ctx;
    int first = 0;
    // Only arguments with two dashes are options, so "-x" ends the loop and is taken as a file
    // name. Reading the second character is within bounds, as a lone "-" still has its terminating
    // zero there.
    while (first < argc && argv[first][0] == '-' && argv[first][1] == '-') {
        const std::string flag = argv[first];
        if (flag == "--") {
            // Steps over the "--" itself, so that files whose names begin with two dashes can
            // follow it.
            ++first;
            break;
        }
        if (flag == "--pass-file") {
            if (first + 1 >= argc) {
                std::fprintf(stderr, "koaenc show: --pass-file needs a file\n%s", kShowUsage);
                return 2;
            }
            // A repeated --pass-file replaces the earlier one, and the last applies to all files,
            // wherever it stood among the options.
            ctx.pass_file = argv[first + 1];
            first += 2;
        } else if (flag == "--help") {
            std::fputs(kShowUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "koaenc show: unknown option %s\n%s", flag.c_str(), kShowUsage);
            return 2;
        }
    }
    if (first >= argc) {
        std::fputs(kShowUsage, stderr);
        return 2;
    }
    bool all = true;
    // show_file must stay on the left of &&: the other way round, the first failure would keep the
    // remaining files from being shown.
    for (int i = first; i < argc; ++i) all = show_file(argv[i], ctx) && all;
    return all ? 0 : 1;
}

}  // namespace tool
