// The to-be-signed part of a WTLS certificate: class fields to codec records
// and back.
#include <cstring>
#include <memory>
#include <utility>

#include "foundation/records.h"
#include "koaenc/wtls.h"
#include "wtls/codec.h"
#include "wtls/convert.h"

using namespace koa;

namespace {

constexpr long kSha1WithRsa = 6;
// The largest modulus or exponent magnitude that the TBS carries: with the
// zero byte put in front of a value whose top bit is set it stays within 254.
constexpr size_t kMaxMagnitude = 253;

using BufferPtr = Owned<buffer_struct>;
using ValidityPtr = Owned<validity_struct>;
using KeyPtr = Owned<key_struct>;

// Only the setters apply this test. Decode stores whatever character set the certificate carries,
// so the fields can hold other values afterwards.
bool charset_permitted(long charset) { return charset == 4 || charset == 99; }

// The null type is left out on purpose of both uses: the setters ignore it, and check_identifier
// stops Encode from writing it after a Decode has stored it.
bool identifier_type_settable(long type) {
    return type == kWtlsIdText || type == kWtlsIdBinary || type == kWtlsIdKeyHash || type == kWtlsIdX509Name;
}

bool sign_algo_known(long algorithm) {
    return algorithm == 4 || algorithm == 5 || algorithm == 6 || algorithm == 18;
}

// Whether an identifier can go on the wire, before anything is allocated.
long check_identifier(unsigned char type, const buffer_struct* data) {
    if (!identifier_type_settable(type)) return KOA_E_INPUT;  // type 0, read from a certificate
    // Absent data is an argument error, while data of a wrong size is an input error; Encode
    // passes this difference on to its caller.
    if (buffer_empty(data)) return KOA_E_ARGUMENT;
    const size_t n = static_cast<size_t>(data->length);
    // A key hash must have exactly kWtlsKeyHashLength bytes; the other types only have an upper
    // limit.
    if (n > kWtlsMaxIdData || (type == kWtlsIdKeyHash && n != kWtlsKeyHashLength)) return KOA_E_INPUT;
    return KOA_OK;
}

// The new record is put in *slot before it is filled. On a failure the certificate that holds the
// slot therefore still frees it, and this function needs no cleanup of its own.
long make_identifier(unsigned char type, long charset, const buffer_struct* data, wtlsidentifier_struct** slot) {
    *slot = wtlsidentifier_new();
    if (*slot == nullptr) return KOA_E_MEMORY;
    (*slot)->type = type;
    (*slot)->charset = static_cast<uint16_t>(charset & 0xFFFF);
    // The type must already be set, because wtls_identifier_set_data picks the member to fill by
    // looking at it.
    if (!wtls_identifier_set_data(*slot, data->data, static_cast<size_t>(data->length))) return KOA_E_MEMORY;
    return KOA_OK;
}

// The lower bound matters as much as the upper one: wire_magnitude reads the first byte without
// checking the length, so Encode calls this for both numbers first.
bool magnitude_fits(const Magnitude& m) { return m.length >= 1 && m.length <= kMaxMagnitude; }

// The magnitude as the TBS carries it: a zero byte in front when the top bit
// is set.
wtlsbuffer_struct* wire_magnitude(const Magnitude& m) {
    // One byte more than the largest magnitude, so 253 bytes and a leading zero fill it exactly.
    unsigned char bytes[kMaxMagnitude + 1];
    // A 128-byte modulus starting with 0xC1 gets pad 1 and becomes 129 bytes. The exponent 01 00
    // 01 gets pad 0 and stays at 3 bytes, its first byte overwriting the zero stored below.
    const size_t pad = (m.data[0] & 0x80) ? 1 : 0;
    bytes[0] = 0;
    std::memcpy(bytes + pad, m.data, m.length);
    return wtlsbuffer_from(bytes, m.length + pad);
}

long make_rsa_key(const Magnitude& modulus, const Magnitude& exponent, wtlspubkey_struct** slot) {
    // The key goes into *slot at once, so the certificate frees it, together with the parts
    // already attached, if a later allocation fails.
    wtlspubkey_struct* key = *slot = wtlspubkey_new();
    if (key == nullptr || (key->rsa = wtlsrsakey_new()) == nullptr) return KOA_E_MEMORY;
    key->rsa->exponent = wire_magnitude(exponent);
    key->rsa->modulus = wire_magnitude(modulus);
    if (key->rsa->exponent == nullptr || key->rsa->modulus == nullptr) return KOA_E_MEMORY;
    return KOA_OK;
}

// The field an identifier read from a certificate becomes: its data, for any
// character set; NULL for the null type and for empty data.
long identifier_field(const wtlsidentifier_struct* id, BufferPtr* field) {
    const unsigned char* data = nullptr;
    size_t n = 0;
    // All three cases succeed with *field left null, so Decode ends with a null issuer or subject
    // rather than an error.
    if (id->type == kWtlsIdNull || !wtls_identifier_data(id, &data, &n) || n == 0) return KOA_OK;
    field->reset(buffer_from(data, n));
    return *field ? KOA_OK : KOA_E_MEMORY;
}

long validity_field(const wtlscert_struct* cert, ValidityPtr* field) {
    field->reset(validity_new());
    if (!*field) return KOA_E_MEMORY;
    // Either date failing to convert rejects the whole certificate; the half-filled record stays
    // with *field, whose owner frees it.
    if (wtls_local_from_seconds(cert->notbefore, &(*field)->notBefore) < 0 ||
        wtls_local_from_seconds(cert->notafter, &(*field)->notAfter) < 0)
        return KOA_E_INPUT;
    return KOA_OK;
}

long key_field(const wtlscert_struct* cert, KeyPtr* field) {
    // No null checks are needed: wtlscert_read returns a certificate only after the RSA key and
    // both of its numbers have been read.
    const wtlsrsakey_struct* rsa = cert->pubkey->rsa;
    field->reset(key_new());
    if (!*field) return KOA_E_MEMORY;
    (*field)->type = KOA_KEY_RSA_PUBLIC;
    // The numbers are passed as they stood on the wire, including a leading zero byte if there was
    // one. The result code goes straight back to Decode.
    return rsa_public_key_write(rsa->modulus->data, rsa->modulus->length, rsa->exponent->data,
                                rsa->exponent->length, &(*field)->key.buffer);
}

}  // namespace

