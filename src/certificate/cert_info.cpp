// C_KOA_CertInfo: the TBSCertificate.
#include <utility>

#include "certificate/tbs_reader.h"
#include "foundation/algorithm.h"
#include "foundation/arena.h"
#include "foundation/codec.h"
#include "foundation/der.h"
#include "foundation/extension_list.h"
#include "foundation/signed_envelope.h"
#include "foundation/name_check.h"
#include "foundation/pubkey.h"
#include "foundation/records.h"
#include "koaenc/certificate.h"

using namespace koa;

namespace {

// Builds, checks and reads the to-be-signed body of an X.509 certificate. The version steers much
// of the rest: unique identifiers need version 1 or 2, and extensions are added and written at
// version 2, so SetVersion has to come before those calls. Encode tests the fields first and then
// writes them in certificate order. Decode gathers a whole body in a new arena and replaces the
// object's fields once nothing can fail any more. Setters can leave separate copies beside fields
// held in the arena, so each release is told the arena, which is destroyed last.
constexpr long kV3 = 2;

// Versions are held as they are encoded, one below their usual name: 1 is v2 and 2 is v3. The
// setters, the getters and Encode share this test, so that they agree on when the identifiers
// exist.
bool has_unique_ids(long version) { return version == 1 || version == 2; }

}  // namespace

C_KOA_CertInfo::C_KOA_CertInfo()
    : m_version(0),
      m_signAlgo(0),
      m_signAlgoParams(nullptr),
      m_serialNumber(nullptr),
      m_serialNegative(0),
      m_issuer(nullptr),
      m_subject(nullptr),
      m_validity(nullptr),
      m_publicKey(nullptr),
      m_issuerUID(nullptr),
      m_subjectUID(nullptr),
      m_exts(),
      m_arena(nullptr) {}

C_KOA_CertInfo::C_KOA_CertInfo(const C_KOA_CertInfo& other)
    : m_version(other.m_version),
      m_signAlgo(other.m_signAlgo),
      m_signAlgoParams(buffer_dup(other.m_signAlgoParams)),
      m_serialNumber(buffer_dup(other.m_serialNumber)),
      m_serialNegative(other.m_serialNegative),
      m_issuer(buffer_dup(other.m_issuer)),
      m_subject(buffer_dup(other.m_subject)),
      m_validity(validity_dup(other.m_validity)),
      m_publicKey(key_dup(other.m_publicKey)),
      m_issuerUID(buffer_dup(other.m_issuerUID)),
      m_subjectUID(buffer_dup(other.m_subjectUID)),
      m_exts(),
      m_arena(nullptr) {
    // The lists start out empty and are filled here with copies. m_arena stays null because no
    // field of the new object lies in the arena of other.
    ext_lists_copy(m_exts, other.m_exts);
}

C_KOA_CertInfo& C_KOA_CertInfo::operator=(const C_KOA_CertInfo& other) {
    if (this != &other) {
        // The new state is complete before the first swap. When copy leaves the scope it holds the
        // old fields and the old arena, and its destructor releases them together. A field added
        // to the class needs a swap here too, or assignment would leave it unchanged.
        C_KOA_CertInfo copy(other);
        std::swap(m_version, copy.m_version);
        std::swap(m_signAlgo, copy.m_signAlgo);
        std::swap(m_signAlgoParams, copy.m_signAlgoParams);
        std::swap(m_serialNumber, copy.m_serialNumber);
        std::swap(m_serialNegative, copy.m_serialNegative);
        std::swap(m_issuer, copy.m_issuer);
        std::swap(m_subject, copy.m_subject);
        std::swap(m_validity, copy.m_validity);
        std::swap(m_publicKey, copy.m_publicKey);
        std::swap(m_issuerUID, copy.m_issuerUID);
        std::swap(m_subjectUID, copy.m_subjectUID);
        std::swap(m_exts, copy.m_exts);
        std::swap(m_arena, copy.m_arena);
    }
    return *this;
}

C_KOA_CertInfo::~C_KOA_CertInfo() {
    release_fields();
    Arena::destroy(m_arena);
}

