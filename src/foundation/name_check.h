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
#include <type_traits>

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

// Whether every one of n octets is below 0x80: eight at a time, the last
// word overlapping the one before it, and four at a time below eight.
inline bool ascii_only(const unsigned char* p, size_t n) {
    if (n >= 8) {
        uint64_t word, any = 0;
        for (size_t i = 0; i + 8 <= n; i += 8) {
            std::memcpy(&word, p + i, 8);
            any |= word;
        }
        std::memcpy(&word, p + n - 8, 8);
        return ((any | word) & 0x8080808080808080ull) == 0;
    }
    if (n >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, p, 4);
        std::memcpy(&tail, p + n - 4, 4);
        return ((head | tail) & 0x80808080u) == 0;
    }
    unsigned char any = 0;
    for (size_t i = 0; i < n; ++i) any |= p[i];
    return any < 0x80;
}

// Whether n octets are a BMPString: UCS-2, no surrogates.
inline bool bmp_valid(const unsigned char* p, size_t n) {
    if (n % 2 != 0) return false;
    // Four characters a word: a surrogate is a character whose first octet
    // is D8-DF, that is a 16-bit lane of (word & mask) ^ surrogate that is 0.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    constexpr uint64_t kMask = 0xF800F800F800F800ull, kSurrogate = 0xD800D800D800D800ull;
#else
    constexpr uint64_t kMask = 0x00F800F800F800F8ull, kSurrogate = 0x00D800D800D800D8ull;
#endif
    size_t i = 0;
    for (uint64_t word; n - i >= 8; i += 8) {
        std::memcpy(&word, p + i, 8);
        const uint64_t x = (word & kMask) ^ kSurrogate;
        if (((x - 0x0001000100010001ull) & ~x & 0x8000800080008000ull) != 0) return false;
    }
    for (; i < n; i += 2)
        if ((p[i] & 0xF8) == 0xD8) return false;
    return true;
}

