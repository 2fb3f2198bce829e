// A bounded reader and a bounded writer for the WTLS byte format: fixed-width
// unsigned big-endian numbers and runs of bytes, no tags. The same discipline
// as the DER cursor: every getter checks the remaining length and fails
// (leaving the cursor where it was) instead of reading past it; the writer
// never writes past its capacity and remembers a failure.
#ifndef KOAENC_SRC_WTLS_BYTES_H
#define KOAENC_SRC_WTLS_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace koa {

class ByteReader {
public:
    ByteReader(const unsigned char* data, size_t length) : p_(data), n_(data ? length : 0) {}

    bool at_end() const { return n_ == 0; }
    size_t remaining() const { return n_; }

    // An unsigned big-endian number of `width` bytes (1 to 4).
    bool read_uint(size_t width, uint32_t* value) {
        if (width == 0 || width > 4 || n_ < width) return false;
        uint32_t v = 0;
        for (size_t i = 0; i < width; ++i) v = (v << 8) | p_[i];
        *value = v;
        advance(width);
        return true;
    }

    // The next n bytes, in place.
    bool read_bytes(size_t n, const unsigned char** bytes) {
        if (n_ < n) return false;
        *bytes = p_;
        advance(n);
        return true;
    }

private:
    void advance(size_t n) {
        p_ += n;
        n_ -= n;
    }

    const unsigned char* p_;
    size_t n_;
};

class ByteWriter {
public:
    ByteWriter(unsigned char* out, size_t capacity) : out_(out), cap_(out ? capacity : 0) {}

    // An unsigned big-endian number of `width` bytes (1 to 4); a value that
    // does not fit the width is a failure, never truncated.
    void put_uint(size_t width, uint32_t value) {
        if (width == 0 || width > 4 || (width < 4 && value >> (8 * width) != 0) || !room(width)) {
            ok_ = false;
            return;
        }
        for (size_t i = 0; i < width; ++i) out_[size_ + i] = static_cast<unsigned char>(value >> (8 * (width - 1 - i)));
        size_ += width;
    }

    void put_bytes(const unsigned char* bytes, size_t n) {
        if (n == 0) return;
        if (bytes == nullptr || !room(n)) {
            ok_ = false;
            return;
        }
        std::memcpy(out_ + size_, bytes, n);
        size_ += n;
    }

    bool ok() const { return ok_; }
    size_t size() const { return size_; }

private:
    bool room(size_t n) const { return ok_ && cap_ - size_ >= n; }

    unsigned char* out_;
    size_t cap_;
    size_t size_ = 0;
    bool ok_ = true;
};

}  // namespace koa

#endif
