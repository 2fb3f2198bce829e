// General names: one GeneralName, and GeneralNames lists.
#include "name/general_name.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "foundation/codec.h"
#include "foundation/der.h"
#include "foundation/name_check.h"
#include "foundation/records.h"
#include "koaenc/name.h"
#include "name/gbk.h"
#include "name/name_list.h"

using namespace koa;

namespace {

// Types 1, 2, 4, 6 and 7 are also the context tag numbers of their GeneralName choices: Encode
// builds the identifier from m_type and Decode stores e.tag as the type, so renumbering one would
// change the bytes. 8 and 255 are not tag numbers here: an other name is written as [0], and 255
// marks an element kept only as raw bytes.
enum : long { kRfc822 = 1, kDns = 2, kDirectory = 4, kUri = 6, kIp = 7, kOther = 8, kUnsupported = 255 };

// The user principal name, 1.3.6.1.4.1.311.20.2.3.
const long kUpnArcs[] = {1, 3, 6, 1, 4, 1, 311, 20, 2, 3};
// The same identifier as kUpnArcs in content form, for comparing with decoded bytes; the two must
// stay in step. The first two arcs share a byte, 1 * 40 + 3 = 0x2B, and 311 takes two: 2 * 128 +
// 55 gives 82 37.
const unsigned char kUpnOid[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x14, 0x02, 0x03};
constexpr long kUpnArcCount = 10;

constexpr long kOtherArcsMax = 128;  // arcs of an other name's identifier
// Arcs are held to 32 bits, which also bounds each one to five content bytes of seven bits.
constexpr uint64_t kArcMax = 0xFFFFFFFFu;
constexpr size_t kIpTextMax = 127;

// The byte areas here come from malloc, so the owning pointer has to release them with free and
// not delete.
struct FreeBytes {
    void operator()(void* p) const { std::free(p); }
};

// ---- other-name identifiers of any length -------------------------------------

// The arcs of an OBJECT IDENTIFIER's content into arcs[kOtherArcsMax]; their
// number, or 0 for a malformed one, an arc beyond 32 bits or too many arcs.
long arcs_of(const DerElement& oid, long* arcs) {
    if (!oid.is(DER_OID) || !oid_well_formed(oid.content, oid.length)) return 0;
    uint64_t v = 0;
    long n = 0;
    for (size_t i = 0; i < oid.length; ++i) {
        v = (v << 7) | (oid.content[i] & 0x7F);
        // Tested after each byte, so v is below 2^32 before the next shift by seven and the 64-bit
        // value cannot overflow however long the arc is.
        if (v > kArcMax) return 0;
        // A set top bit means that the arc goes on in the next byte.
        if (oid.content[i] & 0x80) continue;
        if (n == kOtherArcsMax) return 0;
        // The first value holds two arcs as first * 40 + second. Only first arc 2 may have a
        // second arc of 40 or more, so everything from 80 up belongs to it: 43 gives 1 and 3,
        // while 1079 gives 2 and 999.
        if (n == 0) {
            arcs[n++] = v < 80 ? static_cast<long>(v / 40) : 2;
            arcs[n++] = v < 80 ? static_cast<long>(v % 40) : static_cast<long>(v - 80);
        } else {
            arcs[n++] = static_cast<long>(v);
        }
        v = 0;
    }
    return n;
}

// Writes the OBJECT IDENTIFIER of count arcs (at most kOtherArcsMax, each
// within 32 bits, the first two as X.690 allows). -5 otherwise.
long put_arcs(DerWriter& w, const long* arcs, long count) {
    // Short identifiers go through the shared writer; the code below serves only the longer ones,
    // up to kOtherArcsMax. Since count is then above kMaxArcs, arcs[0] and arcs[1] can be read
    // without a further check.
    if (count <= kMaxArcs) return put_oid(w, arcs, count);
    if (count > kOtherArcsMax || arcs[0] < 0 || arcs[0] > 2 || arcs[1] < 0 || (arcs[0] < 2 && arcs[1] >= 40))
        return KOA_E_ARGUMENT;
    // An arc within 32 bits fills at most five groups of seven bits, so this room holds the
    // largest identifier accepted.
    unsigned char content[kOtherArcsMax * 5];
    size_t n = 0;
    // Starts at 1 because the first two arcs are folded into one value. The limit applies to that
    // sum, so a second arc close to 32 bits is refused when adding 80 takes it over.
    for (long i = 1; i < count; ++i) {
        const uint64_t v = i == 1 ? static_cast<uint64_t>(arcs[0]) * 40 + static_cast<uint64_t>(arcs[1])
                                  : static_cast<uint64_t>(arcs[i]);
        if (arcs[i] < 0 || v > kArcMax) return KOA_E_ARGUMENT;
        // Finds the highest non-zero group of seven bits, as DER wants no leading 0x80 bytes. For
        // 311 the shift stops at 7, giving 0x80 | 2 = 82 and then 37; for 0 it falls to 0 and one
        // zero byte is written.
        int shift = 28;
        while (shift > 0 && (v >> shift) == 0) shift -= 7;
        for (; shift > 0; shift -= 7) content[n++] = static_cast<unsigned char>(0x80 | ((v >> shift) & 0x7F));
        content[n++] = static_cast<unsigned char>(v & 0x7F);
    }
    w.put_element(DER_OID, content, n);
    return KOA_OK;
}

// ---- other-name records ----------------------------------------------------

// A record, its arcs and its value in one allocation: room for max(count,
// 12) arcs, -1 after the last, and, when has_value, value_room zeroed
// bytes of value and a zero byte after them. NULL on memory.
otherName_st2* other_make(const long* arcs, long count, size_t value_room, bool has_value) {
    // At least kMaxArcs slots exist whatever the count. The -1 filler is there only when count is
    // below the number of slots, so a reader has to stop at type_id_count and not look for a -1.
    const size_t slots = static_cast<size_t>(count > kMaxArcs ? count : kMaxArcs);
    const size_t size = sizeof(otherName_st2) + slots * sizeof(long) + (has_value ? value_room + 1 : 0);
    auto* rec = static_cast<otherName_st2*>(std::malloc(size));
    if (rec == nullptr) return nullptr;
    // The arcs follow the record directly and the value follows the arcs. type_id and value
    // therefore point into this same allocation and must never be freed or replaced on their own.
    auto* ids = reinterpret_cast<long*>(rec + 1);
    for (size_t i = 0; i < slots; ++i) ids[i] = i < static_cast<size_t>(count) ? arcs[i] : -1;
    auto* value = has_value ? reinterpret_cast<unsigned char*>(ids + slots) : nullptr;
    if (value != nullptr) std::memset(value, 0, value_room + 1);
    *rec = otherName_st2{ids, count, value, 0, 0};
    return rec;
}

// A copy of the arcs and value_length bytes of value (NULL: none).
otherName_st2* other_copy(const long* arcs, long count, const unsigned char* value, long length, long value_tag) {
    otherName_st2* rec = other_make(arcs, count, static_cast<size_t>(length), value != nullptr);
    if (rec == nullptr) return nullptr;
    if (value != nullptr && length > 0) std::memcpy(rec->value, value, static_cast<size_t>(length));
    // The length is forced to 0 when there is no value, so a record never claims bytes that its
    // value pointer does not have.
    rec->value_length = value != nullptr ? length : 0;
    rec->value_tag = value_tag;
    return rec;
}

// One free releases the arcs and the value too. The NULL result lets a caller clear its pointer in
// the same statement.
otherName_st2* other_free(otherName_st2* rec) {
    std::free(rec);
    return nullptr;
}

// NULL comes back both for a missing record and when memory runs out.
otherName_st2* other_dup(const otherName_st2* rec) {
    if (rec == nullptr) return nullptr;
    return other_copy(rec->type_id, rec->type_id_count, rec->value, rec->value_length, rec->value_tag);
}

bool is_upn(const long* arcs, long count) {
    // The count is compared first, so memcmp reads ten arcs only from an array that has them.
    return count == kUpnArcCount && std::memcmp(arcs, kUpnArcs, sizeof(kUpnArcs)) == 0;
}

using Bytes = std::unique_ptr<unsigned char, FreeBytes>;

// The extra byte keeps a request for 0 bytes from becoming malloc(0), which may return NULL and
// would then look like a lack of memory.
Bytes bytes_new(size_t n) { return Bytes(static_cast<unsigned char*>(std::malloc(n + 1))); }

// ---- IP address text -----------------------------------------------------------

// Four decimal parts of 0-255 separated by three full stops.
bool parse_ipv4(const char* text, size_t n, unsigned char octets[4]) {
    if (n > kIpTextMax) return false;
    int part = 0;
    unsigned value = 0;
    size_t digits = 0;
    for (size_t i = 0; i <= n; ++i) {
        const char c = i < n ? text[i] : '.';
        if (c >= '0' && c <= '9') {
            value = value * 10 + static_cast<unsigned>(c - '0');
            // Stopping here keeps value small however many digits follow. Leading zeros are
            // accepted and read as decimal, so "010" is 10.
            if (value > 255) return false;
            ++digits;
        } else if (c == '.' && digits > 0 && part < 4) {
            octets[part++] = static_cast<unsigned char>(value);
            value = 0;
            digits = 0;
        } else {
            return false;
        }
    }
    // Fewer than four parts end up here; a fifth is refused in the loop. On failure octets may
    // already be partly written.
    return part == 4;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An IPv6 address in any of the forms of RFC 4291 2.2: groups of one to
// four hex digits, at most one "::", an IPv4 dotted quad as the last 32 bits.
bool parse_ipv6(const char* text, size_t n, unsigned char out[16]) {
    if (n == 0 || n > kIpTextMax) return false;
    // Groups are collected in text order without regard to "::"; gap remembers how many stood
    // before it, and the zeros are put in at the end.
    uint16_t groups[8];
    int count = 0;
    int gap = -1;  // index in groups where "::" stands
    size_t i = 0;
    if (n >= 2 && text[0] == ':' && text[1] == ':') {
        gap = 0;
        i = 2;
    } else if (text[0] == ':') {
        return false;
    }
    while (i < n) {
        // The scan takes up to five digits although four are allowed, so that a group that is too
        // long shows up as a length above 4 below.
        size_t j = i;
        unsigned v = 0;
        while (j < n && j - i < 5 && hex_digit(text[j]) >= 0) v = v * 16 + static_cast<unsigned>(hex_digit(text[j++]));
        if (j < n && text[j] == '.') {  // the dotted quad ends the address
            // The hex scan has already passed over the first decimal part, so the quad is parsed
            // again from i, where the group began. It fills two groups, hence at most six before
            // it.
            unsigned char v4[4];
            if (count > 6 || !parse_ipv4(text + i, n - i, v4)) return false;
            groups[count++] = static_cast<uint16_t>(v4[0] << 8 | v4[1]);
            groups[count++] = static_cast<uint16_t>(v4[2] << 8 | v4[3]);
            i = n;
            break;
        }
        // Refuses an empty group, one of five digits, and a ninth group before it could be written
        // past groups[7].
        if (j == i || j - i > 4 || count == 8) return false;
        groups[count++] = static_cast<uint16_t>(v);
        i = j;
        if (i == n) break;
        if (text[i] != ':') return false;
        ++i;
        if (i < n && text[i] == ':') {
            // A second "::" would leave it open how many zeros each one stands for.
            if (gap >= 0) return false;
            gap = count;
            ++i;
        } else if (i == n) {
            return false;  // a single colon at the end
        }
    }
    // Without "::" all eight groups must be present. With it at most seven may be, so that it
    // stands for at least one zero group.
    if (gap < 0 ? count != 8 : count > 7) return false;
    uint16_t full[8] = {0};
    // The groups after "::" are moved to the end of the address. For "fe80::1", count is 2 and gap
    // is 1, so tail is 1: full[0] is fe80, full[7] is 1 and the six between stay zero.
    const int tail = gap < 0 ? 0 : count - gap;
    for (int k = 0; k < count - tail; ++k) full[k] = groups[k];
    for (int k = 0; k < tail; ++k) full[8 - tail + k] = groups[gap + k];
    for (int k = 0; k < 8; ++k) {
        out[2 * k] = static_cast<unsigned char>(full[k] >> 8);
        out[2 * k + 1] = static_cast<unsigned char>(full[k]);
    }
    return true;
}

// Text of an address: at most 45 bytes and a zero byte.
constexpr size_t kAddressText = 48;

// Writes no zero byte and expects v below 1000, as the hundreds must be one digit. The tens are
// printed whenever v is 10 or more, so 205 keeps its inner zero.
size_t put_decimal(unsigned v, char* out) {
    size_t n = 0;
    if (v >= 100) out[n++] = static_cast<char>('0' + v / 100);
    if (v >= 10) out[n++] = static_cast<char>('0' + v / 10 % 10);
    out[n++] = static_cast<char>('0' + v % 10);
    return n;
}

size_t ipv4_text(const unsigned char* a, char* out) {
    size_t n = 0;
    for (int k = 0; k < 4; ++k) {
        if (k > 0) out[n++] = '.';
        n += put_decimal(a[k], out + n);
    }
    // The zero byte is not counted in the result, so a caller can go on writing over it.
    out[n] = 0;
    return n;
}

// RFC 5952: lower-case hex without leading zeros, the longest run of two or
// more zero groups (the first of equal runs) as "::", and an IPv4-mapped
// address with its last 32 bits as a dotted quad.
size_t ipv6_text(const unsigned char* a, char* out) {
    static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(a, kMapped, sizeof(kMapped)) == 0) {
        std::memcpy(out, "::ffff:", 7);
        return 7 + ipv4_text(a + 12, out + 7);
    }
    unsigned g[8];
    for (int k = 0; k < 8; ++k) g[k] = static_cast<unsigned>(a[2 * k] << 8 | a[2 * k + 1]);
    // Starting best_len at 1 makes a lone zero group print as "0", and the strict comparison below
    // keeps the first of two equal runs.
    int best = -1, best_len = 1;
    for (int k = 0; k < 8;) {
        int e = k;
        while (e < 8 && g[e] == 0) ++e;
        if (e - k > best_len) {
            best = k;
            best_len = e - k;
        }
        k = e > k ? e : k + 1;
    }
    size_t n = 0;
    for (int k = 0; k < 8; ++k) {
        // Both colons are written here, so the group after the run must not add its own; the test
        // on out[n - 1] below sees to that. The loop's own ++k accounts for the last group of the
        // run. 2001:db8:0:0:0:0:0:1 thus becomes 2001:db8::1.
        if (k == best) {
            out[n++] = ':';
            out[n++] = ':';
            k += best_len - 1;
            continue;
        }
        if (n > 0 && out[n - 1] != ':') out[n++] = ':';
        static const char kHex[] = "0123456789abcdef";
        // A digit is printed once the value shifted down to it is non-zero, and the last digit in
        // any case: 0x0db8 gives "db8" and 0 gives "0".
        for (int shift = 12; shift >= 0; shift -= 4)
            if ((g[k] >> shift) != 0 || shift == 0) out[n++] = kHex[(g[k] >> shift) & 0xF];
    }
    out[n] = 0;
    return n;
}

// The text of an iPAddress's octets (4, 16, or address and mask: 8, 32).
size_t ip_text(const unsigned char* octets, size_t length, char* out) {
    // The length must be one of the four named above, since any other would be read as 16 octets;
    // general_name_check makes sure of this before Decode calls.
    const size_t width = length == 4 || length == 8 ? 4 : 16;
    auto one = width == 4 ? ipv4_text : ipv6_text;
    size_t n = one(octets, out);
    if (length == 2 * width) {
        out[n++] = '/';
        n += one(octets + width, out + n);
    }
    return n;
}

// A mask of `bits` leading one bits over n octets.
void prefix_mask(long bits, unsigned char* mask, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        // The bits still to be set from this octet on. For 20 bits over four octets it runs 20,
        // 12, 4, -4, which gives FF FF F0 00.
        const long left = bits - static_cast<long>(8 * i);
        mask[i] = left >= 8 ? 0xFF : left <= 0 ? 0 : static_cast<unsigned char>(0xFF << (8 - left));
    }
}

