// The SET OF container.
#include <gtest/gtest.h>

#include <climits>

#include "support/test_util.h"

using namespace koatest;

// The failed-allocation case asks for more memory than exists; under
// AddressSanitizer that must come back as NULL instead of a report.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

// Checks the container by comparing its encodings with DER written out by hand, using two small
// INTEGERs as elements. Elements go in through SetItem, come out of Encode as one tagged value,
// and are read back by Decode and GetItem, which counts from 1. A tag of -1 stores an element as
// it stands, while 0 to 30 wraps it in a context tag. Failures come back as negative codes, and
// GetStatus reports the latest outcome, so the order of calls matters where it is checked.
const Bytes kFive = hex("02 01 05");
const Bytes kSeven = hex("02 01 07");

}  // namespace

TEST(Set, EncodesElementsAsTheyStandOrTagged) {
    // The first argument is the outer tag number, the second the capacity. 17 with the constructed
    // bit gives 0x20 + 0x11 = 0x31.
    C_KOA_Set set(17, 2);
    View five(kFive), seven(kSeven);
    ASSERT_EQ(0, set.SetItem(five, -1));
    ASSERT_EQ(0, set.SetItem(seven, -1));
    EXPECT_EQ(hex("31 06 02 01 05 02 01 07"), encoded(set));

    C_KOA_Set tagged(17, 2);
    ASSERT_EQ(0, tagged.SetItem(five, -1));
    // The wrapper adds two bytes, A0 03, to the three of the element, so the outer length grows
    // from 6 to 8.
    ASSERT_EQ(0, tagged.SetItem(seven, 0));
    const Bytes der = encoded(tagged);
    EXPECT_EQ(hex("31 08 02 01 05 A0 03 02 01 07"), der);

    C_KOA_Set back(17, 2);
    ASSERT_EQ(0, decode(back, der));
    ASSERT_EQ(2, back.GetCount());
    // Starts at a value no element has, so the -1 below must have been written by GetItem.
    long tag = 99;
    EXPECT_EQ(kFive, bytes_of(back.GetItem(1, &tag)));
    EXPECT_EQ(-1, tag);
    EXPECT_EQ(kSeven, bytes_of(back.GetItem(2, &tag)));
    EXPECT_EQ(0, tag);
    EXPECT_EQ(0, back.GetItem(2, nullptr)->data[3]) << "a zero byte after the element";
    EXPECT_EQ(0, back.GetStatus());

    // A SEQUENCE, insertion order kept, a high context tag.
    C_KOA_Set seq(16, 3);
    // 30 is the highest number that fits a one-byte tag: 0xA0 + 30 = 0xBE. It also comes first
    // here, so sorting by tag would change the result.
    ASSERT_EQ(0, seq.SetItem(seven, 30));
    ASSERT_EQ(0, seq.SetItem(five, -1));
    EXPECT_EQ(hex("30 08 BE 03 02 01 07 02 01 05"), encoded(seq));
}

TEST(Set, CapacityIndexesAndStatus) {
    C_KOA_Set set(17, 2);
    View five(kFive);
    ASSERT_EQ(0, set.SetItem(five, -1));
    // The same element twice is kept twice; duplicates are not merged.
    ASSERT_EQ(0, set.SetItem(five, -1));
    EXPECT_EQ(-6, set.SetItem(five, -1));
    EXPECT_EQ(2, set.GetCount());
    EXPECT_EQ(-6, set.GetStatus());

    // A failed GetItem must leave the caller's tag alone, which the 42 shows, and its -5 replaces
    // the -6 left by SetItem.
    long tag = 42;
    EXPECT_EQ(nullptr, set.GetItem(0, &tag));
    EXPECT_EQ(-5, set.GetStatus());
    EXPECT_EQ(42, tag);
    EXPECT_EQ(nullptr, set.GetItem(3, &tag));

    C_KOA_Set none(17, 0);
    EXPECT_EQ(-6, none.SetItem(five, -1));
    EXPECT_EQ(hex("31 00"), encoded(none));
    // A negative capacity leaves room for nothing, so the first element is refused as it is with
    // zero.
    C_KOA_Set negative(17, -3);
    EXPECT_EQ(-6, negative.SetItem(five, -1));
}

