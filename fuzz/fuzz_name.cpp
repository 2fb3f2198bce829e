// Name decoders: encoded strings, fixed-field names, a single RDN, the GBK
// conversions on raw text, distinguished-name text (as DER and as the
// caller's text), general names, name constraints. The first byte picks the target.
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

// Distinguished-name text as a caller hands it over: the input up to its
// first zero byte is the text; a second part, when there is one, is the
// keyword order. Encodes, prints and walks the items.
void dn_text(const std::vector<unsigned char>& input) {
    std::vector<char> text(input.begin(), input.end());
    text.push_back(0);
    const size_t end = std::strlen(text.data());
    C_KOA_DN_STRING dn;
    if (dn.Set_DN_String(text.data()) != 0) return;
    if (end + 1 < text.size()) dn.Set_DN_Order(1, text.data() + end + 1);
    const std::vector<unsigned char> der = koafuzz::encode(dn);
    dn.Get_DN_String();
    std::vector<char> key(512), value(512);
    const long count = dn.Get_DN_ItemCount();
    for (long i = 1; i <= count && i <= 64; ++i) dn.Get_DN_Item(i, key.data(), value.data());
    C_KOA_DN_STRING copy(dn);
    if (koafuzz::encode(copy) != der) koafuzz::fail("the copied DN text encodes differently");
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
        case koafuzz::name::kGbk:
            gbk_conversions(input);
            break;
        case koafuzz::name::kDnString:
            koafuzz::round_trip<C_KOA_DN_STRING>(input.data(), input.size());
            break;
        case koafuzz::name::kDnText:
            dn_text(input);
            break;
        case koafuzz::name::kGeneralName:
            koafuzz::round_trip<C_KOA_GeneralName>(input.data(), input.size());
            break;
        case koafuzz::name::kGeneralNames:
            koafuzz::round_trip<C_KOA_GeneralName_s>(input.data(), input.size());
            break;
        case koafuzz::name::kAltName:
            koafuzz::round_trip<C_KOA_AltName>(input.data(), input.size());
            break;
        case koafuzz::name::kNameSubTree:
            koafuzz::round_trip<C_KOA_NameSubTree>(input.data(), input.size());
            break;
        default:
            koafuzz::round_trip<C_KOA_NameConst>(input.data(), input.size());
            break;
    }
    return 0;
}
