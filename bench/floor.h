// The floor of the decode benchmarks: a bounded walk that visits every TLV
// of an input and copies nothing. It descends into constructed elements and
// into the contents of OCTET STRINGs and BIT STRINGs that are themselves DER
// (extension values, the subjectPublicKey of RSA, DSA and EC keys, PKCS#12
// safes); contents that do not read as DER are stepped over as one element.
// No decoder can read the same bytes in less, so ours / floor says what a
// Decode costs beyond reading its input once.
//
// Written here on purpose, apart from the library's reader: the yardstick
// must not move when the library's own cursor gets faster or slower.
#ifndef KOAENC_BENCH_FLOOR_H
#define KOAENC_BENCH_FLOOR_H

#include <cstddef>
#include <vector>

namespace koabench {

struct FloorWalk {
    static constexpr int kMaxDepth = 32;  // deeper than any certificate, CRL or PFX

    // The number of elements in [p, end), all of them walked; -1 when the
    // bytes are not a whole number of well-formed elements.
    static long walk(const unsigned char* p, const unsigned char* end, int depth) {
        if (depth > kMaxDepth) return -1;
        long count = 0;
        while (p < end) {
            const unsigned char id = *p++;
            if ((id & 0x1F) == 0x1F) {  // high tag number: base-128 octets
                int octets = 0;
                while (p < end && (*p & 0x80) && ++octets < 4) ++p;
                if (p >= end || (*p & 0x80)) return -1;
                ++p;
            }
            if (p >= end) return -1;
            size_t len = *p++;
            if (len & 0x80) {
                const size_t n = len & 0x7F;
                if (n == 0 || n > 4 || static_cast<size_t>(end - p) < n) return -1;
                len = 0;
                for (size_t i = 0; i < n; ++i) len = (len << 8) | *p++;
            }
            if (static_cast<size_t>(end - p) < len) return -1;
            const unsigned char* content = p;
            p += len;
            ++count;
            if (id & 0x20) {
                const long inner = walk(content, p, depth + 1);
                if (inner < 0) return -1;
                count += inner;
            } else if ((id == 0x04 && len > 1) || (id == 0x03 && len > 2 && content[0] == 0)) {
                const unsigned char* from = id == 0x03 ? content + 1 : content;
                const long inner = walk(from, p, depth + 1);
                if (inner > 0) count += inner;
            }
        }
        return count;
    }

    static long of(const std::vector<unsigned char>& der) {
        return walk(der.data(), der.data() + der.size(), 0);
    }
};

}  // namespace koabench

#endif
