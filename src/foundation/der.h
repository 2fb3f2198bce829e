// The library's one DER reader and one DER writer.
//
// DerCursor is a bounded view (pointer + remaining length). Every getter
// checks the remaining length and fails instead of reading past it; a failed
// read leaves the cursor where it was. Headers are read in one place
// (DerCursor::header) and must be DER: the length in its shortest form (short
// form below 128, no leading zero octet, at most four length octets), no
// indefinite length, and a tag number in its shortest form (the high-tag form
// only for numbers of 31 and above, no leading 0x80 octet). A universal tag
// must have its DER form: no tag 0 (end-of-contents), the simple types and
// strings primitive, SEQUENCE and SET constructed.
//
// DerWriter builds DER in one pass. A constructed element is opened with
// begin() and closed with end(), which fills in its length. A writer made with
// measure_only set stores nothing and only counts, which answers the
// Encode(NULL) length query without allocating. A failure is sticky and keeps
// its reason: fail(code) records the first code (-5 for a required field that
// is unset, -3 for memory, which the writer reports itself), finish() returns
// it.
#ifndef KOAENC_SRC_FOUNDATION_DER_H
#define KOAENC_SRC_FOUNDATION_DER_H

#include <cstddef>

#include "koaenc/foundation.h"

namespace koa {

class Arena;

// Identifier octets used throughout the library.
enum : unsigned char {
    DER_BOOLEAN = 0x01,
    DER_INTEGER = 0x02,
    DER_BIT_STRING = 0x03,
    DER_OCTET_STRING = 0x04,
    DER_NULL = 0x05,
    DER_OID = 0x06,
    DER_ENUMERATED = 0x0A,
    DER_UTF8_STRING = 0x0C,
    DER_PRINTABLE_STRING = 0x13,
    DER_T61_STRING = 0x14,
    DER_IA5_STRING = 0x16,
    DER_UTC_TIME = 0x17,
    DER_GENERALIZED_TIME = 0x18,
    DER_VISIBLE_STRING = 0x1A,
    DER_UNIVERSAL_STRING = 0x1C,
    DER_BMP_STRING = 0x1E,
    DER_SEQUENCE = 0x30,
    DER_SET = 0x31,
};

enum : int { DER_CLASS_UNIVERSAL = 0x00, DER_CLASS_APPLICATION = 0x40, DER_CLASS_CONTEXT = 0x80, DER_CLASS_PRIVATE = 0xC0 };

// The identifier octet of context tag n for a value whose universal encoding
// starts with `universal`: the constructed bit survives, so a primitive type
// becomes [n] IMPLICIT (0x80 | n) and a SEQUENCE becomes [n] (0xA0 | n).
inline unsigned char context_tag(unsigned char universal, int n) {
    return static_cast<unsigned char>((universal & 0x20) | 0x80 | n);
}

class DerCursor;

// One element as read: its identifier, where it starts, its content.
struct DerElement {
    unsigned char identifier = 0;  // first identifier octet
    int tag = 0;                   // tag number
    int cls = 0;                   // DER_CLASS_*
    bool constructed = false;
    const unsigned char* start = nullptr;  // first header byte
    size_t header_len = 0;
    const unsigned char* content = nullptr;
    size_t length = 0;  // content length

    size_t size() const { return header_len + length; }
    bool is(unsigned char id) const { return identifier == id && tag < 31; }
    bool is_context() const { return cls == DER_CLASS_CONTEXT; }
    bool is_context(int n) const { return cls == DER_CLASS_CONTEXT && tag == n; }
    DerCursor inside() const;
};

class DerCursor {
public:
    DerCursor() = default;
    DerCursor(const unsigned char* data, size_t length) : p_(data), n_(data ? length : 0) {}

    // A cursor over a caller's (length, data) pair; a NULL pointer or a
    // negative length gives an empty cursor.
    [[nodiscard]] static DerCursor of(const unsigned char* data, long length) {
        return DerCursor(data, data != nullptr && length > 0 ? static_cast<size_t>(length) : 0);
    }

