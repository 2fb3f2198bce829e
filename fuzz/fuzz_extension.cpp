// Extension value decoders, one class per selector (the first byte).
#include <cstdint>
#include <vector>

#include "cases.h"
#include "fuzz_support.h"
#include "koaenc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Without this check size - 1 would wrap round to a huge size_t. An input of one byte is
    // allowed and hands the decoder zero bytes.
    if (size < 1) return 0;
    using namespace koafuzz::extension;
    // The remainder maps each of the 256 byte values to a selector, so no input is wasted on an
    // unknown one. It must be read before data moves past it.
    const uint8_t which = data[0] % kCount;
    ++data;
    --size;
    switch (which) {
        case kKeyUsage: koafuzz::round_trip<C_KOA_KeyUsage>(data, size); break;
        case kExtKeyUsage: koafuzz::round_trip<C_KOA_ExtKeyUsage>(data, size); break;
        case kBasicConst: koafuzz::round_trip<C_KOA_BasicConst>(data, size); break;
        case kPolicyConst: koafuzz::round_trip<C_KOA_PolicyConst>(data, size); break;
        case kPolicyInfo: koafuzz::round_trip<C_KOA_PolicyInfo>(data, size); break;
        case kCertPolicy: koafuzz::round_trip<C_KOA_CertPolicy>(data, size); break;
        case kPolicyMaps: koafuzz::round_trip<C_KOA_PolicyMaps>(data, size); break;
        case kDistPoint: koafuzz::round_trip<C_KOA_DistPoint>(data, size); break;
        case kCRLDistPoints: koafuzz::round_trip<C_KOA_CRLDistPoints>(data, size); break;
        case kAuthInfoAccess: koafuzz::round_trip<C_KOA_AuthInfoAccess>(data, size); break;
        case kSubjectAttribute: koafuzz::round_trip<C_KOA_SubjectAttribute>(data, size); break;
        // Takes whatever selector has no case above, so one added to cases.h without a case here
        // would silently run this class.
        default: koafuzz::round_trip<C_KOA_TemplateName>(data, size); break;
    }
    return 0;
}