// Releases every field by the arena's rule (the arena itself stays).
void C_KOA_CertInfo::release_fields() {
    // A field may lie in the arena, where Decode puts it, or be a separate copy made by a setter,
    // so this has to run while m_arena still exists. The plain numbers (version, algorithm, sign
    // of the serial number) are left as they are.
    m_signAlgoParams = buffer_release(m_arena, m_signAlgoParams);
    m_serialNumber = buffer_release(m_arena, m_serialNumber);
    m_issuer = buffer_release(m_arena, m_issuer);
    m_subject = buffer_release(m_arena, m_subject);
    m_validity = validity_release(m_arena, m_validity);
    m_publicKey = key_release(m_arena, m_publicKey);
    m_issuerUID = buffer_release(m_arena, m_issuerUID);
    m_subjectUID = buffer_release(m_arena, m_subjectUID);
    ext_lists_clear(m_exts, m_arena);
}

long C_KOA_CertInfo::SetVersion(long version) {
    // The accepted values are 0, 1 and 2; a 3 is refused and the version held before stays.
    if (version < 0 || version > kV3) return KOA_E_ARGUMENT;
    m_version = version;
    return KOA_OK;
}
long C_KOA_CertInfo::GetVersion() { return m_version; }

long C_KOA_CertInfo::SetSignAlgo(long algorithm) {
    sign_algo_set(&m_signAlgo, &m_signAlgoParams, algorithm, m_arena);
    return KOA_OK;
}
long C_KOA_CertInfo::GetSignAlgo() { return m_signAlgo; }
long C_KOA_CertInfo::SetSignAlgoParams(buffer_struct* params) {
    return sign_params_set(&m_signAlgoParams, params, m_arena);
}
buffer_struct* C_KOA_CertInfo::GetSignAlgoParams() { return m_signAlgoParams; }

long C_KOA_CertInfo::SetSerialNumber(buffer_struct* serial) {
    // An empty serial number is accepted without effect: the number held before stays. A missing
    // one is refused later, by Encode.
    if (buffer_empty(serial)) return KOA_OK;
    const long rc = buffer_set(m_arena, &m_serialNumber, serial);
    // A number set by the caller counts as non-negative. The flag is cleared after the bytes are
    // replaced, so that on failure the old bytes keep the sign Decode found for them.
    if (rc == KOA_OK) m_serialNegative = 0;
    return rc;
}
buffer_struct* C_KOA_CertInfo::GetSerialNumber() { return m_serialNumber; }
long C_KOA_CertInfo::GetSerialNegative() { return m_serialNegative; }

long C_KOA_CertInfo::SetIssuer(buffer_struct* name) { return buffer_set(m_arena, &m_issuer, name); }
buffer_struct* C_KOA_CertInfo::GetIssuer() { return m_issuer; }

long C_KOA_CertInfo::SetSubject(buffer_struct* name) { return buffer_set(m_arena, &m_subject, name); }
buffer_struct* C_KOA_CertInfo::GetSubject() { return m_subject; }

long C_KOA_CertInfo::SetValidity(validity_struct* validity) {
    if (validity == nullptr) return KOA_E_ARGUMENT;
    // The copy is made before the old validity is released. Running out of memory then leaves the
    // object unchanged, and a caller may pass the pointer that GetValidity returned.
    validity_struct* copy = validity_dup(validity);
    if (copy == nullptr) return KOA_E_MEMORY;
    validity_release(m_arena, m_validity);
    m_validity = copy;
    return KOA_OK;
}
validity_struct* C_KOA_CertInfo::GetValidity() { return m_validity; }

long C_KOA_CertInfo::SetPublicKey(key_struct* key) {
    if (key == nullptr) return KOA_E_ARGUMENT;
    // The type is tested before anything changes, so a refused key leaves the present one in
    // place. The copy again comes before the release.
    if (!is_public_key_type(key->type)) return KOA_E_UNSUPPORTED;
    key_struct* copy = key_dup(key);  // type and a copy of the bytes; extra is not carried
    if (copy == nullptr) return KOA_E_MEMORY;
    key_release(m_arena, m_publicKey);
    m_publicKey = copy;
    return KOA_OK;
}
key_struct* C_KOA_CertInfo::GetPublickey() { return m_publicKey; }

long C_KOA_CertInfo::SetIssuerUID(buffer_struct* id) {
    // The version has to be set first: on a new object, whose version is 0, this returns
    // KOA_E_VERSION and stores nothing.
    if (!has_unique_ids(m_version)) return KOA_E_VERSION;
    return buffer_set(m_arena, &m_issuerUID, id);
}

