#include "foundation/der.h"

#include <openssl/asn1.h>
#include <openssl/crypto.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "foundation/records.h"

namespace koa {

// ---- DerCursor ---------------------------------------------------------

bool DerCursor::peek(DerElement* e) const {
    if (n_ == 0) return false;
    const unsigned char* q = p_;
    long len = 0;
    int tag = 0;
    int cls = 0;
    const long omax = n_ > static_cast<size_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(n_);
    const int ret = ASN1_get_object(&q, &len, &tag, &cls, omax);
    // 0x80: a header that cannot be read, or content that runs past the end.
    // 0x01: indefinite length, which DER does not allow.
    if ((ret & 0x80) != 0 || (ret & 0x01) != 0 || len < 0) return false;
    const size_t header = static_cast<size_t>(q - p_);
    if (header > n_ || static_cast<size_t>(len) > n_ - header) return false;
    e->identifier = p_[0];
    e->tag = tag;
    e->cls = cls;
    e->constructed = (ret & V_ASN1_CONSTRUCTED) != 0;
    e->start = p_;
    e->header_len = header;
    e->content = q;
    e->length = static_cast<size_t>(len);
    return true;
}

bool DerCursor::read_any(DerElement* e) {
    if (!peek(e)) return false;
    p_ += e->size();
    n_ -= e->size();
    return true;
}

bool DerCursor::read_element(unsigned char identifier, DerElement* e) {
    if (n_ == 0 || p_[0] != identifier) return false;
    DerElement tmp;
    if (!peek(&tmp) || !tmp.is(identifier)) return false;
    *e = tmp;
    p_ += tmp.size();
    n_ -= tmp.size();
    return true;
}

bool DerCursor::read_content(unsigned char identifier, DerCursor* content) {
    DerElement e;
    if (!read_element(identifier, &e)) return false;
    *content = e.inside();
    return true;
}

bool DerCursor::read_optional(unsigned char identifier, DerElement* e, bool* present) {
    *present = false;
    if (n_ == 0 || p_[0] != identifier) return true;
    if (!read_element(identifier, e)) return false;
    *present = true;
    return true;
}

bool DerCursor::skip() {
    DerElement e;
    return read_any(&e);
}

// ---- DerWriter ---------------------------------------------------------

DerWriter::~DerWriter() {
    if (secret_ && buf_ != nullptr) OPENSSL_cleanse(buf_, cap_);
    std::free(buf_);
}

bool DerWriter::reserve(size_t extra) {
    if (!ok_) return false;
    if (extra > SIZE_MAX / 2 - size_) {
        ok_ = false;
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
        ok_ = false;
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
        ok_ = false;
        return;
    }
    put_raw(hdr, hl);
    put_raw(content, n);
}

void DerWriter::put_retagged(const unsigned char* der, size_t n, unsigned char identifier) {
    if (n == 0) return;
    const size_t at = size_;
    put_raw(der, n);
    if (ok_ && !measure_) buf_[at] = identifier;
}

size_t DerWriter::begin(unsigned char identifier) {
    if ((identifier & 0x1F) == 0x1F) ok_ = false;  // multi-octet tags are not written
    const size_t mark = size_;
    put_byte(identifier);
    put_byte(0);  // the length, filled in by end()
    return mark;
}

void DerWriter::end(size_t mark) {
    if (!ok_) return;
    const size_t content_start = mark + 2;
    const size_t length = size_ - content_start;
    unsigned char hdr[8];
    const unsigned char identifier = measure_ ? 0x30 : buf_[mark];
    const size_t hl = make_header(identifier, length, hdr);
    if (hl == 0) {
        ok_ = false;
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
    if (!ok_) return KOA_E_MEMORY;
    if (size_ > static_cast<size_t>(LONG_MAX)) return KOA_E_INPUT;
    if (out != nullptr && !measure_ && size_ > 0) std::memcpy(out, buf_, size_);
    return static_cast<long>(size_);
}

// ---- shared walks ------------------------------------------------------

long open_value_sequence(const unsigned char* in, long len, DerCursor* content) {
    DerCursor input = DerCursor::of(in, len);
    if (!input.read_content(DER_SEQUENCE, content) || !input.at_end()) return KOA_E_INPUT;
    return KOA_OK;
}

long copy_retagged(const DerElement& e, unsigned char identifier, buffer_struct** out) {
    if ((e.identifier & 0x1F) == 0x1F) return KOA_E_INPUT;
    buffer_struct* copy = buffer_from(e.start, e.size());
    if (copy == nullptr) return KOA_E_MEMORY;
    copy->data[0] = identifier;
    buffer_free(*out);
    *out = copy;
    return KOA_OK;
}

}  // namespace koa
