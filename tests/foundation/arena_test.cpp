// The arena of one Decode, the buffer records that hold their bytes, and the
// extension lists read into an arena.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/arena.h"
#include "foundation/der.h"
#include "foundation/extension_list.h"
#include "foundation/records.h"
#include "koaenc/extension.h"
#include "support/test_util.h"

using namespace koa;
using koatest::Bytes;
using koatest::hex;

namespace {

TEST(Arena, BlocksGrowAndEveryPieceStaysWhereItWas) {
    Arena arena;
    EXPECT_TRUE(arena.empty());
    EXPECT_FALSE(arena.owns(&arena));
    std::vector<buffer_struct*> pieces;
    std::vector<unsigned char> bytes(700);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i);
    // Far past the first block: the arena links new ones and never moves
    // what it handed out.
    for (size_t n = 0; n < bytes.size(); n += 7) {
        buffer_struct* b = arena.buffer(bytes.data(), n);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % alignof(std::max_align_t), 0u);
        pieces.push_back(b);
    }
    for (size_t k = 0; k < pieces.size(); ++k) {
        const size_t n = k * 7;
        ASSERT_EQ(pieces[k]->length, static_cast<long>(n));
        EXPECT_EQ(std::memcmp(pieces[k]->data, bytes.data(), n), 0);
        EXPECT_EQ(pieces[k]->data[n], 0);
        EXPECT_TRUE(arena.owns(pieces[k]) && arena.owns(pieces[k]->data));
    }
    EXPECT_GT(arena.capacity(), 700u * 50);

    Arena other;
    other.swap(arena);
    EXPECT_TRUE(arena.empty());
    EXPECT_TRUE(other.owns(pieces.back()));
    other.clear();
    EXPECT_FALSE(other.owns(pieces.back()));
}

TEST(Arena, ReserveMakesOneBlockHoldTheEstimate) {
    Arena arena;
    ASSERT_TRUE(arena.reserve(100000));
    const size_t reserved = arena.capacity();
    for (int i = 0; i < 1000; ++i) ASSERT_NE(arena.alloc(64), nullptr);
    EXPECT_EQ(arena.capacity(), reserved);
    auto* rec = arena.make<certextension_struct>();
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->type, 0);
    EXPECT_EQ(rec->value, nullptr);
}

// A class holds its arena by one pointer: the arena lives in its first
// block, which holds the room asked for; destroy frees every block.
TEST(Arena, CreatedArenaLivesInItsFirstBlock) {
    Arena* arena = Arena::create(5000);
    ASSERT_NE(arena, nullptr);
    EXPECT_TRUE(arena->owns(arena));
    const size_t first = arena->capacity();
    ASSERT_NE(arena->alloc(5000), nullptr);
    EXPECT_EQ(arena->capacity(), first);
    ASSERT_NE(arena->alloc(first), nullptr);  // a second block, freed with the first (LSan checks)
    Arena::destroy(arena);
    Arena::destroy(nullptr);
}

// The blocks of released arenas come back to the next arenas of the same
// thread when they are at most twice the size asked for; each arena still
// holds the room it asked for in its first block, and a thread's kept
// blocks go when it ends. Run in a fresh thread, whose cache starts empty.
TEST(Arena, ReleasedBlocksServeTheNextArenasOfTheThread) {
    std::thread([] {
    for (int round = 0; round < 3; ++round) {
        Arena* a = Arena::create(3000);
        ASSERT_NE(a, nullptr);
        const void* block = a;
        const size_t capacity = a->capacity();
        Arena::destroy(a);
        Arena* b = Arena::create(2000);  // fits the block just released
        ASSERT_NE(b, nullptr);
        ASSERT_NE(b->alloc(2000), nullptr);
        Arena* c = Arena::create(9000);  // does not
        ASSERT_NE(c, nullptr);
        ASSERT_NE(c->alloc(9000), nullptr);
        EXPECT_GE(c->capacity(), 9000u);
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_EQ(block, static_cast<const void*>(b));
        EXPECT_EQ(capacity, b->capacity());
#endif
        EXPECT_TRUE(b->owns(b));
        Arena::destroy(c);
        Arena::destroy(b);
        Arena* small = Arena::create(100);  // a far larger kept block is not taken
        ASSERT_NE(small, nullptr);
        EXPECT_LT(small->capacity(), 2048u);
        Arena::destroy(small);
    }
    }).join();
    std::thread([] {
        for (int i = 0; i < 8; ++i) Arena::destroy(Arena::create(1500 + 1000 * static_cast<size_t>(i)));
    }).join();
}

