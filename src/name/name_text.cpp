#include "name/name_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/name_check.h"
#include "foundation/records.h"
#include "name/gbk.h"
#include "name/gbk_table.h"

namespace koa {

// ---- TextBuf -----------------------------------------------------------------

TextBuf::~TextBuf() {
    if (!borrowed_) std::free(p_);
}

char* TextBuf::grow_room(size_t n) {
    if (!ok_) return nullptr;
    if (n_ + n + 1 > cap_) {
        size_t cap = cap_ ? cap_ : 64;
        while (cap < n_ + n + 1) cap *= 2;
        char* grown = static_cast<char*>(borrowed_ ? std::malloc(cap) : std::realloc(p_, cap));
        if (grown == nullptr) {
            ok_ = false;
            return nullptr;
        }
        if (borrowed_) std::memcpy(grown, p_, n_ + 1);
        p_ = grown;
        cap_ = cap;
        borrowed_ = false;
    }
    return p_ + n_;
}

void TextBuf::grow_put(const char* s, size_t n) {
    if (n == 0) return;
    char* at = grow_room(n);
    if (at == nullptr) return;
    std::memcpy(at, s, n);
    commit(n);
}

void TextBuf::put(const char* s) { put(s, std::strlen(s)); }

void TextBuf::put_hex(const unsigned char* bytes, size_t n) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < n; ++i) {
        const char pair[2] = {kDigits[bytes[i] >> 4], kDigits[bytes[i] & 0x0F]};
        put(pair, 2);
    }
}

char* TextBuf::release() {
    if (!ok_) return nullptr;
    char* out = p_;
    if (out == nullptr || borrowed_) {
        out = static_cast<char*>(std::malloc(n_ + 1));
        if (out == nullptr) return nullptr;
        std::memcpy(out, data(), n_);
        out[n_] = 0;
        if (borrowed_) {
            n_ = 0;
            p_[0] = 0;
            return out;
        }
    }
    p_ = nullptr;
    n_ = cap_ = 0;
    return out;
}

// ---- attributes ------------------------------------------------------------------

