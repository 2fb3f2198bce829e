// A Name read while memory runs out: the attributes past the first few live
// on the heap, and a Decode that cannot keep them all fails with -3 and
// reads nothing it did not keep. This program replaces operator new, which
// fails on request for the blocks those attributes take.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "support/test_util.h"

using namespace koatest;

namespace {

bool g_fail_large = false;  // set only around the calls under test

void* allocate(size_t n) {
    if (g_fail_large && n >= 160) return nullptr;
    return std::malloc(n == 0 ? 1 : n);
}

}  // namespace

void* operator new(size_t n) {
    if (void* p = allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

TEST(DnStringMemory, ANameWhoseAttributesCannotBeKeptIsNotRead) {
    // 60 RDNs CN=ab: more than the walk keeps on its stack.
    const Bytes one = hex("31 0B 30 09 06 03 55 04 03 13 02 61 62");
    Bytes rdns;
    for (int i = 0; i < 60; ++i) rdns.insert(rdns.end(), one.begin(), one.end());
    const Bytes der = concat({Bytes{0x30, 0x82, static_cast<unsigned char>(rdns.size() >> 8),
                                    static_cast<unsigned char>(rdns.size())},
                              rdns});
    C_KOA_DN_STRING dn;
    g_fail_large = true;
    const long rc = decode(dn, der);
    g_fail_large = false;
    EXPECT_EQ(-3, rc);
    // With memory the same Name reads, and its UTF-8 text is made on demand;
    // made while memory runs out, there is none.
    ASSERT_EQ(0, decode(dn, der));
    g_fail_large = true;
    const char* utf8 = dn.Get_DN_String_UTF8();
    g_fail_large = false;
    EXPECT_EQ(nullptr, utf8);
    EXPECT_NE(nullptr, dn.Get_DN_String_UTF8());
}
