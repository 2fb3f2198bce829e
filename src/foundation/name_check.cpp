#include "foundation/name_check.h"

#include "foundation/records.h"

namespace koa {

bool name_value_ok(const DerElement& value) {
    if (value.cls != DER_CLASS_UNIVERSAL) return false;
    if (value.constructed) return value.tag == 16;
    if (value.tag == 12 || value.tag == 28 || value.tag == 30) return for_each_unicode(value, [](uint32_t) {});
    // OpenSSL's string choice for Names: NumericString, PrintableString,
    // T61String, IA5String and the tags it reads as unknown strings (7-9,
    // 11, 13-15, 29). ENUMERATED, VideotexString, GraphicString,
    // VisibleString and GeneralString are outside it ("mstring wrong tag").
    switch (value.tag) {
        case 7: case 8: case 9: case 11: case 13: case 14: case 15: case 18: case 19: case 20: case 22: case 29:
            return true;
        default:
            return false;
    }
}

bool read_name(DerCursor& c, DerElement* name) {
    return walk_name(c, name, [](long, const DerElement&, const DerElement&) {});
}

long name_at_start(const buffer_struct* b, DerElement* name) {
    if (buffer_empty(b)) return KOA_E_ARGUMENT;
    DerCursor c(b->data, static_cast<size_t>(b->length));
    return read_name(c, name) ? KOA_OK : KOA_E_INPUT;
}

}  // namespace koa
