// Authority and subject key identifiers.
#include "extension/dist_point_name.h"
#include "extension/held_fields.h"
#include "foundation/codec.h"
#include "foundation/der.h"
#include "foundation/records.h"
#include "koaenc/extension.h"

#include <utility>

using namespace koa;

// ---- C_KOA_AuthKeyID -----------------------------------------------------

C_KOA_AuthKeyID::C_KOA_AuthKeyID() : m_keyID(nullptr), m_certIssuer(nullptr), m_certSN(nullptr), m_arena(nullptr) {}

// The copies are made on the heap and no arena is taken over, so the two objects share no memory
// and may be destroyed in either order.
C_KOA_AuthKeyID::C_KOA_AuthKeyID(const C_KOA_AuthKeyID& other)
    : m_keyID(buffer_dup(other.m_keyID)),
      m_certIssuer(buffer_dup(other.m_certIssuer)),
      m_certSN(buffer_dup(other.m_certSN)),
      m_arena(nullptr) {}

C_KOA_AuthKeyID& C_KOA_AuthKeyID::operator=(const C_KOA_AuthKeyID& other) {
    if (this != &other) {
        // The new fields are built first and then swapped in. The arena must be swapped with them,
        // since it decides how each buffer is released; the old fields then go with copy's
        // destructor.
        C_KOA_AuthKeyID copy(other);
        std::swap(m_keyID, copy.m_keyID);
        std::swap(m_certIssuer, copy.m_certIssuer);
        std::swap(m_certSN, copy.m_certSN);
        std::swap(m_arena, copy.m_arena);
    }
    return *this;
}

C_KOA_AuthKeyID::~C_KOA_AuthKeyID() {
    // The fields are released first, while m_arena can still tell which of them it owns;
    // destroying it earlier would leave that test without an arena.
    buffer_release(m_arena, m_keyID);
    buffer_release(m_arena, m_certIssuer);
    buffer_release(m_arena, m_certSN);
    Arena::destroy(m_arena);
}

long C_KOA_AuthKeyID::SetKeyID(buffer_struct* id) { return buffer_set(m_arena, &m_keyID, id); }
buffer_struct* C_KOA_AuthKeyID::GetKeyID() { return m_keyID; }

// Takes the DER of a whole GeneralNames SEQUENCE, tag included, because Encode replaces its first
// octet.
long C_KOA_AuthKeyID::SetCertIssuer(buffer_struct* generalNames) {
    return buffer_set(m_arena, &m_certIssuer, generalNames);
}
buffer_struct* C_KOA_AuthKeyID::GetCertIssuer() { return m_certIssuer; }

long C_KOA_AuthKeyID::SetAuthCertSN(buffer_struct* serial) { return buffer_set(m_arena, &m_certSN, serial); }
buffer_struct* C_KOA_AuthKeyID::GetAuthCertSN() { return m_certSN; }

