// Names as text: the attribute table of the name classes, the values of a
// Name read as GBK or UTF-8 text, RFC 4514 escaping, and the reading of a
// distinguished-name text into attributes to write.
//
// A value that is a string GBK can hold (every PrintableString, IA5String,
// T61String and the like, and a UTF8String, BMPString or UniversalString
// whose characters GBK has) reads as GBK text. Any other value (a string
// with a character outside GBK, a malformed string, an element that is no
// string) reads as RFC 4514's hex form: '#' and the hex of its whole
// element, which the writers take back as that element.
#ifndef KOAENC_SRC_NAME_NAME_TEXT_H
#define KOAENC_SRC_NAME_NAME_TEXT_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/codec.h"
#include "foundation/der.h"

namespace koa {

// ---- a growing text --------------------------------------------------------

class TextBuf {
public:
    TextBuf() = default;
    ~TextBuf();
    TextBuf(const TextBuf&) = delete;
    TextBuf& operator=(const TextBuf&) = delete;

    void put(char c) {
        if (n_ + 1 < cap_) {
            p_[n_++] = c;
            p_[n_] = 0;
        } else {
            put(&c, 1);
        }
    }
    void put(const char* s, size_t n) {
        if (n_ + n < cap_) {
            std::memcpy(p_ + n_, s, n);
            n_ += n;
            p_[n_] = 0;
        } else {
            grow_put(s, n);
        }
    }
    void put(const char* s);
    void put_hex(const unsigned char* bytes, size_t n);  // upper case
    // Room for n more bytes at the end: where they go (NULL on memory), for
    // commit(k) to add the first k written there.
    char* room(size_t n) { return n_ + n < cap_ ? p_ + n_ : grow_room(n); }
    void commit(size_t k) {
        n_ += k;
        p_[n_] = 0;
    }
    bool ok() const { return ok_; }
    size_t size() const { return n_; }
    const char* data() const { return p_ ? p_ : ""; }
    void clear() { truncate(0); }
    void truncate(size_t n) {
        if (n < n_) n_ = n;
        if (p_) p_[n_] = 0;
    }
    // The text as a malloc'd zero-terminated string handed to the caller
    // (NULL on memory); the buffer is empty afterwards.
    char* release();

protected:
    // Starts in the caller's area of `capacity` bytes, left for the heap
    // only when the text outgrows it.
    TextBuf(char* area, size_t capacity) : p_(area), cap_(capacity), borrowed_(true) { area[0] = 0; }

private:
    void grow_put(const char* s, size_t n);
    char* grow_room(size_t n);

