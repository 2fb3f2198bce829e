// C_KOA_CertReqInfo: the CertificationRequestInfo of a PKCS#10 request.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "certificate/request_reader.h"
#include "certificate/tbs_reader.h"
#include "foundation/algorithm.h"
#include "foundation/arena.h"
#include "foundation/codec.h"
#include "foundation/der.h"
#include "foundation/extension_list.h"
#include "foundation/name_check.h"
#include "foundation/pubkey.h"
#include "foundation/records.h"
#include "koaenc/certificate.h"
#include "name/gbk.h"

using namespace koa;

namespace {

// 1.2.840.113549.1.9.n
#define KOA_PKCS9(n) {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, n}
// Holds, builds and reads the body of a PKCS#10 request: version, subject name, public key and
// attributes. Requested extensions are kept apart from the other attributes, in lists that Encode
// turns back into one extensionRequest at its recorded place. A decoded attribute keeps its
// original bytes beside an editable record, so an untouched one is written back exactly and a
// changed one is rebuilt from a table of known kinds. Decode parses into new lists and a new
// arena, and installs them after the last step that can fail.
const unsigned char kChallengePassword[] = KOA_PKCS9(7), kUnstructuredName[] = KOA_PKCS9(2),
                    kUnstructuredAddress[] = KOA_PKCS9(8), kPkcs9_63[] = KOA_PKCS9(63),
                    kPkcs9_62[] = KOA_PKCS9(62);
#undef KOA_PKCS9

// One row serves both directions: type_of goes from a decoded OID to the type number, and kind_of
// from a record's type to the OID and string type to write.
struct AttributeKind {
    long type;
    OidBytes oid;
    unsigned char string_type;  // the universal type its value is written as
};

const AttributeKind kAttributeKinds[] = {
    {KOA_ATTR_CHALLENGE_PASSWORD, oid_bytes(kChallengePassword), DER_PRINTABLE_STRING},
    {KOA_ATTR_UNSTRUCTURED_NAME, oid_bytes(kUnstructuredName), DER_IA5_STRING},
    {KOA_ATTR_UNSTRUCTURED_ADDRESS, oid_bytes(kUnstructuredAddress), DER_PRINTABLE_STRING},
    {KOA_ATTR_PKCS9_63, oid_bytes(kPkcs9_63), DER_OCTET_STRING},
    {KOA_ATTR_PKCS9_62, oid_bytes(kPkcs9_62), DER_OCTET_STRING},
};

// Null means that the type has no row, as with KOA_ATTR_UNKNOWN; put_one_attribute then has
// nothing to build the attribute from.
const AttributeKind* kind_of(long type) {
    for (const AttributeKind& k : kAttributeKinds)
        if (k.type == type) return &k;
    return nullptr;
}

// An OID without a row is not an error. The attribute is kept as KOA_ATTR_UNKNOWN, and its stored
// bytes let it be written back.
long type_of(const AttributeView& attr) {
    for (const AttributeKind& k : kAttributeKinds)
        if (oid_equals(attr.oid, attr.oid_length, k.oid)) return k.type;
    return KOA_ATTR_UNKNOWN;
}

// Encode needs all three: a key record, a supported type and key bytes that are not empty.
bool usable_key(const key_struct* key) {
    return key != nullptr && is_public_key_type(key->type) && !buffer_empty(key->key.buffer);
}

// Attribute ::= SEQUENCE { type, SET { value } }: the value inside its SET,
// as PKCS#10 has it and as CAs and OpenSSL read it.
void put_attribute(DerWriter& w, const AttributeKind& kind, const buffer_struct* value) {
    const size_t seq = w.begin(DER_SEQUENCE);
    put_oid(w, kind.oid);
    const size_t set = w.begin(DER_SET);
    w.put_element(kind.string_type, value->data, static_cast<size_t>(value->length));
    // The SET is closed before the SEQUENCE around it; each end takes the mark of its own begin.
    w.end(set);
    w.end(seq);
}

// A UTF8String's text as GBK, the character set the library's callers hold
// their text in. Text that GBK cannot hold exactly leaves *value as it was
// (NULL): it is not altered, and the attribute is written back as it came.
long utf8_value(const DerElement& e, buffer_struct** value) {
    // The size is worked out from the UTF-8 length before the text is converted, so the length is
    // cut down to the bytes really written further on.
    Owned<buffer_struct> gbk(buffer_new(static_cast<long>(utf8_to_gbk_size(e.length))));
    if (!gbk) return KOA_E_MEMORY;
    size_t written = 0;
    const long exact = Utf8ToGbkExact(e.content, e.length, gbk->data, static_cast<size_t>(gbk->length), &written);
    if (exact < 0) return exact;
    // Inexact or empty text is a success without a value. A negative result above is different: it
    // is passed up and ends the whole decode.
    if (exact == 0 || written == 0) return KOA_OK;
    gbk->length = static_cast<long>(written);
    gbk->data[written] = 0;
    buffer_free(*value);
    *value = gbk.release();
    return KOA_OK;
}

// The value of an attribute as the record holds it: the content of a string
// value, a UTF8String's text converted to GBK; NULL for any other value.
long value_of(const AttributeView& attr, buffer_struct** value) {
    // An attribute that does not hold exactly one value still gets a record, with a null value;
    // its content survives in the stored bytes.
    if (!attr.single) return KOA_OK;
    const DerElement& e = attr.value;
    if (e.is(DER_UTF8_STRING)) return utf8_value(e, value);
    if (e.is(DER_OCTET_STRING) || e.is(DER_PRINTABLE_STRING) || e.is(DER_T61_STRING) || e.is(DER_IA5_STRING) ||
        e.is(DER_UNIVERSAL_STRING) || e.is(DER_BMP_STRING))
        return content_copy(e, value);
    return KOA_OK;
}

const unsigned char kExtensionRequest[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x0E};

// Two empty values are the same, and an empty one differs from a filled one. Lengths are compared
// before the bytes, so 3 bytes against 4 differ without memcmp being called.
bool same_value(const buffer_struct* a, const buffer_struct* b) {
    if (buffer_empty(a) || buffer_empty(b)) return buffer_empty(a) == buffer_empty(b);
    return a->length == b->length && std::memcmp(a->data, b->data, static_cast<size_t>(a->length)) == 0;
}

}  // namespace

