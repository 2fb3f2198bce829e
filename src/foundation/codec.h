// Value codecs shared by every class: times, byte strings as INTEGER / BIT
// STRING / OCTET STRING contents, small numbers, booleans and object
// identifiers. Signature algorithms are in foundation/algorithm.h.
#ifndef KOAENC_SRC_FOUNDATION_CODEC_H
#define KOAENC_SRC_FOUNDATION_CODEC_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/der.h"
#include "koaenc/foundation.h"

namespace koa {

// ---- object identifiers ------------------------------------------------

constexpr long kMaxArcs = 12;

// The content octets of an object identifier held as a constant.
struct OidBytes {
    const unsigned char* data;
    size_t length;
};

template <size_t N>
constexpr OidBytes oid_bytes(const unsigned char (&bytes)[N]) {
    return OidBytes{bytes, N};
}

// True when the content octets equal the constant whole (length and bytes).
// The last octet is compared first: identifiers of one table mostly share
// their first octets and differ in the last.
inline bool oid_equals(const unsigned char* content, size_t length, OidBytes oid) {
    if (length != oid.length) return false;
    if (length == 0) return true;
    return content[length - 1] == oid.data[length - 1] && std::memcmp(content, oid.data, length - 1) == 0;
}
inline bool oid_equals(const DerElement& e, OidBytes oid) { return oid_equals(e.content, e.length, oid); }

// Writes the content octets of the identifier of `count` arcs (writing stops
// at a negative arc) and returns their number; out NULL only counts.
// -5 for NULL arcs, fewer than two arcs, more than 12, a first arc above 2, a
// second arc of 40 or more under arcs 0 and 1, or an arc beyond 32 bits.
long oid_encode(const long* arcs, long count, unsigned char* out);
// Reads content octets into arcs (all twelve entries written, -1 after the
// last arc) and returns the number of arcs; arcs NULL only counts. -5 for
// NULL or empty bytes; -1 for a malformed encoding, a subidentifier beyond 32
// bits or more than 12 arcs.
long oid_decode(long* arcs, const unsigned char* bytes, long length);
// True when the content octets are a well-formed OBJECT IDENTIFIER of any
// number of arcs and any arc size: not empty, every subidentifier in its
// shortest form, the last one complete. For readers that compare an
// identifier with constants and must tell an unknown one from a malformed one.
inline bool oid_well_formed(const unsigned char* content, size_t length) {
    if (content == nullptr || length == 0 || content[0] == 0x80 || (content[length - 1] & 0x80) != 0) return false;
    // A subidentifier starts after an octet below 0x80; starting with 0x80
    // is not the shortest form. Eight octets at a time: a lane of `at` is
    // set where the octet is 0x80 (exactly, no borrow between lanes), and
    // must not be where the octet before it is below 0x80.
    constexpr uint64_t kHigh = 0x8080808080808080ull, kLow = 0x7F7F7F7F7F7F7F7Full;
    size_t i = 1;
    for (; length - i >= 8; i += 8) {
        uint64_t octets, before;
        std::memcpy(&octets, content + i, 8);
        std::memcpy(&before, content + i - 1, 8);
        const uint64_t v = octets ^ kHigh;
        const uint64_t at = ~(((v & kLow) + kLow) | v) & kHigh;
        if ((at & ~before) != 0) return false;
    }
    for (; i < length; ++i)
        if (content[i] == 0x80 && content[i - 1] < 0x80) return false;
    return true;
}

// The number of arcs of a long[12] array: entries up to the last one that is
// not -1.
long oid_count(const long* arcs);
// Writes an OBJECT IDENTIFIER element for the arcs; 0 or oid_encode's code.
long put_oid(DerWriter& w, const long* arcs, long count);
inline void put_oid(DerWriter& w, OidBytes oid) { w.put_element(DER_OID, oid.data, oid.length); }
// Reads an OBJECT IDENTIFIER element into a long[12] array (set to -1
// first); returns the number of arcs or oid_decode's code (-1 when the
// element is not an OBJECT IDENTIFIER).
long get_oid(const DerElement& e, long* arcs);
// The dotted text of `count` arcs into a fresh buffer (*text replaced);
// returns its length. -1 for more than 12 arcs, -3 on memory.
long oid_to_text(const long* arcs, long count, buffer_struct** text);
// Reads dotted text into arcs (a digit extends the current arc, any other
// character starts the next one; -1 after the last arc) and returns the
// number of arcs. -5 for NULL, no digit, more than 12 arcs or an arc
// beyond 32 bits.
long oid_from_text(const char* text, size_t length, long* arcs);

// The dotted text of the content octets of a well-formed identifier of any
// number of arcs and any arc size, into *text (replaced); returns its
// length. -1 when the octets are not well formed (oid_well_formed), -3 on
// memory.
long oid_bytes_text(const unsigned char* content, size_t length, buffer_struct** text);
// The room the dotted text of `length` content octets needs at most (a
// subidentifier of k octets has at most 3k digits).
constexpr size_t oid_text_room(size_t length) { return 4 * length + 4; }
// Writes the dotted text of well-formed content octets at out (room for
// oid_text_room(length) characters, no terminating zero) and returns its
// length; 0 when the octets are not well formed.
size_t oid_write_text(const unsigned char* content, size_t length, char* out);
// The content octets of dotted text of any number of arcs, read by the rule
// of oid_from_text, into *content (replaced); returns their number. -5 for
// NULL, no digit, fewer than two arcs, a first arc above 2, a second of 40
// or more under arcs 0 and 1, or an arc of more than 256 digits; -3 on
// memory.
long oid_text_bytes(const char* text, size_t length, buffer_struct** content);
// True when text is strict dotted decimal: digits and single full stops,
// at least two arcs, nothing else (for setters that take an identifier).
bool oid_text_strict(const char* text);

// ---- times ---------------------------------------------------------------
//
// Times are read as RFC 5280 writes them: UTCTime YYMMDDHHMMSSZ (YY of 50 and
// above is 19YY) and GeneralizedTime YYYYMMDDHHMMSSZ, both in UTC with
// seconds, without fractions or offsets, naming a date of the calendar (year
// 0001-9999, the month's own number of days, hour 0-23). That is stricter
// than OpenSSL's parser, which takes offsets and missing seconds.

constexpr long kUtcTime = 1;
constexpr long kGeneralizedTime = 2;

// The fields of a time text, as read.
struct TimeFields {
    long year, month, day, hour, minute, second;
};

namespace time_detail {

inline bool leap_year(long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

inline long days_in_month(long y, long m) {
    static constexpr long kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap_year(y) ? 29 : kDays[m - 1];
}

// Eight characters as a word, the first in the low octet.
inline uint64_t load8(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof(v));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

// Whether all eight octets are '0'-'9': the high nibble 3, and still 3 with
// 6 added (no octet above 0x3F reaches the second test, so nothing carries).
inline bool eight_digits(uint64_t x) {
    constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull, kThrees = 0x3030303030303030ull, kSixes = 0x0606060606060606ull;
    return (x & kHigh) == kThrees && ((x + kSixes) & kHigh) == kThrees;
}

// The four two-digit numbers of eight digit characters, one in the low
// octet of each 16-bit lane: octet 2k of 10 * d + (the next d) is pair k
// (every octet stays below 100), the other octets cleared.
struct Pairs {
    uint64_t p;
    explicit Pairs(uint64_t x) {
        const uint64_t d = x & 0x0F0F0F0F0F0F0F0Full;
        p = (d * 10 + (d >> 8)) & 0x00FF00FF00FF00FFull;
    }
    long operator[](int k) const { return static_cast<long>((p >> (16 * k)) & 0xFF); }
    // Whether every pair k lies in [low k, high k], the bounds given as
    // lanes like the pairs' own (each below 128): a pair above its bound
    // sets bit 7 of its lane when 127 - high is added, one below its bound
    // clears bit 15 when low is taken from the lane with bit 15 set.
    bool within(uint64_t low, uint64_t high) const {
        constexpr uint64_t kBit7 = 0x0080008000800080ull, kBit15 = 0x8000800080008000ull;
        constexpr uint64_t k127 = 0x007F007F007F007Full;
        return ((p + (k127 - high)) & kBit7) == 0 && (((p | kBit15) - low) & kBit15) == kBit15;
    }
};

// Four bounds as lanes, the first in the lowest.
constexpr uint64_t lanes(uint64_t a, uint64_t b, uint64_t c, uint64_t d) { return a | b << 16 | c << 32 | d << 48; }

}  // namespace time_detail

// Reads the text of a UTCTime (13 characters) or GeneralizedTime (15) as
// above: digits only, then Z, naming a time of the calendar. The one text
// reader behind read_time and time_decode, inline for a caller that checks
// and converts many times in one step (a revocation list's entries).
inline bool time_text_read(const unsigned char* text, size_t length, bool generalized, TimeFields* f) {
    using namespace time_detail;
    const size_t n = generalized ? 14 : 12;
    if (length != n + 1 || text[n] != 'Z') return false;
    // The digits read as two overlapping words.
    const uint64_t head = load8(text);          // YYMMDDHH or YYYYMMDD
    const uint64_t tail = load8(text + n - 8);  // DDHHMMSS
#if defined(__SSE2__)
    // Both words in one register: sixteen digits, then eight pairs (year
    // or century, month, day and hour; day, hour, minute, second) bounded
    // at once; the pairs come back as the octets of one word.
    const __m128i digits = _mm_sub_epi8(_mm_set_epi64x(static_cast<long long>(tail), static_cast<long long>(head)),
                                        _mm_set1_epi8('0'));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(digits, _mm_set1_epi8(9)), digits)) != 0xFFFF) return false;
    const __m128i pairs = _mm_add_epi16(_mm_mullo_epi16(_mm_and_si128(digits, _mm_set1_epi16(0xFF)), _mm_set1_epi16(10)),
                                        _mm_srli_epi16(digits, 8));
    const __m128i low = generalized ? _mm_setr_epi16(0, 0, 1, 1, 1, 0, 0, 0) : _mm_setr_epi16(0, 1, 1, 0, 1, 0, 0, 0);
    const __m128i high =
        generalized ? _mm_setr_epi16(99, 99, 12, 31, 31, 23, 59, 59) : _mm_setr_epi16(99, 12, 31, 23, 31, 23, 59, 59);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpgt_epi16(pairs, high), _mm_cmplt_epi16(pairs, low))) != 0) return false;
    const uint64_t all = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi16(pairs, pairs)));
    auto pair = [all](int k) { return static_cast<long>((all >> (8 * k)) & 0xFF); };
