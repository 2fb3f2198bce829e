// Certificate decoders: the signed certificate, the TBS part, the request
// info, the signed request, and the whole reading road from a signed
// certificate down to its extension values. The first byte picks the target. A TBS that
// decodes and can be written again must read back to the same bytes at the
// first turn.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cases.h"
#include "extension_dispatch.h"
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

// The reading road of a caller: the signed certificate, the fields of its
// TBS, every extension value through the class its number names, the names
// through the name classes.
void full_road(const std::vector<unsigned char>& input) {
    std::vector<unsigned char> bytes = input;
    C_KOA_Cert cert;
    if (cert.Decode(static_cast<long>(bytes.size()), bytes.data()) != 0) return;
    const buffer_struct* tbs = cert.GetCertInfo();
    if (tbs == nullptr || tbs->data == nullptr) return;
    std::vector<unsigned char> tbs_bytes(tbs->data, tbs->data + tbs->length);
    C_KOA_CertInfo info;
    if (info.Decode(static_cast<long>(tbs_bytes.size()), tbs_bytes.data()) != 0) return;
    for (const buffer_struct* name : {info.GetIssuer(), info.GetSubject()}) {
        if (name == nullptr || name->data == nullptr) continue;
        koafuzz::round_trip<C_KOA_RDNSequence>(name->data, static_cast<size_t>(name->length));
        koafuzz::round_trip<C_KOA_DN_STRING>(name->data, static_cast<size_t>(name->length));
    }
    const long count = info.GetExsCount();
    for (long i = 1; i <= count; ++i) koafuzz::decode_extension_value(info.GetExsion(i));
    const long self = info.GetSelfExtCont();
    for (long i = 1; i <= self; ++i) info.GetSelfExt(i);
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
        case kCertReq:
            koafuzz::round_trip<C_KOA_CertReq>(data, size);
            break;
        default:
            full_road(std::vector<unsigned char>(data, data + size));
            break;
    }
    return 0;
}
