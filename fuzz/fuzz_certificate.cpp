// Certificate decoders: the signed certificate, the TBS part, the request
// info and the signed request. The first byte picks the target. A TBS that
// decodes and can be written again must read back to the same bytes at the
// first turn.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cases.h"
#include "fuzz_support.h"
#include "koaenc.h"

namespace {

void tbs_fixed_point(const std::vector<unsigned char>& input) {
    std::vector<unsigned char> bytes = input;
    C_KOA_CertInfo info;
    if (info.Decode(static_cast<long>(bytes.size()), bytes.data()) != 0) return;
    std::vector<unsigned char> first = koafuzz::encode(info);
    if (first.empty()) return;
    C_KOA_CertInfo again;
    if (again.Decode(static_cast<long>(first.size()), first.data()) != 0) koafuzz::fail("a written TBS does not decode");
    if (koafuzz::encode(again) != first) koafuzz::fail("a TBS read back writes differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    using namespace koafuzz::certificate;
    const uint8_t which = data[0] % kCount;
    ++data;
    --size;
    switch (which) {
        case kCert:
            koafuzz::round_trip<C_KOA_Cert>(data, size);
            break;
        case kCertInfo:
            koafuzz::round_trip<C_KOA_CertInfo>(data, size);
            tbs_fixed_point(std::vector<unsigned char>(data, data + size));
            break;
        case kCertReqInfo:
            koafuzz::round_trip<C_KOA_CertReqInfo>(data, size);
            break;
        default:
            koafuzz::round_trip<C_KOA_CertReq>(data, size);
            break;
    }
    return 0;
}