long C_KOA_AuthKeyID::Encode(unsigned char* out) {
    return encode_with(out, [&](DerWriter& w) {
        // Fields that are empty are left out, and the others follow in the order [0], [1], [2],
        // which Decode insists on.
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
    // Absent input counts as success and leaves the fields as they are.
    if (in == nullptr || len == 0) return KOA_OK;
    DerCursor fields;
    if (open_value_sequence(in, len, &fields) < 0) return KOA_E_INPUT;
    // keyIdentifier [0] IMPLICIT OCTET STRING OPTIONAL (not empty: it could
    // not be written back), authorityCertIssuer [1] IMPLICIT GeneralNames
    // OPTIONAL (in DER), authorityCertSerialNumber [2] IMPLICIT INTEGER
    // OPTIONAL, in this order and nothing else.
    DerElement id, issuer, sn;
    bool has_id = false, has_issuer = false, has_sn = false;
    if (!fields.read_optional(context_tag(DER_OCTET_STRING, 0), &id, &has_id) || (has_id && id.length == 0))
        return KOA_E_INPUT;
    if (!fields.read_optional(context_tag(DER_SEQUENCE, 1), &issuer, &has_issuer)) return KOA_E_INPUT;
    // An absent issuer gives 0, so a negative count can only mean malformed names or too many of
    // them.
    const long names = has_issuer ? general_names_count(issuer.inside()) : 0;
    if (names < 0) return KOA_E_INPUT;
    // The serial number is held in the form integer_magnitude gives, not as the raw element;
    // Encode passes it to string_set as an INTEGER.
    const unsigned char* serial = nullptr;
    size_t serial_length = 0;
    if (!fields.read_optional(context_tag(DER_INTEGER, 2), &sn, &has_sn) ||
        (has_sn && integer_magnitude(sn, &serial, &serial_length) < 0) || !fields.at_end())
        return KOA_E_INPUT;
    // The fields read, and those kept from the old arena, go into a fresh one.
    ArenaOwner fresh(Arena::create(static_cast<size_t>(len) + 96));
    buffer_struct *key = nullptr, *names_der = nullptr, *number = nullptr;
    // fresh is tested before it is dereferenced. Staging changes no member, so when memory runs
    // out here the object keeps its old fields and fresh is released by its owner.
    if (!fresh || !field_stage(m_arena, *fresh, m_keyID, has_id, id.content, id.length, &key) ||
        !field_stage(m_arena, *fresh, m_certIssuer, has_issuer, issuer.start, issuer.size(), &names_der) ||
        !field_stage(m_arena, *fresh, m_certSN, has_sn, serial, serial_length, &number))
        return KOA_E_MEMORY;
    // The whole element was staged, so its first octet is still the [1] tag, A1, and becomes 30.
    // Without has_issuer, names_der may be null or a buffer already in that form.
    if (has_issuer) names_der->data[0] = DER_SEQUENCE;  // held as the GeneralNames SEQUENCE
    // All three commits need the old arena to release what they replace, so arena_commit, which
    // destroys it, must come last. A heap field missing from the input was staged as itself and
    // stays.
    field_commit(m_arena, &m_keyID, key);
    field_commit(m_arena, &m_certIssuer, names_der);
    field_commit(m_arena, &m_certSN, number);
    arena_commit(&m_arena, std::move(fresh));
    return KOA_OK;
}

// ---- C_KOA_SubKeyID ------------------------------------------------------

C_KOA_SubKeyID::C_KOA_SubKeyID() : m_keyID(nullptr), m_held{} {}

// The copy gets a heap buffer of its own and an empty m_held, so nothing in it refers to the other
// object's bytes.
C_KOA_SubKeyID::C_KOA_SubKeyID(const C_KOA_SubKeyID& other) : m_keyID(buffer_dup(other.m_keyID)), m_held{} {}

C_KOA_SubKeyID& C_KOA_SubKeyID::operator=(const C_KOA_SubKeyID& other) {
    if (this != &other) {
        // Duplicated before the old identifier is released.
        buffer_struct* copy = buffer_dup(other.m_keyID);
        buffer_release_held(&m_keyID, &m_held);
        m_keyID = copy;
    }
    return *this;
}

C_KOA_SubKeyID::~C_KOA_SubKeyID() { buffer_release_held(&m_keyID, &m_held); }

long C_KOA_SubKeyID::SetKeyID(buffer_struct* id) {
    // An empty identifier is ignored with success; it does not clear the one held.
    if (buffer_empty(id)) return KOA_OK;
    const bool held = buffer_put_held(&m_keyID, &m_held, m_heldBytes, kHeldRoom, id->data, static_cast<size_t>(id->length));
    return held ? KOA_OK : KOA_E_MEMORY;  // the old identifier kept
}
buffer_struct* C_KOA_SubKeyID::GetKeyID() { return m_keyID; }

long C_KOA_SubKeyID::Encode(unsigned char* out) {
    // Without an identifier the result is length 0, not an empty OCTET STRING.
    if (buffer_empty(m_keyID)) return 0;
    return encode_with(out, [&](DerWriter& w) {
        string_set(w, DER_OCTET_STRING, m_keyID);
        return KOA_OK;
    });
}

long C_KOA_SubKeyID::Decode(long len, unsigned char* in) {
    // Released before the arguments are checked, so unlike C_KOA_AuthKeyID::Decode, absent or
    // refused input leaves no identifier behind. For the same reason in must not point into the
    // identifier held.
    buffer_release_held(&m_keyID, &m_held);
    if (len < 0) return KOA_E_ARGUMENT;
    if (in == nullptr || len == 0) return KOA_OK;
    DerCursor input = DerCursor::of(in, len);
    DerElement id;
    // An empty identifier could not be written back (Encode gives nothing).
    if (!input.read_element(DER_OCTET_STRING, &id) || !input.at_end() || id.length == 0) return KOA_E_INPUT;
    // id.content lies in the caller's input; the helper is given the object's own m_heldBytes, of
    // kHeldRoom, to keep the identifier in.
    return buffer_put_held(&m_keyID, &m_held, m_heldBytes, kHeldRoom, id.content, id.length) ? KOA_OK : KOA_E_MEMORY;
}