    char* p_ = nullptr;
    size_t n_ = 0;
    size_t cap_ = 0;
    bool ok_ = true;
    bool borrowed_ = false;  // p_ is the caller's area
};

// A TextBuf whose first N bytes are on the stack: the texts of one value or
// one name are built without touching the heap.
template <size_t N>
class StackText : public TextBuf {
public:
    StackText() : TextBuf(area_, N) {}

private:
    char area_[N];
};

// ---- attributes ------------------------------------------------------------

// How a value given as text is written.
enum class ValueKind {
    kDirectory,  // PrintableString, else UTF8String; GBK text as BMPString
    kIa5,        // IA5String; GBK text as BMPString
};

struct AttributeRow {
    OidBytes oid;
    const char* keyword;  // as the text prints it
    const char* aliases[3];
    ValueKind kind;
    size_t keyword_length = std::char_traits<char>::length(keyword);
};

// The rows; the first eight are those of NameAttribute (rdn.h), in its order.
extern const AttributeRow kAttributeRows[];
extern const size_t kAttributeRowCount;
constexpr size_t kAttributeRowCountMax = 64;

// The rows by identifier, made from kAttributeRows as the library is built:
// those under 2.5.4 (55 04 n, n below 128) by their last arc, the few others
// listed for a scan; and each row's keyword with '=' after it in a room of
// fixed size, copied whole when a text is written.
constexpr size_t kKeywordRoom = 24;
struct AttributeIndex {
    unsigned char by_arc[128];  // row + 1; 0 for none
    unsigned char others[kAttributeRowCountMax];
    size_t other_count;
    char keyword_eq[kAttributeRowCountMax][kKeywordRoom];  // zeros after the '='
};

namespace detail {
extern const AttributeIndex kAttributeIndex;
const AttributeRow* attribute_row_other(const unsigned char* oid, size_t length);
}  // namespace detail

// The row of an identifier's content octets; NULL when the table has none.
inline const AttributeRow* attribute_row(const unsigned char* oid, size_t length) {
    if (length == 3 && oid[0] == 0x55 && oid[1] == 0x04) {
        const unsigned char row = oid[2] < 0x80 ? detail::kAttributeIndex.by_arc[oid[2]] : 0;
        return row != 0 ? &kAttributeRows[row - 1] : nullptr;
    }
    return detail::attribute_row_other(oid, length);
}
// Writes the row's keyword and '=' at w, which has room for kKeywordRoom
// bytes: the end of what it keeps.
inline char* keyword_at(char* w, const AttributeRow& row) {
    std::memcpy(w, detail::kAttributeIndex.keyword_eq[&row - kAttributeRows], kKeywordRoom);
    return w + row.keyword_length + 1;
}
// Appends the row's keyword and '='.
inline void put_keyword(TextBuf& out, const AttributeRow& row) {
    if (char* at = out.room(kKeywordRoom)) out.commit(static_cast<size_t>(keyword_at(at, row) - at));
}
// The row of a keyword (any case, aliases included); NULL when none.
const AttributeRow* attribute_row(const char* keyword, size_t length);

// The dotted text of an identifier's content octets (any length, any arc
// size) appended; false for a malformed identifier.
bool oid_text(TextBuf& out, const unsigned char* oid, size_t length);
// The content octets of strict dotted text (two or more arcs, each of at
// most 64 bits, as X.690 allows them) into *content (replaced); their
// number, or a negative code when the text is not one.
long oid_from_dotted(const char* text, size_t length, buffer_struct** content);

// ---- values as text ----------------------------------------------------------

// The value's text as GBK, unescaped: 1 and the text appended; 0 when GBK
// cannot hold it (or it is no string), nothing appended.
int value_gbk(const DerElement& value, TextBuf& out);
// The value's text as UTF-8, unescaped (the one-byte string types read as
// Latin-1, as OpenSSL reads them): 1; 0 when it is no string.
int value_utf8(const DerElement& value, TextBuf& out);
// The value as a DN text writes it: the text in GBK or UTF-8, RFC 4514
// escaped, or the hex form of its element.
inline void put_value_text(TextBuf& out, const DerElement& value, bool utf8);
// RFC 4514 escaping of a value's text (GBK when gbk, else UTF-8): , + " \ <
// > ; escaped with a backslash, and a leading # or space and a trailing
// space; control characters as \XX.
void put_escaped(TextBuf& out, const char* text, size_t n, bool gbk);
// The text of a value that is its own text (the one-byte strings in GBK,
// and a UTF8String of ASCII either way: escaped from the DER) written at w,
// which has room for 3n bytes: the end of what was written. NULL, nothing
// kept, for any other value (identifier the value's first octet, content
// its n content octets).
char* value_text_as_is(char* w, unsigned char identifier, const unsigned char* content, size_t n, bool utf8);
// The hex form '#' + hex of the element, when text is one: true and *der
// (at most max bytes) filled with the element's bytes.
bool hex_element(const char* text, size_t n, unsigned char* der, size_t max, size_t* der_len);

// ---- text read into attributes -----------------------------------------------------

// One attribute of a DN text: its RDN (counted from 0 in text order), the
// keyword as written and the value text still escaped.
struct TextAttribute {
    size_t rdn;
    const char* keyword;
    size_t keyword_len;
    const char* value;
    size_t value_len;
};

// Calls each(TextAttribute) for every keyword=value of the text, first to
// last. RDNs are separated by unescaped commas, the attributes of one RDN by
// unescaped plus signs; a plus-separated part whose keyword the table does
// not know (and is no dotted identifier) stays part of the value before it,
// so a text written without escapes ("O=A+B") keeps its meaning. Backslashes
// escape the next character (GBK double-byte codes are stepped over whole).
// A comma-separated item without an equals sign is given with keyword_len 0.
template <class Each>
void for_each_text_attribute(const char* text, size_t n, Each&& each);

// The value text unescaped into out (\\XX as the byte, \\c as c).
void unescape(TextBuf& out, const char* value, size_t n);

// Writes AttributeTypeAndValue { oid, value }: the hex form as its element,
// otherwise the GBK text (unescaped first when escaped) as put_value writes
// it. -5 for a BMPString of more than 256 characters, -3 on memory.
long put_text_attribute(DerWriter& w, OidBytes oid, ValueKind kind, const char* value, size_t n, bool escaped);

// The string type of a value given as GBK text: BMPString when a byte has
// its top bit set; otherwise IA5String (kIa5), PrintableString when every
// byte is in its set, else UTF8String.
unsigned char text_value_type(ValueKind kind, const unsigned char* text, size_t n);
// Writes AttributeTypeAndValue { oid, the GBK text in text_value_type }. -5
// for a BMPString of more than 256 characters.
long put_value(DerWriter& w, OidBytes oid, ValueKind kind, const unsigned char* text, size_t n);

// The step over one character of GBK text at text[i]: 2 for a double-byte
// code, otherwise 1.
inline size_t gbk_step(const char* text, size_t i, size_t n) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x81 || b == 0xFF || i + 1 >= n) return 1;
    const unsigned char t = static_cast<unsigned char>(text[i + 1]);
    return t >= 0x40 && t <= 0xFE && t != 0x7F ? 2 : 1;
}

