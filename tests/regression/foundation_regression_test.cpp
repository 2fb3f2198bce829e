// Inputs the fuzz targets found, kept so the faults stay fixed.
#include <gtest/gtest.h>

#include "foundation/codec.h"
#include "foundation/der.h"
#include "support/test_util.h"

using koatest::Bytes;
using koatest::hex;

namespace {

template <class T>
void expect_stable(const Bytes& input) {
    T first;
    ASSERT_EQ(0, koatest::decode(first, input));
    const Bytes once = koatest::encoded(first);
    T second;
    ASSERT_EQ(0, koatest::decode(second, once));
    EXPECT_EQ(koatest::to_hex(once), koatest::to_hex(koatest::encoded(second)));
}

}  // namespace

// A serial number INTEGER padded with more than one zero octet: the
// magnitude kept a zero, and every encode/decode turn dropped one more, so
// the value drifted between turns. Such an INTEGER is not DER and is refused
// now; a minimal one with the sign octet is stable.
TEST(FuzzRegression, PaddedSerialNumberIsRefused) {
    const Bytes input = hex("30 1B 82 01 1B 82 16 00 00 00 1B 82 01 00 82 00 08 01 08 01 5C 5C 32 5C 34 81 5C 02 00");
    C_KOA_AuthKeyID id;
    EXPECT_EQ(-1, koatest::decode(id, input));
    expect_stable<C_KOA_AuthKeyID>(hex("30 05 82 03 00 80 01"));
    ASSERT_EQ(0, koatest::decode(id, hex("30 05 82 03 00 80 01")));
    EXPECT_EQ(hex("80 01"), koatest::bytes_of(id.GetAuthCertSN()));
}