    [[nodiscard]] bool at_end() const { return n_ == 0; }
    size_t remaining() const { return n_; }
    const unsigned char* data() const { return p_; }

    // The first identifier octet of the next element, -1 at the end.
    int peek_identifier() const { return n_ ? p_[0] : -1; }
    // Reads the next element without moving.
    [[nodiscard]] bool peek(DerElement* e) const { return header(e); }
    // Reads the next element, whatever its tag.
    [[nodiscard]] bool read_any(DerElement* e) {
        if (!header(e)) return false;
        advance(e->size());
        return true;
    }
    // Reads the next element, which must carry this identifier octet.
    [[nodiscard]] bool read_element(unsigned char identifier, DerElement* e) {
        if (n_ == 0 || p_[0] != identifier || (identifier & 0x1F) == 0x1F) return false;
        const Sizes s = sizes();
        if (s.header == 0) return false;
        fill(e, identifier & 0x1F, s.header, s.content);
        advance(s.header + s.content);
        return true;
    }
    // Reads the next element with this identifier and opens its content.
    [[nodiscard]] bool read_content(unsigned char identifier, DerCursor* content) {
        if (n_ == 0 || p_[0] != identifier || (identifier & 0x1F) == 0x1F) return false;
        const Sizes s = sizes();
        if (s.header == 0) return false;
        const unsigned char* const inside = p_ + s.header;
        advance(s.header + s.content);
        *content = DerCursor(inside, s.content);
        return true;
    }
    // When the next element carries this identifier, reads it and sets
    // *present; otherwise leaves the cursor and clears *present. False only
    // when the element is malformed.
    [[nodiscard]] bool read_optional(unsigned char identifier, DerElement* e, bool* present) {
        *present = n_ != 0 && p_[0] == identifier;
        if (!*present) return true;
        *present = read_element(identifier, e);
        return *present;
    }
    [[nodiscard]] bool skip() {
        DerElement e;
        return read_any(&e);
    }

private:
    // Bit i set: the universal identifier octet i (tag below 31) has its
    // DER form. Tag 0 is the end-of-contents marker, never an element;
    // SEQUENCE, SET, EXTERNAL and EMBEDDED PDV are constructed; the strings,
    // times and the other simple types are primitive.
    static constexpr unsigned long long kUniversalForms =
        (0x7FFFFFFEull & ~((1ull << 8) | (1ull << 11) | (1ull << 16) | (1ull << 17))) |
        (((1ull << 8) | (1ull << 11) | (1ull << 16) | (1ull << 17)) << 32);

    // The sizes of the header at the cursor and of its content, for an
    // element that fits (nothing moves); header 0 when there is none. The
    // common case, one identifier octet and a length of at most two octets,
    // is read here; high tag numbers and longer lengths by sizes_rare.
    struct Sizes {
        size_t header;
        size_t content;
    };
    Sizes sizes() const {
        if (n_ < 2) return Sizes{0, 0};
        const unsigned char id = p_[0];
        if ((id & 0x1F) == 0x1F) return sizes_rare();
        size_t length = p_[1];
        size_t hl = 2;
        if (length >= 0x80) {
            if (length == 0x81) {
                if (n_ < 3 || p_[2] < 0x80) return Sizes{0, 0};  // fits the short form
                length = p_[2];
                hl = 3;
            } else if (length == 0x82) {
                if (n_ < 4 || p_[2] == 0) return Sizes{0, 0};  // leading zero octet
                length = static_cast<size_t>(p_[2]) << 8 | p_[3];
                hl = 4;
            } else {
                return sizes_rare();
            }
        }
        if (length > n_ - hl) return Sizes{0, 0};
        if (id < 0x40 && ((kUniversalForms >> id) & 1) == 0) return Sizes{0, 0};
        return Sizes{hl, length};
    }
    // Fills *e from the header at the cursor (nothing moves); *e is written
    // only on success.
    bool header(DerElement* e) const {
        // A high tag number is read by header_rare alone, which sizes would call too.
        if (n_ >= 2 && (p_[0] & 0x1F) == 0x1F) return header_rare(e);
        const Sizes s = sizes();
        if (s.header == 0) return false;
        fill(e, p_[0] & 0x1F, s.header, s.content);
        return true;
    }
    bool header_rare(DerElement* e) const;
    Sizes sizes_rare() const;
    // The input is read into locals first: *e may alias it (or this
    // cursor) as far as the compiler knows, so each store would otherwise
    // read the octet and the pointer again.
    void fill(DerElement* e, int tag, size_t header_len, size_t length) const {
        const unsigned char* const p = p_;
        const unsigned char id = p[0];
        e->identifier = id;
        e->tag = tag;
        e->cls = id & 0xC0;
        e->constructed = (id & 0x20) != 0;
        e->start = p;
        e->header_len = header_len;
        e->content = p + header_len;
        e->length = length;
    }
    void advance(size_t k) {
        p_ += k;
        n_ -= k;
    }

