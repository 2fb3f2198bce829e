// Shared by the fuzz targets: run a decoder on the input, and when it
// succeeds, encode the result, copy the object and encode the copy (which
// must give the same bytes), so that every path of a class is exercised.
#ifndef KOAENC_FUZZ_SUPPORT_H
#define KOAENC_FUZZ_SUPPORT_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace koafuzz {

template <class T>
std::vector<unsigned char> encode(T& obj) {
    const long n = obj.Encode(nullptr);
    if (n <= 0) return {};
    std::vector<unsigned char> out(static_cast<size_t>(n));
    if (obj.Encode(out.data()) != n) std::abort();
    return out;
}

// Decodes, re-encodes, copies, assigns and destroys.
template <class T>
void round_trip(const uint8_t* data, size_t size) {
    std::vector<unsigned char> input(data, data + size);  // exact-size copy: ASan sees any overread
    T obj;
    if (obj.Decode(static_cast<long>(input.size()), input.data()) != 0) return;
    const std::vector<unsigned char> first = encode(obj);
    T copy(obj);
    if (encode(copy) != first) std::abort();
    T assigned;
    assigned = copy;
    if (encode(assigned) != first) std::abort();
}

}  // namespace koafuzz

#endif
