// Every extension value class against OpenSSL's template of the same value;
// the first byte picks the class (cases.h, diff_extension).
#include <cstdint>

#include "cases.h"
#include "differential.h"

static_assert(koafuzz::kValuePeerCount == koafuzz::diff_extension::kCount,
              "one selector per row of kValuePeers");

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const koafuzz::ValuePeer& peer = koafuzz::kValuePeers[data[0] % koafuzz::kValuePeerCount];
    peer.check(data + 1, size - 1);
    return 0;
}