// The octets of an iPAddress text: an IPv4 or IPv6 address (4 or 16
// octets), or, for a name constraint, address/mask where the mask is an
// address of the same family or a prefix length (8 or 32 octets). The
// number of octets, 0 when the text is none of these.
size_t parse_ip(const buffer_struct* text, unsigned char out[32]) {
    const char* p = reinterpret_cast<const char*>(text->data);
    const size_t n = static_cast<size_t>(text->length);
    const void* slash = std::memchr(p, '/', n);
    const size_t addr_len = slash ? static_cast<size_t>(static_cast<const char*>(slash) - p) : n;
    // A colon before the slash decides the family, and the mask is then parsed as that same
    // family.
    const bool v6 = std::memchr(p, ':', addr_len) != nullptr;
    const size_t width = v6 ? 16 : 4;
    if (!(v6 ? parse_ipv6(p, addr_len, out) : parse_ipv4(p, addr_len, out))) return 0;
    if (slash == nullptr) return width;
    const char* m = p + addr_len + 1;
    const size_t mlen = n - addr_len - 1;
    // The address form is tried first. A bare prefix such as "24" is no full address in either
    // family, so it falls through to the digits below, and whatever the attempt left in out is
    // overwritten by prefix_mask.
    if (v6 ? parse_ipv6(m, mlen, out + width) : parse_ipv4(m, mlen, out + width)) return 2 * width;
    long bits = 0;
    for (size_t i = 0; i < mlen; ++i) {
        // Three digits are enough for the largest prefix, 128, and the limit keeps bits from
        // overflowing.
        if (m[i] < '0' || m[i] > '9' || i >= 3) return 0;
        bits = bits * 10 + (m[i] - '0');
    }
    if (mlen == 0 || bits > static_cast<long>(8 * width)) return 0;
    prefix_mask(bits, out + width, width);
    return 2 * width;
}