namespace koa {

// One attribute: the caller's record, and for one that Decode read, the
// Attribute as it came with the record as it was made from it, so that an
// unchanged record is written back byte for byte.
struct RequestAttribute {
    Owned<attribute_struct> rec;
    Owned<buffer_struct> der;
    Owned<attribute_struct> as_read;

    // Contents are compared because GetAttribute hands out rec itself, and a caller can edit it
    // without this class being told. An attribute from AddAttribute has neither der nor as_read,
    // so it never counts as unchanged.
    bool unchanged() const {
        return der && as_read && rec->type == as_read->type && same_value(rec->value, as_read->value);
    }
};

struct RequestAttributes {
    std::vector<RequestAttribute> attributes;
    koa_extension_lists extensions = {};
    bool read_extension_request = false;  // Decode met one (empty included)
    // SIZE_MAX lies beyond any index, so for a request that was not decoded the extensions are
    // written after the attributes.
    size_t extension_request_at = SIZE_MAX;  // its place among the attributes as read
    const Arena* arena = nullptr;  // where Decode read the extensions (the object's)

    RequestAttributes() = default;
    RequestAttributes(const RequestAttributes&) = delete;
    RequestAttributes& operator=(const RequestAttributes&) = delete;
    // The arena is passed on to tell its records from those added later, so this object must be
    // destroyed before the arena is.
    ~RequestAttributes() { ext_lists_clear(extensions, arena); }

    // The flag matters for a decoded request whose extension list was empty: both counts are 0,
    // yet the attribute has to be written again.
    bool writes_extension_request() const {
        return read_extension_request || extensions.known_count > 0 || extensions.self_count > 0;
    }