#else
    if (!eight_digits(head) || !eight_digits(tail)) return false;
    const Pairs hp(head);
    const Pairs tp(tail);
    // Day 1-31, hour, minute, second; then the month, with the year's
    // first two digits of a GeneralizedTime left unbounded.
    if (!tp.within(lanes(1, 0, 0, 0), lanes(31, 23, 59, 59))) return false;
    if (generalized ? !hp.within(lanes(0, 0, 1, 1), lanes(99, 99, 12, 31)) : !hp.within(lanes(0, 1, 1, 0), lanes(99, 12, 31, 23)))
        return false;
    auto pair = [&hp, &tp](int k) { return k < 4 ? hp[k] : tp[k - 4]; };
#endif
    const int h = 0, t = 4;  // the pairs of the head, of the tail
    if (generalized) {
        f->year = pair(h) * 100 + pair(h + 1);
        f->month = pair(h + 2);
    } else {
        f->year = pair(h) + (pair(h) < 50 ? 2000 : 1900);
        f->month = pair(h + 1);
    }
    f->day = pair(t);
    f->hour = pair(t + 1);
    f->minute = pair(t + 2);
    f->second = pair(t + 3);
    // Past the 28th the month decides (rare enough for a branch).
    return f->year >= 1 && (f->day <= 28 || f->day <= days_in_month(f->year, f->month));
}

