#include "foundation/der.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "foundation/arena.h"
#include "foundation/records.h"

namespace koa {

// ---- DerCursor ---------------------------------------------------------

namespace {

constexpr size_t kMaxLengthOctets = 4;
constexpr int kMaxTagOctets = 4;  // 28 bits of tag number

// The tag number of a high-tag-form identifier starting at p[0] (whose low
// five bits are all set); sets *used to the identifier's length. False when
// the number is not in its shortest form (a leading 0x80, or below 31), runs
// past the end or is longer than four octets.
bool read_high_tag(const unsigned char* p, size_t n, int* tag, size_t* used) {
    if (n < 2 || p[1] == 0x80) return false;
    int value = 0;
    for (size_t i = 1; i < n && i <= kMaxTagOctets; ++i) {
        value = (value << 7) | (p[i] & 0x7F);
        if ((p[i] & 0x80) == 0) {
            if (value < 31) return false;
            *tag = value;
            *used = i + 1;
            return true;
        }
    }
    return false;
}

// The content length of a definite-length header at p (n bytes); *used gets
// the length octets' number. DER only: the short form below 128, the long
// form with no leading zero octet and at most four octets; no indefinite form.
bool read_length(const unsigned char* p, size_t n, size_t* length, size_t* used) {
    if (n == 0) return false;
    if (p[0] < 0x80) {
        *length = p[0];
        *used = 1;
        return true;
    }
    const size_t octets = p[0] & 0x7F;
    if (octets == 0 || octets > kMaxLengthOctets || octets >= n || p[1] == 0) return false;
    size_t value = 0;
    for (size_t i = 1; i <= octets; ++i) value = (value << 8) | p[i];
    if (value < 0x80) return false;  // fits the short form
    *length = value;
    *used = octets + 1;
    return true;
}

}  // namespace

// The forms header() leaves to this: a high tag number, and lengths of three
// or four octets (or a malformed long form).
bool DerCursor::header_rare(DerElement* e) const {
    if (n_ < 2) return false;
    int tag = p_[0] & 0x1F;
    size_t id_len = 1;
    if (tag == 0x1F && !read_high_tag(p_, n_, &tag, &id_len)) return false;
    size_t length = 0;
    size_t len_len = 0;
    if (!read_length(p_ + id_len, n_ - id_len, &length, &len_len)) return false;
    const size_t header = id_len + len_len;
    if (length > n_ - header) return false;
    // A universal tag of 31 and above has no fixed form; one below 31 is
    // checked as header() checks it.
    if (p_[0] < 0x40 && tag < 31 && ((kUniversalForms >> p_[0]) & 1) == 0) return false;
    fill(e, tag, header, length);
    return true;
}

DerCursor::Sizes DerCursor::sizes_rare() const {
    DerElement e;
    return header_rare(&e) ? Sizes{e.header_len, e.length} : Sizes{0, 0};
}

// ---- DerWriter ---------------------------------------------------------

DerWriter::~DerWriter() {
    if (secret_ && buf_ != nullptr) OPENSSL_cleanse(buf_, cap_);
    std::free(buf_);
}

bool DerWriter::reserve(size_t extra) {
    if (!ok()) return false;
    if (extra > SIZE_MAX / 2 - size_) {
        fail(KOA_E_MEMORY);
        return false;
    }
    if (measure_ || size_ + extra <= cap_) return true;
    size_t cap = cap_ ? cap_ : 256;
    while (cap < size_ + extra) cap += cap / 2;
    unsigned char* grown = nullptr;
    if (secret_) {
        // realloc would leave a copy of the secret in the block it frees.
        grown = static_cast<unsigned char*>(std::malloc(cap));
        if (grown != nullptr && buf_ != nullptr) {
            std::memcpy(grown, buf_, size_);
            OPENSSL_cleanse(buf_, cap_);
            std::free(buf_);
        }
    } else {
        grown = static_cast<unsigned char*>(std::realloc(buf_, cap));
    }
    if (grown == nullptr) {
        fail(KOA_E_MEMORY);
        return false;
    }
    buf_ = grown;
    cap_ = cap;
    return true;
}

void DerWriter::put_byte(unsigned char b) {
    if (!reserve(1)) return;
    if (!measure_) buf_[size_] = b;
    size_ += 1;
}

void DerWriter::put_raw(const unsigned char* bytes, size_t n) {
    if (n == 0 || !reserve(n)) return;
    if (!measure_) std::memcpy(buf_ + size_, bytes, n);
    size_ += n;
}

namespace {

// Writes identifier and length into hdr (at least 6 bytes) with
// ASN1_put_object; returns the header length, 0 when it cannot be written.
size_t make_header(unsigned char identifier, size_t length, unsigned char* hdr) {
    if ((identifier & 0x1F) == 0x1F || length > static_cast<size_t>(INT_MAX)) return 0;
    const int len = static_cast<int>(length);
    const int constructed = (identifier & 0x20) ? 1 : 0;
    const int tag = identifier & 0x1F;
    const int total = ASN1_object_size(constructed, len, tag);
    if (total < 0) return 0;
    unsigned char* p = hdr;
    ASN1_put_object(&p, constructed, len, tag, identifier & 0xC0);
    return static_cast<size_t>(p - hdr);
}

}  // namespace

void DerWriter::put_element(unsigned char identifier, const unsigned char* content, size_t n) {
    unsigned char hdr[8];
    const size_t hl = make_header(identifier, n, hdr);
    if (hl == 0) {
        fail(KOA_E_INPUT);
        return;
    }
    put_raw(hdr, hl);
    put_raw(content, n);
}

void DerWriter::put_retagged(const unsigned char* der, size_t n, unsigned char identifier) {
    if (n == 0) return;
    const size_t at = size_;
    put_raw(der, n);
    if (ok() && !measure_) buf_[at] = identifier;
}

size_t DerWriter::begin(unsigned char identifier) {
    if ((identifier & 0x1F) == 0x1F) fail(KOA_E_INPUT);  // multi-octet tags are not written
    const size_t mark = size_;
    put_byte(identifier);
    put_byte(0);  // the length, filled in by end()
    return mark;
}

void DerWriter::end(size_t mark) {
    if (!ok()) return;
    const size_t content_start = mark + 2;
    const size_t length = size_ - content_start;
    unsigned char hdr[8];
    const unsigned char identifier = measure_ ? 0x30 : buf_[mark];
    const size_t hl = make_header(identifier, length, hdr);
    if (hl == 0) {
        fail(KOA_E_INPUT);
        return;
    }
    const size_t extra = hl - 2;
    if (extra > 0) {
        if (!reserve(extra)) return;
        if (!measure_)
            std::memmove(buf_ + content_start + extra, buf_ + content_start, length);
        size_ += extra;
    }
    if (!measure_) std::memcpy(buf_ + mark, hdr, hl);
}

void DerWriter::truncate(size_t size) {
    if (size < size_) size_ = size;
}

long DerWriter::finish(unsigned char* out) const {
    if (!ok()) return status_;
    if (size_ > static_cast<size_t>(LONG_MAX)) return KOA_E_INPUT;
    if (out != nullptr && !measure_ && size_ > 0) std::memcpy(out, buf_, size_);
    return static_cast<long>(size_);
}

// ---- shared walks ------------------------------------------------------

buffer_struct* copy_retagged(const DerElement& e, unsigned char identifier, Arena* arena) {
    if ((e.identifier & 0x1F) == 0x1F) return nullptr;
    buffer_struct* copy = arena != nullptr ? arena->buffer(e.start, e.size()) : buffer_from(e.start, e.size());
    if (copy != nullptr) copy->data[0] = identifier;
    return copy;
}

}  // namespace koa