long C_KOA_CertInfo::SetSubjectUID(buffer_struct* id) {
    if (!has_unique_ids(m_version)) return KOA_E_VERSION;
    return buffer_set(m_arena, &m_subjectUID, id);
}

// Lowering the version hides an identifier without releasing it: one set at version 1 reads as
// null at version 0, and is returned again once the version is back at 1 or 2.
buffer_struct* C_KOA_CertInfo::GetIssuerUID() { return has_unique_ids(m_version) ? m_issuerUID : nullptr; }
buffer_struct* C_KOA_CertInfo::GetSubjectUID() { return has_unique_ids(m_version) ? m_subjectUID : nullptr; }

long C_KOA_CertInfo::AddExsion(certextension_struct* ext) {
    if (ext == nullptr || ext->value == nullptr) return KOA_E_ARGUMENT;
    // Below v3 the extension is passed over and the call still returns KOA_OK, so the result alone
    // does not tell the caller that it was stored.
    if (m_version != kV3) return KOA_OK;
    return ext_lists_add(m_exts, ext);
}

long C_KOA_CertInfo::GetExsCount() {
    m_version = kV3;
    return m_exts.known_count;
}

certextension_struct* C_KOA_CertInfo::GetExsion(long index) { return ext_lists_known(m_exts, index); }

long C_KOA_CertInfo::AddSelfExt(selfdefext_struct* ext) {
    // The OID is required here in addition to the value; the version rule is the one of AddExsion.
    if (ext == nullptr || ext->value == nullptr || ext->oid == nullptr) return KOA_E_ARGUMENT;
    if (m_version != kV3) return KOA_OK;
    return ext_lists_add(m_exts, ext);
}

long C_KOA_CertInfo::GetSelfExtCont() {
    m_version = kV3;
    return m_exts.self_count;
}

selfdefext_struct* C_KOA_CertInfo::GetSelfExt(long index) { return ext_lists_self(m_exts, index); }

long C_KOA_CertInfo::Encode(unsigned char* out) {
    // Every field is checked before anything is written, in the order that
    // ranks the result codes: serial number, algorithm, names, key, validity.
    if (buffer_empty(m_serialNumber)) return KOA_E_ARGUMENT;
    // The probe is used for its result codes alone. Since alg_encode and pubkey_encode have
    // succeeded on it with the same fields, the writing step below calls them again without
    // looking at what they return.
    DerWriter probe(true);
    DerElement issuer;
    DerElement subject;
    long rc = alg_encode(probe, m_signAlgo, m_signAlgoParams);
    // Each test runs only while rc is still KOA_OK, so the first failure decides the result: with
    // a bad issuer and no validity, the caller gets the code for the issuer. The null test on
    // m_validity must stay ahead of the two time tests, which read through it.
    if (rc == KOA_OK) rc = name_at_start(m_issuer, &issuer);
    if (rc == KOA_OK) rc = name_at_start(m_subject, &subject);
    if (rc == KOA_OK) rc = pubkey_encode(probe, m_publicKey);
    if (rc == KOA_OK && (m_validity == nullptr || !time_valid(&m_validity->notBefore) ||
                         !time_valid(&m_validity->notAfter)))
        rc = KOA_E_ARGUMENT;
    if (rc < 0) return rc;

    return encode_with(out, [&](DerWriter& w) {
        const size_t tbs = w.begin(DER_SEQUENCE);
        // With m_version 2 a wrapper holding INTEGER 2 is written; with 0 the serial number comes
        // first in the sequence.
        if (m_version != 0) {  // v1 is the DEFAULT, which DER leaves out
            const size_t version = w.begin(kTbsVersionTag);
            put_small_integer(w, m_version);
            w.end(version);
        }
        serial_write(w, m_serialNumber, m_serialNegative);
        alg_encode(w, m_signAlgo, m_signAlgoParams);
        // The element found by the check above is written by its own size, not by the length of
        // the m_issuer buffer. The subject is handled the same way.
        w.put_raw(issuer.start, issuer.size());
        const size_t validity = w.begin(DER_SEQUENCE);
        long times = time_encode(w, kUtcTime, &m_validity->notBefore);
        // The second time is written only if the first succeeded, and a failure leaves the lambda
        // before the sequence is closed.
        if (times == KOA_OK) times = time_encode(w, kUtcTime, &m_validity->notAfter);
        if (times < 0) return times;
        w.end(validity);
        w.put_raw(subject.start, subject.size());
        pubkey_encode(w, m_publicKey);
        // The version is tested again because SetVersion may have lowered it after the identifiers
        // were set; they are then held but not written.
        if (has_unique_ids(m_version)) {
            if (!buffer_empty(m_issuerUID)) string_set(w, DER_BIT_STRING, m_issuerUID, kTbsIssuerUidTag);
            if (!buffer_empty(m_subjectUID)) string_set(w, DER_BIT_STRING, m_subjectUID, kTbsSubjectUidTag);
        }
        // Extensions follow the same rule: those added at v3 stay in m_exts but are left out if
        // the version is now lower.
        if (m_version == kV3) write_extension_list(w, kTbsExtensionsTag, m_exts, false);
        w.end(tbs);
        return static_cast<long>(KOA_OK);
    });
}

