// WTLS decoders: the TBS fields, the signed certificate, and the byte-format
// reader under both (with and without a signature). The first byte picks the
// target.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cases.h"
#include "fuzz_support.h"
#include "koaenc.h"
#include "wtls/codec.h"

namespace {

// Reads a record, writes it again, and checks that what was written reads
// back into a record that writes the same bytes.
void reader(const std::vector<unsigned char>& input, bool with_signature) {
    using namespace koa;
    WtlsBufferPtr signature(with_signature ? wtlsbuffer_new() : nullptr);
    if (with_signature && !signature) return;
    WtlsCertPtr cert(wtlscert_read(input.data(), input.size(), signature.get()));
    if (!cert) return;
    WtlsBufferPtr tbs(wtlscert_write(cert.get()));
    if (!tbs) return;
    const std::vector<unsigned char> first(tbs->data, tbs->data + tbs->length);
    WtlsCertPtr again(wtlscert_read(first.data(), first.size(), nullptr));
    if (!again) koafuzz::fail("a written WTLS TBS does not read back");
    WtlsBufferPtr second(wtlscert_write(again.get()));
    if (!second || std::vector<unsigned char>(second->data, second->data + second->length) != first)
        koafuzz::fail("a WTLS TBS read back writes differently");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;  // the reader prints a line for empty input
    const uint8_t which = data[0] % koafuzz::wtls::kCount;
    const std::vector<unsigned char> input(data + 1, data + size);
    switch (which) {
        case koafuzz::wtls::kCertInfo:
            koafuzz::round_trip<C_KOA_WTLSCertInfo>(input.data(), input.size());
            break;
        case koafuzz::wtls::kCert:
            koafuzz::round_trip<C_KOA_WTLSCert>(input.data(), input.size());
            break;
        case koafuzz::wtls::kReader:
            reader(input, false);
            break;
        default:
            reader(input, true);
            break;
    }
    return 0;
}
