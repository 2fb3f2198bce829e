/*
 * Converts single X.509 Extensions between DER and two kinds of record, one naming its identifier
 * by number, the other by dotted text. Reading has two stages: read_extension parses the DER into
 * a view that copies nothing, then a decode function classifies the identifier through
 * ext_identify and copies the value into a record. Writing goes the other way: each encoder first
 * finds the identifier's octets, from the table or from the text, and then shares put_extension.
 * The class at the end owns at most one self-defined record and wraps these functions for its
 * callers.
 */
#include "foundation/extension_record.h"

#include "foundation/codec.h"
#include "foundation/extension_table.h"
#include "foundation/records.h"

namespace koa {

namespace {

// Any non-zero critical is written as TRUE and zero writes no BOOLEAN, so a record with critical 1
// reads back as 255 (0xFF).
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
    // Extension ::= SEQUENCE { extnID OBJECT IDENTIFIER,
    //     critical BOOLEAN DEFAULT FALSE, extnValue OCTET STRING }
    // Each field is opened as content alone: a list of extensions is read
    // by every certificate, request and CRL entry Decode.
    DerCursor seq;
    DerCursor field;
    if (!c.read_content(DER_SEQUENCE, &seq) || !seq.read_content(DER_OID, &field) || field.at_end())
        return KOA_E_INPUT;
    // The view borrows the input's bytes, so it must not outlive them. Its pointers are taken now
    // because the next read_content reuses field.
    ext->oid = field.data();
    ext->oid_length = field.remaining();
    ext->critical = 0;
    if (seq.peek_identifier() == DER_BOOLEAN) {
        // DER: TRUE is FF, and FALSE is the DEFAULT, which is left out.
        if (!seq.read_content(DER_BOOLEAN, &field) || field.remaining() != 1 || field.data()[0] != 0xFF)
            return KOA_E_INPUT;
        ext->critical = 0xFF;
    }
    // Requiring the end of seq refuses extra elements after the value. An empty extnValue passes
    // with value_length 0; the list walk refuses that case itself.
    if (!seq.read_content(DER_OCTET_STRING, &field) || !seq.at_end()) return KOA_E_INPUT;
    ext->value = field.data();
    ext->value_length = field.remaining();
    return KOA_OK;
}

long ext_encode(DerWriter& w, const certextension_struct* rec) {
    if (rec == nullptr || rec->value == nullptr) return KOA_E_ARGUMENT;
    const ExtensionRow* row = extension_row(rec->type);
    // Refusing before put_extension leaves w untouched, which lets write_extension_list skip a
    // record and carry on.
    if (row == nullptr || !row->written) return KOA_E_UNSUPPORTED;
    put_extension(w, row->oid, rec->critical, rec->value);
    return KOA_OK;
}

long ext_identify(long* number, const unsigned char* bytes, long length, buffer_struct** text) {
    if (bytes == nullptr || length <= 0) return KOA_E_ARGUMENT;
    // Identifiers of any length are kept: only their text is made.
    if (!ext_number(bytes, static_cast<size_t>(length), number)) return KOA_E_INPUT;
    // For a recognised identifier *text is left as it was, so callers set it to NULL first and can
    // tell the two cases apart afterwards.
    if (*number != 255 || text == nullptr) return KOA_OK;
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
    // No text means the identifier has a number, so the record goes to rec and self stays
    // unchanged.
    if (text == nullptr) {
        rec->type = number;
        rec->critical = ext.critical;
        return copy_value(ext, &rec->value);
    }
    // The text is handed over, not copied: self owns it from here. The old one is released only
    // once the identifier has been accepted.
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
    // OidBytes only points into content, so content is freed after the write.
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
    // A recognised identifier leaves text NULL here, and selfdef_encode will refuse such a record.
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
    // Only the presence of the oid is tested; text that gives no identifier is found out in
    // Encode.
    if (ext == nullptr || ext->oid == nullptr || buffer_empty(ext->value)) return KOA_E_ARGUMENT;
    if (m_ext == nullptr) {
        m_ext = selfdefext_new();
        if (m_ext == nullptr) return KOA_E_MEMORY;
    }
    selfdefext_copy(m_ext, ext);
    return KOA_OK;
}

// The record stays owned by the object, and is NULL until one is set or decoded. Decode and
// assignment replace it, which ends earlier pointers; SetExt refills it in place.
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
    // Decoding into a fresh record keeps the current one intact if anything fails.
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