// ---- checks ------------------------------------------------------------------------

// A DirectoryString, its characters checked as a Name's values are.
bool directory_string(const DerElement& e) {
    // T61String and PrintableString pass on their identifier alone; only the three Unicode kinds
    // have their content examined.
    switch (e.identifier) {
        case DER_T61_STRING: case DER_PRINTABLE_STRING:
            return true;
        case DER_UNIVERSAL_STRING: case DER_UTF8_STRING: case DER_BMP_STRING:
            return unicode_valid(e);
        default:
            return false;
    }
}

// One element inside an EXPLICIT tag, and nothing after it.
bool single_inside(const DerElement& tagged, DerElement* e) {
    DerCursor c = tagged.inside();
    return c.read_any(e) && c.at_end();
}

bool edi_party_name_ok(const DerElement& e) {
    DerCursor fields = e.inside();
    DerElement tagged, s;
    bool present = false;
    // The [0] field may be left out but [1] is required. Both wrap a DirectoryString explicitly
    // because that type is a CHOICE, whose own tag has to stay visible.
    if (!fields.read_optional(0xA0, &tagged, &present)) return false;
    if (present && (!single_inside(tagged, &s) || !directory_string(s))) return false;
    return fields.read_element(0xA1, &tagged) && single_inside(tagged, &s) && directory_string(s) && fields.at_end();
}