namespace {

constexpr unsigned char kC[] = {0x55, 0x04, 0x06};
constexpr unsigned char kST[] = {0x55, 0x04, 0x08};
constexpr unsigned char kL[] = {0x55, 0x04, 0x07};
constexpr unsigned char kO[] = {0x55, 0x04, 0x0A};
constexpr unsigned char kOU[] = {0x55, 0x04, 0x0B};
constexpr unsigned char kCN[] = {0x55, 0x04, 0x03};
constexpr unsigned char kEmail[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};
constexpr unsigned char kDC[] = {0x09, 0x92, 0x26, 0x89, 0x93, 0xF2, 0x2C, 0x64, 0x01, 0x19};
constexpr unsigned char kSerial[] = {0x55, 0x04, 0x05};
constexpr unsigned char kSurname[] = {0x55, 0x04, 0x04};
constexpr unsigned char kGiven[] = {0x55, 0x04, 0x2A};
constexpr unsigned char kInitials[] = {0x55, 0x04, 0x2B};
constexpr unsigned char kGeneration[] = {0x55, 0x04, 0x2C};
constexpr unsigned char kTitle[] = {0x55, 0x04, 0x0C};
constexpr unsigned char kStreet[] = {0x55, 0x04, 0x09};
constexpr unsigned char kPostalCode[] = {0x55, 0x04, 0x11};
constexpr unsigned char kBusiness[] = {0x55, 0x04, 0x0F};
constexpr unsigned char kOrgId[] = {0x55, 0x04, 0x61};
constexpr unsigned char kDescription[] = {0x55, 0x04, 0x0D};
constexpr unsigned char kName[] = {0x55, 0x04, 0x29};
constexpr unsigned char kDnQualifier[] = {0x55, 0x04, 0x2E};
constexpr unsigned char kPseudonym[] = {0x55, 0x04, 0x41};
constexpr unsigned char kUid[] = {0x09, 0x92, 0x26, 0x89, 0x93, 0xF2, 0x2C, 0x64, 0x01, 0x01};
constexpr unsigned char kJurL[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x3C, 0x02, 0x01, 0x01};
constexpr unsigned char kJurST[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x3C, 0x02, 0x01, 0x02};
constexpr unsigned char kJurC[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x3C, 0x02, 0x01, 0x03};

constexpr ValueKind kDir = ValueKind::kDirectory;
constexpr ValueKind kIa5 = ValueKind::kIa5;

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_keyword(const char* a, size_t n, const char* b) {
    if (b == nullptr || std::strlen(b) != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

}  // namespace

constexpr AttributeRow kAttributeRows[] = {
    {oid_bytes(kC), "C", {"countryName"}, kDir},
    {oid_bytes(kST), "S", {"ST", "stateOrProvinceName"}, kDir},
    {oid_bytes(kL), "L", {"localityName"}, kDir},
    {oid_bytes(kO), "O", {"organizationName"}, kDir},
    {oid_bytes(kOU), "OU", {"organizationalUnitName"}, kDir},
    {oid_bytes(kCN), "CN", {"commonName"}, kDir},
    {oid_bytes(kEmail), "E", {"emailAddress"}, kIa5},
    {oid_bytes(kDC), "DC", {"domainComponent"}, kIa5},
    {oid_bytes(kSerial), "serialNumber", {}, kDir},
    {oid_bytes(kSurname), "SN", {"surname"}, kDir},
    {oid_bytes(kGiven), "GN", {"givenName"}, kDir},
    {oid_bytes(kInitials), "initials", {}, kDir},
    {oid_bytes(kGeneration), "generationQualifier", {}, kDir},
    {oid_bytes(kTitle), "title", {}, kDir},
    {oid_bytes(kStreet), "street", {"streetAddress"}, kDir},
    {oid_bytes(kPostalCode), "postalCode", {}, kDir},
    {oid_bytes(kBusiness), "businessCategory", {}, kDir},
    {oid_bytes(kOrgId), "organizationIdentifier", {}, kDir},
    {oid_bytes(kDescription), "description", {}, kDir},
    {oid_bytes(kName), "name", {}, kDir},
    {oid_bytes(kDnQualifier), "dnQualifier", {}, kDir},
    {oid_bytes(kPseudonym), "pseudonym", {}, kDir},
    {oid_bytes(kUid), "UID", {"userId"}, kDir},
    {oid_bytes(kJurL), "jurisdictionL", {"jurisdictionLocalityName"}, kDir},
    {oid_bytes(kJurST), "jurisdictionST", {"jurisdictionStateOrProvinceName"}, kDir},
    {oid_bytes(kJurC), "jurisdictionC", {"jurisdictionCountryName"}, kDir},
};
constexpr size_t kAttributeRowCount = sizeof(kAttributeRows) / sizeof(kAttributeRows[0]);
static_assert(sizeof(kAttributeRows) / sizeof(kAttributeRows[0]) <= kAttributeRowCountMax, "the table outgrew its bound");

namespace {

constexpr AttributeIndex make_attribute_index() {
    AttributeIndex index{};
    for (size_t i = 0; i < kAttributeRowCount; ++i) {
        const AttributeRow& row = kAttributeRows[i];
        const OidBytes& oid = row.oid;
        if (oid.length == 3 && oid.data[0] == 0x55 && oid.data[1] == 0x04 && oid.data[2] < 0x80)
            index.by_arc[oid.data[2]] = static_cast<unsigned char>(i + 1);
        else
            index.others[index.other_count++] = static_cast<unsigned char>(i);
        for (size_t k = 0; k < row.keyword_length; ++k) index.keyword_eq[i][k] = row.keyword[k];
        index.keyword_eq[i][row.keyword_length] = '=';
    }
    return index;
}

constexpr bool keywords_fit() {
    for (const AttributeRow& row : kAttributeRows)
        if (row.keyword_length + 1 > kKeywordRoom) return false;
    return true;
}
static_assert(keywords_fit(), "a keyword outgrew its room");

}  // namespace

namespace detail {

constexpr AttributeIndex kAttributeIndex = make_attribute_index();

const AttributeRow* attribute_row_other(const unsigned char* oid, size_t length) {
    for (size_t k = 0; k < kAttributeIndex.other_count; ++k) {
        const AttributeRow& r = kAttributeRows[kAttributeIndex.others[k]];
        if (oid_equals(oid, length, r.oid)) return &r;
    }
    return nullptr;
}

}  // namespace detail

const AttributeRow* attribute_row(const char* keyword, size_t length) {
    for (const AttributeRow& r : kAttributeRows) {
        if (same_keyword(keyword, length, r.keyword)) return &r;
        for (const char* alias : r.aliases)
            if (same_keyword(keyword, length, alias)) return &r;
    }
    return nullptr;
}

// ---- dotted identifiers ------------------------------------------------------------

bool oid_text(TextBuf& out, const unsigned char* oid, size_t length) {
    buffer_struct* text = nullptr;
    const long n = oid_bytes_text(oid, length, &text);
    if (n > 0) out.put(reinterpret_cast<const char*>(text->data), static_cast<size_t>(n));
    buffer_free(text);
    return n > 0 && out.ok();
}

long oid_from_dotted(const char* text, size_t length, buffer_struct** content) {
    TextBuf dotted;
    dotted.put(text, length);
    if (!dotted.ok()) return KOA_E_MEMORY;
    if (length == 0 || !oid_text_strict(dotted.data())) return KOA_E_ARGUMENT;
    return oid_text_bytes(dotted.data(), length, content);
}

namespace detail {
bool text_keyword_known(const char* text, size_t n) {
    if (n > 0 && attribute_row(text, n) != nullptr) return true;
    buffer_struct* oid = nullptr;
    const long len = oid_from_dotted(text, n, &oid);
    buffer_free(oid);
    return len > 0;
}
}  // namespace detail

// ---- values ------------------------------------------------------------------------

namespace {

bool primitive_universal(const DerElement& v) { return v.cls == DER_CLASS_UNIVERSAL && !v.constructed; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

namespace {

// How an ASCII character is escaped: not (0), with a backslash, as \XX, or
// with a backslash only at the text's edge (# first, space first or last).
constexpr unsigned char kSpecial = 1, kControl = 2, kEdge = 3;

struct EscapeTable {
    unsigned char kind[128];
    constexpr EscapeTable() : kind() {
        for (int c = 0; c < 0x20; ++c) kind[c] = kControl;
        kind[0x7F] = kControl;
        const char special[] = ",+\"\\<>;";
        for (size_t i = 0; special[i] != 0; ++i) kind[static_cast<unsigned char>(special[i])] = kSpecial;
        kind[static_cast<unsigned char>('#')] = kEdge;
        kind[static_cast<unsigned char>(' ')] = kEdge;
    }
};
constexpr EscapeTable kEscape;

// Where a text goes character by character: ascii() for an ASCII
// character, other() for the bytes of any other (a GBK code, UTF-8).
class PlainText {
public:
    explicit PlainText(TextBuf& out) : out_(out) {}
    void ascii(unsigned char c) { out_.put(static_cast<char>(c)); }
    void other(const char* bytes, size_t n) { out_.put(bytes, n); }
    void finish() {}

private:
    TextBuf& out_;
};

// How an ASCII character is escaped where it stands: 0 (not), kSpecial or
// kControl.
unsigned char escape_of(unsigned char c, bool first, bool last) {
    const unsigned char kind = kEscape.kind[c];
    if (kind == kEdge) return first || (last && c == ' ') ? kSpecial : 0;
    return kind;
}


// Copies the first min(n, kChunk) bytes of text (n at least 1) to w and
// returns those of them that need an escape wherever they stand (a control
// character or one of , + " \ < > ;) as bits from the lowest, with kAscii
// those of 0x80 and above too; the edge rules and GBK codes are the
// caller's. Nothing past text + n is read, nothing past
// w + n written.
constexpr size_t kChunk = 16;

#if defined(__SSE2__)
// With kAscii, bytes of 0x80 and above are among them.
template <bool kAscii>
unsigned special_bits(__m128i x) {
    __m128i m = _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(0x1F)), x);  // below 0x20
    m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7F)));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8(',')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8('+')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8('"')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8('<')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8('>')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8(';')));
    if (kAscii) m = _mm_or_si128(m, x);
    return static_cast<unsigned>(_mm_movemask_epi8(m));
}