    // A deep copy; NULL on memory.
    RequestAttributes* clone() const {
        // The unique_ptr frees a half-made copy on each early return. Its arena member stays null,
        // because the copied extensions do not lie in the arena of the source.
        std::unique_ptr<RequestAttributes> copy(new (std::nothrow) RequestAttributes);
        if (!copy || !ext_lists_copy(copy->extensions, extensions)) return nullptr;
        copy->read_extension_request = read_extension_request;
        copy->extension_request_at = extension_request_at;
        for (const RequestAttribute& a : attributes) {
            RequestAttribute c;
            c.rec.reset(attribute_dup(a.rec.get()));
            if (!c.rec) return nullptr;
            // The original bytes and the record made from them are copied as a pair, since
            // unchanged() needs both. An attribute edited before the copy still counts as changed
            // afterwards.
            if (a.der) {
                c.der.reset(buffer_dup(a.der.get()));
                c.as_read.reset(attribute_dup(a.as_read.get()));
                if (!c.der || !c.as_read) return nullptr;
            }
            copy->attributes.push_back(std::move(c));
        }
        return copy.release();
    }
};

}  // namespace koa

namespace {

// The holder of the lists, made on first use; NULL on memory.
RequestAttributes* lists_of(RequestAttributes** slot) {
    if (*slot == nullptr) *slot = new (std::nothrow) RequestAttributes;
    return *slot;
}

// SET { Extensions } of an extensionRequest, as the lists hold it.
void put_extension_request(DerWriter& w, const RequestAttributes& a) {
    const size_t seq = w.begin(DER_SEQUENCE);
    put_oid(w, oid_bytes(kExtensionRequest));
    const size_t set = w.begin(DER_SET);
    // The size is noted so that the line after the call can tell whether write_extension_list
    // produced anything.
    const size_t before = w.size();
    write_extension_list(w, 0, a.extensions, false);
    if (w.size() == before) w.put_element(DER_SEQUENCE, nullptr, 0);  // read empty, written empty
    w.end(set);
    w.end(seq);
}

// Reads the extensionRequest's value, SET { Extensions }, into the lists,
// their records in the arena.
long read_extension_request(const AttributeView& view, RequestAttributes& a, Arena& arena) {
    // A request may carry one extensionRequest at most: the flag set by the first makes a second
    // one invalid input. The value must also be the single member of a SET.
    if (a.read_extension_request || !view.in_set || !view.single) return KOA_E_INPUT;
    DerCursor value = view.value.inside();
    if (!view.value.is(DER_SEQUENCE)) return KOA_E_INPUT;
    a.read_extension_request = true;
    // The count of ordinary attributes read so far is the place to return to: with one read before
    // it, this is 1, and Encode writes the extensions ahead of index 1.
    a.extension_request_at = a.attributes.size();
    // The arena is recorded before the list is read, so that the destructor clears a partly read
    // list by the right rule if reading fails.
    a.arena = &arena;
    return value.at_end() ? KOA_OK : read_extension_list(value, a.extensions, arena);
}

// One attribute as read: the record, and what keeps it exact.
long read_one_attribute(const AttributeView& view, RequestAttributes& a) {
    RequestAttribute slot;
    slot.rec.reset(attribute_new());
    // The whole attribute is copied, header included, so it does not depend on the caller's input
    // after Decode returns.
    slot.der.reset(buffer_from(view.whole.start, view.whole.size()));
    if (!slot.rec || !slot.der) return KOA_E_MEMORY;
    slot.rec->type = type_of(view);
    const long rc = value_of(view, &slot.rec->value);
    if (rc < 0) return rc;
    // The snapshot is taken after type and value are filled in, so a fresh record equals it, and a
    // later difference comes from an edit.
    slot.as_read.reset(attribute_dup(slot.rec.get()));
    if (!slot.as_read) return KOA_E_MEMORY;
    a.attributes.push_back(std::move(slot));
    return KOA_OK;
}

// There are three outcomes: an untouched attribute is written from its original bytes, an edited
// or added one of a known kind is rebuilt, and one with an unknown type or an empty value is left
// out without an error. GetAttrCount still counts the last sort.
void put_one_attribute(DerWriter& w, const RequestAttribute& a) {
    if (a.unchanged()) {
        w.put_raw(a.der->data, static_cast<size_t>(a.der->length));
        return;
    }
    const attribute_struct* attr = a.rec.get();
    const AttributeKind* kind = kind_of(attr->type);
    if (kind != nullptr && !buffer_empty(attr->value)) put_attribute(w, *kind, attr->value);
}

}  // namespace

