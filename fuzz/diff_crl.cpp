// The signed CRL and its TBSCertList against d2i_X509_CRL and
// d2i_X509_CRL_INFO; a list that both read goes on to the extension values
// of the list and of every entry. The first byte picks the decoder
// (cases.h, diff_crl).
#include <cstdint>

#include "cases.h"
#include "differential.h"

namespace {

using koafuzz::Bytes;

void tbs_list(Bytes in) {
    C_KOA_TBSCertList list;
    if (koafuzz::decode(list, in) != 0) return;
    const long openssl = koafuzz::openssl_reads(d2i_X509_CRL_INFO, X509_CRL_INFO_free, in);
    koafuzz::expect_agreement("TBSCertList", list, in, openssl, list.GetSignAlgo() != KOA_ALG_UNKNOWN);
    for (long i = 1; i <= list.GetExsCount(); ++i) koafuzz::check_extension_record(list.GetExsion(i));
    for (long e = 1; e <= list.GetRevokedCertCount(); ++e) {
        C_KOA_REVOKEDCERT* entry = list.GetRevokedCert(e);
        for (long i = 1; entry != nullptr && i <= entry->GetExsCount(); ++i)
            koafuzz::check_extension_record(entry->GetExsion(i));
    }
}

void crl(Bytes in) {
    C_KOA_CRL crl;
    if (koafuzz::decode(crl, in) != 0) return;
    const long openssl = koafuzz::openssl_reads(d2i_X509_CRL, X509_CRL_free, in);
    koafuzz::expect_agreement("CertificateList", crl, in, openssl, crl.GetSignAlgo() != KOA_ALG_UNKNOWN);
    const buffer_struct* tbs = crl.GetCRLCertListInfo();
    if (tbs != nullptr && tbs->data != nullptr) tbs_list(Bytes(tbs->data, tbs->data + tbs->length));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const Bytes in(data + 1, data + size);
    if (data[0] % koafuzz::diff_crl::kCount == koafuzz::diff_crl::kCrl)
        crl(in);
    else
        tbs_list(in);
    return 0;
}