bool elements_ok(const DerElement& e) { return any_well_formed(e); }

// otherName's fields: the identifier and the one [0] value.
bool other_name_fields(const DerElement& e, DerElement* oid, DerElement* value) {
    // The value's tag number must be below 31 because a record keeps a single identifier octet in
    // value_tag, and a larger number would need more than one.
    DerCursor fields = e.inside();
    DerElement tagged;
    return fields.read_element(DER_OID, oid) && oid_well_formed(oid->content, oid->length) &&
           fields.read_element(0xA0, &tagged) && fields.at_end() && single_inside(tagged, value) && value->tag < 31 &&
           any_well_formed(*value);
}

}  // namespace

// Checks structure only. The content of the three string kinds is not examined and may be empty.
// Passing does not mean that Decode accepts an other name, as the limits on its arcs are applied
// there.
long koa::general_name_check(const DerElement& e) {
    DerElement a, b;
    switch (e.identifier) {
        case 0x81: case 0x82: case 0x86: return KOA_OK;
        case 0x87: {
            const size_t n = e.length;
            // 4 and 16 octets are a plain address, 8 and 32 an address with its mask as name
            // constraints carry it. ip_text depends on this list.
            return n == 4 || n == 8 || n == 16 || n == 32 ? KOA_OK : KOA_E_INPUT;
        }
        case 0x88: return oid_well_formed(e.content, e.length) ? KOA_OK : KOA_E_INPUT;
        case 0xA0: return other_name_fields(e, &a, &b) ? KOA_OK : KOA_E_INPUT;
        case 0xA3: return elements_ok(e) ? KOA_OK : KOA_E_INPUT;
        case 0xA4: {
            // A Name is a CHOICE, so [4] is explicit around it: exactly one whole Name must stand
            // inside.
            DerCursor inside = e.inside();
            return read_name(inside, &a) && inside.at_end() ? KOA_OK : KOA_E_INPUT;
        }
        case 0xA5: return edi_party_name_ok(e) ? KOA_OK : KOA_E_INPUT;
        default: return KOA_E_INPUT;
    }
}

