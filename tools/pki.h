// Building certificates, requests and CRLs with the library's classes: the
// pieces that `issue` and the CA commands share. Everything throws Failed
// with a line for the user.
#ifndef KOAENC_TOOLS_PKI_H
#define KOAENC_TOOLS_PKI_H

#include <string.h>

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "signer.h"
#include "tool_util.h"

namespace tool {

// rc when it is not negative; otherwise fails naming what was being built.
long need(long rc, const std::string& what);

template <class T>
Bytes der_of(T& obj, const std::string& what) {
    long rc = 0;
    Bytes der = encoded(obj, &rc);
    if (der.empty()) fail("cannot encode the " + what + " (library code " + std::to_string(rc) + ")");
    return der;
}

// Key material held in a vector, wiped when it goes.
struct WipedBytes {
    Bytes bytes;
    ~WipedBytes() {
        if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
    }
};

// ---- text, times, serials ---------------------------------------------------------

std::string gbk_of(const std::string& utf8, const char* what);
// UTC calendar fields of a time, as the DER times hold them.
datetime_struct utc_fields(std::time_t t);
// PEM armour around DER, in 64-column lines.
std::string pem(const char* label, const Bytes& der);
// The DER inside the first PEM block of that label (or the bytes themselves
// when they are DER); throws Failed naming what.
Bytes der_from_file(const std::string& path, const char* label, const std::string& what);
// A positive random serial of n octets (the first in 0x40..0x7F, so that the
// INTEGER holds exactly n octets).
Bytes random_serial(size_t n);
// Uppercase hex, as `openssl x509 -serial` prints a serial number.
std::string hex_upper(const Bytes& b);

// ---- names ----------------------------------------------------------------------

// A DER Name from distinguished-name text in UTF-8 ("CN=..,O=..,C=CN").
Bytes name_der(const std::string& utf8_text, const char* what);

// Subject alternative names as the command line gives them: GeneralName
// type (1 email, 2 DNS, 7 IP, 8 UPN) and UTF-8 text.
using AltNames = std::vector<std::pair<long, std::string>>;
// The DER of a GeneralNames/SubjectAltName value; throws past the
// library's list bound (4096 names).
Bytes alt_names_der(const AltNames& names);
// The names a SubjectAltName value holds, of the four kinds above (other
// kinds are left out and counted in *skipped).
AltNames alt_names_of(const Bytes& san_der, long* skipped);
// Parses --dns NAME, --ip A.B.C.D, --email ADDR, --upn NAME.
bool alt_name_option(const std::string& option, const std::string& value, AltNames* names);

// ---- the issuer and the subject's key -----------------------------------------------

// A public key as the library's records hold it: read by the library itself
// from the SubjectPublicKeyInfo, so the record has whatever form the library
// gives that kind of key.
class PublicKey {
public:
    explicit PublicKey(const Bytes& spki);
    // The key record for the library's setters (owned by this object).
    key_struct* record() { return m_holder.GetPublicKey(); }
    const Bytes& spki() const { return m_spki; }
    const Bytes& key_id() const { return m_key_id; }

private:
    Bytes m_spki;
    Bytes m_key_id;
    C_KOA_CertReqInfo m_holder;
};

// Who signs: the key, how it signs, its Name and its key identifier.
struct Issuer {
    EVP_PKEY* key = nullptr;
    Scheme scheme;
    Bytes name;
    Bytes key_id;
};

// ---- certificates -------------------------------------------------------------------

enum class Profile { root, ca, server, client, demo };

struct CertPlan {
    Bytes serial;
    Bytes subject;
    std::time_t not_before = 0;
    std::time_t not_after = 0;
    Profile profile = Profile::server;
    AltNames alt_names;
    bool key_encipherment = false;  // RSA subject keys also encipher (TLS key transport)
    long path_length = -1;          // of a CA: -1 for no limit
};

// A signed v3 certificate of the profile's extensions (basic constraints,
// key usage, extended key usage, key identifiers, alternative names). The
// demo profile adds distribution point, authority information and policies.
Bytes certificate(const CertPlan& plan, PublicKey& subject_key, const Issuer& issuer);

// ---- requests -------------------------------------------------------------------

// A signed PKCS#10 request of the key's own signature; the names go into its
// extensionRequest, the text (when not empty) into an unstructuredName.
Bytes request(EVP_PKEY* key, const Scheme& scheme, const Bytes& subject, const AltNames& names,
              const std::string& unstructured_name);

// ---- CRLs --------------------------------------------------------------------------

struct RevokedEntry {
    Bytes serial;
    std::time_t revoked = 0;
    long reason = -1;         // CRLReason, -1 for none
    std::time_t invalid = 0;  // invalidity date, 0 for none
};

// A signed v2 CRL of the entries, with its number and the issuer's key id.
Bytes crl(const Issuer& issuer, std::time_t this_update, std::time_t next_update, long number,
          const std::vector<RevokedEntry>& entries);

}  // namespace tool

#endif