// for_each_unicode without a visitor: whether the value is a valid
// UTF8String, BMPString or UniversalString. A UTF8String of ASCII is known
// as one at once, ASCII runs of others are skipped eight octets at a time,
// and BMPStrings are read four characters at a time.
inline bool unicode_valid(const DerElement& v);
// The same for the content p[0..n) of a value of identifier id.
inline bool unicode_valid(unsigned char id, const unsigned char* p, size_t n) {
    if (id == DER_BMP_STRING) return bmp_valid(p, n);
    if (id != DER_UTF8_STRING) {
        DerElement v;
        v.identifier = id;
        v.content = p;
        v.length = n;
        return for_each_unicode(v, [](uint32_t) {});
    }
    // Most values are ASCII: words from the start while they are, then the
    // rest (below a word) as the word ending at the end.
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    size_t i = 0;
    uint64_t word;
    for (; n - i >= 8; i += 8) {
        std::memcpy(&word, p + i, 8);
        if ((word & kHigh) != 0) break;
    }
    if (n < 8) {
        if (ascii_only(p, n)) return true;
    } else if (n - i < 8) {
        std::memcpy(&word, p + n - 8, 8);
        if ((word & kHigh) == 0) return true;
    }
    for (; i < n;) {
        if (n - i >= 8) {
            uint64_t word;
            std::memcpy(&word, p + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        } else if (ascii_only(p + i, n - i)) {
            return true;  // the last octets, below a word, at once
        }
        uint32_t cp = p[i];
        if (cp < 0x80) ++i;
        else if (!utf8_multi(p, n, &i, &cp)) return false;
    }
    return true;
}

inline bool unicode_valid(const DerElement& v) { return unicode_valid(v.identifier, v.content, v.length); }

namespace name_detail {

// Bit i set: the identifier octet i (below 0x40) is one name_value_ok may
// take once the header reads: SEQUENCE, and the primitive strings of
// OpenSSL's choice (7, 9, 12-15, 18-20, 22, 28-30). EXTERNAL (8) and
// EMBEDDED PDV (11) are in its list but only ever constructed, which the
// header allows and the choice does not.
constexpr unsigned long long kValueIds = (1ull << 0x30) | (1ull << 7) | (1ull << 9) | (1ull << 12) | (1ull << 13) |
                                         (1ull << 14) | (1ull << 15) | (1ull << 18) | (1ull << 19) |
                                         (1ull << 20) | (1ull << 22) | (1ull << 28) | (1ull << 29) | (1ull << 30);

}  // namespace name_detail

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

namespace name_detail {

// The bounds of an element's content, as the walk keeps them (in registers:
// no DerElement is filled on its way).
struct Span {
    const unsigned char* begin;
    const unsigned char* end;
};

bool read_fixed_rare(const unsigned char* p, const unsigned char* end, unsigned char id, Span* content);
bool read_value_rare(const unsigned char* p, const unsigned char* end, DerElement* value);

// The content of the element at p (end its bound) carrying identifier id, a
// universal one in its DER form (SEQUENCE, SET, OBJECT IDENTIFIER); false
// when it is not one. A short length, as a Name's parts nearly always have,
// is read here; any other by the cursor, by the same rules.
inline bool read_fixed(const unsigned char* p, const unsigned char* end, unsigned char id, Span* content) {
    const size_t n = static_cast<size_t>(end - p);
    if (n < 2 || p[0] != id || p[1] >= 0x80) return read_fixed_rare(p, end, id, content);
    if (p[1] > n - 2) return false;
    *content = Span{p + 2, p + 2 + p[1]};
    return true;
}

// *e set to the element of a universal identifier below 0x40 with a short
// header at p (field by field: a whole record built aside and copied would
// be read back wider than it was written).
inline void short_element(const unsigned char* p, DerElement* e) {
    const unsigned char id = p[0];
    const unsigned char length = p[1];  // both read before *e is written: it may alias them
    e->identifier = id;
    e->tag = id & 0x1F;
    e->cls = DER_CLASS_UNIVERSAL;
    e->constructed = (id & 0x20) != 0;
    e->start = p;
    e->header_len = 2;
    e->content = p + 2;
    e->length = length;
}

// The attribute value at p, which must end at end, into *value (with
// kKeep; a check leaves it unset on the common path): true when it reads
// and name_value_ok takes it. A one-octet identifier below 0x40 with a
// short length is read here; any other by the cursor.
template <bool kKeep>
[[gnu::always_inline]] inline bool read_value(const unsigned char* p, const unsigned char* end, DerElement* value) {
    const size_t n = static_cast<size_t>(end - p);
    if (n < 2 || p[0] >= 0x40 || p[1] >= 0x80) {
        DerElement rare;  // read aside: *value's address stays with the inline code
        if (!read_value_rare(p, end, &rare)) return false;
        *value = rare;
        return true;
    }
    const unsigned char id = p[0];
    if (p[1] != n - 2 || ((kValueIds >> id) & 1) == 0) return false;
    if constexpr (kKeep) short_element(p, value);
    return (id != DER_UTF8_STRING && id != DER_BMP_STRING && id != DER_UNIVERSAL_STRING) ||
           unicode_valid(id, p + 2, n - 2);
}

// The end of the RDN at p (end its bound) when it has the shape nearly
// every RDN has, read at once: one attribute, its type under 2.5.4 (06 03 55
// 04 n, n below 0x80: a well-formed identifier), every header short up to
// its value: 31 L 30 L-2 06 03 55 04 n, value. NULL for any other shape (the
// walk then reads the RDN part by part, by the same rules, to the same
// parts). The value, from p + 9 to the end, is the caller's to check.
inline const unsigned char* common_rdn(const unsigned char* p, const unsigned char* end) {
    constexpr unsigned char kShape[8] = {0x31, 0, 0x30, 0, 0x06, 0x03, 0x55, 0x04};
    constexpr unsigned char kFixed[8] = {0xFF, 0, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    const size_t n = static_cast<size_t>(end - p);
    if (n < 11) return nullptr;
    uint64_t word, shape, fixed;
    std::memcpy(&word, p, 8);
    std::memcpy(&shape, kShape, 8);
    std::memcpy(&fixed, kFixed, 8);
    const size_t set_length = p[1], atv_length = p[3];
    if ((word & fixed) != shape || set_length >= 0x80 || atv_length + 2 != set_length || atv_length < 7 ||
        set_length > n - 2 || p[8] >= 0x80)
        return nullptr;
    return p + 2 + set_length;
}

// The visitor of a walk that only checks: walk_name then builds no
// element for it.
struct CheckOnly {
    void operator()(long, const DerElement&, const DerElement&) const {}
};

}  // namespace name_detail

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
    using name_detail::Span;
    constexpr bool kVisit = !std::is_same_v<std::decay_t<Each>, name_detail::CheckOnly>;
    DerCursor probe = c;
    DerElement e;
    if (!probe.read_element(DER_SEQUENCE, &e)) return false;
    const unsigned char* p = e.content;
    const unsigned char* const end = p + e.length;
    DerElement value, type_element;  // written whole for each attribute
    for (long rdn = 1; p != end; ++rdn) {
        if (const unsigned char* rdn_end = name_detail::common_rdn(p, end)) {
            // Elements of their own: the fields a visitor does not use need not be set.
            DerElement type, common_value;
            if (!name_detail::read_value<kVisit>(p + 9, rdn_end, &common_value)) return false;
            if constexpr (kVisit) {
                name_detail::short_element(p + 4, &type);
                each(rdn, type, common_value);
            }
            p = rdn_end;
            continue;
        }
        Span set, atv, type;
        // RelativeDistinguishedName ::= SET SIZE (1..MAX) OF AttributeTypeAndValue
        if (!name_detail::read_fixed(p, end, DER_SET, &set) || set.begin == set.end) return false;
        for (p = set.begin; p != set.end; p = atv.end) {
            // AttributeTypeAndValue ::= SEQUENCE { type OBJECT IDENTIFIER, value ANY }
            if (!name_detail::read_fixed(p, set.end, DER_SEQUENCE, &atv) ||
                !name_detail::read_fixed(atv.begin, atv.end, DER_OID, &type) ||
                !oid_well_formed(type.begin, static_cast<size_t>(type.end - type.begin)) ||
                !name_detail::read_value<kVisit>(type.end, atv.end, &value))
                return false;
            if constexpr (!kVisit) continue;
            if (type.begin == atv.begin + 2) {
                name_detail::short_element(atv.begin, &type_element);
            } else {  // a long length: read again, rare
                DerCursor t(atv.begin, static_cast<size_t>(atv.end - atv.begin));
                (void)t.read_any(&type_element);
            }
            each(rdn, type_element, value);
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
