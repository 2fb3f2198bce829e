// C_KOA_Cert: the signed certificate.
#include <utility>

#include "certificate/tbs_reader.h"
#include "foundation/records.h"
#include "foundation/signed_envelope.h"
#include "koaenc/certificate.h"

using namespace koa;

C_KOA_Cert::C_KOA_Cert() : m_signAlgo(0), m_certInfo(nullptr), m_signed(nullptr) {}

C_KOA_Cert::C_KOA_Cert(const C_KOA_Cert& other)
    : m_signAlgo(other.m_signAlgo), m_certInfo(buffer_dup(other.m_certInfo)), m_signed(buffer_dup(other.m_signed)) {}

C_KOA_Cert& C_KOA_Cert::operator=(const C_KOA_Cert& other) {
    if (this != &other) {
        C_KOA_Cert copy(other);
        std::swap(m_signAlgo, copy.m_signAlgo);
        std::swap(m_certInfo, copy.m_certInfo);
        std::swap(m_signed, copy.m_signed);
    }
    return *this;
}

C_KOA_Cert::~C_KOA_Cert() {
    buffer_free(m_certInfo);
    buffer_free(m_signed);
}

long C_KOA_Cert::SetSignAlgo(long algorithm) {
    m_signAlgo = algorithm;
    return KOA_OK;
}
long C_KOA_Cert::GetSignAlgo() { return m_signAlgo; }

long C_KOA_Cert::SetCertInfo(buffer_struct* tbs) {
    m_certInfo = buffer_copy(m_certInfo, tbs);
    return KOA_OK;
}
buffer_struct* C_KOA_Cert::GetCertInfo() { return m_certInfo; }

long C_KOA_Cert::SetSigned(buffer_struct* signature) {
    m_signed = buffer_copy(m_signed, signature);
    return KOA_OK;
}
buffer_struct* C_KOA_Cert::GetSigned() { return m_signed; }

long C_KOA_Cert::Encode(unsigned char* out) {
    return signed_encode(out, m_signAlgo, m_certInfo, m_signed, read_tbs_body);
}

long C_KOA_Cert::Decode(long length, unsigned char* data) {
    return signed_decode(length, data, read_tbs_body, &m_signAlgo, &m_certInfo, &m_signed);
}