// The numeric fields start with usable defaults, but issuer, subject, validity and public key
// start null. They must come from the setters or from Decode before Encode can succeed.
C_KOA_WTLSCertInfo::C_KOA_WTLSCertInfo()
    : m_version(kWtlsVersion),
      m_signAlgo(kSha1WithRsa),
      m_issuerType(kWtlsIdText),
      m_issuerCharSet(4),
      m_issuer(nullptr),
      m_subjectType(kWtlsIdText),
      m_subjectCharSet(4),
      m_subject(nullptr),
      m_validity(nullptr),
      m_publicKey(nullptr) {}

C_KOA_WTLSCertInfo::C_KOA_WTLSCertInfo(const C_KOA_WTLSCertInfo& other)
    : m_version(other.m_version),
      m_signAlgo(other.m_signAlgo),
      m_issuerType(other.m_issuerType),
      m_issuerCharSet(other.m_issuerCharSet),
      m_issuer(buffer_dup(other.m_issuer)),
      m_subjectType(other.m_subjectType),
      m_subjectCharSet(other.m_subjectCharSet),
      m_subject(buffer_dup(other.m_subject)),
      m_validity(validity_dup(other.m_validity)),
      m_publicKey(key_dup(other.m_publicKey)) {}

C_KOA_WTLSCertInfo& C_KOA_WTLSCertInfo::operator=(const C_KOA_WTLSCertInfo& other) {
    if (this != &other) {
        // All the duplicates are made before the first swap. The old records then leave with the
        // temporary, which frees them.
        C_KOA_WTLSCertInfo copy(other);
        std::swap(m_version, copy.m_version);
        std::swap(m_signAlgo, copy.m_signAlgo);
        std::swap(m_issuerType, copy.m_issuerType);
        std::swap(m_issuerCharSet, copy.m_issuerCharSet);
        std::swap(m_issuer, copy.m_issuer);
        std::swap(m_subjectType, copy.m_subjectType);
        std::swap(m_subjectCharSet, copy.m_subjectCharSet);
        std::swap(m_subject, copy.m_subject);
        std::swap(m_validity, copy.m_validity);
        std::swap(m_publicKey, copy.m_publicKey);
    }
    return *this;
}