// 1 when dt is present and names a time of the calendar (year 1-9999, month
// 1-12, a day of that month, hour 0-23, minute and second 0-59) and its zone
// lies in -23..23 hours; else 0.
[[nodiscard]] long time_valid(const datetime_struct* dt);
// Writes dt in UTC (a non-zero zone is moved into the fields, so that
// 23:59:59 at zone +8 becomes 15:59:59Z), as a GeneralizedTime when kind is
// 2, when the record was read from a GeneralizedTime (timetype 2), or when
// its year lies outside 1950-2049 (a UTCTime would wrap); as a UTCTime
// otherwise. -5 for a NULL or invalid record, or one whose UTC year falls
// outside 1-9999.
[[nodiscard]] long time_encode(DerWriter& w, long kind, const datetime_struct* dt);
// Reads the next element, which must be a UTCTime or GeneralizedTime whose
// text is a valid time as above; the cursor moves only on success. The one
// reader of the Time fields of certificates, CRLs and CRL entries.
[[nodiscard]] bool read_time(DerCursor& c, DerElement* time);
// The same, converting the time into *dt as time_decode does (changed only
// on success), for a reader that keeps the fields and not the element.
[[nodiscard]] bool read_time(DerCursor& c, datetime_struct* dt);
// Fills dt (timetype 1 or 2, zone 0) from a UTCTime or GeneralizedTime
// element; dt is changed only on success. -5 for a NULL dt; -1 for another
// element type or a text that is not a valid time as above (an empty one
// included).
[[nodiscard]] long time_decode(const DerElement& e, datetime_struct* dt);
// Reads the next element as a time into *slot (made when NULL); -1 when the
// element is missing or not a valid time, -3 on memory.
[[nodiscard]] long time_read(DerCursor& c, datetime_struct** slot);

// ---- byte strings and numbers ----------------------------------------
//
// INTEGERs are read only in their minimal form (no leading 00 before a byte
// below 0x80, no leading FF before one of 0x80 and above), BOOLEANs only as
// 00 or FF, BIT STRINGs only with 0-7 unused bits, none when empty, and the
// unused bits zero.