C_KOA_CertReqInfo::C_KOA_CertReqInfo()
    : m_version(0),
      m_name(nullptr),
      m_signAlgo(0),
      m_signAlgoParams(nullptr),
      m_publicKey(nullptr),
      m_attributes(nullptr),
      m_arena(nullptr) {}

C_KOA_CertReqInfo::C_KOA_CertReqInfo(const C_KOA_CertReqInfo& other)
    : m_version(other.m_version),
      m_name(buffer_dup(other.m_name)),
      m_signAlgo(other.m_signAlgo),
      m_signAlgoParams(buffer_dup(other.m_signAlgoParams)),
      m_publicKey(key_dup(other.m_publicKey)),
      m_attributes(other.m_attributes != nullptr ? other.m_attributes->clone() : nullptr),
      m_arena(nullptr) {}

C_KOA_CertReqInfo& C_KOA_CertReqInfo::operator=(const C_KOA_CertReqInfo& other) {
    if (this != &other) {
        // As the attributes are cloned and the buffers duplicated, the two objects share nothing
        // after assignment. The old lists and the old arena leave together in copy, whose
        // destructor deletes them in the order they need.
        C_KOA_CertReqInfo copy(other);
        std::swap(m_version, copy.m_version);
        std::swap(m_name, copy.m_name);
        std::swap(m_signAlgo, copy.m_signAlgo);
        std::swap(m_signAlgoParams, copy.m_signAlgoParams);
        std::swap(m_publicKey, copy.m_publicKey);
        std::swap(m_attributes, copy.m_attributes);
        std::swap(m_arena, copy.m_arena);
    }
    return *this;
}

C_KOA_CertReqInfo::~C_KOA_CertReqInfo() {
    buffer_release(m_arena, m_signAlgoParams);
    buffer_release(m_arena, m_name);
    key_release(m_arena, m_publicKey);
    delete m_attributes;  // before the arena its extensions live in
    Arena::destroy(m_arena);
}

// Any version is accepted and none is stored: m_version stays 0 or what Decode read, and Encode
// writes that.
long C_KOA_CertReqInfo::SetVersion(long) { return KOA_OK; }
long C_KOA_CertReqInfo::GetVersion() { return m_version; }

long C_KOA_CertReqInfo::SetSignAlgo(long algorithm) {
    sign_algo_set(&m_signAlgo, &m_signAlgoParams, algorithm, m_arena);
    return KOA_OK;
}
long C_KOA_CertReqInfo::GetSignAlgo() { return m_signAlgo; }
long C_KOA_CertReqInfo::SetSignAlgoParams(buffer_struct* params) {
    return sign_params_set(&m_signAlgoParams, params, m_arena);
}
buffer_struct* C_KOA_CertReqInfo::GetSignAlgoParams() { return m_signAlgoParams; }

long C_KOA_CertReqInfo::SetName(buffer_struct* name) { return buffer_set(m_arena, &m_name, name); }
buffer_struct* C_KOA_CertReqInfo::GetName() { return m_name; }