C_KOA_WTLSCertInfo::~C_KOA_WTLSCertInfo() {
    buffer_free(m_issuer);
    buffer_free(m_subject);
    validity_free(m_validity);
    key_free(m_publicKey);
}

long C_KOA_WTLSCertInfo::SetIssuer(buffer_struct* issuer) {
    return buffer_set(&m_issuer, issuer);
}

long C_KOA_WTLSCertInfo::SetSubject(buffer_struct* subject) {
    return buffer_set(&m_subject, subject);
}

long C_KOA_WTLSCertInfo::SetIssuerCharSet(long charset) {
    // A character set that is not permitted is ignored and the result is still KOA_OK. The type,
    // version and algorithm setters behave the same way.
    if (charset_permitted(charset)) m_issuerCharSet = charset;
    return KOA_OK;
}

long C_KOA_WTLSCertInfo::SetSubjectCharSet(long charset) {
    if (charset_permitted(charset)) m_subjectCharSet = charset;
    return KOA_OK;
}

long C_KOA_WTLSCertInfo::SetIssuerType(long type) {
    // The test is made on the long, before the cast to one byte. A value such as 260, which the
    // cast would turn into 4, is thus compared as 260.
    if (identifier_type_settable(type)) m_issuerType = static_cast<unsigned char>(type);
    return KOA_OK;
}

long C_KOA_WTLSCertInfo::SetSubjectType(long type) {
    if (identifier_type_settable(type)) m_subjectType = static_cast<unsigned char>(type);
    return KOA_OK;
}

long C_KOA_WTLSCertInfo::SetVersion(long version) {
    // One version is accepted, so this call can confirm the default but not select another.
    if (version == static_cast<long>(kWtlsVersion)) m_version = version;
    return KOA_OK;
}

long C_KOA_WTLSCertInfo::SetSignAlgo(long algorithm) {
    if (sign_algo_known(algorithm)) m_signAlgo = algorithm;
    return KOA_OK;
}

long C_KOA_WTLSCertInfo::SetValidity(validity_struct* validity) {
    if (validity == nullptr) return KOA_E_ARGUMENT;
    // Copying comes before freeing. A failed copy keeps the old validity, and passing the pointer
    // from GetValidity is fine because it is still alive while it is read.
    validity_struct* copy = validity_dup(validity);
    if (copy == nullptr) return KOA_E_MEMORY;
    validity_free(m_validity);
    m_validity = copy;
    return KOA_OK;
}

long C_KOA_WTLSCertInfo::SetPublicKey(key_struct* key) {
    if (key == nullptr) return KOA_E_ARGUMENT;
    // A key of another type is reported as unsupported before its buffer is looked at; a null key
    // and an empty buffer are both argument errors.
    if (key->type != KOA_KEY_RSA_PUBLIC) return KOA_E_UNSUPPORTED;
    if (buffer_empty(key->key.buffer)) return KOA_E_ARGUMENT;
    key_struct* copy = key_dup(key);
    if (copy == nullptr) return KOA_E_MEMORY;
    key_free(m_publicKey);
    m_publicKey = copy;
    return KOA_OK;
}

// The pointer getters lend records that the object still owns. Decode frees and replaces these
// records, so a pointer fetched earlier must not be used after a successful Decode.
buffer_struct* C_KOA_WTLSCertInfo::GetIssuer() { return m_issuer; }
buffer_struct* C_KOA_WTLSCertInfo::GetSubject() { return m_subject; }
validity_struct* C_KOA_WTLSCertInfo::GetValidity() { return m_validity; }
key_struct* C_KOA_WTLSCertInfo::GetPublicKey() { return m_publicKey; }
long C_KOA_WTLSCertInfo::GetIssuerType() { return m_issuerType; }
long C_KOA_WTLSCertInfo::GetSubjectType() { return m_subjectType; }
long C_KOA_WTLSCertInfo::GetIssuerCharSet() { return m_issuerCharSet; }
long C_KOA_WTLSCertInfo::GetSubjectCharSet() { return m_subjectCharSet; }
long C_KOA_WTLSCertInfo::GetVersion() { return m_version; }
long C_KOA_WTLSCertInfo::GetSignAlgo() { return m_signAlgo; }

