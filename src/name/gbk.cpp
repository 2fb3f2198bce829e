#include "name/gbk.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "koaenc/foundation.h"
#include "name/gbk_table.h"

namespace koa {

namespace {

// The two places a conversion writes to: a bounded area, or nowhere (it only
// counts). Each character first asks for room for all of its bytes, so the
// area is never passed.
class AreaOut {
public:
    AreaOut(unsigned char* out, size_t capacity) : start_(out), o_(out), end_(out + capacity) {}
    bool room(size_t k) const { return static_cast<size_t>(end_ - o_) >= k; }
    void put(unsigned b) { *o_++ = static_cast<unsigned char>(b); }
    size_t size() const { return static_cast<size_t>(o_ - start_); }

private:
    unsigned char* start_;
    unsigned char* o_;
    unsigned char* end_;
};

class CountOut {
public:
    bool room(size_t) const { return true; }
    void put(unsigned) { ++n_; }
    size_t size() const { return n_; }

private:
    size_t n_ = 0;
};

template <class Out>
bool put_utf8(Out& out, unsigned u) {
    if (u < 0x80) {
        if (!out.room(1)) return false;
        out.put(u);
    } else if (u < 0x800) {
        if (!out.room(2)) return false;
        out.put(0xC0 | (u >> 6));
        out.put(0x80 | (u & 0x3F));
    } else {
        if (!out.room(3)) return false;
        out.put(0xE0 | (u >> 12));
        out.put(0x80 | ((u >> 6) & 0x3F));
        out.put(0x80 | (u & 0x3F));
    }
    return true;
}

// A unit as GBK: below 0x80 the byte itself, else its double-byte code
// (nothing when it has none).
template <class Out>
bool put_gbk(Out& out, unsigned u) {
    if (u < 0x80) {
        if (!out.room(1)) return false;
        out.put(u);
        return true;
    }
    const unsigned code = ucs_to_gbk(u);
    if (code == 0) return true;
    if (!out.room(2)) return false;
    out.put(code >> 8);
    out.put(code & 0xFF);
    return true;
}

// Walks GBK text and hands each character's UCS-2 value to emit, which
// returns false when the output is full.
template <class Emit>
bool walk_gbk(const unsigned char* text, size_t length, Emit&& emit) {
    size_t i = 0;
    while (i < length) {
        const unsigned b = text[i];
        if (b == 0) break;
        if (b < 0x80) {
            if (!emit(b)) return false;
            ++i;
            continue;
        }
        if (i + 1 >= length || text[i + 1] == 0) break;  // a lead byte without its trail
        const unsigned u = gbk_to_ucs(b << 8 | text[i + 1]);
        if (u != 0 && !emit(u)) return false;
        i += 2;
    }
    return true;
}

// The length of a well-formed shortest-form RFC 2279 sequence starting at
// in[0] (at most `left` bytes), with its value; 0 when there is none.
size_t utf8_sequence(const unsigned char* in, size_t left, unsigned long* value) {
    const unsigned char b = in[0];
    size_t n;
    unsigned long v;
    unsigned long min;
    if (b >= 0xC0 && b <= 0xDF) {
        n = 2, v = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3, v = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF7) {
        n = 4, v = b & 0x07, min = 0x10000;
    } else if (b >= 0xF8 && b <= 0xFB) {
        n = 5, v = b & 0x03, min = 0x200000;
    } else if (b >= 0xFC && b <= 0xFD) {
        n = 6, v = b & 0x01, min = 0x4000000;
    } else {
        return 0;  // a continuation byte, FE or FF
    }
    if (left < n) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((in[k] & 0xC0) != 0x80) return 0;
        v = (v << 6) | (in[k] & 0x3F);
    }
    if (v < min) return 0;  // overlong
    *value = v;
    return n;
}

template <class Out>
bool gbk_to_bmp(const unsigned char* text, size_t length, Out& out) {
    return walk_gbk(text, length, [&](unsigned u) {
        if (!out.room(2)) return false;
        out.put(u >> 8);
        out.put(u & 0xFF);
        return true;
    });
}

template <class Out>
bool bmp_to_gbk(const unsigned char* bmp, size_t length, Out& out) {
    if (length < 2 || length % 2 != 0) return true;
    for (size_t i = 0; i < length; i += 2)
        if (!put_gbk(out, static_cast<unsigned>(bmp[i]) << 8 | bmp[i + 1])) return false;
    return true;
}

template <class Out>
bool gbk_to_utf8(const unsigned char* text, size_t length, Out& out) {
    return walk_gbk(text, length, [&](unsigned u) { return put_utf8(out, u); });
}

template <class Out>
bool utf8_to_gbk(const unsigned char* utf8, size_t length, Out& out) {
    size_t i = 0;
    while (i < length) {
        const unsigned char b = utf8[i];
        if (b == 0) break;
        if (b < 0x80) {
            if (!out.room(1)) return false;
            out.put(b);
            ++i;
            continue;
        }
        unsigned long v = 0;
        const size_t n = utf8_sequence(utf8 + i, length - i, &v);
        if (n == 0) {
            ++i;  // skipped alone
            continue;
        }
        if (v <= 0xFFFF && !put_gbk(out, static_cast<unsigned>(v))) return false;
        i += n;
    }
    return true;
}

// Runs one conversion into the area (or only counting when out is NULL) and
// completes the result protocol of gbk.h.
template <bool (*Convert)(const unsigned char*, size_t, AreaOut&), bool (*Count)(const unsigned char*, size_t, CountOut&)>
long run(const unsigned char* in, size_t length, unsigned char* out, size_t capacity, size_t* written) {
    if (written == nullptr) return KOA_E_ARGUMENT;
    *written = 0;
    if (in == nullptr) return length == 0 ? KOA_OK : KOA_E_ARGUMENT;
    if (out == nullptr) {
        CountOut counter;
        Count(in, length, counter);
        *written = counter.size();
        return KOA_OK;
    }
    AreaOut area(out, capacity);
    if (!Convert(in, length, area)) return KOA_E_FULL;
    *written = area.size();
    return KOA_OK;
}

}  // namespace

