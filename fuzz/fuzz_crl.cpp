// CRL decoders: the CRL and CRL-entry extension values. The first byte picks
// the target.
#include <cstdint>

#include "cases.h"
#include "fuzz_support.h"
#include "koaenc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    using namespace koafuzz::crl;
    const uint8_t which = data[0] % kCount;
    ++data;
    --size;
    switch (which) {
        case kCRLNumber: koafuzz::round_trip<C_KOA_CRLNumber>(data, size); break;
        case kReasonCode: koafuzz::round_trip<C_KOA_CRLEntry_ReasonCode>(data, size); break;
        case kHoldCode: koafuzz::round_trip<C_KOA_CRLEntry_HoldCode>(data, size); break;
        case kInvalidDate: koafuzz::round_trip<C_KOA_CRLEntry_INVALIDDATE>(data, size); break;
        case kCertIssuer: koafuzz::round_trip<C_KOA_CRLEntry_CERTISSUER>(data, size); break;
        default: koafuzz::round_trip<C_KOA_CRLIssueDistPoint>(data, size); break;
    }
    return 0;
}
