// A writer holding secret bytes builds the same DER as any other writer,
// through every growth of its buffer.
#include <gtest/gtest.h>

#include "foundation/der.h"
#include "support/test_util.h"

using namespace koa;
using koatest::Bytes;

TEST(DerWriter, SecretWriterBuildsTheSameBytes) {
    Bytes content(5000);
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<unsigned char>(i * 31);
    auto build = [&](bool secret) {
        DerWriter w;
        if (secret) w.hold_secret();
        const size_t outer = w.begin(DER_SEQUENCE);
        for (size_t n = 1; n < content.size(); n *= 3) w.put_element(DER_OCTET_STRING, content.data(), n);
        w.end(outer);
        EXPECT_TRUE(w.ok());
        Bytes out(static_cast<size_t>(w.finish(nullptr)));
        EXPECT_EQ(static_cast<long>(out.size()), w.finish(out.data()));
        return out;
    };
    const Bytes plain = build(false);
    EXPECT_GT(plain.size(), 3000u);  // grown several times from its first block
    EXPECT_EQ(plain, build(true));
}
