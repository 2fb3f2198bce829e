// C_KOA_CertReq: the signed PKCS#10 request.
#include <utility>

#include "certificate/request_reader.h"
#include "foundation/algorithm.h"
#include "foundation/arena.h"
#include "foundation/pubkey.h"
#include "foundation/records.h"
#include "foundation/signed_envelope.h"
#include "koaenc/certificate.h"

using namespace koa;

// Keeps a signed PKCS#10 request as algorithm, parameters, body bytes and signature, and encodes
// or decodes the four together. Beyond the shared envelope functions it adds one rule: the
// signature algorithm must suit the public key inside the request's own body. Both directions
// apply it through fits_own_key, Encode before writing and Decode after parsing. Decode works on a
// second object and swaps it in at the end, so that a refused request changes nothing.
C_KOA_CertReq::C_KOA_CertReq() : m_signAlgo(0), m_signAlgoParams(nullptr), m_certReqInfo(nullptr), m_signed(nullptr), m_arena(nullptr) {}

C_KOA_CertReq::C_KOA_CertReq(const C_KOA_CertReq& other)
    : m_signAlgo(other.m_signAlgo),
      m_signAlgoParams(buffer_dup(other.m_signAlgoParams)),
      m_certReqInfo(buffer_dup(other.m_certReqInfo)),
      m_signed(buffer_dup(other.m_signed)),
      m_arena(nullptr) {}

C_KOA_CertReq& C_KOA_CertReq::operator=(const C_KOA_CertReq& other) {
    if (this != &other) {
        C_KOA_CertReq copy(other);
        // After the swaps, copy owns the old buffers along with the arena they may lie in, and its
        // destructor releases both.
        std::swap(m_signAlgo, copy.m_signAlgo);
        std::swap(m_signAlgoParams, copy.m_signAlgoParams);
        std::swap(m_certReqInfo, copy.m_certReqInfo);
        std::swap(m_signed, copy.m_signed);
        std::swap(m_arena, copy.m_arena);
    }
    return *this;
}

C_KOA_CertReq::~C_KOA_CertReq() {
    buffer_release(m_arena, m_signAlgoParams);
    buffer_release(m_arena, m_certReqInfo);
    buffer_release(m_arena, m_signed);
    Arena::destroy(m_arena);
}

long C_KOA_CertReq::SetSignAlgo(long algorithm) {
    sign_algo_set(&m_signAlgo, &m_signAlgoParams, algorithm, m_arena);
    return KOA_OK;
}
long C_KOA_CertReq::GetSignAlgo() { return m_signAlgo; }
long C_KOA_CertReq::SetSignAlgoParams(buffer_struct* params) {
    return sign_params_set(&m_signAlgoParams, params, m_arena);
}
buffer_struct* C_KOA_CertReq::GetSignAlgoParams() { return m_signAlgoParams; }

long C_KOA_CertReq::SetCertReqInfo(buffer_struct* info) {
    return buffer_set(m_arena, &m_certReqInfo, info);
}
buffer_struct* C_KOA_CertReq::GetCertReqInfo() { return m_certReqInfo; }

long C_KOA_CertReq::SetSigned(buffer_struct* signature) {
    return buffer_set(m_arena, &m_signed, signature);
}
buffer_struct* C_KOA_CertReq::GetSigned() { return m_signed; }

namespace {

// A request is signed with its own key: whether the algorithm is one that
// the key of these info bytes makes (true when either is unknown).
bool fits_own_key(const buffer_struct* info_bytes, long algorithm) {
    if (buffer_empty(info_bytes)) return true;
    DerCursor held(info_bytes->data, static_cast<size_t>(info_bytes->length));
    RequestInfoView info;
    if (read_request_info(held, &info) < 0) return true;  // the envelope says why
    const SpkiRead& spki = info.spki;
    // Only parameters in the form of an OID, which name a curve, are passed on for the comparison.
    // For a key with other parameters or none, the key type alone is compared, with a null pointer
    // and length 0.
    const bool curve = spki.has_params && spki.params.is(DER_OID);
    return signature_fits_key(algorithm, spki.type, curve ? spki.params.content : nullptr,
                              curve ? spki.params.length : 0);
}

}  // namespace

long C_KOA_CertReq::Encode(unsigned char* out) {
    // The key rule applies once a signature is present; without one the fields go straight to
    // signed_encode.
    if (!buffer_empty(m_signed) && !fits_own_key(m_certReqInfo, m_signAlgo)) return KOA_E_ARGUMENT;
    return signed_encode(out, SignedFields{&m_signAlgo, &m_signAlgoParams, &m_certReqInfo, &m_signed}, read_request_body);
}

long C_KOA_CertReq::Decode(long length, unsigned char* data) {
    // Read into a fresh object first: a request its own key cannot have
    // signed (md2WithRSA over a DSA key) is refused, as Encode refuses it.
    C_KOA_CertReq fresh;
    // The pointers lead to the members of fresh, its arena included, so on an early return its
    // destructor cleans up whatever was read.
    const long rc = signed_decode(length, data, read_request_body,
                                  SignedFields{&fresh.m_signAlgo, &fresh.m_signAlgoParams, &fresh.m_certReqInfo,
                                               &fresh.m_signed, &fresh.m_arena});
    if (rc < 0) return rc;
    // The same mismatch that Encode reports as a bad argument is reported here as bad input.
    if (!fits_own_key(fresh.m_certReqInfo, fresh.m_signAlgo)) return KOA_E_INPUT;
    // The swaps cannot fail. Afterwards fresh holds the former contents with their former arena
    // and releases them when the function returns.
    std::swap(m_signAlgo, fresh.m_signAlgo);
    std::swap(m_signAlgoParams, fresh.m_signAlgoParams);
    std::swap(m_certReqInfo, fresh.m_certReqInfo);
    std::swap(m_signed, fresh.m_signed);
    std::swap(m_arena, fresh.m_arena);
    return KOA_OK;
}