long C_KOA_WTLSCertInfo::Encode(unsigned char* out) {
    // Everything that can be wrong with the fields is checked before the certificate record is
    // allocated, the issuer first; its error is the one returned when the subject is bad too.
    long rc = check_identifier(m_issuerType, m_issuer);
    if (rc == KOA_OK) rc = check_identifier(m_subjectType, m_subject);
    if (rc < 0) return rc;

    uint32_t not_before = 0;
    uint32_t not_after = 0;
    if (m_validity == nullptr || wtls_seconds_from_local(&m_validity->notBefore, &not_before) < 0 ||
        wtls_seconds_from_local(&m_validity->notAfter, &not_after) < 0)
        return KOA_E_INPUT;

    Magnitude modulus;
    Magnitude exponent;
    // The order of these tests matters: the pointer, then the type, then the buffer are checked
    // before the key is parsed, and the magnitudes are tested only once parsing has filled them.
    if (m_publicKey == nullptr || m_publicKey->type != KOA_KEY_RSA_PUBLIC || buffer_empty(m_publicKey->key.buffer) ||
        rsa_public_key_read(m_publicKey->key.buffer->data, static_cast<size_t>(m_publicKey->key.buffer->length),
                            &modulus, &exponent) < 0 ||
        !magnitude_fits(modulus) || !magnitude_fits(exponent))
        return KOA_E_INPUT;

    WtlsCertPtr cert(wtlscert_new());
    if (cert == nullptr) return KOA_E_MEMORY;
    cert->version = static_cast<uint8_t>(m_version & 0xFF);
    cert->signalgo = kWtlsRsaWithSha;
    cert->notbefore = not_before;
    cert->notafter = not_after;
    cert->pubkeytype = kWtlsKeyRsa;
    // Each step runs only if the one before succeeded. Whatever was already attached to cert is
    // freed with it on the early return.
    rc = make_identifier(m_issuerType, m_issuerCharSet, m_issuer, &cert->issuer);
    if (rc == KOA_OK) rc = make_identifier(m_subjectType, m_subjectCharSet, m_subject, &cert->subject);
    if (rc == KOA_OK) rc = make_rsa_key(modulus, exponent, &cert->pubkey);
    if (rc < 0) return rc;

    WtlsBufferPtr tbs(wtlscert_write(cert.get()));
    if (tbs == nullptr) return KOA_E_INPUT;
    // A null out returns the length only, but the TBS is still built in full, so a size query
    // reports the same errors as a real call. The caller's buffer must hold the returned number of
    // bytes.
    if (out != nullptr) std::memcpy(out, tbs->data, tbs->length);
    return static_cast<long>(tbs->length);
}

long C_KOA_WTLSCertInfo::Decode(long length, unsigned char* data) {
    if (data == nullptr || length <= 0) return KOA_E_ARGUMENT;
    // With a null signature argument the reader stops after the TBS and ignores what follows, so a
    // complete signed certificate is accepted here as well as a bare TBS.
    WtlsCertPtr cert(wtlscert_read(data, static_cast<size_t>(length), nullptr));
    if (cert == nullptr) return KOA_E_INPUT;

    // Everything is built first, so that a failure leaves the fields as they were.
    BufferPtr issuer;
    BufferPtr subject;
    ValidityPtr validity;
    KeyPtr key;
    long rc = identifier_field(cert->issuer, &issuer);
    if (rc == KOA_OK) rc = identifier_field(cert->subject, &subject);
    if (rc == KOA_OK) rc = validity_field(cert.get(), &validity);
    if (rc == KOA_OK) rc = key_field(cert.get(), &key);
    if (rc < 0) return rc;

    // Nothing from here on can fail. Each old record is freed just before release() hands its
    // replacement to the object, which leaves the local owners empty.
    m_issuerType = static_cast<unsigned char>(cert->issuer->type);
    m_issuerCharSet = cert->issuer->charset;
    buffer_free(m_issuer);
    m_issuer = issuer.release();
    m_subjectType = static_cast<unsigned char>(cert->subject->type);
    m_subjectCharSet = cert->subject->charset;
    buffer_free(m_subject);
    m_subject = subject.release();
    validity_free(m_validity);
    m_validity = validity.release();
    key_free(m_publicKey);
    m_publicKey = key.release();
    return KOA_OK;
}