// Copies text[0, n) (n from 1 to kChunk) to w and returns its bytes in one
// register: below kChunk bytes two overlapping pieces side by side (the
// first and the last 8 or 4 bytes, or the first, middle and last byte),
// *lanes the register's bytes so filled.
inline __m128i copy_piece(const char* text, size_t n, char* w, unsigned* lanes) {
    if (n == kChunk) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w), x);
        *lanes = 0xFFFF;
        return x;
    }
    if (n >= 8) {
        const __m128i head = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text));
        const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text + n - 8));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(w), head);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(w + n - 8), tail);
        *lanes = 0xFFFF;
        return _mm_unpacklo_epi64(head, tail);
    }
    if (n >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, text, 4);
        std::memcpy(&tail, text + n - 4, 4);
        std::memcpy(w, &head, 4);
        std::memcpy(w + n - 4, &tail, 4);
        *lanes = 0xFF;
        return _mm_set_epi32(0, 0, static_cast<int>(tail), static_cast<int>(head));
    }
    const unsigned char first = static_cast<unsigned char>(text[0]);
    const unsigned char middle = static_cast<unsigned char>(text[n / 2]);
    const unsigned char last = static_cast<unsigned char>(text[n - 1]);
    w[0] = static_cast<char>(first);
    w[n / 2] = static_cast<char>(middle);
    w[n - 1] = static_cast<char>(last);
    *lanes = 0x7;
    return _mm_cvtsi32_si128(first | middle << 8 | last << 16);
}