namespace {

// ---- writers -----------------------------------------------------------------

long put_other_name(DerWriter& w, const otherName_st2* other) {
    // SetOtherName accepts records with fewer than two arcs or without a value; they are refused
    // only here, when they are to be written.
    if (other == nullptr || other->type_id == nullptr || other->type_id_count < 2 || other->value == nullptr ||
        other->value_length < 0)
        return KOA_E_ARGUMENT;
    const unsigned char* value = other->value;
    size_t n = static_cast<size_t>(other->value_length);
    unsigned char tag = static_cast<unsigned char>(other->value_tag);
    // Declared outside the branch because value may point into it until put_element has copied the
    // bytes out.
    Bytes utf8;
    // Tag 0 is no identifier of a value; Decode uses it to mark a principal name held as GBK text,
    // which has to become UTF-8 again. With any other tag the bytes are written unchanged.
    if (other->value_tag == 0) {
        if (is_upn(other->type_id, other->type_id_count)) {
            const size_t capacity = gbk_to_utf8_size(n);
            utf8 = bytes_new(capacity);
            if (!utf8) return KOA_E_MEMORY;
            if (GbkToUtf8(value, n, utf8.get(), capacity, &n) < 0) return KOA_E_INPUT;
            value = utf8.get();
        }
        tag = other->type_id_count == kUpnArcCount ? DER_UTF8_STRING : DER_OCTET_STRING;
    }
    // The outer [0] stands in place of the SEQUENCE tag, while the inner [0] is explicit and wraps
    // the value with its own tag.
    const size_t seq = w.begin(0xA0);
    const long rc = put_arcs(w, other->type_id, other->type_id_count);
    if (rc < 0) return rc;
    const size_t explicit_value = w.begin(0xA0);
    w.put_element(tag, value, n);
    w.end(explicit_value);
    w.end(seq);
    return KOA_OK;
}

}  // namespace

// ---- C_KOA_GeneralName -----------------------------------------------------------

C_KOA_GeneralName::C_KOA_GeneralName() : m_type(-1), m_names{}, m_other(nullptr), m_raw(nullptr), m_held{} {}

C_KOA_GeneralName::C_KOA_GeneralName(const C_KOA_GeneralName& other)
    : m_type(other.m_type), m_names{}, m_other(other_dup(other.m_other)), m_raw(buffer_dup(other.m_raw)), m_held{} {
    // A record of the other object may lie inside that object, so the pointers cannot be shared
    // and each slot gets a copy of its own.
    dup_slots(m_names, other.m_names, buffer_dup);
}

