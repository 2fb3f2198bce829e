// The PKCS#7 certificate bundle against d2i_PKCS7; the first byte is a
// selector kept for the seed layout (cases.h) and otherwise unused.
#include <cstdint>

#include "differential.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    koafuzz::Bytes in(data + 1, data + size);
    C_KOA_FILE_P7B bundle;
    if (koafuzz::decode(bundle, in) != 0) return 0;
    koafuzz::expect_agreement("PKCS7", bundle, in, koafuzz::openssl_reads(d2i_PKCS7, PKCS7_free, in));
    return 0;
}