template <bool kAscii>
unsigned copy_chunk(const char* text, size_t n, char* w) {
    unsigned lanes;
    const size_t len = std::min(n, kChunk);
    const unsigned bits = special_bits<kAscii>(copy_piece(text, len, w, &lanes)) & lanes;
    // The bits of a second piece moved to where its bytes stand.
    if (len == kChunk) return bits;
    if (len >= 8) return (bits & 0xFF) | (bits >> 8) << (len - 8);
    if (len >= 4) return (bits & 0xF) | (bits >> 4) << (len - 4);
    return (bits & 1) | ((bits >> 1) & 1) << (len / 2) | (bits >> 2) << (len - 1);
}

// The bytes of special_bits<true> in fewer steps: those outside 0x20-0x7E
// by one signed comparison (x + 0x60 above 0xDE), + ; and , < by one each
// once bit 4 is cleared.
inline unsigned attention_bits(__m128i x) {
    __m128i m = _mm_cmpgt_epi8(_mm_add_epi8(x, _mm_set1_epi8(0x60)), _mm_set1_epi8(static_cast<char>(0xDE)));
    const __m128i y = _mm_and_si128(x, _mm_set1_epi8(static_cast<char>(0xEF)));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(y, _mm_set1_epi8('+')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(y, _mm_set1_epi8(',')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8('"')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8('>')));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(x, _mm_set1_epi8('\\')));
    return static_cast<unsigned>(_mm_movemask_epi8(m));
}

// Copies text[0, n) (n at least 1) to w; true when every byte of it is
// ASCII that needs no escape wherever it stands.
[[gnu::always_inline]] inline bool copy_plain(const char* text, size_t n, char* w) {
    unsigned lanes;
    if (n <= kChunk) return (attention_bits(copy_piece(text, n, w, &lanes)) & lanes) == 0;
    unsigned any = 0;
    for (size_t i = 0; i + kChunk < n; i += kChunk) any |= attention_bits(copy_piece(text + i, kChunk, w + i, &lanes));
    // The last chunk ends at n, over bytes already copied as they are.
    return (any | attention_bits(copy_piece(text + n - kChunk, kChunk, w + n - kChunk, &lanes))) == 0;
}
#else
template <bool kAscii>
unsigned copy_chunk(const char* text, size_t n, char* w) {
    unsigned bits = 0;
    for (size_t i = 0; i < n && i < kChunk; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        w[i] = text[i];
        if (c < 0x80 ? kEscape.kind[c] == kSpecial || kEscape.kind[c] == kControl : kAscii) bits |= 1u << i;
    }
    return bits;
}

