#include "foundation/name_check.h"

#include "foundation/records.h"

namespace koa {

namespace {

// Well-formed UTF-8: no overlong form, no surrogate, nothing above U+10FFFF.
bool utf8_valid(const unsigned char* s, size_t n) {
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        size_t more = 0;
        unsigned long v = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            more = 1;
            v = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2;
            v = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3;
            v = c & 0x07;
        } else {
            return false;
        }
        if (n - i <= more) return false;
        for (size_t k = 1; k <= more; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            v = (v << 6) | (s[i + k] & 0x3F);
        }
        static const unsigned long kMin[] = {0, 0x80, 0x800, 0x10000};
        if (v < kMin[more] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return false;
        i += more + 1;
    }
    return true;
}

// The attribute values OpenSSL's Name reader takes (its ASN1_PRINTABLE
// string choice), so that a Name we carry is one every peer reads: a
// universal primitive string of a type it knows, or a SEQUENCE; UTF8String
// valid UTF-8, BMPString and UniversalString whole characters.
bool value_ok(const DerElement& v) {
    switch (v.identifier) {
        case DER_UTF8_STRING: return utf8_valid(v.content, v.length);
        case DER_BMP_STRING: return v.length % 2 == 0;
        case DER_UNIVERSAL_STRING: return v.length % 4 == 0;
        case 0x12:  // NumericString
        case DER_PRINTABLE_STRING:
        case DER_T61_STRING:
        case DER_IA5_STRING:
        case DER_BIT_STRING:
        case DER_SEQUENCE:
        // Types OpenSSL reads as "unknown" strings.
        case 0x07: case 0x08: case 0x09: case 0x0B: case 0x0D: case 0x0E: case 0x0F: case 0x1D:
            return true;
        default:
            return false;
    }
}

bool attribute_ok(const DerElement& atv) {
    DerCursor fields = atv.inside();
    DerElement type;
    DerElement value;
    return fields.read_element(DER_OID, &type) && oid_well_formed(type.content, type.length) &&
           fields.read_any(&value) && value_ok(value) && fields.at_end();
}

}  // namespace

bool read_name(DerCursor& c, DerElement* name) {
    DerCursor probe = c;
    DerElement e;
    if (!probe.read_element(DER_SEQUENCE, &e)) return false;
    DerCursor rdns = e.inside();
    while (!rdns.at_end()) {
        DerElement rdn;
        if (!rdns.read_element(DER_SET, &rdn) || rdn.length == 0) return false;  // an RDN holds an attribute
        DerCursor atvs = rdn.inside();
        while (!atvs.at_end()) {
            DerElement atv;
            if (!atvs.read_element(DER_SEQUENCE, &atv) || !attribute_ok(atv)) return false;
        }
    }
    *name = e;
    c = probe;
    return true;
}

long name_at_start(const buffer_struct* b, DerElement* name) {
    if (buffer_empty(b)) return KOA_E_ARGUMENT;
    DerCursor c(b->data, static_cast<size_t>(b->length));
    return read_name(c, name) ? KOA_OK : KOA_E_INPUT;
}

}  // namespace koa