C_KOA_GeneralName& C_KOA_GeneralName::operator=(const C_KOA_GeneralName& other) {
    if (this != &other) {
        // The copy holds everything on the heap: its records are taken over.
        C_KOA_GeneralName copy(other);
        std::swap(m_type, copy.m_type);
        for (size_t i = 0; i < 5; ++i) {
            // The old record is released before the swap because it may lie in this object's own
            // room, which the temporary must not take over and free. m_other is always on the
            // heap, so it can be swapped directly and the temporary's destructor frees the old
            // one.
            release(&m_names[i]);
            std::swap(m_names[i], copy.m_names[i]);
        }
        std::swap(m_other, copy.m_other);
        release(&m_raw);
        std::swap(m_raw, copy.m_raw);
    }
    return *this;
}

C_KOA_GeneralName::~C_KOA_GeneralName() {
    for (buffer_struct*& s : m_names) release(&s);
    other_free(m_other);
    release(&m_raw);
}

// The object's own record of a slot (m_names[i] or m_raw).
buffer_struct* C_KOA_GeneralName::held_of(buffer_struct** s) { return &m_held[s == &m_raw ? 5 : s - m_names]; }

// Slots must be emptied through here and not with a plain buffer_free, as the record may be the
// one in m_held, which is part of the object.
void C_KOA_GeneralName::release(buffer_struct** s) { buffer_release_held(s, held_of(s)); }

// *s replaced by a copy of n bytes: in the slot's room in the object when
// they fit, else on the heap. False on memory, nothing changed.
bool C_KOA_GeneralName::put(buffer_struct** s, const unsigned char* bytes, unsigned long n) {
    buffer_struct* held = held_of(s);
    // The position of the record in m_held also picks its byte room in m_heldBytes, so the two
    // arrays must keep the same order and size: the five names, then m_raw.
    return buffer_put_held(s, held, m_heldBytes[held - m_held], kHeldRoom, bytes, n);
}

// Each kind has its own slot, so changing the type leaves the values of the other kinds in place.
// Other names, raw elements and the initial -1 have none and give NULL, which callers must test
// for.
buffer_struct** C_KOA_GeneralName::slot(long type) {
    switch (type) {
        case kRfc822: return &m_names[0];
        case kDns: return &m_names[1];
        case kUri: return &m_names[2];
        case kIp: return &m_names[3];
        case kDirectory: return &m_names[4];
        default: return nullptr;
    }
}

long C_KOA_GeneralName::SetType(long type) {
    // kUnsupported cannot be chosen by a caller; only Decode sets it, together with the raw
    // element that belongs to it.
    if (slot(type) == nullptr && type != kOther) return KOA_E_UNSUPPORTED;
    m_type = type;
    return KOA_OK;
}

long C_KOA_GeneralName::GetType() { return m_type; }

long C_KOA_GeneralName::SetName(buffer_struct* name) {
    if (buffer_empty(name)) return KOA_E_ARGUMENT;
    if (m_type == kOther) return KOA_OK;
    // The slot follows the current type, so SetType has to come before SetName.
    buffer_struct** s = slot(m_type);
    if (s == nullptr) return KOA_E_UNSUPPORTED;
    // Copied before the old record is released, so a failure keeps the old value and name may even
    // be the record that GetName returned.
    buffer_struct* copy = buffer_dup(name);
    if (copy == nullptr) return KOA_E_MEMORY;
    release(s);
    *s = copy;
    return KOA_OK;
}

// The result is the object's own record, possibly stored inside the object, so the caller must not
// free it or use it after the object is gone.
buffer_struct* C_KOA_GeneralName::GetName() {
    buffer_struct** s = slot(m_type);
    return s && !buffer_empty(*s) ? *s : nullptr;
}

buffer_struct* C_KOA_GeneralName::GetRawName() { return m_type == kUnsupported ? m_raw : nullptr; }

long C_KOA_GeneralName::SetOtherName(otherName_st2* other) {
    if (other == nullptr) return KOA_E_ARGUMENT;
    if (m_type != kOther) return KOA_E_INPUT;
    // A tag number of 31 in the low five bits announces further identifier octets, which value_tag
    // cannot hold. The limit on arcs matches the arrays used by Decode and put_arcs.
    if (other->type_id_count < 0 || other->type_id_count > kOtherArcsMax || other->value_length < 0 ||
        other->value_tag < 0 || other->value_tag > 0xFF || (other->value_tag & 0x1F) == 0x1F ||
        (other->type_id == nullptr && other->type_id_count > 0) || (other->value == nullptr && other->value_length > 0))
        return KOA_E_ARGUMENT;
    // Everything is copied before the old record goes, so the caller keeps its own, and passing in
    // the result of GetOthername works.
    otherName_st2* copy =
        other_copy(other->type_id, other->type_id_count, other->value, other->value_length, other->value_tag);
    if (copy == nullptr) return KOA_E_MEMORY;
    other_free(m_other);
    m_other = copy;
    return KOA_OK;
}

