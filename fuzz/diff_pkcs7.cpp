// The PKCS#7 certificate bundle against d2i_PKCS7; the first byte is a
// selector kept for the seed layout (cases.h) and otherwise unused.
#include <cstdint>

#include "differential.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    C_KOA_FILE_P7B bundle;
    (void)koafuzz::agrees_with("PKCS7", bundle, koafuzz::Bytes(data + 1, data + size), d2i_PKCS7, PKCS7_free);
    return 0;
}
