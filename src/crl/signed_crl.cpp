// The signed revocation list:
//   CertificateList ::= SEQUENCE { tbsCertList, signatureAlgorithm, signatureValue BIT STRING }
// The TBS bytes travel verbatim both ways: re-encoding them would risk
// changing the bytes that were signed.
#include <utility>

#include "crl/crl_internal.h"
#include "foundation/algorithm.h"
#include "foundation/codec.h"
#include "foundation/signed_envelope.h"
#include "foundation/records.h"

using namespace koa;

C_KOA_CRL::C_KOA_CRL() : m_signAlgo(0), m_signAlgoParams(nullptr), m_tbs(nullptr), m_signature(nullptr) {}

C_KOA_CRL::C_KOA_CRL(const C_KOA_CRL& other)
    : m_signAlgo(other.m_signAlgo),
      m_signAlgoParams(buffer_dup(other.m_signAlgoParams)),
      m_tbs(buffer_dup(other.m_tbs)),
      m_signature(buffer_dup(other.m_signature)) {}

C_KOA_CRL& C_KOA_CRL::operator=(const C_KOA_CRL& other) {
    if (this != &other) {
        C_KOA_CRL copy(other);
        std::swap(m_signAlgo, copy.m_signAlgo);
        std::swap(m_signAlgoParams, copy.m_signAlgoParams);
        std::swap(m_tbs, copy.m_tbs);
        std::swap(m_signature, copy.m_signature);
    }
    return *this;
}

C_KOA_CRL::~C_KOA_CRL() {
    buffer_free(m_signAlgoParams);
    buffer_free(m_tbs);
    buffer_free(m_signature);
}

long C_KOA_CRL::SetSignAlgo(long algorithm) {
    sign_algo_set(&m_signAlgo, &m_signAlgoParams, algorithm);
    return KOA_OK;
}
long C_KOA_CRL::GetSignAlgo() { return m_signAlgo; }
long C_KOA_CRL::SetSignAlgoParams(buffer_struct* params) { return sign_params_set(&m_signAlgoParams, params); }
buffer_struct* C_KOA_CRL::GetSignAlgoParams() { return m_signAlgoParams; }

long C_KOA_CRL::SetCRLCertListInfo(buffer_struct* tbs) {
    m_tbs = buffer_copy(m_tbs, tbs);
    return KOA_OK;
}

buffer_struct* C_KOA_CRL::GetCRLCertListInfo() { return m_tbs; }

long C_KOA_CRL::SetSigned(buffer_struct* signature) {
    m_signature = buffer_copy(m_signature, signature);
    return KOA_OK;
}

buffer_struct* C_KOA_CRL::GetSigned() { return m_signature; }

long C_KOA_CRL::Encode(unsigned char* out) {
    if (buffer_empty(m_tbs) || buffer_empty(m_signature)) return 0;
    DerCursor held(m_tbs->data, static_cast<size_t>(m_tbs->length));
    DerElement tbs;
    const long rc = check_tbs_cert_list(held, &tbs);
    if (rc < 0) return rc;
    return encode_with(out, [&](DerWriter& w) {
        return write_signed(w, tbs.start, tbs.size(), m_signAlgo, m_signature, m_signAlgoParams);
    });
}

long C_KOA_CRL::Decode(long length, unsigned char* data) {
    if (data == nullptr || length <= 0) return KOA_E_ARGUMENT;
    DerCursor input = DerCursor::of(data, length);
    SignedView crl;
    long rc = read_signed(input, &crl);
    if (rc < 0) return rc;
    DerCursor body(crl.body.start, crl.body.size());
    DerElement tbs;
    if ((rc = check_tbs_cert_list(body, &tbs)) < 0) return rc;
    buffer_struct* fresh_params = nullptr;
    if ((rc = alg_keep(crl.alg, &fresh_params)) < 0) return rc;
    Owned<buffer_struct> params(fresh_params);
    const long algorithm = crl.algorithm;
    const DerElement& signature = crl.signature;

    buffer_struct* fresh_tbs = buffer_from(tbs.start, tbs.size());
    if (fresh_tbs == nullptr) return KOA_E_MEMORY;
    buffer_struct* fresh_signature = nullptr;  // stays NULL for an empty signature
    rc = bitstring_copy(signature, &fresh_signature);
    if (rc < 0) {
        buffer_free(fresh_tbs);
        return rc;
    }
    buffer_free(m_tbs);
    m_tbs = fresh_tbs;
    if (fresh_signature != nullptr) {
        buffer_free(m_signature);
        m_signature = fresh_signature;
    }
    m_signAlgo = algorithm;
    buffer_free(m_signAlgoParams);
    m_signAlgoParams = params.release();
    return KOA_OK;
}
