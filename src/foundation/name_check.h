// The shape of an X.509 Name, checked without building an OpenSSL object:
// Name ::= SEQUENCE OF RelativeDistinguishedName,
// RelativeDistinguishedName ::= SET OF AttributeTypeAndValue,
// AttributeTypeAndValue ::= SEQUENCE { type OBJECT IDENTIFIER, value ANY }.
// The classes that carry a Name as ready DER (certificates, requests, CRLs)
// check it with these and then copy its bytes unchanged. Refused as OpenSSL
// refuses them: an empty RDN (31 00), and a value that is not one of the
// string types OpenSSL's Name reader takes (VisibleString, for one, is not),
// an invalid UTF8String, a BMPString or UniversalString of a broken last
// character.
#ifndef KOAENC_SRC_FOUNDATION_NAME_CHECK_H
#define KOAENC_SRC_FOUNDATION_NAME_CHECK_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/codec.h"
#include "foundation/der.h"

namespace koa {

// Whether an attribute value is of a type a Name may carry, as OpenSSL's
// reader takes them: a primitive universal string (UTF8String,
// PrintableString, T61String, IA5String, NumericString, BMPString,
// UniversalString), an ObjectDescriptor, EXTERNAL, REAL or reserved tag, or
// a SEQUENCE. VisibleString, VideotexString, GraphicString, GeneralString,
// ENUMERATED, an INTEGER, OCTET STRING, time, context-tagged or other
// constructed value is refused (OpenSSL refuses them too), and so is a
// UTF8String, BMPString or UniversalString that for_each_unicode cannot read
// (OpenSSL refuses those too: it cannot give them a canonical form).
inline bool name_value_ok(const DerElement& value);

// The character of two to four octets starting at p[*i] (an octet of 0x80
// and above) into *cp, *i moved past it; false when it is malformed: a bad
// lead or continuation octet, cut short, overlong, a surrogate or beyond
// U+10FFFF.
inline bool utf8_multi(const unsigned char* p, size_t n, size_t* i, uint32_t* cp) {
    const unsigned char b = p[*i];
    const size_t len = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || len > n - *i) return false;
    uint32_t c = b & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
        const unsigned char next = p[*i + k];
        if ((next & 0xC0) != 0x80) return false;
        c = (c << 6) | (next & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    *cp = c;
    *i += len;
    return true;
}

// Calls each(code point) for every character of a UTF8String (RFC 3629),
// BMPString (UCS-2: no surrogates) or UniversalString (UCS-4 up to
// U+10FFFF); false when the value is none of these or is malformed.
template <class Each>
bool for_each_unicode(const DerElement& v, Each&& each) {
    const unsigned char* p = v.content;
    const size_t n = v.length;
    switch (v.identifier) {
        case DER_UTF8_STRING:
            for (size_t i = 0; i < n;) {
                uint32_t cp = p[i];
                if (cp < 0x80) ++i;
                else if (!utf8_multi(p, n, &i, &cp)) return false;
                each(cp);
            }
            return true;
        case DER_BMP_STRING:
            if (n % 2 != 0) return false;
            for (size_t i = 0; i < n; i += 2) {
                const uint32_t cp = static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
                if (cp >= 0xD800 && cp <= 0xDFFF) return false;
                each(cp);
            }
            return true;
        case DER_UNIVERSAL_STRING:
            if (n % 4 != 0) return false;
            for (size_t i = 0; i < n; i += 4) {
                const uint32_t cp = static_cast<uint32_t>(p[i]) << 24 | static_cast<uint32_t>(p[i + 1]) << 16 |
                                    static_cast<uint32_t>(p[i + 2]) << 8 | p[i + 3];
                if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
                each(cp);
            }
            return true;
        default:
            return false;
    }
}

// for_each_unicode without a visitor: whether the value is a valid
// UTF8String, BMPString or UniversalString. ASCII runs of UTF-8 are skipped
// eight octets at a time.
inline bool unicode_valid(const DerElement& v) {
    if (v.identifier != DER_UTF8_STRING) return for_each_unicode(v, [](uint32_t) {});
    const unsigned char* p = v.content;
    const size_t n = v.length;
    for (size_t i = 0; i < n;) {
        if (n - i >= 8) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        uint32_t cp = p[i];
        if (cp < 0x80) ++i;
        else if (!utf8_multi(p, n, &i, &cp)) return false;
    }
    return true;
}

inline bool name_value_ok(const DerElement& value) {
    if (value.cls != DER_CLASS_UNIVERSAL) return false;
    if (value.constructed) return value.tag == 16;
    if (value.tag == 12 || value.tag == 28 || value.tag == 30) return unicode_valid(value);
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

// Reads the next element of c as a Name; false (cursor unchanged) when it is
// not one. An empty RDN (31 00) is refused: RDNs hold at least one
// attribute (stricter than OpenSSL, which takes it).
bool read_name(DerCursor& c, DerElement* name);
// read_name, calling each(rdn, type, value) for every AttributeTypeAndValue
// once it is checked (rdn counted from 1): a reader that wants the
// attributes walks the Name once. each sees the attributes before a later
// one may fail the Name.
template <class Each>
bool walk_name(DerCursor& c, DerElement* name, Each&& each) {
    DerCursor probe = c;
    DerElement e;
    if (!probe.read_element(DER_SEQUENCE, &e)) return false;
    DerCursor rdns = e.inside();
    for (long rdn = 1; !rdns.at_end(); ++rdn) {
        DerElement set;
        // RelativeDistinguishedName ::= SET SIZE (1..MAX) OF AttributeTypeAndValue
        if (!rdns.read_element(DER_SET, &set) || set.length == 0) return false;
        DerCursor atvs = set.inside();
        while (!atvs.at_end()) {
            DerElement atv, type, value;
            if (!atvs.read_element(DER_SEQUENCE, &atv)) return false;
            DerCursor fields = atv.inside();
            if (!fields.read_element(DER_OID, &type) || !oid_well_formed(type.content, type.length) ||
                !fields.read_any(&value) || !fields.at_end() || !name_value_ok(value))
                return false;
            each(rdn, type, value);
        }
    }
    *name = e;
    c = probe;
    return true;
}
// The Name at the start of a buffer (bytes after it are ignored): -5 for an
// empty buffer, -1 when it does not start with a Name.
long name_at_start(const buffer_struct* b, DerElement* name);

}  // namespace koa

#endif
