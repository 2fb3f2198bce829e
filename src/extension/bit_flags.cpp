/*
 * Keeps a set of numbered flags in one long and turns it into a DER BIT STRING and back. The
 * setter shifts the bits so that the highest number set sits at bit 0, and the getter, the counter
 * and the writer rely on that alignment. The reader rebuilds the same pair and refuses values the
 * writer would skip.
 */
#include "extension/bit_flags.h"

#include <cstdint>

#include "foundation/codec.h"

namespace koa {

void named_bit_set(long* bits, long* count, long n, long max) {
    if (n < 1 || n > max) return;
    // With 1 held (bits 1, count 1), setting 3 shifts by 2 and gives binary 101 with count 3.
    if (n > *count) {
        *bits = static_cast<long>((static_cast<uint64_t>(*bits) << (n - *count)) | 1u);
        *count = n;
    } else {
        *bits |= 1L << (*count - n);
    }
}

long named_bit_get(long bits, long count, long n, long max) {
    if (n < 1 || n > max || n > count) return 0;
    return (bits >> (count - n)) & 1;
}

long named_bits_set(long bits, long count, long max) {
    if (count <= 0 || max <= 0) return 0;
    // Number n is bit count - n: numbers 1..max are the bits from count - max up.
    const long low = count > max ? count - max : 0;
    // Bits 101, count 3 and max 2 give low 1: the shift drops number 3 and one flag is counted.
    const unsigned long named = static_cast<unsigned long>(bits) >> low & ((1UL << (count - low)) - 1);
    return __builtin_popcountl(named);
}

void put_named_bits(DerWriter& w, long bits, long count, unsigned char identifier) {
    if (bits <= 0 || count <= 0 || count > kMaxNamedBits) return;
    const long octets = (count + 7) / 8;
    // A count of 9 takes 2 octets and leaves 7 unused bits, which the shift below fills with
    // zeros.
    const int unused = static_cast<int>(octets * 8 - count);
    const uint64_t value = (static_cast<uint64_t>(bits) & ((uint64_t{1} << count) - 1)) << unused;
    const size_t mark = w.begin(identifier != 0 ? identifier : static_cast<unsigned char>(DER_BIT_STRING));
    w.put_byte(static_cast<unsigned char>(unused));
    for (long i = octets - 1; i >= 0; --i) w.put_byte(static_cast<unsigned char>(value >> (8 * i)));
    w.end(mark);
}

long get_named_bits(const DerElement& e, long* bits, long* count) {
    const unsigned char* data = nullptr;
    size_t n = 0;
    int unused = 0;
    // No bit set (no data octet, or only zero bits) writes nothing again.
    if (bitstring_bits(e, &data, &n, &unused) < 0 || n == 0) return KOA_E_INPUT;
    // Four octets without unused bits would make 32 flags, one too many.
    if (n > 4 || static_cast<long>(n) * 8 - unused > kMaxNamedBits) return KOA_E_INPUT;
    uint64_t value = 0;
    for (size_t i = 0; i < n; ++i) value = (value << 8) | data[i];
    if ((value >> unused) == 0) return KOA_E_INPUT;
    *bits = static_cast<long>(value >> unused);
    *count = static_cast<long>(n) * 8 - unused;
    return KOA_OK;
}

}  // namespace koa
