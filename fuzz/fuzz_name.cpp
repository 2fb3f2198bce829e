// Name decoders: encoded strings, fixed-field names, a single RDN, and the
// GBK conversions on raw text. The first byte picks the target.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cases.h"
#include "fuzz_support.h"
#include "koaenc.h"
#include "name/gbk.h"
#include "name/rdn.h"

namespace {

// Runs one conversion into an area of exactly the size its bound promises,
// so ASan sees a write past it.
template <class F>
std::vector<unsigned char> convert(F f, const std::vector<unsigned char>& in, size_t capacity) {
    std::vector<unsigned char> out(capacity);
    size_t written = 0;
    if (f(in.data(), in.size(), out.data(), out.size(), &written) != 0) return {};
    if (written > capacity) std::abort();
    out.resize(written);
    return out;
}

void gbk_conversions(const std::vector<unsigned char>& text) {
    using namespace koa;
    const auto bmp = convert(GbkToBmp, text, gbk_to_bmp_size(text.size()));
    convert(BmpToGbk, bmp, bmp_to_gbk_size(bmp.size()));
    convert(BmpToGbk, text, bmp_to_gbk_size(text.size()));
    const auto utf8 = convert(GbkToUtf8, text, gbk_to_utf8_size(text.size()));
    convert(Utf8ToGbk, utf8, utf8_to_gbk_size(utf8.size()));
    convert(Utf8ToGbk, text, utf8_to_gbk_size(text.size()));
    HasNonAscii(text.data(), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t which = data[0] % koafuzz::name::kCount;
    const std::vector<unsigned char> input(data + 1, data + size);
    switch (which) {
        case koafuzz::name::kEncString:
            koafuzz::round_trip<C_KOA_ENC_String>(input.data(), input.size());
            break;
        case koafuzz::name::kRdnSequence:
            koafuzz::round_trip<C_KOA_RDNSequence>(input.data(), input.size());
            break;
        case koafuzz::name::kRdnSet: {
            relativename_struct* rec = koa::relativename_new();
            if (rec == nullptr) break;
            if (koa::DecodeRdnSet(rec, input.data(), static_cast<long>(input.size())) == 0) {
                const long n = koa::EncodeRdnSet(rec, nullptr);
                if (n > 0) {
                    std::vector<unsigned char> out(static_cast<size_t>(n));
                    if (koa::EncodeRdnSet(rec, out.data()) != n) std::abort();
                }
                relativename_struct* dup = koa::relativename_dup(rec);
                koa::relativename_free(dup);
            }
            koa::relativename_free(rec);
            break;
        }
        default:
            gbk_conversions(input);
            break;
    }
    return 0;
}