long C_KOA_CertInfo::Decode(long length, unsigned char* data) {
    if (data == nullptr || length <= 0) return KOA_E_ARGUMENT;
    // Everything is read into a fresh arena first, so that a failure leaves
    // the object as it was.
    ArenaOwner arena(Arena::create(decode_room(length)));
    if (!arena) return KOA_E_MEMORY;
    DerCursor input = DerCursor::of(data, length);
    TbsView tbs;
    long rc = read_tbs(input, &tbs, arena.get());
    if (rc < 0) return rc;
    // The body must fill the input exactly; bytes after it make the whole input invalid.
    if (!input.at_end()) return KOA_E_INPUT;
    const unsigned char* serial = nullptr;
    size_t serial_length = 0;
    long negative = 0;
    // The sign is split from the bytes here, and the two are stored as m_serialNumber and
    // m_serialNegative, the pair that serial_write takes in Encode.
    if (serial_bytes(tbs.serial, &serial, &serial_length, &negative) < 0) return KOA_E_INPUT;

    // One flag gathers the failures of all the buffer copies, so that a single test after the last
    // of them is enough. Once false it stays false, even if later copies succeed.
    bool memory = true;
    auto copy = [&](const unsigned char* bytes, size_t n) {
        buffer_struct* b = arena->buffer(bytes, n);
        memory = memory && b != nullptr;
        return b;
    };
    auto copy_element = [&](const DerElement* e) { return e != nullptr ? copy(e->start, e->size()) : nullptr; };
    // Absent parameters give a null element and so a null buffer, which does not count as a memory
    // failure because copy is not called for it.
    buffer_struct* params = copy_element(alg_kept(tbs.alg));
    buffer_struct* serial_number = copy(serial, serial_length);
    buffer_struct* issuer = copy_element(&tbs.issuer);
    buffer_struct* subject = copy_element(&tbs.subject);
    auto* validity = arena->make<validity_struct>();
    key_struct* key = key_in_arena(*arena, tbs.spki);
    // This test cannot wait for the one on the memory flag, since the next statement writes
    // through validity.
    if (validity == nullptr || key == nullptr) return KOA_E_MEMORY;
    *validity = tbs.validity;
    // An identifier that is absent becomes null, and one that is present is copied from its bits
    // and length.
    buffer_struct* issuer_uid = tbs.issuer_uid.present ? copy(tbs.issuer_uid.bits, tbs.issuer_uid.length) : nullptr;
    buffer_struct* subject_uid =
        tbs.subject_uid.present ? copy(tbs.subject_uid.bits, tbs.subject_uid.length) : nullptr;
    if (!memory) return KOA_E_MEMORY;

    // From here on nothing can fail. The old fields are released while their arena still exists,
    // then the arena is destroyed, and the new one takes its place before the members are pointed
    // at what it holds.
    release_fields();
    Arena::destroy(m_arena);
    m_arena = arena.release();
    m_version = tbs.version;
    m_serialNumber = serial_number;
    m_serialNegative = negative;
    m_signAlgo = tbs.alg.number;
    m_signAlgoParams = params;
    m_issuer = issuer;
    m_subject = subject;
    m_validity = validity;
    m_publicKey = key;
    m_issuerUID = issuer_uid;
    m_subjectUID = subject_uid;
    // The lists were read with the new arena, which now belongs to the object. The old ones were
    // cleared by release_fields, so this plain assignment drops nothing.
    m_exts = tbs.lists;
    return KOA_OK;
}
