#include "name/gbk.h"

#include <algorithm>
#include <cstdint>

#include "koaenc/foundation.h"
#include "name/gbk_table.h"

namespace koa {

// ---- table look-ups ------------------------------------------------------

namespace {

constexpr size_t kFullRow = 190;  // trail bytes 0x40-0x7E and 0x80-0xFE

}  // namespace

uint16_t gbk_to_ucs(unsigned code) {
    const unsigned lead = code >> 8;
    const unsigned trail = code & 0xFF;
    if (lead < kGbkFirstLead || lead > 0xFE || trail < 0x40 || trail == 0x7F || trail == 0xFF) return 0;
    const size_t lo = kGbkLeadStart[lead - kGbkFirstLead];
    const size_t hi = kGbkLeadStart[lead - kGbkFirstLead + 1];
    // Most rows hold every trail byte: the position follows from the trail.
    if (hi - lo == kFullRow) return kGbkByCode[lo + trail - 0x40 - (trail > 0x7F ? 1 : 0)].ucs;
    const GbkPair* first = kGbkByCode + lo;
    const GbkPair* last = kGbkByCode + hi;
    const GbkPair* it =
        std::lower_bound(first, last, code, [](const GbkPair& p, unsigned key) { return p.gbk < key; });
    return it != last && it->gbk == code ? it->ucs : 0;
}

uint16_t ucs_to_gbk(unsigned ucs) {
    if (ucs > 0xFFFF) return 0;
    const GbkPair* first = kGbkByUcs + kGbkUcsPageStart[ucs >> 8];
    const GbkPair* last = kGbkByUcs + kGbkUcsPageStart[(ucs >> 8) + 1];
    const GbkPair* it =
        std::lower_bound(first, last, ucs, [](const GbkPair& p, unsigned key) { return p.ucs < key; });
    return it != last && it->ucs == ucs ? it->gbk : 0;
}

// ---- conversions -----------------------------------------------------------

namespace {

// Where a conversion writes: at most `capacity` bytes at out, or only a count
// when out is NULL. A write that does not fit marks the sink full.
class Sink {
public:
    Sink(unsigned char* out, size_t capacity) : out_(out), capacity_(out ? capacity : SIZE_MAX) {}

    void put(unsigned char b) {
        if (n_ >= capacity_) {
            full_ = true;
            return;
        }
        if (out_ != nullptr) out_[n_] = b;
        ++n_;
    }
    void put2(unsigned a, unsigned b) {
        put(static_cast<unsigned char>(a));
        put(static_cast<unsigned char>(b));
    }
    void put_utf8(unsigned u) {
        if (u < 0x80) {
            put(static_cast<unsigned char>(u));
        } else if (u < 0x800) {
            put2(0xC0 | (u >> 6), 0x80 | (u & 0x3F));
        } else {
            put2(0xE0 | (u >> 12), 0x80 | ((u >> 6) & 0x3F));
            put(static_cast<unsigned char>(0x80 | (u & 0x3F)));
        }
    }
    // A unit as GBK: below 0x80 the byte itself, else its double-byte code.
    void put_gbk(unsigned u) {
        if (u < 0x80) {
            put(static_cast<unsigned char>(u));
            return;
        }
        const unsigned code = ucs_to_gbk(u);
        if (code != 0) put2(code >> 8, code & 0xFF);
    }
    bool full() const { return full_; }

    long finish(size_t* written) const {
        *written = full_ ? 0 : n_;
        return full_ ? KOA_E_FULL : KOA_OK;
    }

private:
    unsigned char* out_;
    size_t capacity_;
    size_t n_ = 0;
    bool full_ = false;
};

// Walks GBK text and hands each character's UCS-2 value to emit.
template <class Emit>
void walk_gbk(const unsigned char* text, size_t length, Sink& sink, Emit&& emit) {
    size_t i = 0;
    while (i < length && !sink.full()) {
        const unsigned char b = text[i];
        if (b == 0) break;
        if (b < 0x80) {
            emit(b);
            ++i;
            continue;
        }
        if (i + 1 >= length || text[i + 1] == 0) break;  // a lead byte without its trail
        const uint16_t u = gbk_to_ucs(static_cast<unsigned>(b) << 8 | text[i + 1]);
        if (u != 0) emit(u);
        i += 2;
    }
}

bool arguments_ok(const unsigned char* in, size_t length, size_t* written) {
    if (written == nullptr) return false;
    *written = 0;
    return in != nullptr || length == 0;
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

}  // namespace

long GbkToBmp(const unsigned char* text, size_t length, unsigned char* out, size_t capacity, size_t* written) {
    if (!arguments_ok(text, length, written)) return KOA_E_ARGUMENT;
    Sink sink(out, capacity);
    walk_gbk(text, length, sink, [&](unsigned u) { sink.put2(u >> 8, u & 0xFF); });
    return sink.finish(written);
}

long BmpToGbk(const unsigned char* bmp, size_t length, unsigned char* out, size_t capacity, size_t* written) {
    if (!arguments_ok(bmp, length, written)) return KOA_E_ARGUMENT;
    Sink sink(out, capacity);
    if (length >= 2 && length % 2 == 0) {
        for (size_t i = 0; i < length && !sink.full(); i += 2) sink.put_gbk(static_cast<unsigned>(bmp[i]) << 8 | bmp[i + 1]);
    }
    return sink.finish(written);
}

long GbkToUtf8(const unsigned char* text, size_t length, unsigned char* out, size_t capacity, size_t* written) {
    if (!arguments_ok(text, length, written)) return KOA_E_ARGUMENT;
    Sink sink(out, capacity);
    walk_gbk(text, length, sink, [&](unsigned u) { sink.put_utf8(u); });
    return sink.finish(written);
}

long Utf8ToGbk(const unsigned char* utf8, size_t length, unsigned char* out, size_t capacity, size_t* written) {
    if (!arguments_ok(utf8, length, written)) return KOA_E_ARGUMENT;
    Sink sink(out, capacity);
    size_t i = 0;
    while (i < length && !sink.full()) {
        const unsigned char b = utf8[i];
        if (b == 0) break;
        if (b < 0x80) {
            sink.put(b);
            ++i;
            continue;
        }
        unsigned long v = 0;
        const size_t n = utf8_sequence(utf8 + i, length - i, &v);
        if (n == 0) {
            ++i;  // skipped alone
            continue;
        }
        if (v <= 0xFFFF) sink.put_gbk(static_cast<unsigned>(v));
        i += n;
    }
    return sink.finish(written);
}

long HasNonAscii(const unsigned char* text, size_t length) {
    if (text == nullptr) return 0;
    for (size_t i = 0; i < length && text[i] != 0; ++i)
        if (text[i] & 0x80) return 1;
    return 0;
}

}  // namespace koa
