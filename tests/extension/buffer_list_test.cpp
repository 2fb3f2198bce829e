// The list that the SEQUENCE OF values hold: a decoded list lives in one
// arena, and everything done to it afterwards must still behave as a list.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "extension/buffer_list.h"
#include "support/der_builder.h"
#include "support/test_util.h"

using namespace koatest;
using koa::ElementList;

namespace {

// A SEQUENCE around an OCTET STRING of i % 40 bytes, each holding i. Sizes run from 4 to 43 bytes,
// and item(0) has an empty string inside but is not itself an empty element.
Bytes item(int i) { return seq(tlv(0x04, Bytes(static_cast<size_t>(i % 40), static_cast<unsigned char>(i)))); }

Bytes list_of(int n) {
    Bytes content;
    for (int i = 0; i < n; ++i) {
        const Bytes e = item(i);
        content.insert(content.end(), e.begin(), e.end());
    }
    return seq(content);
}

// An owner of the list, as the classes hold it.
struct Held {
    // Null stands for a list with nothing in it; counting, writing, copying and releasing all
    // accept it.
    ElementList* list = nullptr;
    Held() = default;
    Held(const Held& other) : list(koa::rows_copy(other.list)) {}
    ~Held() { ElementList::release(list); }
    // The list goes in by address because a successful read replaces it. The check sees the
    // elements and may refuse one; what it returns otherwise is summed into checked.
    long read(const Bytes& der, long (*check)(const koa::DerElement&) = nullptr, long* checked = nullptr) {
        return koa::element_list_read(der.data(), static_cast<long>(der.size()), &list, check, checked);
    }
    // An empty element is passed as a null pointer with size 0.
    long add(const Bytes& b) { return ElementList::add(&list, b.empty() ? nullptr : b.data(), b.size()); }
    std::vector<Bytes> items() const {
        std::vector<Bytes> out;
        for (long i = 1; i <= koa::rows_count(list); ++i) out.push_back(bytes_of(list->at(i, 0)));
        return out;
    }
    // Gives the elements back to back, without the outer SEQUENCE that read expects, so the result
    // is not itself input for read.
    Bytes written() const {
        koa::DerWriter w;
        ElementList::put(list, w);
        return Bytes(w.data(), w.data() + w.size());
    }
};

// The same items as list_of(n), kept apart for comparison with items().
std::vector<Bytes> expected(int n) {
    std::vector<Bytes> out;
    for (int i = 0; i < n; ++i) out.push_back(item(i));
    return out;
}

TEST(ElementList, AddersAfterADecodeAndCopiesThatOutliveIt) {
    // Held by pointer so that it can be destroyed midway while its copy lives on.
    auto original = std::make_unique<Held>();
    ASSERT_EQ(0, original->read(list_of(5)));
    // Enough adders to grow the list past the room its Decode made.
    std::vector<Bytes> want = expected(5);
    // Starts at 100 so that added items differ from the decoded 0 to 4.
    for (int i = 100; i < 140; ++i) {
        ASSERT_EQ(0, original->add(item(i)));
        want.push_back(item(i));
    }
    ASSERT_EQ(0, original->add(Bytes()));  // an empty element keeps its place
    want.push_back(Bytes());
    EXPECT_EQ(want, original->items());
    EXPECT_EQ(nullptr, original->list->at(static_cast<long>(want.size()), 0));

    const Held copy(*original);
    const Bytes written = original->written();
    original.reset();
    EXPECT_EQ(want, copy.items());
    EXPECT_EQ(written, copy.written());
    Bytes all;
    for (const Bytes& b : want) all.insert(all.end(), b.begin(), b.end());
    EXPECT_EQ(all, written);  // empty elements write nothing

    Held none;
    EXPECT_EQ(0, koa::rows_count(none.list));
    EXPECT_EQ(Bytes(), none.written());
    const Held copy_of_none(none);
    EXPECT_EQ(nullptr, copy_of_none.list);
}

// The length is that of the content, without the header: item(5) gives 7.
long count_inside(const koa::DerElement& e) { return static_cast<long>(e.length); }
// Content is 2 + i % 40 bytes, so item(29) with 31 is the first one refused, after 29 were
// accepted.
long refuse_long(const koa::DerElement& e) { return e.length > 30 ? KOA_E_INPUT : KOA_OK; }

TEST(ElementList, DecodeTakesTheBoundAndAFailureKeepsTheList) {
    Held held;
    long checked = -1;
    ASSERT_EQ(0, held.read(list_of(256), count_inside, &checked));
    EXPECT_EQ(expected(256), held.items());
    long inside = 0;
    // Each item has a two-byte header, so size less 2 matches what count_inside returned for it.
    for (int i = 0; i < 256; ++i) inside += static_cast<long>(item(i).size()) - 2;
    EXPECT_EQ(inside, checked);
    EXPECT_EQ(KOA_E_FULL, held.add(item(1)));

    const std::vector<Bytes> kept = held.items();
    // The outer length now promises one byte more than there is.
    Bytes truncated = list_of(3);
    truncated.pop_back();
    const struct {
        const char* what;
        Bytes der;
        long (*check)(const koa::DerElement&);
        long rc;
    } refused[] = {
        {"257 elements", list_of(257), nullptr, KOA_E_FULL},
        {"an element that is not a SEQUENCE", seq(concat({item(0), tlv(0x04, Bytes{1})})), nullptr, KOA_E_INPUT},
        {"a value cut short", truncated, nullptr, KOA_E_INPUT},
        {"bytes after the value", concat({list_of(2), Bytes{0}}), nullptr, KOA_E_INPUT},
        {"an element its check refuses", list_of(40), refuse_long, KOA_E_INPUT},
    };
    for (const auto& r : refused) {
        // Set to a value no sum here can give, so that a failing read which stored a partial sum
        // would show.
        checked = -7;
        EXPECT_EQ(r.rc, held.read(r.der, r.check, &checked)) << r.what;
        EXPECT_EQ(kept, held.items()) << r.what;
        EXPECT_EQ(-7, checked) << r.what;
    }
    // An empty SEQUENCE is a success and replaces the 256 elements with none.
    ASSERT_EQ(0, held.read(seq(Bytes())));
    EXPECT_EQ(0, koa::rows_count(held.list));
}

}  // namespace