TEST(Set, RefusesBadArguments) {
    C_KOA_Set set(17, 4);
    Bytes nothing;
    View empty(nothing), five(kFive);
    EXPECT_EQ(-5, set.SetItem(nullptr, -1));
    EXPECT_EQ(-5, set.GetStatus());
    EXPECT_EQ(-5, set.SetItem(empty, -1)) << "an untagged empty element would vanish";
    // -2 and 31 lie just outside the accepted range on either side.
    EXPECT_EQ(-5, set.SetItem(five, -2));
    EXPECT_EQ(-5, set.SetItem(five, 31));
    EXPECT_EQ(0, set.SetItem(empty, 3)) << "an empty explicit tag is a value";
    // The refused calls above added nothing: only the empty tag 3, A3 00, is encoded.
    EXPECT_EQ(hex("31 02 A3 00"), encoded(set));
    EXPECT_EQ(-5, set.Decode(0, const_cast<unsigned char*>(kFive.data())));
    EXPECT_EQ(-5, set.Decode(-1, const_cast<unsigned char*>(kFive.data())));
    EXPECT_EQ(-5, set.Decode(3, nullptr));

    // 31 in the low five bits of a tag byte announces a longer tag form, so it cannot be an outer
    // tag number here.
    C_KOA_Set high_tag(31, 1);
    EXPECT_EQ(-5, high_tag.Encode(nullptr));
}

TEST(Set, FailedConstructionIsReported) {
    // The constructor has no return value, so the failed allocation shows in the status, and later
    // calls must keep answering -3 instead of touching storage that was never obtained.
    C_KOA_Set set(17, LONG_MAX);
    EXPECT_EQ(-3, set.GetStatus());
    View five(kFive);
    EXPECT_EQ(-3, set.SetItem(five, -1));
    EXPECT_EQ(-3, set.Encode(nullptr));
    EXPECT_EQ(-3, decode(set, hex("31 03 02 01 05")));
    EXPECT_EQ(0, set.GetCount());
    EXPECT_EQ(nullptr, set.GetItem(1, nullptr));
}

TEST(Set, DecodeBoundsAndErrors) {
    C_KOA_Set set(17, 2);
    ASSERT_EQ(0, decode(set, hex("31 00")));
    EXPECT_EQ(0, set.GetCount());

    // More elements than the capacity: refused, the set left empty.
    EXPECT_EQ(-6, decode(set, hex("31 09 02 01 01 02 01 02 02 01 03")));
    EXPECT_EQ(0, set.GetCount());
    EXPECT_EQ(-6, set.GetStatus());

    // The outer tag is not looked at; bytes after the value are not read.
    ASSERT_EQ(0, decode(set, hex("30 03 02 01 05 FF FF")));
    EXPECT_EQ(1, set.GetCount());

    struct Case {
        Bytes input;
        long rc;
    } cases[] = {
        {hex("31 04 02 01 05"), -1},           // outer length past the end
        {hex("31 04 02 03 05 06"), -1},        // element past the outer end
        {hex("31 80 02 01 05 00 00"), -1},     // indefinite length
        {hex("31 04 BF 1F 01 00"), -1},        // context tag 31
        {hex("31 03 02 81"), -1},               // truncated length
    };
    for (const Case& c : cases) {
        C_KOA_Set s(17, 4);
        View five(kFive);
        // An element is put in first, so a count of 0 afterwards proves that the failed Decode
        // dropped the old content.
        s.SetItem(five, -1);
        EXPECT_EQ(c.rc, decode(s, c.input)) << to_hex(c.input);
        EXPECT_EQ(0, s.GetCount()) << "emptied";
    }
    // A primitive context element is held by its content.
    C_KOA_Set prim(17, 2);
    // 81 is context tag 1 without the constructed bit (A1 would have it), so no inner element
    // follows and the item is the bare byte 09.
    ASSERT_EQ(0, decode(prim, hex("31 03 81 01 09")));
    long tag = 0;
    EXPECT_EQ(hex("09"), bytes_of(prim.GetItem(1, &tag)));
    EXPECT_EQ(1, tag);
}

TEST(Set, CopyIsDeep) {
    // Allocated on the heap so it can be destroyed before the copy is used; a copy sharing its
    // buffers would then read freed memory.
    auto* original = new C_KOA_Set(17, 3);
    View five(kFive), seven(kSeven);
    original->SetItem(five, -1);
    original->SetItem(seven, 2);
    const Bytes der = encoded(*original);
    C_KOA_Set copy(*original);
    delete original;
    EXPECT_EQ(der, encoded(copy));
    // The capacity of 3 is copied too: a third element fits and a fourth is refused.
    EXPECT_EQ(0, copy.SetItem(five, -1));
    EXPECT_EQ(-6, copy.SetItem(five, -1));
}