// A block of 1 to 16 KiB is made with the size of its class, so that the
// next object decoded from a somewhat longer input still finds it kept (a
// certificate after a shorter one); the objects alive at once keep theirs.
TEST(Arena, KeptBlocksFitTheNextSlightlyLargerInput) {
#if !defined(__SANITIZE_ADDRESS__)
    std::thread([] {
        const size_t lengths[] = {1300, 1700, 1500, 1750, 1100};
        const void* blocks[2] = {nullptr, nullptr};
        for (size_t i = 0; i < 5; ++i) {
            Arena* body = Arena::create(lengths[i]);  // as a certificate keeps its body
            Arena* fields = Arena::create(2 * lengths[i] + 512);  // and its fields
            ASSERT_NE(body, nullptr);
            ASSERT_NE(fields, nullptr);
            EXPECT_NE(body->alloc(lengths[i]), nullptr);
            if (i > 0) {
                EXPECT_EQ(blocks[0], static_cast<const void*>(body)) << i;
                EXPECT_EQ(blocks[1], static_cast<const void*>(fields)) << i;
            }
            blocks[0] = body;
            blocks[1] = fields;
            Arena::destroy(fields);
            Arena::destroy(body);
        }
    }).join();
#endif
}

// Release routines free what a setter made and leave the arena's own.
TEST(Arena, ReleaseFreesOnlyWhatTheArenaDoesNotOwn) {
    Arena arena;
    const unsigned char bytes[] = {1, 2, 3};
    EXPECT_EQ(buffer_release(arena, arena.buffer(bytes, 3)), nullptr);
    EXPECT_EQ(buffer_release(arena, buffer_from(bytes, 3)), nullptr);  // freed (LSan checks)
    EXPECT_EQ(buffer_release(arena, nullptr), nullptr);
}

TEST(BufferRecords, BytesLiveWithTheRecordUntilResized) {
    const unsigned char bytes[] = {0xde, 0xad, 0xbe, 0xef};
    buffer_struct* b = buffer_from(bytes, sizeof(bytes));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->data, reinterpret_cast<unsigned char*>(b + 1));
    EXPECT_EQ(b->data[4], 0);
    // Growing moves the bytes out into their own block; copying a shorter
    // source keeps the storage; freeing either form is clean under LSan.
    const Bytes longer(100, 0x41);
    const buffer_struct source = {static_cast<long>(longer.size()), const_cast<unsigned char*>(longer.data())};
    b = buffer_copy(b, &source);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b->data, reinterpret_cast<unsigned char*>(b + 1));
    EXPECT_EQ(b->length, 100);
    const buffer_struct shorter = {2, const_cast<unsigned char*>(bytes)};
    b = buffer_copy(b, &shorter);
    EXPECT_EQ(b->length, 2);
    EXPECT_EQ(b->data[2], 0);
    buffer_free(b);
    buffer_free(buffer_new(0));
}

// The same Extensions read into an arena and onto the heap give the same
// records and the same bytes back; records added later are released with
// the list.
TEST(ExtensionListArena, ReadsWhatTheHeapReaderReads) {
    // basicConstraints (critical), a self-defined 1.2.3.4, subjectKeyIdentifier
    const Bytes content = hex(
        "300f0603551d130101ff040530030101ff"
        "30090603 2a0304 0402 0500"
        "300e0603551d0e04070405 0102030405");
    Arena arena;
    koa_extension_lists in_arena{};
    koa_extension_lists on_heap{};
    ASSERT_EQ(read_extension_list(DerCursor(content.data(), content.size()), in_arena, arena), 0);
    ASSERT_EQ(read_extension_list(DerCursor(content.data(), content.size()), on_heap), 0);
    ASSERT_EQ(in_arena.known_count, 2);
    ASSERT_EQ(in_arena.self_count, 1);
    for (long i = 1; i <= 2; ++i) {
        const certextension_struct* a = ext_lists_known(in_arena, i);
        const certextension_struct* h = ext_lists_known(on_heap, i);
        EXPECT_TRUE(arena.owns(a) && arena.owns(a->value));
        EXPECT_EQ(a->type, h->type);
        EXPECT_EQ(a->critical, h->critical);
        EXPECT_EQ(Bytes(a->value->data, a->value->data + a->value->length),
                  Bytes(h->value->data, h->value->data + h->value->length));
    }
    auto written = [](const koa_extension_lists& l) {
        DerWriter w;
        EXPECT_EQ(write_extension_list(w, 0, l, true), 0);
        return Bytes(w.data(), w.data() + w.size());
    };
    EXPECT_EQ(written(in_arena), written(on_heap));

    unsigned char usage[] = {0x03, 0x02, 0x01, 0x06};
    buffer_struct value = {sizeof(usage), usage};
    certextension_struct added = {KOA_EXT_KEY_USAGE, 1, &value};
    ASSERT_EQ(ext_lists_add(in_arena, &added), 0);
    EXPECT_FALSE(arena.owns(ext_lists_known(in_arena, 3)));
    ext_lists_clear(in_arena, arena);
    EXPECT_EQ(in_arena.known_count, 0);
    ext_lists_clear(on_heap);
}

// A failing read into an arena leaves nothing the caller must free.
TEST(ExtensionListArena, DuplicateIsRefused) {
    const Bytes content = hex("300e0603551d0e04070405010203040530 0e0603551d0e0407040501020304 05");
    Arena arena;
    koa_extension_lists lists{};
    EXPECT_EQ(read_extension_list(DerCursor(content.data(), content.size()), lists, arena), KOA_E_INPUT);
    ext_lists_clear(lists, arena);
}

}  // namespace
