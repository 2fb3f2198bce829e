// The algorithm table's readers: an AlgorithmIdentifier or a
// SubjectPublicKeyInfo that reads is written back byte for byte (from its
// number and kept parameters, from its key record, and from a copy of that
// record). The first byte picks the reader.
#include <cstdint>
#include <cstring>

#include "foundation/algorithm.h"
#include "foundation/pubkey.h"
#include "foundation/records.h"
#include "fuzz_support.h"
#include "koaenc.h"

namespace {

void same_bytes(const koa::DerWriter& w, const uint8_t* data, size_t used, const char* what) {
    if (w.size() != used || std::memcmp(w.data(), data, used) != 0) koafuzz::fail(what);
}

void algorithm_round_trip(const uint8_t* data, size_t size) {
    koa::DerCursor c(data, size);
    koa::AlgorithmRead a;
    if (koa::alg_read(c, &a) != 0) return;
    buffer_struct* params = nullptr;
    if (koa::alg_keep(a, &params) != 0) koafuzz::fail("an identifier read cannot be kept");
    koa::DerWriter w;
    if (koa::alg_encode(w, a.number, params) != 0) koafuzz::fail("an identifier read does not write");
    same_bytes(w, data, size - c.remaining(), "an identifier read writes different bytes");
    koa::buffer_free(params);
}

void key_round_trip(const uint8_t* data, size_t size) {
    koa::DerCursor c(data, size);
    key_struct* key = nullptr;
    if (koa::pubkey_decode(c, &key) == 0) {
        const size_t used = size - c.remaining();
        koa::DerWriter w;
        if (koa::pubkey_encode(w, key) != 0) koafuzz::fail("a key read does not write");
        same_bytes(w, data, used, "a key read writes different bytes");
        key_struct* copy = koa::key_dup(key);
        koa::DerWriter again;
        if (copy == nullptr || koa::pubkey_encode(again, copy) != 0) koafuzz::fail("a copied key does not write");
        same_bytes(again, data, used, "a copied key writes different bytes");
        koa::key_free(copy);
    }
    koa::key_free(key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    if (data[0] & 1)
        key_round_trip(data + 1, size - 1);
    else
        algorithm_round_trip(data + 1, size - 1);
    return 0;
}
