// The signed WTLS certificate: TBS | signature length(2) | signature.
#include <utility>

#include "foundation/records.h"
#include "koaenc/wtls.h"
#include "wtls/bytes.h"
#include "wtls/codec.h"

using namespace koa;

namespace {

// SetSignAlgo uses this list as its filter. The constructor starts at 6, so the field holds one of
// these four values whichever of this class's methods ran.
bool sign_algo_known(long algorithm) {
    return algorithm == 4 || algorithm == 5 || algorithm == 6 || algorithm == 18;
}

}  // namespace

C_KOA_WTLSCert::C_KOA_WTLSCert() : m_signAlgo(6), m_tbs(nullptr), m_signature(nullptr) {}

C_KOA_WTLSCert::C_KOA_WTLSCert(const C_KOA_WTLSCert& other)
    : m_signAlgo(other.m_signAlgo), m_tbs(buffer_dup(other.m_tbs)), m_signature(buffer_dup(other.m_signature)) {}

C_KOA_WTLSCert& C_KOA_WTLSCert::operator=(const C_KOA_WTLSCert& other) {
    if (this != &other) {
        // The copy is built before any field changes. After the swaps it owns the old buffers, and
        // its destructor frees them at the end of this block.
        C_KOA_WTLSCert copy(other);
        std::swap(m_signAlgo, copy.m_signAlgo);
        std::swap(m_tbs, copy.m_tbs);
        std::swap(m_signature, copy.m_signature);
    }
    return *this;
}

C_KOA_WTLSCert::~C_KOA_WTLSCert() {
    buffer_free(m_tbs);
    buffer_free(m_signature);
}

long C_KOA_WTLSCert::SetWTLSCertInfo(buffer_struct* tbs) {
    return buffer_set(&m_tbs, tbs);
}

long C_KOA_WTLSCert::SetWTLSSigned(buffer_struct* signature) {
    return buffer_set(&m_signature, signature);
}

long C_KOA_WTLSCert::SetSignAlgo(long algorithm) {
    // A value outside the list leaves m_signAlgo as it was and still returns KOA_OK; only
    // GetSignAlgo shows whether the call took effect.
    if (sign_algo_known(algorithm)) m_signAlgo = algorithm;
    return KOA_OK;
}

// These getters lend the object's own buffers. The destructor frees them, so a caller must not.
buffer_struct* C_KOA_WTLSCert::GetWTLSCertInfo() { return m_tbs; }
buffer_struct* C_KOA_WTLSCert::GetWTLSSigned() { return m_signature; }
long C_KOA_WTLSCert::GetSignAlgo() { return m_signAlgo; }

long C_KOA_WTLSCert::Encode(unsigned char* out) {
    if (buffer_empty(m_tbs) || buffer_empty(m_signature)) return KOA_E_ARGUMENT;
    const size_t tbs = static_cast<size_t>(m_tbs->length);
    const size_t signature = static_cast<size_t>(m_signature->length);
    if (tbs > kWtlsMaxTbs || signature > kWtlsMaxSignature) return KOA_E_INPUT;
    const size_t total = tbs + 2 + signature;
    // A null out asks for the size only. A 200-byte TBS with a 128-byte signature gives 200 + 2 +
    // 128 = 330, and the caller must then supply at least that much room.
    if (out == nullptr) return static_cast<long>(total);
    ByteWriter w(out, total);
    w.put_bytes(m_tbs->data, tbs);
    w.put_uint(2, static_cast<uint32_t>(signature));
    w.put_bytes(m_signature->data, signature);
    return w.ok() ? static_cast<long>(total) : KOA_E_INPUT;
}

long C_KOA_WTLSCert::Decode(long length, unsigned char* data) {
    if (data == nullptr || length <= 0) return KOA_E_ARGUMENT;
    // Passing a non-null buffer makes wtlscert_read require the signature and refuse bytes after
    // it.
    WtlsBufferPtr signature(wtlsbuffer_new());
    if (signature == nullptr) return KOA_E_MEMORY;
    WtlsCertPtr cert(wtlscert_read(data, static_cast<size_t>(length), signature.get()));
    if (cert == nullptr) return KOA_E_INPUT;

    if (!buffer_replace(&m_signature, signature->data, signature->length)) return KOA_E_MEMORY;
    // The TBS is written again from what was read; the codec gives back the
    // bytes it read, so this is the TBS exactly as the input carried it.
    WtlsBufferPtr tbs(wtlscert_write(cert.get()));
    // wtlscert_read accepts an identifier of the null type but wtlscert_write does not, so such an
    // input ends here.
    if (tbs == nullptr) return KOA_E_INPUT;
    if (!buffer_replace(&m_tbs, tbs->data, tbs->length)) return KOA_E_MEMORY;
    return KOA_OK;
}
