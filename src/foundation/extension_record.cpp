#include "foundation/extension_record.h"

#include "foundation/codec.h"
#include "foundation/records.h"

namespace koa {

namespace {

// 2.5.29.n: the number of each of these extensions is its last arc.
#define KOA_ID_CE(n) {0x55, 0x1D, n}
const unsigned char kCe09[] = KOA_ID_CE(9), kCe14[] = KOA_ID_CE(14), kCe15[] = KOA_ID_CE(15),
                    kCe16[] = KOA_ID_CE(16), kCe17[] = KOA_ID_CE(17), kCe18[] = KOA_ID_CE(18),
                    kCe19[] = KOA_ID_CE(19), kCe20[] = KOA_ID_CE(20), kCe21[] = KOA_ID_CE(21),
                    kCe23[] = KOA_ID_CE(23), kCe24[] = KOA_ID_CE(24), kCe27[] = KOA_ID_CE(27),
                    kCe28[] = KOA_ID_CE(28), kCe29[] = KOA_ID_CE(29), kCe30[] = KOA_ID_CE(30),
                    kCe31[] = KOA_ID_CE(31), kCe32[] = KOA_ID_CE(32), kCe33[] = KOA_ID_CE(33),
                    kCe35[] = KOA_ID_CE(35), kCe36[] = KOA_ID_CE(36), kCe37[] = KOA_ID_CE(37);
#undef KOA_ID_CE
const unsigned char kAuthorityInfoAccess[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x01};
const unsigned char kSubjectInfoAccess[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x01, 0x0B};
const unsigned char kMsSmartcardLogon[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x14, 0x02, 0x02};
const unsigned char kMsTemplateName[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x14, 0x02};

struct KnownExtension {
    long number;
    OidBytes oid;
    bool written;
};

const KnownExtension kExtensions[] = {
    {9, oid_bytes(kCe09), true},   {14, oid_bytes(kCe14), true},  {15, oid_bytes(kCe15), true},
    {16, oid_bytes(kCe16), true},  {17, oid_bytes(kCe17), true},  {18, oid_bytes(kCe18), true},
    {19, oid_bytes(kCe19), true},  {20, oid_bytes(kCe20), true},  {21, oid_bytes(kCe21), true},
    {23, oid_bytes(kCe23), true},  {24, oid_bytes(kCe24), true},  {27, oid_bytes(kCe27), true},
    {28, oid_bytes(kCe28), true},  {29, oid_bytes(kCe29), true},  {30, oid_bytes(kCe30), true},
    {31, oid_bytes(kCe31), true},  {32, oid_bytes(kCe32), true},  {33, oid_bytes(kCe33), true},
    {35, oid_bytes(kCe35), true},  {36, oid_bytes(kCe36), true},  {37, oid_bytes(kCe37), true},
    {48, oid_bytes(kAuthorityInfoAccess), true},
    {49, oid_bytes(kMsSmartcardLogon), false},
    {50, oid_bytes(kMsTemplateName), true},
    {256, oid_bytes(kSubjectInfoAccess), true},
};

void put_extension(DerWriter& w, OidBytes oid, long critical, const buffer_struct* value) {
    const size_t seq = w.begin(DER_SEQUENCE);
    put_oid(w, oid);
    if (critical != 0) put_boolean(w, true);
    string_set(w, DER_OCTET_STRING, value);
    w.end(seq);
}

long copy_value(const ExtensionView& ext, buffer_struct** slot) {
    return buffer_assign(slot, ext.value, ext.value_length);
}

}  // namespace

long read_extension(DerCursor& c, ExtensionView* ext) {
    DerCursor seq;
    DerElement oid;
    DerElement critical;
    DerElement value;
    bool has_critical = false;
    if (!c.read_content(DER_SEQUENCE, &seq) || !seq.read_element(DER_OID, &oid) || oid.length == 0 ||
        !seq.read_optional(DER_BOOLEAN, &critical, &has_critical) ||
        !seq.read_element(DER_OCTET_STRING, &value) || !seq.at_end())
        return KOA_E_INPUT;
    ext->oid = oid.content;
    ext->oid_length = oid.length;
    ext->critical = 0;
    // DER: TRUE is FF, and FALSE is the DEFAULT, which is left out.
    if (has_critical && (get_boolean(critical, &ext->critical) < 0 || ext->critical != 0xFF)) return KOA_E_INPUT;
    ext->value = value.content;
    ext->value_length = value.length;
    return KOA_OK;
}

long ext_encode(DerWriter& w, const certextension_struct* rec) {
    if (rec == nullptr || rec->value == nullptr) return KOA_E_ARGUMENT;
    for (const KnownExtension& k : kExtensions) {
        if (k.number != rec->type) continue;
        if (!k.written) break;
        put_extension(w, k.oid, rec->critical, rec->value);
        return KOA_OK;
    }
    return KOA_E_UNSUPPORTED;
}

long ext_identify(long* number, const unsigned char* bytes, long length, buffer_struct** text) {
    if (bytes == nullptr || length <= 0) return KOA_E_ARGUMENT;
    for (const KnownExtension& k : kExtensions) {
        if (oid_equals(bytes, static_cast<size_t>(length), k.oid)) {
            *number = k.number;
            return KOA_OK;
        }
    }
    // Identifiers of any length are kept: only their text is made.
    if (!oid_well_formed(bytes, static_cast<size_t>(length))) return KOA_E_INPUT;
    *number = 255;
    if (text == nullptr) return KOA_OK;
    const long rc = oid_bytes_text(bytes, static_cast<size_t>(length), text);
    return rc < 0 ? rc : KOA_OK;
}

long ext_decode(certextension_struct* rec, const ExtensionView& ext) {
    if (rec == nullptr) return KOA_E_ARGUMENT;
    long number = 255;
    const long rc = ext_identify(&number, ext.oid, static_cast<long>(ext.oid_length), nullptr);
    if (rc < 0) return rc;
    rec->type = number;
    rec->critical = ext.critical;
    return copy_value(ext, &rec->value);
}

long ext_decode_split(certextension_struct* rec, const ExtensionView& ext, selfdefext_struct* self) {
    if (rec == nullptr || self == nullptr) return KOA_E_ARGUMENT;
    long number = 255;
    buffer_struct* text = nullptr;
    const long rc = ext_identify(&number, ext.oid, static_cast<long>(ext.oid_length), &text);
    if (rc < 0) return rc;
    if (text == nullptr) {
        rec->type = number;
        rec->critical = ext.critical;
        return copy_value(ext, &rec->value);
    }
    buffer_free(self->oid);
    self->oid = text;
    self->critical = ext.critical;
    return copy_value(ext, &self->value);
}

long selfdef_encode(DerWriter& w, const selfdefext_struct* rec) {
    if (rec == nullptr || rec->value == nullptr) return KOA_E_ARGUMENT;
    if (buffer_empty(rec->oid)) return KOA_E_UNSUPPORTED;
    buffer_struct* content = nullptr;
    const long n = oid_text_bytes(reinterpret_cast<const char*>(rec->oid->data), static_cast<size_t>(rec->oid->length),
                                  &content);
    if (n <= 0) {
        buffer_free(content);
        return KOA_E_UNSUPPORTED;
    }
    put_extension(w, OidBytes{content->data, static_cast<size_t>(content->length)}, rec->critical, rec->value);
    buffer_free(content);
    return KOA_OK;
}

long selfdef_decode(selfdefext_struct* rec, const ExtensionView& ext) {
    if (rec == nullptr) return KOA_E_ARGUMENT;
    long number = 255;
    buffer_struct* text = nullptr;
    const long rc = ext_identify(&number, ext.oid, static_cast<long>(ext.oid_length), &text);
    if (rc < 0) return rc;
    buffer_free(rec->oid);
    rec->oid = text;
    rec->critical = ext.critical;
    return copy_value(ext, &rec->value);
}

}  // namespace koa