bool copy_plain(const char* text, size_t n, char* w) {
    unsigned any = 0;
    for (size_t i = 0; i < n; i += kChunk) any |= copy_chunk<true>(text + i, n - i, w + i);
    return any == 0;
}
#endif

// Writes the escape of c at w; the end of what it wrote.
char* put_escape(char* w, unsigned char c, unsigned char how) {
    static const char kDigits[] = "0123456789ABCDEF";
    *w++ = '\\';
    if (how == kControl) {
        *w++ = kDigits[c >> 4];
        *w++ = kDigits[c & 0x0F];
    } else {
        *w++ = static_cast<char>(c);
    }
    return w;
}

void put_escape(TextBuf& out, unsigned char c, unsigned char how) {
    char escape[3];
    out.put(escape, static_cast<size_t>(put_escape(escape, c, how) - escape));
}

// The same text RFC 4514-escaped on the way, for text made as it is
// written: the first character is known as it comes, a space that turns
// out to be the last is mended in finish.
class EscapedText {
public:
    explicit EscapedText(TextBuf& out) : out_(out) {}
    void ascii(unsigned char c) {
        const unsigned char how = escape_of(c, first_, false);
        if (how != 0)
            put_escape(out_, c, how);
        else
            out_.put(static_cast<char>(c));
        trailing_space_ = c == ' ' && how == 0;
        first_ = false;
    }
    void other(const char* bytes, size_t n) {
        out_.put(bytes, n);
        first_ = trailing_space_ = false;
    }
    void finish() {
        if (!trailing_space_) return;
        out_.truncate(out_.size() - 1);
        put_escape(out_, ' ', kSpecial);
    }

private:
    TextBuf& out_;
    bool first_ = true;
    bool trailing_space_ = false;  // the last character written is a space, not escaped
};

