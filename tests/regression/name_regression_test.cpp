// Name inputs the fuzz targets found.
#include <gtest/gtest.h>

#include <string>

#include "support/test_util.h"

using koatest::Bytes;

// A keyword order that lists a keyword twice copied its items twice: the
// ordered text outgrew its area (a stack overflow for a long text) and each
// ordering changed the text again, so Encode(NULL) reported a length that
// Encode(out) then wrote past.
TEST(FuzzRegression, RepeatedOrderKeywordTakesItemsOnce) {
    C_KOA_DN_STRING dn;
    std::string text = "CN=a,,=b,OU=,O=x=y,C=CN";
    std::string order = "C,O,O,,CN";
    ASSERT_EQ(0, dn.Set_DN_String(&text[0]));
    ASSERT_EQ(0, dn.Set_DN_Order(1, &order[0]));
    long rc = 0;
    const Bytes der = koatest::encoded(dn, &rc);
    ASSERT_GT(rc, 0);
    EXPECT_EQ(der, koatest::encoded(dn));
    EXPECT_STREQ("C=CN,O=x=y,CN=a,", dn.Get_DN_String());

    // The longest text the class holds, ordered by a list naming O thrice.
    std::string full;
    while (full.size() + 8 <= 512) full += "O=value,";
    full.pop_back();
    std::string repeat = "O,O,O";
    C_KOA_DN_STRING big;
    ASSERT_EQ(0, big.Set_DN_String(&full[0]));
    ASSERT_EQ(0, big.Set_DN_Order(1, &repeat[0]));
    const Bytes big_der = koatest::encoded(big, &rc);
    ASSERT_GT(rc, 0);
    EXPECT_EQ(full, std::string(big.Get_DN_String()));
    C_KOA_DN_STRING back;
    ASSERT_EQ(0, koatest::decode(back, big_der));
    EXPECT_EQ(static_cast<long>((full.size() + 1) / 8), back.Get_DN_ItemCount());
}
