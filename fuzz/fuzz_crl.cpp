// CRL decoders: the CRL and CRL-entry extension values, the TBS list, the
// signed CRL, and the whole reading road from a signed CRL down to the
// extension values of its entries. The first byte picks the target.
#include <cstdint>
#include <vector>

#include "cases.h"
#include "extension_dispatch.h"
#include "fuzz_support.h"
#include "koaenc.h"

namespace {

// Walks from the signed list to the TBS bytes it holds, then to the issuer name, the list's
// extensions and each revoked entry with its own extensions. A stage that its decoder refuses ends
// the walk quietly, since refusal is a valid outcome for arbitrary input.
void full_road(const uint8_t* data, size_t size) {
    std::vector<unsigned char> bytes(data, data + size);
    C_KOA_CRL crl;
    if (crl.Decode(static_cast<long>(bytes.size()), bytes.data()) != 0) return;
    const buffer_struct* tbs = crl.GetCRLCertListInfo();
    if (tbs == nullptr || tbs->data == nullptr) return;
    std::vector<unsigned char> tbs_bytes(tbs->data, tbs->data + tbs->length);
    C_KOA_TBSCertList list;
    if (list.Decode(static_cast<long>(tbs_bytes.size()), tbs_bytes.data()) != 0) return;
    const buffer_struct* issuer = list.GetIssuerName();
    if (issuer != nullptr && issuer->data != nullptr)
        koafuzz::round_trip<C_KOA_DN_STRING>(issuer->data, static_cast<size_t>(issuer->length));
    // Extensions and entries are numbered from 1, so the last index is the count itself. A null
    // record or one with an empty value is passed over by the callee.
    for (long i = 1; i <= list.GetExsCount(); ++i) koafuzz::decode_extension_value(list.GetExsion(i));
    const long count = list.GetRevokedCertCount();
    for (long e = 1; e <= count; ++e) {
        C_KOA_REVOKEDCERT* entry = list.GetRevokedCert(e);
        // The next statement dereferences entry, so this check relies on fail not returning.
        if (entry == nullptr) koafuzz::fail("an entry within the count is missing");
        entry->GetSerialNumber();
        entry->GetRevokedTime();
        for (long i = 1; i <= entry->GetExsCount(); ++i) koafuzz::decode_extension_value(entry->GetExsion(i));
        // Copy construction and assignment both run on a decoded entry. The two copies are
        // destroyed at the end of each pass while the list keeps its entry, so a member shared by
        // mistake would be freed twice and show under ASan.
        C_KOA_REVOKEDCERT copy(*entry);
        C_KOA_REVOKEDCERT assigned;
        assigned = copy;
    }
}

}  // namespace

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
        case kIssueDistPoint: koafuzz::round_trip<C_KOA_CRLIssueDistPoint>(data, size); break;
        case kTbsCertList: koafuzz::round_trip<C_KOA_TBSCertList>(data, size); break;
        case kCrl: koafuzz::round_trip<C_KOA_CRL>(data, size); break;
        default: full_road(data, size); break;
    }
    return 0;
}
