// Extensions as records: certextension_struct (a known identifier, by
// number) and selfdefext_struct (an identifier as dotted text), turned into
// Extension ::= SEQUENCE { extnID, critical BOOLEAN OPTIONAL, extnValue }
// and back.
#ifndef KOAENC_SRC_FOUNDATION_EXTENSION_RECORD_H
#define KOAENC_SRC_FOUNDATION_EXTENSION_RECORD_H

#include <cstddef>

#include "foundation/codec.h"
#include "foundation/der.h"
#include "foundation/extension_table.h"
#include "koaenc/foundation.h"

namespace koa {

// An Extension as read, pointing into the input.
struct ExtensionView {
    const unsigned char* oid = nullptr;  // content octets of extnID
    size_t oid_length = 0;
    long critical = 0;  // the BOOLEAN's content octet, 0 when absent
    const unsigned char* value = nullptr;  // content of extnValue
    size_t value_length = 0;
};

// Reads the next element of c as an Extension in DER (critical, when
// present, is TRUE as FF: an explicit FALSE is the DEFAULT). -1 when it is
// not one.
long read_extension(DerCursor& c, ExtensionView* ext);

// Writes the Extension of a record. -5 for a NULL record or value; -2 for a
// number that is not written (49, 255 and any number outside the table).
long ext_encode(DerWriter& w, const certextension_struct* rec);
// Sorts an identifier by its content octets: *number becomes its extension
// number, or 255; for an unrecognised one, *text (when text is not NULL)
// receives its dotted text. -5 for NULL or empty bytes; -1 for an identifier
// that is not well formed (an identifier of any length is taken); -3 on
// memory.
long ext_identify(long* number, const unsigned char* bytes, long length, buffer_struct** text);
// ext_identify's number alone, for a list walk: false for an identifier that
// is not well formed.
inline bool ext_number(const unsigned char* oid, size_t length, long* number) {
    if (const ExtensionRow* row = extension_row_of(oid, length)) {
        *number = row->number;
        return true;
    }
    *number = 255;
    return oid_well_formed(oid, length);
}
// Fills rec from ext: type (255 when not recognised), critical, value.
long ext_decode(certextension_struct* rec, const ExtensionView& ext);
// Like ext_decode, but an unrecognised identifier fills self instead (oid
// text, critical, value) and leaves rec untouched.
long ext_decode_split(certextension_struct* rec, const ExtensionView& ext, selfdefext_struct* self);
// Writes the Extension of a self-defined record. -5 for a NULL record or
// value; -2 when its oid is NULL or gives no identifier.
long selfdef_encode(DerWriter& w, const selfdefext_struct* rec);
// Fills rec from ext: oid text (NULL for a recognised identifier),
// critical, value.
long selfdef_decode(selfdefext_struct* rec, const ExtensionView& ext);

}  // namespace koa

#endif