// ---- template definitions ---------------------------------------------------

namespace detail {
bool text_keyword_known(const char* text, size_t n);

// The string types of one byte a character (NumericString, PrintableString,
// T61String, VideotexString, IA5String, VisibleString, GraphicString,
// GeneralString).
inline bool one_byte_string(unsigned char identifier) {
    constexpr uint32_t kOneByte = (1u << 0x12) | (1u << 0x13) | (1u << 0x14) | (1u << 0x15) | (1u << 0x16) |
                                  (1u << 0x19) | (1u << 0x1A) | (1u << 0x1B);
    return identifier < 32 && ((kOneByte >> identifier) & 1) != 0;
}

void put_value_text_other(TextBuf& out, const DerElement& value, bool utf8);
}  // namespace detail

inline void put_value_text(TextBuf& out, const DerElement& value, bool utf8) {
    if (char* at = out.room(3 * value.length)) {
        if (char* end = value_text_as_is(at, value.identifier, value.content, value.length, utf8)) {
            out.commit(static_cast<size_t>(end - at));
            return;
        }
    }
    detail::put_value_text_other(out, value, utf8);
}

template <class Each>
void for_each_text_attribute(const char* text, size_t n, Each&& each) {
    size_t rdn = 0;
    size_t start = 0;  // of the current part
    bool pending = false;
    TextAttribute cur{};
    auto flush = [&]() {
        if (pending) each(cur);
        pending = false;
    };
    auto part = [&](size_t b, size_t e, bool after_plus) {
        // keyword = the part before its first unescaped '=', spaces trimmed.
        size_t eq = b;
        while (eq < e && text[eq] != '=') eq += text[eq] == '\\' ? 2 : gbk_step(text, eq, e);
        size_t kb = b, ke = eq < e ? eq : b;
        while (kb < ke && text[kb] == ' ') ++kb;
        while (ke > kb && text[ke - 1] == ' ') --ke;
        if (after_plus && (eq >= e || !detail::text_keyword_known(text + kb, ke - kb))) {
            cur.value_len = e - static_cast<size_t>(cur.value - text);  // the '+' stays in the value
            return;
        }
        flush();
        cur.rdn = rdn;
        if (eq >= e) {
            cur.keyword = text + b;
            cur.keyword_len = 0;
            cur.value = text + b;
            cur.value_len = e - b;
        } else {
            cur.keyword = text + kb;
            cur.keyword_len = ke - kb;
            cur.value = text + eq + 1;
            cur.value_len = e - eq - 1;
        }
        pending = true;
    };
    bool after_plus = false;
    size_t i = 0;
    while (i <= n) {
        if (i == n || text[i] == ',' || text[i] == '+') {
            const bool plus = i < n && text[i] == '+';
            part(start, i, after_plus && pending);
            if (!plus) {
                flush();
                ++rdn;
            }
            after_plus = plus;
            start = i + 1;
            ++i;
            continue;
        }
        i += text[i] == '\\' ? 2 : gbk_step(text, i, n);
        if (i > n) i = n;
    }
    flush();
}

}  // namespace koa

#endif
