// Shared by the fuzz targets: run a decoder on the input, and when it
// succeeds, encode the result, copy the object and encode the copy (which
// must give the same bytes), so that every path of a class is exercised.
#ifndef KOAENC_FUZZ_SUPPORT_H
#define KOAENC_FUZZ_SUPPORT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace koafuzz {

// A broken promise of the library: says which, and stops the run so that
// libFuzzer keeps the input.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "koafuzz: %s\n", what);
    std::abort();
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
// the object wrote must decode again and encode to the same bytes: an
// encoding the library cannot read back, or one that drifts, is lost data.
template <class T>
void round_trip(const uint8_t* data, size_t size, bool stable = true) {
    std::vector<unsigned char> input(data, data + size);  // exact-size copy: ASan sees any overread
    T obj;
    if (obj.Decode(static_cast<long>(input.size()), input.data()) != 0) return;
    const std::vector<unsigned char> first = encode(obj);
    T copy(obj);
    if (encode(copy) != first) fail("the copy encodes differently");
    T assigned;
    assigned = copy;
    if (encode(assigned) != first) fail("the assigned object encodes differently");
    T& alias = assigned;
    assigned = alias;  // self-assignment keeps the object
    if (encode(assigned) != first) fail("self-assignment changed the object");
    if (!stable || first.empty()) return;
    std::vector<unsigned char> again(first);
    T second;
    if (second.Decode(static_cast<long>(again.size()), again.data()) != 0) fail("the library's own encoding does not decode");
    if (encode(second) != first) fail("decode(encode(x)) encodes differently");
}

}  // namespace koafuzz

#endif
