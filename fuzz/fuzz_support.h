// Shared by the fuzz targets: run a decoder on the input, and when it
// succeeds, encode the result, copy the object and encode the copy (which
// must give the same bytes), so that every path of a class is exercised.
#ifndef KOAENC_FUZZ_SUPPORT_H
#define KOAENC_FUZZ_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <vector>

#include "koaenc.h"

namespace koafuzz {

// Decode with the argument order of the class.
template <class T>
long decode(T& obj, std::vector<unsigned char>& in) {
    return obj.Decode(static_cast<long>(in.size()), in.data());
}
inline long decode(C_KOA_TemplateName& obj, std::vector<unsigned char>& in) {
    return obj.Decode(in.data(), static_cast<long>(in.size()));
}

// A broken promise of the library: says which, and stops the run so that
// libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "koafuzz: %s\n", what);
    std::abort();
}

inline void dump(const char* label, const std::vector<unsigned char>& b) {
    std::fprintf(stderr, "koafuzz: %s (%zu):", label, b.size());
    for (unsigned char c : b) std::fprintf(stderr, " %02X", c);
    std::fprintf(stderr, "\n");
}

template <class T>
std::vector<unsigned char> encode(T& obj) {
    const long n = obj.Encode(nullptr);
    if (n <= 0) return {};
    // Exact size: a write past the promised length is an ASan report.
    std::vector<unsigned char> out(static_cast<size_t>(n));
    if (obj.Encode(out.data()) != n) fail("Encode(NULL) and Encode(out) disagree");
    return out;
}

// Decodes, re-encodes, copies, assigns and destroys. With stable set, what
// the object wrote must decode again, and the encoding must settle: a
// second turn (decode what was written, encode again) may still normalise
// what the first kept of hostile input (text that is not GBK loses the bytes
// GBK has no character for), but from then on every turn gives the same
// bytes. An encoding the library cannot read back, or one that keeps
// drifting, is lost data.
// make() gives a fresh, empty object (for classes whose constructor takes
// arguments); copying and assignment are tried where the class has them.
template <class T, class Make>
void round_trip_made(Make make, const uint8_t* data, size_t size, bool stable = true) {
    std::vector<unsigned char> input(data, data + size);  // exact-size copy: ASan sees any overread
    T obj = make();
    if (decode(obj, input) != 0) return;
    const std::vector<unsigned char> first = encode(obj);
    if constexpr (std::is_copy_constructible_v<T>) {
        T copy(obj);
        if (encode(copy) != first) fail("the copy encodes differently");
    }
    if constexpr (std::is_copy_assignable_v<T>) {
        T assigned = make();
        assigned = obj;
        if (encode(assigned) != first) fail("the assigned object encodes differently");
        T& alias = assigned;
        assigned = alias;  // self-assignment keeps the object
        if (encode(assigned) != first) fail("self-assignment changed the object");
    }
    if (!stable || first.empty()) return;
    std::vector<unsigned char> previous = first;
    for (int turn = 2; turn <= 3; ++turn) {
        std::vector<unsigned char> in(previous);
        T next = make();
        if (decode(next, in) != 0) {
            dump("input", input);
            dump("encoding", previous);
            fail("the library's own encoding does not decode");
        }
        const std::vector<unsigned char> out = encode(next);
        if (out == previous) return;
        if (turn == 3) {
            dump("input", input);
            dump("first encoding", first);
            dump("second encoding", previous);
            dump("third encoding", out);
            fail("the encoding keeps changing from turn to turn");
        }
        previous = out;
    }
}

template <class T>
void round_trip(const uint8_t* data, size_t size, bool stable = true) {
    round_trip_made<T>([] { return T(); }, data, size, stable);
}

}  // namespace koafuzz

#endif