// Writes the buffer's bytes as an INTEGER (the magnitude without leading
// zero octets, with 0x00 put in front of a first byte of 0x80 or above; an
// empty or all-zero buffer is the INTEGER 0), a BIT STRING (unused bits
// octet 0, then the bytes) or an OCTET STRING. type is DER_INTEGER,
// DER_BIT_STRING or DER_OCTET_STRING; identifier, when not 0, replaces the
// universal identifier octet (a context-tagged field).
void string_set(DerWriter& w, unsigned char type, const buffer_struct* b, unsigned char identifier = 0);
// True when the n content octets of an INTEGER are a minimal two's
// complement number.
[[nodiscard]] inline bool integer_octets_minimal(const unsigned char* content, size_t n) {
    if (n < 2) return n == 1;
    // The first nine bits may be neither all zero nor all one.
    const unsigned nine = static_cast<unsigned>(content[0]) << 1 | content[1] >> 7;
    return nine != 0 && nine != 0x1FF;
}
// The same for an INTEGER element (identifier not checked).
[[nodiscard]] inline bool integer_minimal(const DerElement& e) { return integer_octets_minimal(e.content, e.length); }
// The content of a minimal INTEGER of either sign, as it stands (two's
// complement, big-endian): what a class keeps when it must write a negative
// number back as it came. -1 for an empty or non-minimal content.
[[nodiscard]] long integer_content(const DerElement& e, const unsigned char** bytes, size_t* n);
// The magnitude of a non-negative minimal INTEGER element: its content
// without the sign octet 0x00 (zero itself stays one 0x00 byte). -1 for an
// empty, non-minimal or negative INTEGER.
[[nodiscard]] long integer_magnitude(const DerElement& e, const unsigned char** bytes, size_t* n);
// The bits of a BIT STRING element: *bytes, *n exclude the unused-bits
// octet. -1 for an empty content, more than 7 unused bits, unused bits with
// no data, or an unused bit that is set.
[[nodiscard]] long bitstring_bits(const DerElement& e, const unsigned char** bytes, size_t* n, int* unused);
// buffer_copy of the bytes of a BIT STRING without unused bits into *slot
// (an empty bit string leaves *slot as it was): the form of signatures, keys
// and unique identifiers, which string_set writes back with unused bits 0.
// -1 when bitstring_bits refuses the element or it has unused bits; -3.
[[nodiscard]] long bitstring_copy(const DerElement& e, buffer_struct** slot);
// buffer_copy of an element's content into *slot. -3 on memory.
[[nodiscard]] long content_copy(const DerElement& e, buffer_struct** slot);

// Writes an INTEGER in minimal two's complement; identifier, when not 0,
// replaces the universal identifier octet (a context-tagged field).
void put_small_integer(DerWriter& w, long value, unsigned char identifier = 0);
// Reads a minimal INTEGER element (identifier not checked) as a number. -1
// for an empty or non-minimal content or a value beyond long.
[[nodiscard]] inline long get_small_integer(const DerElement& e, long* value) {
    if (!integer_minimal(e) || e.length > sizeof(long)) return KOA_E_INPUT;
    unsigned long v = (e.content[0] & 0x80) ? ~0UL : 0UL;
    for (size_t i = 0; i < e.length; ++i) v = (v << 8) | e.content[i];
    *value = static_cast<long>(v);
    return KOA_OK;
}
// Writes BOOLEAN TRUE (FF) or FALSE (00); identifier, when not 0, replaces
// the universal identifier octet (a context-tagged field).
void put_boolean(DerWriter& w, bool value, unsigned char identifier = 0);
// The content octet of a BOOLEAN element (identifier not checked): 0x00 or
// 0xFF. -1 for a length other than 1 or another octet.
[[nodiscard]] inline long get_boolean(const DerElement& e, long* octet) {
    if (e.length != 1 || (e.content[0] != 0x00 && e.content[0] != 0xFF)) return KOA_E_INPUT;
    *octet = e.content[0];
    return KOA_OK;
}

// ---- ANY -----------------------------------------------------------------

// True when an element held as ANY (parameters, qualifiers, attribute and
// otherName values) is DER all the way down: a constructed element holds
// well-formed elements and nothing else (at most 32 levels deep); a
// universal primitive is valid for its type (BOOLEAN 00 or FF, minimal
// INTEGER and ENUMERATED, empty NULL, well-formed OBJECT IDENTIFIER, BIT
// STRING rules, valid UTF8String, BMPString and UniversalString). Checks
// what OpenSSL's ANY reader checks, and the DER rules on top.
[[nodiscard]] bool any_well_formed(const DerElement& e);

}  // namespace koa

#endif