long GbkToBmp(const unsigned char* text, size_t length, unsigned char* out, size_t capacity, size_t* written) {
    return run<gbk_to_bmp<AreaOut>, gbk_to_bmp<CountOut>>(text, length, out, capacity, written);
}

long BmpToGbk(const unsigned char* bmp, size_t length, unsigned char* out, size_t capacity, size_t* written) {
    return run<bmp_to_gbk<AreaOut>, bmp_to_gbk<CountOut>>(bmp, length, out, capacity, written);
}

long GbkToUtf8(const unsigned char* text, size_t length, unsigned char* out, size_t capacity, size_t* written) {
    return run<gbk_to_utf8<AreaOut>, gbk_to_utf8<CountOut>>(text, length, out, capacity, written);
}

long Utf8ToGbk(const unsigned char* utf8, size_t length, unsigned char* out, size_t capacity, size_t* written) {
    return run<utf8_to_gbk<AreaOut>, utf8_to_gbk<CountOut>>(utf8, length, out, capacity, written);
}

long Utf8ToGbkExact(const unsigned char* utf8, size_t length, unsigned char* out, size_t capacity, size_t* written) {
    // Exact when Utf8ToGbk drops nothing: every byte begins a well-formed
    // sequence of a character GBK has, none is zero. Such a text converts
    // back to the same bytes, as the table maps one to one.
    if (written == nullptr) return KOA_E_ARGUMENT;
    *written = 0;
    if (utf8 == nullptr) return length == 0 ? 1 : 0;
    AreaOut area(out, capacity);
    for (size_t i = 0; i < length;) {
        const unsigned char b = utf8[i];
        if (b == 0) return 0;
        if (b < 0x80) {
            if (!area.room(1)) return 0;
            area.put(b);
            ++i;
            continue;
        }
        unsigned long v = 0;
        const size_t n = utf8_sequence(utf8 + i, length - i, &v);
        if (n == 0 || v > 0xFFFF) return 0;
        const unsigned code = v < 0x80 ? 0 : ucs_to_gbk(static_cast<unsigned>(v));
        if (code == 0 || !area.room(2)) return 0;  // below 0x80 only an overlong form, refused above
        area.put(code >> 8);
        area.put(code & 0xFF);
        i += n;
    }
    *written = area.size();
    return 1;
}

long HasNonAscii(const unsigned char* text, size_t length) {
    if (text == nullptr) return 0;
    for (size_t i = 0; i < length && text[i] != 0; ++i)
        if (text[i] & 0x80) return 1;
    return 0;
}

}  // namespace koa
