#include "extension/text_value.h"

#include <cstdlib>
#include <cstring>

#include "koaenc/foundation.h"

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
    const unsigned char* bytes = e.content;
    const size_t n = e.length;
    if (n > max || std::memchr(bytes, 0, n) != nullptr) return KOA_E_INPUT;
    auto* text = static_cast<char*>(std::malloc(n + 1));
    if (text == nullptr) return KOA_E_MEMORY;
    if (n > 0) std::memcpy(text, bytes, n);
    text[n] = '\0';
    std::free(*out);
    *out = text;
    return KOA_OK;
}

}  // namespace koa