// Returned whatever the current type is: an other name set earlier stays here after the type has
// changed.
otherName_st2* C_KOA_GeneralName::GetOthername() { return m_other; }

long C_KOA_GeneralName::Encode(unsigned char* out) {
    return encode_with(out, [&](DerWriter& w) -> long {
        switch (m_type) {
            case kRfc822:
            case kDns:
            case kUri: {
                const buffer_struct* text = *slot(m_type);
                // An empty slot is not an error for these kinds: it is written as an element of
                // zero length.
                const bool empty = buffer_empty(text);
                w.put_element(context_tag(DER_IA5_STRING, static_cast<int>(m_type)), empty ? nullptr : text->data,
                              empty ? 0 : static_cast<size_t>(text->length));
                return KOA_OK;
            }
            case kDirectory: {
                DerElement name;
                // Only the Name at the start of the buffer is written, by its own size, inside the
                // explicit [4].
                if (name_at_start(*slot(kDirectory), &name) < 0) return KOA_E_INPUT;
                w.put_element(0xA4, name.start, name.size());
                return KOA_OK;
            }
            case kIp: {
                const buffer_struct* text = *slot(kIp);
                unsigned char octets[32];
                const size_t n = buffer_empty(text) ? 0 : parse_ip(text, octets);
                // Text that is present but cannot be parsed is an error, which n == 0 alone would
                // not tell apart from an empty slot.
                if (n == 0 && !buffer_empty(text)) return KOA_E_INPUT;
                w.put_element(context_tag(DER_OCTET_STRING, 7), octets, n);
                return KOA_OK;
            }
            case kOther:
                return put_other_name(w, m_other);
            case kUnsupported:
                // m_raw holds a whole element with its identifier and length, so it goes out
                // without a new header.
                if (!buffer_empty(m_raw)) w.put_raw(m_raw->data, static_cast<size_t>(m_raw->length));
                return KOA_OK;
            default:
                return KOA_OK;  // no byte form: an empty encoding
        }
    });
}

bool koa::general_name_reads(const DerElement& e) {
    // For an other name the structural check is not enough, because Decode also refuses arcs above
    // 32 bits and more than kOtherArcsMax of them. It is therefore decoded into a throwaway
    // object; the other kinds need only the check.
    if (e.identifier != 0xA0) return general_name_check(e) == KOA_OK;
    C_KOA_GeneralName name;
    return name.Decode(static_cast<long>(e.size()), const_cast<unsigned char*>(e.start)) == KOA_OK;
}

long C_KOA_GeneralName::Decode(long length, unsigned char* data) {
    if (length < 0) return KOA_E_ARGUMENT;
    // Empty input counts as success and leaves the object as it was.
    if (data == nullptr || length == 0) return KOA_OK;
    DerElement e;
    // The element must fill the input exactly. After this check the cases below can rely on a
    // well-formed element of a known kind.
    if (!DerCursor::of(data, length).peek(&e) || e.size() != static_cast<size_t>(length) || general_name_check(e) < 0)
        return KOA_E_INPUT;
    switch (e.identifier) {
        case 0x81:
        case 0x82:
        case 0x86: {
            // The tag number 1, 2 or 6 is the type itself. m_type is set only after the value is
            // stored, here and in the cases below, so a lack of memory leaves the previous type in
            // force.
            const long type = e.tag;
            if (e.length == 0)
                release(slot(type));  // an empty string leaves the slot empty
            else if (!put(slot(type), e.content, e.length))
                return KOA_E_MEMORY;
            m_type = type;
            return KOA_OK;
        }
        case 0xA4: {
            // The content of [4] is the complete Name with its own SEQUENCE header, the form in
            // which Encode expects to find it.
            if (!put(slot(kDirectory), e.content, e.length)) return KOA_E_MEMORY;
            m_type = kDirectory;
            return KOA_OK;
        }
        case 0x87: {
            // Room for an address, a slash and a mask, each within kAddressText.
            char text[2 * kAddressText];
            const size_t n = ip_text(e.content, e.length, text);
            if (!put(slot(kIp), reinterpret_cast<const unsigned char*>(text), n)) return KOA_E_MEMORY;
            m_type = kIp;
            return KOA_OK;
        }
        case 0xA0: {
            DerElement oid, value;
            long arcs[kOtherArcsMax];
            long count = 0;
            // arcs_of reports 0 for an identifier it cannot hold, so the comparison with 2 covers
            // that failure as well.
            if (!other_name_fields(e, &oid, &value) || (count = arcs_of(oid, arcs)) < 2) return KOA_E_INPUT;
            // A user principal name is held as GBK text when GBK can hold it
            // (no longer than its UTF-8); every other value as its content
            // bytes and identifier.
            otherName_st2* rec = other_make(arcs, count, value.length, true);
            if (rec == nullptr) return KOA_E_MEMORY;
            size_t g = 0;
            long as_gbk = 0;
            // Both the identifier and the string type must match; a principal name in another
            // string type keeps as_gbk at 0 and is stored as it came.
            if (oid_equals(oid, oid_bytes(kUpnOid)) && value.is(DER_UTF8_STRING))
                as_gbk = Utf8ToGbkExact(value.content, value.length, rec->value, value.length, &g);
            if (as_gbk < 0) {
                other_free(rec);
                return as_gbk;
            }
            if (as_gbk == 0) {
                // An attempt that found the text not exact may have left GBK bytes in the value
                // area, so the whole content is copied over them and g is set again.
                if (value.length > 0) std::memcpy(rec->value, value.content, value.length);
                rec->value[value.length] = 0;
                g = value.length;
            } else {
                // Fits because GBK is never longer than the UTF-8 it came from and other_make
                // added one byte for this zero.
                rec->value[g] = 0;
            }
            rec->value_length = static_cast<long>(g);
            // 0 tells put_other_name to convert the text back to UTF-8; any other value is the
            // identifier octet to write again.
            rec->value_tag = as_gbk ? 0 : value.identifier;
            other_free(m_other);
            m_other = rec;
            m_type = kOther;
            return KOA_OK;
        }
        default:  // x400Address, ediPartyName, registeredID: kept as read
            // The complete element from its identifier on is kept, so that Encode can repeat it
            // byte for byte.
            if (!put(&m_raw, e.start, e.size())) return KOA_E_MEMORY;
            m_type = kUnsupported;
            return KOA_OK;
    }
}

