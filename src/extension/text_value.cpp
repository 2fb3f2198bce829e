#include "extension/text_value.h"

#include <cstdlib>
#include <cstring>

#include "koaenc/foundation.h"
#include "name/gbk.h"

namespace koa {

char* text_dup(const char* text) {
    const size_t n = std::strlen(text);
    auto* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy != nullptr) std::memcpy(copy, text, n + 1);
    return copy;
}

namespace {

// A BMPString holding the unit 0000, which would end the text.
bool has_zero_unit(const DerElement& e) {
    for (size_t i = 0; i + 1 < e.length; i += 2)
        if (e.content[i] == 0 && e.content[i + 1] == 0) return true;
    return false;
}

}  // namespace

long text_from_element(const DerElement& e, size_t max, char** out, Arena* arena) {
    const bool bmp = e.is(DER_BMP_STRING);
    const bool utf8 = e.is(DER_UTF8_STRING);
    if (bmp && e.length % 2 != 0) return KOA_E_INPUT;
    // A zero octet would end the text early, in the conversions as in the
    // held text: it is refused before converting.
    if (!bmp && std::memchr(e.content, 0, e.length) != nullptr) return KOA_E_INPUT;
    if (bmp && has_zero_unit(e)) return KOA_E_INPUT;
    // Neither conversion makes the text longer; other types are copied.
    const size_t room = bmp ? bmp_to_gbk_size(e.length) : utf8 ? utf8_to_gbk_size(e.length) : e.length;
    if (!bmp && !utf8 && e.length > max) return KOA_E_INPUT;
    if (out == nullptr && !bmp && !utf8) return KOA_OK;  // checked: nothing to convert
    auto* text = static_cast<char*>(arena != nullptr ? arena->alloc(room + 1) : std::malloc(room + 1));
    if (text == nullptr) return KOA_E_MEMORY;
    size_t n = e.length;
    long rc = KOA_OK;
    auto* gbk = reinterpret_cast<unsigned char*>(text);
    if (bmp)
        rc = BmpToGbk(e.content, e.length, gbk, room, &n);
    else if (utf8)
        rc = Utf8ToGbk(e.content, e.length, gbk, room, &n);
    else if (n > 0)
        std::memcpy(text, e.content, n);
    if (rc < 0 || n > max || ((bmp || utf8) && std::memchr(text, 0, n) != nullptr)) {
        if (arena == nullptr) std::free(text);
        return KOA_E_INPUT;
    }
    text[n] = '\0';
    if (out == nullptr) {
        if (arena == nullptr) std::free(text);
        return KOA_OK;
    }
    if (arena == nullptr) std::free(*out);
    *out = text;
    return KOA_OK;
}

}  // namespace koa