    const unsigned char* p_ = nullptr;
    size_t n_ = 0;
};

inline DerCursor DerElement::inside() const { return DerCursor(content, length); }

class DerWriter {
public:
    explicit DerWriter(bool measure_only = false) : measure_(measure_only) {}
    ~DerWriter();
    DerWriter(const DerWriter&) = delete;
    DerWriter& operator=(const DerWriter&) = delete;

    void put_byte(unsigned char b);
    void put_raw(const unsigned char* bytes, size_t n);
    // A complete primitive or constructed element around ready content.
    void put_element(unsigned char identifier, const unsigned char* content, size_t n);
    // A copy of a complete DER element with its identifier octet replaced.
    void put_retagged(const unsigned char* der, size_t n, unsigned char identifier);

    // Opens a constructed (or primitive) element; end() fills in its length.
    [[nodiscard]] size_t begin(unsigned char identifier);
    void end(size_t mark);
    // Drops everything written after `size` (no element may be open there).
    void truncate(size_t size);

    // The bytes are secret (key material): growing the buffer copies them
    // and wipes the old block, and release wipes them first.
    void hold_secret() { secret_ = true; }

    // Marks the writer failed with this reason; the first reason stays.
    void fail(long code = KOA_E_MEMORY) {
        if (status_ == KOA_OK) status_ = code;
    }
    [[nodiscard]] bool ok() const { return status_ == KOA_OK; }
    [[nodiscard]] long status() const { return status_; }
    bool measuring() const { return measure_; }
    size_t size() const { return size_; }
    const unsigned char* data() const { return buf_; }
    // The Encode protocol: the first failure's code after a failure;
    // otherwise copies the bytes to out (when given) and returns their number.
    [[nodiscard]] long finish(unsigned char* out) const;

private:
    bool reserve(size_t extra);

    unsigned char* buf_ = nullptr;
    size_t size_ = 0;
    size_t cap_ = 0;
    bool measure_ = false;
    long status_ = KOA_OK;
    bool secret_ = false;
};

// Runs build(writer) with a writer suited to out (counting only when out is
// NULL) and completes the Encode protocol. build returns 0 or a result code.
template <class Build>
long encode_with(unsigned char* out, Build&& build) {
    DerWriter w(out == nullptr);
    long rc = build(w);
    if (rc < 0) return rc;
    return w.finish(out);
}

// Opens the outer SEQUENCE of a value that must fill exactly `len` bytes, as
// the extension values do. -1 when the input is not such a SEQUENCE (or
// holds bytes after it).
[[nodiscard]] inline long open_value_sequence(const unsigned char* in, long len, DerCursor* content) {
    DerCursor input = DerCursor::of(in, len);
    if (!input.read_content(DER_SEQUENCE, content) || !input.at_end()) return KOA_E_INPUT;
    return KOA_OK;
}

// A copy of the whole element with its identifier octet replaced by
// `identifier` (the reverse of a context-tag rewrite), in `arena` when one is
// given, else a fresh heap buffer. NULL for a multi-octet identifier or on
// memory.
[[nodiscard]] buffer_struct* copy_retagged(const DerElement& e, unsigned char identifier, Arena* arena);

}  // namespace koa

#endif