long C_KOA_CertReqInfo::SetPublicKey(key_struct* key) {
    if (key == nullptr) return KOA_E_ARGUMENT;
    // An unsupported key type leaves the present key in place and returns KOA_OK, whereas
    // C_KOA_CertInfo::SetPublicKey returns KOA_E_UNSUPPORTED.
    if (!is_public_key_type(key->type)) return KOA_OK;
    key_struct* copy = key_dup(key);  // type and a copy of the bytes; extra is not carried
    if (copy == nullptr) return KOA_E_MEMORY;
    key_release(m_arena, m_publicKey);
    m_publicKey = copy;
    return KOA_OK;
}
key_struct* C_KOA_CertReqInfo::GetPublicKey() { return m_publicKey; }

long C_KOA_CertReqInfo::AddAttribute(attribute_struct* attr) {
    if (attr == nullptr || attr->value == nullptr) return KOA_E_ARGUMENT;
    // The limit covers ordinary attributes alone; requested extensions are held in their own lists
    // and do not use up a place. The test comes before anything is allocated.
    if (GetAttrCount() >= KOA_REQ_MAX_ATTRIBUTES) return KOA_E_FULL;
    RequestAttributes* a = lists_of(&m_attributes);
    if (a == nullptr) return KOA_E_MEMORY;
    RequestAttribute slot;
    // The record is duplicated, so the caller keeps ownership of attr and may change it afterwards
    // without effect here.
    slot.rec.reset(attribute_dup(attr));
    if (!slot.rec) return KOA_E_MEMORY;
    a->attributes.push_back(std::move(slot));
    return KOA_OK;
}

long C_KOA_CertReqInfo::GetAttrCount() {
    return m_attributes != nullptr ? static_cast<long>(m_attributes->attributes.size()) : 0;
}

attribute_struct* C_KOA_CertReqInfo::GetAttribute(long index) {
    // Indexes start at 1, so with two attributes 1 and 2 are valid while 0 and 3 give null. A
    // missing holder has count 0 and is caught by the same test.
    if (index < 1 || index > GetAttrCount()) return nullptr;
    // The pointer leads to the record held here, and edits to it are seen by Encode. It outlives
    // later AddAttribute calls, because a growing vector moves the owner and not the record, but
    // ends with the next Decode.
    return m_attributes->attributes[static_cast<size_t>(index - 1)].rec.get();
}

// No version is tested, unlike in C_KOA_CertInfo::AddExsion. The holder may be created even if the
// add then fails, which does no harm to Encode: with both counts at 0 it writes no extension
// request.
long C_KOA_CertReqInfo::AddReqExsion(certextension_struct* ext) {
    RequestAttributes* a = lists_of(&m_attributes);
    return a != nullptr ? ext_lists_add(a->extensions, ext) : KOA_E_MEMORY;
}

long C_KOA_CertReqInfo::GetReqExsCount() { return m_attributes != nullptr ? m_attributes->extensions.known_count : 0; }

certextension_struct* C_KOA_CertReqInfo::GetReqExsion(long index) {
    return m_attributes != nullptr ? ext_lists_known(m_attributes->extensions, index) : nullptr;
}

long C_KOA_CertReqInfo::AddReqSelfExt(selfdefext_struct* ext) {
    RequestAttributes* a = lists_of(&m_attributes);
    return a != nullptr ? ext_lists_add(a->extensions, ext) : KOA_E_MEMORY;
}

long C_KOA_CertReqInfo::GetReqSelfExtCount() {
    return m_attributes != nullptr ? m_attributes->extensions.self_count : 0;
}

selfdefext_struct* C_KOA_CertReqInfo::GetReqSelfExt(long index) {
    return m_attributes != nullptr ? ext_lists_self(m_attributes->extensions, index) : nullptr;
}