// The UTF-8 bytes of a character that is not ASCII, into b; their number.
size_t utf8_bytes(uint32_t cp, char* b) {
    if (cp < 0x800) {
        b[0] = static_cast<char>(0xC0 | (cp >> 6));
        b[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        b[0] = static_cast<char>(0xE0 | (cp >> 12));
        b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        b[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    b[0] = static_cast<char>(0xF0 | (cp >> 18));
    b[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    b[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

template <class Sink>
void sink_utf8(Sink& sink, uint32_t cp) {
    if (cp < 0x80) {
        sink.ascii(static_cast<unsigned char>(cp));
        return;
    }
    char b[4];
    sink.other(b, utf8_bytes(cp, b));
}

// GBK text to sink, a double-byte code whole when gbk (its trail byte may be
// a backslash), otherwise byte by byte.
template <class Sink>
void sink_text(Sink& sink, const char* text, size_t n, bool gbk) {
    for (size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t step = gbk ? gbk_step(text, i, n) : 1;
        if (c < 0x80)
            sink.ascii(c);
        else
            sink.other(text + i, step);
        i += step;
    }
}

// The text of a value to sink, as GBK or as UTF-8 (the one-byte string
// types read as Latin-1): false when it is no string, or a malformed one,
// or (GBK) holds a character GBK has not; sink may then hold a part.
template <class Sink>
bool sink_value(Sink& sink, const DerElement& value, bool utf8) {
    if (!primitive_universal(value)) return false;
    if (detail::one_byte_string(value.identifier)) {
        const auto* text = reinterpret_cast<const char*>(value.content);
        if (!utf8) {
            sink_text(sink, text, value.length, true);
        } else {
            for (size_t i = 0; i < value.length; ++i) sink_utf8(sink, value.content[i]);
        }
        sink.finish();
        return true;
    }
    bool held = true;
    const bool read = for_each_unicode(value, [&](uint32_t cp) {
        if (utf8 || cp < 0x80) {
            sink_utf8(sink, cp);
            return;
        }
        const uint16_t code = ucs_to_gbk(cp);
        held = held && code != 0;
        const char pair[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
        if (code != 0) sink.other(pair, 2);
    });
    sink.finish();
    return read && held;
}

template <class Sink>
int value_text(const DerElement& value, TextBuf& out, bool utf8) {
    const size_t mark = out.size();
    Sink sink(out);
    if (sink_value(sink, value, utf8)) return 1;
    out.truncate(mark);  // nothing of a value that does not read is left behind
    return 0;
}

}  // namespace

int value_gbk(const DerElement& value, TextBuf& out) { return value_text<PlainText>(value, out, false); }

int value_utf8(const DerElement& value, TextBuf& out) { return value_text<PlainText>(value, out, true); }

namespace {

// The escaped text of n bytes (n at least 1) written at begin, which has
// room for 3n; false at a byte of 0x80 or above with kAscii, else the end
// of what was written.
template <bool kAscii>
[[gnu::noinline]] char* escape_at(char* begin, const char* text, size_t n, bool gbk) {
    char* w = begin;
    size_t i = 0;
    size_t sync = 0;  // a character boundary at or before i
    if (text[0] == '#' || text[0] == ' ') {
        w = put_escape(w, static_cast<unsigned char>(text[0]), kSpecial);
        i = sync = 1;
    }
    while (i < n) {
        // A chunk is copied as it is; at its first byte that needs an escape
        // the copy goes on from there.
        const unsigned bits = copy_chunk<kAscii>(text + i, n - i, w);
        if (bits == 0) {
            const size_t len = std::min(kChunk, n - i);
            w += len;
            i += len;
            continue;
        }
        const size_t k = static_cast<size_t>(__builtin_ctz(bits));
        w += k;
        i += k;
        // A backslash after a possible lead byte may be the trail of a GBK
        // code, written whole: the codes are stepped from the last boundary
        // known to find out.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (kAscii && c >= 0x80) return nullptr;
        const unsigned char before = i > 0 ? static_cast<unsigned char>(text[i - 1]) : 0;
        if (gbk && c == '\\' && before >= 0x81 && before != 0xFF) {
            while (sync < i) sync += gbk_step(text, sync, n);
            if (sync > i) {
                *w++ = static_cast<char>(c);
                ++i;
                continue;
            }
        }
        w = put_escape(w, c, kEscape.kind[c]);
        sync = ++i;
    }
    // A last space (never escaped above, it needs none inside) is escaped.
    if (n > 1 && text[n - 1] == ' ') {
        w[-1] = '\\';
        *w++ = ' ';
    }
    return w;
}

// The escaped text of n bytes written at w, which has room for 3n (each byte
// is written as at most three: \XX): the end of what was written; NULL
// with kAscii at a byte of 0x80 or above.
template <bool kAscii>
char* escape_into(char* w, const char* text, size_t n, bool gbk) {
    if (n == 0) return w;
    // Nearly every value needs no escape: copied whole, and done.
    if (text[0] != '#' && text[0] != ' ' && text[n - 1] != ' ' && copy_plain(text, n, w)) return w + n;
    return escape_at<kAscii>(w, text, n, gbk);
}

}  // namespace

void put_escaped(TextBuf& out, const char* text, size_t n, bool gbk) {
    char* const begin = out.room(3 * n);
    if (begin == nullptr) return;  // the buffer is marked: nothing more is written
    out.commit(static_cast<size_t>(escape_into<false>(begin, text, n, gbk) - begin));
}

char* value_text_as_is(char* w, unsigned char identifier, const unsigned char* content, size_t n, bool utf8) {
    const char* text = reinterpret_cast<const char*>(content);
    if (!utf8 && detail::one_byte_string(identifier)) return escape_into<false>(w, text, n, true);
    if (identifier == DER_UTF8_STRING) return escape_into<true>(w, text, n, false);
    return nullptr;
}

namespace detail {

void put_value_text_other(TextBuf& out, const DerElement& value, bool utf8) {
    if (value_text<EscapedText>(value, out, utf8)) return;
    out.put('#');
    out.put_hex(value.start, value.size());
}

}  // namespace detail

bool hex_element(const char* text, size_t n, unsigned char* der, size_t max, size_t* der_len) {
    if (n < 3 || text[0] != '#' || (n - 1) % 2 != 0 || (n - 1) / 2 > max) return false;
    const size_t len = (n - 1) / 2;
    for (size_t i = 0; i < len; ++i) {
        const int hi = hex_value(text[1 + 2 * i]);
        const int lo = hex_value(text[2 + 2 * i]);
        if (hi < 0 || lo < 0) return false;
        der[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    DerCursor c(der, len);
    DerElement e;
    if (!c.read_any(&e) || !c.at_end()) return false;
    *der_len = len;
    return true;
}

void unescape(TextBuf& out, const char* value, size_t n) {
    for (size_t i = 0; i < n;) {
        if (value[i] == '\\' && i + 1 < n) {
            const int hi = hex_value(value[i + 1]);
            const int lo = i + 2 < n ? hex_value(value[i + 2]) : -1;
            if (hi >= 0 && lo >= 0) {
                out.put(static_cast<char>(hi << 4 | lo));
                i += 3;
            } else {
                out.put(value[i + 1]);
                i += 2;
            }
            continue;
        }
        const size_t step = gbk_step(value, i, n);
        out.put(value + i, step);
        i += step;
    }
}

namespace {

bool printable_string_char(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return c != 0 && std::strchr(" '()+,-./:=?", c) != nullptr;
}

}  // namespace

unsigned char text_value_type(ValueKind kind, const unsigned char* text, size_t n) {
    bool printable = true;
    for (size_t i = 0; i < n; ++i) {
        if (text[i] & 0x80) return DER_BMP_STRING;
        printable = printable && printable_string_char(text[i]);
    }
    if (kind == ValueKind::kIa5) return DER_IA5_STRING;
    return printable ? DER_PRINTABLE_STRING : DER_UTF8_STRING;
}

long put_value(DerWriter& w, OidBytes oid, ValueKind kind, const unsigned char* text, size_t n) {
    const unsigned char type = text_value_type(kind, text, n);
    const size_t atv = w.begin(DER_SEQUENCE);
    put_oid(w, oid);
    if (type == DER_BMP_STRING) {
        constexpr size_t kBmpCharsMax = 256;
        unsigned char bmp[2 * kBmpCharsMax];
        size_t len = 0;
        if (n > 2 * kBmpCharsMax || GbkToBmp(text, n, bmp, sizeof(bmp), &len) < 0) return KOA_E_ARGUMENT;
        w.put_element(DER_BMP_STRING, bmp, len);
    } else {
        w.put_element(type, text, n);
    }
    w.end(atv);
    return KOA_OK;
}

long put_text_attribute(DerWriter& w, OidBytes oid, ValueKind kind, const char* value, size_t n, bool escaped) {
    // RFC 4514's hex form; a '#' that does not start one is taken as text.
    if (n > 0 && value[0] == '#') {
        unsigned char* der = static_cast<unsigned char*>(std::malloc(n / 2 + 1));
        if (der == nullptr) return KOA_E_MEMORY;
        size_t len = 0;
        if (hex_element(value, n, der, n / 2 + 1, &len)) {
            const size_t atv = w.begin(DER_SEQUENCE);
            put_oid(w, oid);
            w.put_raw(der, len);
            w.end(atv);
            std::free(der);
            return KOA_OK;
        }
        std::free(der);
    }
    if (!escaped || std::memchr(value, '\\', n) == nullptr)
        return put_value(w, oid, kind, reinterpret_cast<const unsigned char*>(value), n);
    TextBuf text;
    unescape(text, value, n);
    if (!text.ok()) return KOA_E_MEMORY;
    return put_value(w, oid, kind, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

}  // namespace koa
