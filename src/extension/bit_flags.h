// Named bits held as a pair (bits, count): the form of key usages and of the
// reason flags of distribution points. Number n of the named list is BIT
// STRING bit n - 1. The bits are right-aligned: bit 0 stands for the highest
// number set, which is the count, and bit k for number count - k, so the
// highest named bit is always 1 and no trailing zero bit is ever written.
#ifndef KOAENC_SRC_EXTENSION_BIT_FLAGS_H
#define KOAENC_SRC_EXTENSION_BIT_FLAGS_H

#include "foundation/der.h"

namespace koa {

// The widest value the pair holds: a count of 31 keeps the bits a
// non-negative 32-bit number.
constexpr long kMaxNamedBits = 31;

// Sets number n when it lies in 1..max (other values are ignored). A number
// above the count shifts the bits left and becomes the count.
void named_bit_set(long* bits, long* count, long n, long max);
// 1 when n lies in 1..max, is not above the count and its bit is set.
long named_bit_get(long bits, long count, long n, long max);
// How many n in 1..max named_bit_get gives 1 for.
long named_bits_set(long bits, long count, long max);
// Writes the BIT STRING of the pair: universal 0x03, or `identifier` for an
// implicit context tag ([1] reasons 0x81, [3] onlySomeReasons 0x83).
// Nothing is written when bits or count is 0 or less.
void put_named_bits(DerWriter& w, long bits, long count, unsigned char identifier = 0);
// Reads the content of a BIT STRING element (the caller checks its
// identifier) into the pair. -1 for an empty content, more than 7 unused
// bits, more than 31 named bits, or no bit set (03 01 00, 03 02 03 00: the
// pair would write nothing again); the pair is unchanged then.
long get_named_bits(const DerElement& e, long* bits, long* count);

}  // namespace koa

#endif