// ---- C_KOA_GeneralName_s ---------------------------------------------------------

C_KOA_GeneralName_s::C_KOA_GeneralName_s() : m_names(nullptr) {}

C_KOA_GeneralName_s::C_KOA_GeneralName_s(const C_KOA_GeneralName_s& other) : m_names(list_dup(other.m_names)) {}

C_KOA_GeneralName_s& C_KOA_GeneralName_s::operator=(const C_KOA_GeneralName_s& other) {
    if (this != &other) {
        // The copy is made before the old list is freed, because list_dup has to read the other
        // list while both are still intact.
        koa_name_list* copy = list_dup(other.m_names);
        list_free(m_names);
        m_names = copy;
    }
    return *this;
}

C_KOA_GeneralName_s::~C_KOA_GeneralName_s() { list_free(m_names); }

// Uses the same upper limit as Decode, so a list built by hand can hold as many names as one that
// was read.
long C_KOA_GeneralName_s::AddGeneralName(buffer_struct* name) { return list_add(&m_names, name, kGeneralNamesMax); }

buffer_struct* C_KOA_GeneralName_s::GetGeneralName(long index) { return list_get(m_names, index); }

long C_KOA_GeneralName_s::GetGeneralNameCount() { return list_count(m_names); }

long C_KOA_GeneralName_s::Encode(unsigned char* out) {
    return encode_with(out, [&](DerWriter& w) {
        // The names are written between begin and end so that the length of the SEQUENCE covers
        // them.
        const size_t seq = w.begin(DER_SEQUENCE);
        list_put(w, m_names);
        w.end(seq);
        return KOA_OK;
    });
}

long C_KOA_GeneralName_s::Decode(long length, unsigned char* data) {
    // Unlike C_KOA_GeneralName::Decode, empty input is an error here.
    if (data == nullptr || length <= 0) return KOA_E_ARGUMENT;
    DerCursor names;
    if (open_value_sequence(data, length, &names) < 0) return KOA_E_INPUT;
    // Names are gathered in a separate list and handed over only after all of them were read, so a
    // failure leaves m_names untouched.
    koa_name_list* read = nullptr;
    const long rc = list_read(names, kGeneralNamesMax, [](DerCursor& c, DerElement* e) {
        // Each name gets the structural check only and is not decoded. An other name with an arc
        // above 32 bits can thus stand in the list although C_KOA_GeneralName::Decode refuses it;
        // general_name_reads tells the two apart.
        return c.read_any(e) && general_name_check(*e) == KOA_OK ? KOA_OK : KOA_E_INPUT;
    }, &read);
    if (rc < 0) return rc;
    list_take(&m_names, read);
    return KOA_OK;
}

// ---- C_KOA_AltName ---------------------------------------------------------------

C_KOA_AltName::C_KOA_AltName() = default;
// The defaulted members copy and destroy member by member, so each member must look after its own
// memory. A raw owning pointer added to the class would need the copy constructor, the assignment
// and the destructor written out.
C_KOA_AltName::C_KOA_AltName(const C_KOA_AltName& other) = default;
C_KOA_AltName& C_KOA_AltName::operator=(const C_KOA_AltName& other) = default;
C_KOA_AltName::~C_KOA_AltName() = default;
