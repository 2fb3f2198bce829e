// The signed CRL and its TBSCertList against d2i_X509_CRL and
// d2i_X509_CRL_INFO; a list that both read goes on to the extension values
// of the list and of every entry. The first byte picks the decoder
// (cases.h, diff_crl).
#include <cstdint>

#include "cases.h"
#include "differential.h"

namespace {

void tbs_list(koafuzz::Bytes in) {
    C_KOA_TBSCertList list;
    if (!koafuzz::agrees_with("TBSCertList", list, in, d2i_X509_CRL_INFO, X509_CRL_INFO_free)) return;
    for (long i = 1; i <= list.GetExsCount(); ++i) koafuzz::check_extension_record(list.GetExsion(i));
    for (long e = 1; e <= list.GetRevokedCertCount(); ++e) {
        C_KOA_REVOKEDCERT* entry = list.GetRevokedCert(e);
        for (long i = 1; entry != nullptr && i <= entry->GetExsCount(); ++i)
            koafuzz::check_extension_record(entry->GetExsion(i));
    }
}

void crl(koafuzz::Bytes in) {
    C_KOA_CRL crl;
    if (koafuzz::agrees_with("CertificateList", crl, in, d2i_X509_CRL, X509_CRL_free))
        koafuzz::then(crl.GetCRLCertListInfo(), tbs_list);
}

static_assert(koafuzz::diff_crl::kCrl == 0 && koafuzz::diff_crl::kCount == 2, "whole, then part");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    koafuzz::signed_or_part(data, size, crl, tbs_list);
    return 0;
}
