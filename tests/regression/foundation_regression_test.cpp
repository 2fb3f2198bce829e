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
// the value drifted between turns.
TEST(FuzzRegression, PaddedSerialNumberIsStable) {
    const Bytes input = hex("30 1B 82 01 1B 82 16 00 00 00 1B 82 01 00 82 00 08 01 08 01 5C 5C 32 5C 34 81 5C 02 00");
    expect_stable<C_KOA_AuthKeyID>(input);
    C_KOA_AuthKeyID id;
    ASSERT_EQ(0, koatest::decode(id, input));
    EXPECT_EQ(hex("1B 82 01 00 82 00 08 01 08 01 5C 5C 32 5C 34 81 5C 02 00"), koatest::bytes_of(id.GetAuthCertSN()));

    struct Case {
        const char* der;
        const char* magnitude;
    } cases[] = {
        {"02 04 00 00 00 1B", "1B"},
        {"02 03 00 00 80", "80"},
        {"02 02 00 00", "00"},
        {"02 01 00", "00"},
    };
    for (const Case& c : cases) {
        const Bytes der = hex(c.der);
        koa::DerCursor cursor(der.data(), der.size());
        koa::DerElement e;
        ASSERT_TRUE(cursor.read_any(&e)) << c.der;
        const unsigned char* p = nullptr;
        size_t n = 0;
        ASSERT_EQ(0, koa::integer_magnitude(e, &p, &n)) << c.der;
        EXPECT_EQ(hex(c.magnitude), Bytes(p, p + n)) << c.der;
    }
}
