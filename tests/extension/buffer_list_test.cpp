// The list that the SEQUENCE OF values hold: a decoded list lives in one
// block, and everything done to it afterwards must still behave as a list.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "extension/buffer_list.h"
#include "support/der_builder.h"
#include "support/test_util.h"

using namespace koatest;
using koa::BufferList;

namespace {

Bytes item(int i) { return seq(tlv(0x04, Bytes(static_cast<size_t>(i % 40), static_cast<unsigned char>(i)))); }

Bytes list_of(int n) {
    Bytes content;
    for (int i = 0; i < n; ++i) {
        const Bytes e = item(i);
        content.insert(content.end(), e.begin(), e.end());
    }
    return seq(content);
}

long read(BufferList* list, const Bytes& der) {
    return koa::buffer_list_read(der.data(), static_cast<long>(der.size()), list);
}

std::vector<Bytes> items_of(const BufferList& list) {
    std::vector<Bytes> out;
    for (long i = 1; i <= list.count(); ++i) out.push_back(bytes_of(list.at(i)));
    return out;
}

std::vector<Bytes> expected(int n) {
    std::vector<Bytes> out;
    for (int i = 0; i < n; ++i) out.push_back(item(i));
    return out;
}

TEST(BufferList, AddersAfterADecodeMixBlockAndHeapItems) {
    BufferList list;
    ASSERT_EQ(0, read(&list, list_of(5)));
    std::vector<Bytes> want = expected(5);
    const Bytes a = item(100), b = item(101), c = item(102);
    // At the front, in the middle, at the end; an empty item keeps its place.
    ASSERT_EQ(0, list.insert(1, a.data(), a.size()));
    ASSERT_EQ(0, list.insert(4, b.data(), b.size()));
    ASSERT_EQ(0, list.add(c.data(), c.size()));
    ASSERT_EQ(0, list.add(static_cast<const buffer_struct*>(nullptr)));
    want.insert(want.begin(), a);
    want.insert(want.begin() + 3, b);
    want.push_back(c);
    want.push_back(Bytes());
    EXPECT_EQ(want, items_of(list));
    EXPECT_EQ(nullptr, list.at(list.count()));

    // Removing decoded items and added ones alike.
    list.remove(2);
    list.remove(3);
    list.remove(list.count() - 1);
    want.erase(want.begin() + 1);
    want.erase(want.begin() + 2);
    want.erase(want.end() - 2);
    EXPECT_EQ(want, items_of(list));
    list.remove(0);
    list.remove(list.count() + 1);
    EXPECT_EQ(want, items_of(list));

    list.clear();
    EXPECT_EQ(0, list.count());
    ASSERT_EQ(0, list.add(a.data(), a.size()));
    EXPECT_EQ(std::vector<Bytes>{a}, items_of(list));
}

TEST(BufferList, CopiesOutliveTheOriginal) {
    auto original = std::make_unique<BufferList>();
    ASSERT_EQ(0, read(original.get(), list_of(7)));
    const Bytes extra = item(200);
    ASSERT_EQ(0, original->add(extra.data(), extra.size()));  // a heap item beside the block
    ASSERT_EQ(0, original->add(static_cast<const buffer_struct*>(nullptr)));
    std::vector<Bytes> want = expected(7);
    want.push_back(extra);
    want.push_back(Bytes());

    BufferList copied(*original);
    BufferList assigned;
    ASSERT_EQ(0, read(&assigned, list_of(3)));
    assigned = *original;
    original.reset();
    EXPECT_EQ(want, items_of(copied));
    EXPECT_EQ(want, items_of(assigned));

    // A copy grows on its own afterwards, and swapping moves whole lists.
    ASSERT_EQ(0, copied.insert(1, extra.data(), extra.size()));
    EXPECT_EQ(static_cast<long>(want.size()) + 1, copied.count());
    copied.swap(assigned);
    EXPECT_EQ(want, items_of(copied));
    assigned = assigned;
    EXPECT_EQ(static_cast<long>(want.size()) + 1, assigned.count());
}

TEST(BufferList, DecodeTakesTheBoundAndAFailureKeepsTheList) {
    BufferList list;
    ASSERT_EQ(0, read(&list, list_of(256)));
    EXPECT_EQ(expected(256), items_of(list));
    const Bytes x = item(1);
    EXPECT_EQ(KOA_E_FULL, list.add(x.data(), x.size()));
    list.remove(256);
    EXPECT_EQ(0, list.add(x.data(), x.size()));  // the freed place is taken again
    EXPECT_EQ(x, bytes_of(list.at(256)));

    const std::vector<Bytes> held = items_of(list);
    Bytes truncated = list_of(3);
    truncated.pop_back();
    const struct {
        const char* what;
        Bytes der;
        long rc;
    } refused[] = {
        {"257 elements", list_of(257), KOA_E_FULL},
        {"an element that is not a SEQUENCE", seq(concat({item(0), tlv(0x04, Bytes{1})})), KOA_E_INPUT},
        {"a value cut short", truncated, KOA_E_INPUT},
        {"bytes after the value", concat({list_of(2), Bytes{0}}), KOA_E_INPUT},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(r.rc, read(&list, r.der)) << r.what;
        EXPECT_EQ(held, items_of(list)) << r.what;
    }
    ASSERT_EQ(0, read(&list, seq(Bytes())));
    EXPECT_EQ(0, list.count());
}

TEST(BufferList, ReservedRoomServesAdders) {
    BufferList list;
    ASSERT_TRUE(list.reserve(3, 30));
    for (int i = 0; i < 6; ++i) {  // three in the room, three past it
        const Bytes b = item(i);
        ASSERT_EQ(0, list.add(b.data(), b.size()));
    }
    EXPECT_EQ(expected(6), items_of(list));
}

}  // namespace
