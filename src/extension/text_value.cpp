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

long text_replace(char** slot, const char* text) {
    char* copy = text_dup(text);
    if (copy == nullptr) return KOA_E_MEMORY;
    std::free(*slot);
    *slot = copy;
    return KOA_OK;
}

long text_from_element(const DerElement& e, size_t max, char** out) {
    const bool bmp = e.is(DER_BMP_STRING);
    if (bmp && e.length % 2 != 0) return KOA_E_INPUT;
    // A BMPString never grows on its way to GBK; other types are copied.
    const size_t room = bmp ? bmp_to_gbk_size(e.length) : e.length;
    auto* text = static_cast<char*>(std::malloc(room + 1));
    if (text == nullptr) return KOA_E_MEMORY;
    size_t n = e.length;
    long rc = KOA_OK;
    if (bmp)
        rc = BmpToGbk(e.content, e.length, reinterpret_cast<unsigned char*>(text), room, &n);
    else if (n > 0)
        std::memcpy(text, e.content, n);
    if (rc < 0 || n > max || std::memchr(text, 0, n) != nullptr) {
        std::free(text);
        return KOA_E_INPUT;
    }
    text[n] = '\0';
    std::free(*out);
    *out = text;
    return KOA_OK;
}

}  // namespace koa
