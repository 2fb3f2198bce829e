// Authority and subject key identifiers.
#include "foundation/codec.h"
#include "foundation/der.h"
#include "foundation/records.h"
#include "koaenc/extension.h"

#include <utility>

using namespace koa;

// ---- C_KOA_AuthKeyID -----------------------------------------------------

C_KOA_AuthKeyID::C_KOA_AuthKeyID() : m_keyID(nullptr), m_certIssuer(nullptr), m_certSN(nullptr) {}

C_KOA_AuthKeyID::C_KOA_AuthKeyID(const C_KOA_AuthKeyID& other)
    : m_keyID(buffer_dup(other.m_keyID)),
      m_certIssuer(buffer_dup(other.m_certIssuer)),
      m_certSN(buffer_dup(other.m_certSN)) {}

C_KOA_AuthKeyID& C_KOA_AuthKeyID::operator=(const C_KOA_AuthKeyID& other) {
    if (this != &other) {
        C_KOA_AuthKeyID copy(other);
        std::swap(m_keyID, copy.m_keyID);
        std::swap(m_certIssuer, copy.m_certIssuer);
        std::swap(m_certSN, copy.m_certSN);
    }
    return *this;
}

C_KOA_AuthKeyID::~C_KOA_AuthKeyID() {
    buffer_free(m_keyID);
    buffer_free(m_certIssuer);
    buffer_free(m_certSN);
}

long C_KOA_AuthKeyID::SetKeyID(buffer_struct* id) {
    m_keyID = buffer_copy(m_keyID, id);
    return KOA_OK;
}
buffer_struct* C_KOA_AuthKeyID::GetKeyID() { return m_keyID; }

long C_KOA_AuthKeyID::SetCertIssuer(buffer_struct* generalNames) {
    m_certIssuer = buffer_copy(m_certIssuer, generalNames);
    return KOA_OK;
}
buffer_struct* C_KOA_AuthKeyID::GetCertIssuer() { return m_certIssuer; }

long C_KOA_AuthKeyID::SetAuthCertSN(buffer_struct* serial) {
    m_certSN = buffer_copy(m_certSN, serial);
    return KOA_OK;
}
buffer_struct* C_KOA_AuthKeyID::GetAuthCertSN() { return m_certSN; }

long C_KOA_AuthKeyID::Encode(unsigned char* out) {
    return encode_with(out, [&](DerWriter& w) {
        const size_t seq = w.begin(DER_SEQUENCE);
        if (!buffer_empty(m_keyID)) string_set(w, DER_OCTET_STRING, m_keyID, context_tag(DER_OCTET_STRING, 0));
        if (!buffer_empty(m_certIssuer))
            w.put_retagged(m_certIssuer->data, static_cast<size_t>(m_certIssuer->length),
                           context_tag(m_certIssuer->data[0], 1));
        if (!buffer_empty(m_certSN)) string_set(w, DER_INTEGER, m_certSN, context_tag(DER_INTEGER, 2));
        w.end(seq);
        return KOA_OK;
    });
}

long C_KOA_AuthKeyID::Decode(long len, unsigned char* in) {
    if (len < 0) return KOA_E_ARGUMENT;
    if (in == nullptr || len == 0) return KOA_OK;
    DerCursor fields;
    if (open_value_sequence(in, len, &fields) < 0) return KOA_E_INPUT;
    // keyIdentifier [0] IMPLICIT OCTET STRING OPTIONAL (not empty: it could
    // not be written back), authorityCertIssuer [1] IMPLICIT GeneralNames
    // OPTIONAL, authorityCertSerialNumber [2] IMPLICIT INTEGER OPTIONAL, in
    // this order and nothing else.
    DerElement e;
    bool present = false;
    if (!fields.read_optional(context_tag(DER_OCTET_STRING, 0), &e, &present)) return KOA_E_INPUT;
    if (present) {
        if (e.length == 0) return KOA_E_INPUT;
        m_keyID = buffer_free(m_keyID);
        if (content_copy(e, &m_keyID) < 0) return KOA_E_MEMORY;
    }
    if (!fields.read_optional(context_tag(DER_SEQUENCE, 1), &e, &present)) return KOA_E_INPUT;
    if (present) {
        const long rc = copy_retagged(e, DER_SEQUENCE, &m_certIssuer);
        if (rc < 0) return rc;
        // authorityCertIssuer is a GeneralNames in DER.
        C_KOA_GeneralName_s names;
        if (names.Decode(m_certIssuer->length, m_certIssuer->data) != KOA_OK) return KOA_E_INPUT;
    }
    if (!fields.read_optional(context_tag(DER_INTEGER, 2), &e, &present)) return KOA_E_INPUT;
    if (present) {
        const unsigned char* serial = nullptr;
        size_t n = 0;
        if (integer_magnitude(e, &serial, &n) < 0) return KOA_E_INPUT;
        if (!buffer_replace(&m_certSN, serial, n)) return KOA_E_MEMORY;
    }
    return fields.at_end() ? KOA_OK : KOA_E_INPUT;
}

// ---- C_KOA_SubKeyID ------------------------------------------------------

C_KOA_SubKeyID::C_KOA_SubKeyID() : m_keyID(nullptr) {}

C_KOA_SubKeyID::C_KOA_SubKeyID(const C_KOA_SubKeyID& other) : m_keyID(buffer_dup(other.m_keyID)) {}

C_KOA_SubKeyID& C_KOA_SubKeyID::operator=(const C_KOA_SubKeyID& other) {
    if (this != &other) {
        buffer_struct* copy = buffer_dup(other.m_keyID);
        buffer_free(m_keyID);
        m_keyID = copy;
    }
    return *this;
}

C_KOA_SubKeyID::~C_KOA_SubKeyID() { buffer_free(m_keyID); }

long C_KOA_SubKeyID::SetKeyID(buffer_struct* id) {
    m_keyID = buffer_copy(m_keyID, id);
    return KOA_OK;
}
buffer_struct* C_KOA_SubKeyID::GetKeyID() { return m_keyID; }

long C_KOA_SubKeyID::Encode(unsigned char* out) {
    if (buffer_empty(m_keyID)) return 0;
    return encode_with(out, [&](DerWriter& w) {
        string_set(w, DER_OCTET_STRING, m_keyID);
        return KOA_OK;
    });
}

long C_KOA_SubKeyID::Decode(long len, unsigned char* in) {
    m_keyID = buffer_free(m_keyID);
    if (len < 0) return KOA_E_ARGUMENT;
    if (in == nullptr || len == 0) return KOA_OK;
    DerCursor input = DerCursor::of(in, len);
    DerElement id;
    // An empty identifier could not be written back (Encode gives nothing).
    if (!input.read_element(DER_OCTET_STRING, &id) || !input.at_end() || id.length == 0) return KOA_E_INPUT;
    return content_copy(id, &m_keyID);
}