long C_KOA_CertReqInfo::Encode(unsigned char* out) {
    // A missing name or key gives 0 and not a negative code, so callers have to treat 0 as nothing
    // encoded.
    if (buffer_empty(m_name) || !usable_key(m_publicKey)) return 0;
    DerElement name;
    if (name_at_start(m_name, &name) < 0) return KOA_E_INPUT;
    return encode_with(out, [&](DerWriter& w) -> long {
        const size_t info = w.begin(DER_SEQUENCE);
        put_small_integer(w, m_version);
        w.put_raw(name.start, name.size());
        // The key is encoded without a trial run beforehand, so its result is checked here and
        // passed out through encode_with.
        const long rc = pubkey_encode(w, m_publicKey);
        if (rc < 0) return rc;
        // In the order read or added; the extension request where it stood.
        const size_t attributes = w.begin(kReqAttributesTag);
        // Without a holder the attributes element is still written, with nothing inside.
        if (m_attributes != nullptr) {
            const RequestAttributes& a = *m_attributes;
            const bool extensions = a.writes_extension_request();
            for (size_t i = 0; i < a.attributes.size(); ++i) {
                // With the place at 1 and attributes A and B, the output is A, the extensions, B.
                if (extensions && i == a.extension_request_at) put_extension_request(w, a);
                put_one_attribute(w, a.attributes[i]);
            }
            // This covers a place at or past the end: extensions read after the last attribute, or
            // SIZE_MAX when none were read. The two conditions exclude each other, so the request
            // is written once.
            if (extensions && a.extension_request_at >= a.attributes.size()) put_extension_request(w, a);
        }
        w.end(attributes);
        w.end(info);
        return KOA_OK;
    });
}

long C_KOA_CertReqInfo::Decode(long length, unsigned char* data) {
    if (data == nullptr || length < 1) return KOA_E_ARGUMENT;
    DerCursor input = DerCursor::of(data, length);
    RequestInfoView info;
    long rc = read_request_info(input, &info);
    if (rc < 0) return rc;
    // The request info has to use up the whole input; trailing bytes are refused.
    if (!input.at_end()) return KOA_E_INPUT;
    // One more than the limit is let through, because the count still includes a possible
    // extensionRequest, which is not stored as an attribute. The exact test follows the loop.
    if (info.attribute_count > KOA_REQ_MAX_ATTRIBUTES + 1) return KOA_E_FULL;

    // Everything is read into lists and an arena of their own, so that a
    // failure leaves the object as it was.
    ArenaOwner arena(Arena::create(decode_room(length)));
    // Declared after the arena, so on an early return it is destroyed first, while the extension
    // records it has to clear still exist.
    std::unique_ptr<RequestAttributes> fresh(new (std::nothrow) RequestAttributes);
    if (!arena || !fresh) return KOA_E_MEMORY;
    DerCursor list = info.attributes;
    while (!list.at_end()) {
        AttributeView view;
        if (read_attribute(list, &view) < 0) return KOA_E_INPUT;
        // The OID decides the path: an extensionRequest goes into the lists and the arena,
        // anything else becomes a record with its original bytes.
        const bool request = oid_equals(view.oid, view.oid_length, oid_bytes(kExtensionRequest));
        if ((rc = request ? read_extension_request(view, *fresh, *arena) : read_one_attribute(view, *fresh)) < 0)
            return rc;
    }
    // If the input held one attribute more than the limit, it passes here only when one of them
    // was the extensionRequest.
    if (static_cast<long>(fresh->attributes.size()) > KOA_REQ_MAX_ATTRIBUTES) return KOA_E_FULL;
    long version = 0;
    if (get_small_integer(info.version, &version) < 0) return KOA_E_INPUT;
    buffer_struct* name = arena->buffer(info.subject.start, info.subject.size());
    key_struct* key = key_in_arena(*arena, info.spki);
    if (name == nullptr || key == nullptr) return KOA_E_MEMORY;

    // Nothing can fail from this point. The signature algorithm and its parameters are not part of
    // the encoded info, so they keep the values they had.
    buffer_release(m_arena, m_name);
    key_release(m_arena, m_publicKey);
    delete m_attributes;  // before the arena its extensions live in
    m_attributes = fresh.release();
    Arena::destroy(m_arena);
    // The new lists already point to this arena, and release hands over ownership without moving
    // it, so that pointer stays valid.
    m_arena = arena.release();
    m_version = version;
    m_name = name;
    m_publicKey = key;
    return KOA_OK;
}