using namespace koa;

C_KOA_SELFDEFEXT::C_KOA_SELFDEFEXT() : m_ext(nullptr) {}

C_KOA_SELFDEFEXT::C_KOA_SELFDEFEXT(const C_KOA_SELFDEFEXT& other) : m_ext(selfdefext_dup(other.m_ext)) {}

C_KOA_SELFDEFEXT& C_KOA_SELFDEFEXT::operator=(const C_KOA_SELFDEFEXT& other) {
    if (this != &other) {
        selfdefext_struct* copy = selfdefext_dup(other.m_ext);
        selfdefext_free(m_ext);
        m_ext = copy;
    }
    return *this;
}

C_KOA_SELFDEFEXT::~C_KOA_SELFDEFEXT() { selfdefext_free(m_ext); }

long C_KOA_SELFDEFEXT::SetExt(selfdefext_struct* ext) {
    if (ext == nullptr || ext->oid == nullptr || buffer_empty(ext->value)) return KOA_E_ARGUMENT;
    if (m_ext == nullptr) {
        m_ext = selfdefext_new();
        if (m_ext == nullptr) return KOA_E_MEMORY;
    }
    selfdefext_copy(m_ext, ext);
    return KOA_OK;
}

selfdefext_struct* C_KOA_SELFDEFEXT::GetExt() { return m_ext; }

long C_KOA_SELFDEFEXT::Encode(unsigned char* out) {
    if (m_ext == nullptr) return 0;
    return encode_with(out, [&](DerWriter& w) {
        // Whatever keeps the Extension from being built is reported as -3.
        return selfdef_encode(w, m_ext) < 0 ? KOA_E_MEMORY : KOA_OK;
    });
}

long C_KOA_SELFDEFEXT::Decode(long length, unsigned char* data) {
    if (data == nullptr || length <= 0) return KOA_E_ARGUMENT;
    DerCursor input = DerCursor::of(data, length);
    ExtensionView ext;
    if (read_extension(input, &ext) < 0) return KOA_E_INPUT;
    selfdefext_struct* fresh = selfdefext_new();
    if (fresh == nullptr) return KOA_E_INPUT;
    const long rc = selfdef_decode(fresh, ext);
    if (rc < 0) {
        selfdefext_free(fresh);
        return rc == KOA_E_MEMORY ? rc : KOA_E_INPUT;
    }
    selfdefext_free(m_ext);
    m_ext = fresh;
    return KOA_OK;
}
