// The signed revocation list:
//   CertificateList ::= SEQUENCE { tbsCertList, signatureAlgorithm, signatureValue BIT STRING }
// The TBS bytes travel verbatim both ways: re-encoding them would risk
// changing the bytes that were signed.
#include <utility>

#include "crl/crl_internal.h"
#include "foundation/signed_envelope.h"
#include "foundation/algorithm.h"
#include "foundation/records.h"

using namespace koa;

// Keeps the parts of a signed list in separate members: the algorithm number and its parameters,
// the TBS bytes and the signature. Callers either fill them through the setters and join them with
// Encode, or let Decode fill them from one encoding. Both directions hand the envelope code the
// addresses of the same four members. The object owns its three buffers and the getters return the
// members themselves, so callers must not free what they get.
C_KOA_CRL::C_KOA_CRL() : m_signAlgo(0), m_signAlgoParams(nullptr), m_tbs(nullptr), m_signature(nullptr) {}

C_KOA_CRL::C_KOA_CRL(const C_KOA_CRL& other)
    : m_signAlgo(other.m_signAlgo),
      m_signAlgoParams(buffer_dup(other.m_signAlgoParams)), m_tbs(buffer_dup(other.m_tbs)), m_signature(buffer_dup(other.m_signature)) {}

C_KOA_CRL& C_KOA_CRL::operator=(const C_KOA_CRL& other) {
    if (this != &other) {
        // The copy is complete before this object changes; after the swaps its destructor frees
        // the old buffers.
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
    // The parameters go along by address because the call may change them with the number, so a
    // pointer from GetSignAlgoParams should be fetched again afterwards.
    sign_algo_set(&m_signAlgo, &m_signAlgoParams, algorithm);
    return KOA_OK;
}
long C_KOA_CRL::GetSignAlgo() { return m_signAlgo; }
long C_KOA_CRL::SetSignAlgoParams(buffer_struct* params) { return sign_params_set(&m_signAlgoParams, params); }
buffer_struct* C_KOA_CRL::GetSignAlgoParams() { return m_signAlgoParams; }

long C_KOA_CRL::SetCRLCertListInfo(buffer_struct* tbs) {
    return buffer_set(&m_tbs, tbs);
}

buffer_struct* C_KOA_CRL::GetCRLCertListInfo() { return m_tbs; }

long C_KOA_CRL::SetSigned(buffer_struct* signature) {
    return buffer_set(&m_signature, signature);
}

buffer_struct* C_KOA_CRL::GetSigned() { return m_signature; }

long C_KOA_CRL::Encode(unsigned char* out) {
    return signed_encode(out, SignedFields{&m_signAlgo, &m_signAlgoParams, &m_tbs, &m_signature}, read_tbs_list_body);
}

long C_KOA_CRL::Decode(long length, unsigned char* data) {
    return signed_decode(length, data, read_tbs_list_body, SignedFields{&m_signAlgo, &m_signAlgoParams, &m_tbs, &m_signature});
}
