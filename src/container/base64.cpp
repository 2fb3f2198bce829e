// Base64 text, its one-line form, and certificate files in PEM, Base64 or
// DER. The block coding is OpenSSL's EVP encoder and decoder.
#include <openssl/evp.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "koaenc/container.h"

namespace {

struct EncodeCtxFree {
    void operator()(EVP_ENCODE_CTX* c) const { EVP_ENCODE_CTX_free(c); }
};
using EncodeCtx = std::unique_ptr<EVP_ENCODE_CTX, EncodeCtxFree>;

struct FileClose {
    void operator()(FILE* f) const { std::fclose(f); }
};
struct MemFree {
    void operator()(void* p) const { std::free(p); }
};

// Input fed to one EVP_EncodeUpdate: a multiple of the 48-byte line whose
// output (65 characters a line) stays below INT_MAX.
constexpr long kEncodeChunk = 48L << 24;

// The decoder's piece: one line of Base64 text.
constexpr size_t kDecodePiece = 64;

// The longest file ReadCertificateFile accepts: its size must fit the 32-bit
// length the interface reports.
constexpr long long kMaxFileSize = 0x7FFFFFFE;

const char kRequestBegin[] = "-----BEGIN NEW CERTIFICATE REQUEST-----";
const char kRequestEnd[] = "-----END NEW CERTIFICATE REQUEST-----";
// The label that OpenSSL and RFC 7468 write for a request.
const char kStandardRequestBegin[] = "-----BEGIN CERTIFICATE REQUEST-----";
const char kStandardRequestEnd[] = "-----END CERTIFICATE REQUEST-----";
const char kCertificateBegin[] = "-----BEGIN CERTIFICATE-----";
const char kCertificateEnd[] = "-----END CERTIFICATE-----";

// Characters that OpenSSL's decoder would skip, and ">" of the one-line form:
// removed before the text is cut into pieces, so that no piece ends inside a
// group of four.
bool skipped_in_text(char c) { return c == '>' || c == '\n' || c == '\r' || c == ' ' || c == '\t'; }

// The common case at block speed: lines of plain Base64, broken by line
// feeds only and padded at the end only, which the piece by piece decoder
// would decode to the same bytes. False when the text is anything else (buf
// then holds scratch). Decoded in place, three bytes for four characters.
bool decode_plain(const char* text, size_t n, unsigned char* buf, size_t* decoded) {
    if (n > static_cast<size_t>(INT_MAX)) return false;
    size_t m = 0;
    for (const char *p = text, *end = text + n; p < end;) {
        const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const size_t run = static_cast<size_t>((lf != nullptr ? lf : end) - p);
        std::memcpy(buf + m, p, run);
        m += run;
        p += run + 1;
    }
    if (m == 0 || m % 4 != 0) return false;
    const auto* pad = static_cast<const unsigned char*>(std::memchr(buf, '=', m));
    const size_t pads = pad != nullptr ? static_cast<size_t>(buf + m - pad) : 0;
    if (pads > 2 || (pads == 2 && buf[m - 1] != '=')) return false;
    // Any other character, or whitespace that the block decoder would trim,
    // shows as an error or a shorter result.
    if (EVP_DecodeBlock(buf, buf, static_cast<int>(m)) != static_cast<int>(m / 4 * 3)) return false;
    *decoded = m / 4 * 3 - pads;
    return true;
}

// Everything else, as OpenSSL's decoder reads it: each 64-character piece
// with a fresh context (Base64 texts joined at a line end still decode one
// after the other), and a final call that reports an incomplete group
// instead of dropping it. In place: a piece yields at most 48 bytes, written
// behind the output of the pieces before, which never passes the piece's
// input.
long decode_pieces(const char* text, size_t n, unsigned char* buf, size_t* decoded) {
    EncodeCtx ctx(EVP_ENCODE_CTX_new());
    if (!ctx) return KOA_E_MEMORY;
    size_t m = 0;
    for (size_t i = 0; i < n; ++i)
        if (!skipped_in_text(text[i])) buf[m++] = static_cast<unsigned char>(text[i]);
    *decoded = 0;
    size_t at = 0;
    do {
        const size_t piece = m - at < kDecodePiece ? m - at : kDecodePiece;
        int got = 0;
        EVP_DecodeInit(ctx.get());
        if (EVP_DecodeUpdate(ctx.get(), buf + *decoded, &got, buf + at, static_cast<int>(piece)) < 0)
            return KOA_E_INPUT;
        *decoded += static_cast<size_t>(got);
        if (EVP_DecodeFinal(ctx.get(), buf + *decoded, &got) < 0) return KOA_E_INPUT;
        *decoded += static_cast<size_t>(got);
        at += piece;
    } while (at < m);
    return KOA_OK;
}

long decode_text(const char* text, unsigned char* data, long* len) {
    if (text == nullptr || len == nullptr || *text == '\0') return KOA_E_ARGUMENT;
    const size_t n = std::strlen(text);
    std::unique_ptr<unsigned char, MemFree> work(static_cast<unsigned char*>(std::malloc(n + 1)));
    if (!work) return KOA_E_MEMORY;
    size_t decoded = 0;
    if (!decode_plain(text, n, work.get(), &decoded)) {
        const long rc = decode_pieces(text, n, work.get(), &decoded);
        if (rc < 0) return rc;
    }
    if (decoded > static_cast<size_t>(LONG_MAX)) return KOA_E_INPUT;
    *len = static_cast<long>(decoded);
    if (data != nullptr && decoded > 0) std::memcpy(data, work.get(), decoded);
    return KOA_OK;
}

// The class of the file test: capital letters, tab, small letters, digits,
// "+" and "/". The zero byte passes too (a text search would stop there).
bool in_file_class(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '\t' || c == '\0';
}

// Whether a body reads as Base64 lines: "=" is not counted, a line break
// starts a new line, every other byte must be in the class and no line may
// hold more than 76 counted characters (64 as written by D2B, 76 as MIME
// writes).
bool looks_like_base64(const unsigned char* p, size_t n) {
    size_t line = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = p[i];
        if (c == '=') continue;
        if (c == '\n' || c == '\r') {
            line = 0;
            continue;
        }
        if (!in_file_class(c) || ++line > 76) return false;
    }
    return true;
}

// Finds a PEM block in the zero-terminated text: *body and *n cover what lies
// between the markers (up to the end of the text without an end marker).
bool find_block(char* text, const char* begin, const char* end, char** body, size_t* n) {
    char* b = std::strstr(text, begin);
    if (b == nullptr) return false;
    *body = b + std::strlen(begin);
    const char* e = std::strstr(*body, end);
    *n = e != nullptr ? static_cast<size_t>(e - *body) : std::strlen(*body);
    return true;
}

}  // namespace

C_KOA_Base64::C_KOA_Base64() = default;
C_KOA_Base64::C_KOA_Base64(const C_KOA_Base64&) = default;
C_KOA_Base64& C_KOA_Base64::operator=(const C_KOA_Base64&) = default;
C_KOA_Base64::~C_KOA_Base64() = default;

long C_KOA_Base64::D2B(unsigned char* data, long len, char* text) {
    if (len < 0) return KOA_E_ARGUMENT;
    if (data == nullptr || text == nullptr) return KOA_OK;
    EncodeCtx ctx(EVP_ENCODE_CTX_new());
    if (!ctx) return KOA_E_MEMORY;
    EVP_EncodeInit(ctx.get());
    // Written straight into text: the encoder emits whole lines and a final
    // partial line, exactly the size the caller reserved, plus the zero byte.
    auto* out = reinterpret_cast<unsigned char*>(text);
    size_t written = 0;
    for (long done = 0; done < len;) {
        const long chunk = len - done < kEncodeChunk ? len - done : kEncodeChunk;
        int got = 0;
        if (EVP_EncodeUpdate(ctx.get(), out + written, &got, data + done, static_cast<int>(chunk)) != 1)
            return KOA_E_INPUT;
        written += static_cast<size_t>(got);
        done += chunk;
    }
    int got = 0;
    EVP_EncodeFinal(ctx.get(), out + written, &got);
    written += static_cast<size_t>(got);
    text[written] = '\0';
    return KOA_OK;
}

long C_KOA_Base64::B2D(char* text, unsigned char* data, long* len) { return decode_text(text, data, len); }

long C_KOA_Base64::MultiLine2SingleLine(char* in, char* out) {
    if (in == nullptr || out == nullptr || *in == '\0') return KOA_OK;
    for (; *in != '\0'; ++in, ++out) *out = *in == '\n' ? '>' : *in;
    *out = '\0';
    return KOA_OK;
}

long C_KOA_Base64::SingleLine2MultiLine(char* in, char* out) {
    if (in == nullptr || out == nullptr || *in == '\0') return KOA_OK;
    for (; *in != '\0'; ++in, ++out) *out = *in == '>' ? '\n' : *in;
    *out = '\0';
    return KOA_OK;
}

long C_KOA_Base64::ReadCertificateFile(char* path, unsigned char* out, long* outlen) {
    if (path == nullptr || *path == '\0' || outlen == nullptr) return KOA_E_ARGUMENT;
    std::unique_ptr<FILE, FileClose> file(std::fopen(path, "rb"));
    if (!file) return KOA_E_INPUT;
    struct stat st;
    if (fstat(fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        st.st_size > kMaxFileSize)
        return KOA_E_INPUT;
    const size_t size = static_cast<size_t>(st.st_size);

    // One zero byte after the data, so that the marker searches end there.
    std::unique_ptr<char, MemFree> content(static_cast<char*>(std::calloc(size + 1, 1)));
    if (!content) return KOA_E_MEMORY;
    if (std::fread(content.get(), 1, size, file.get()) != size) return KOA_E_INPUT;

    char* body = content.get();
    size_t body_len = size;
    const bool armoured =
        find_block(content.get(), kRequestBegin, kRequestEnd, &body, &body_len) ||
        find_block(content.get(), kStandardRequestBegin, kStandardRequestEnd, &body, &body_len) ||
        find_block(content.get(), kCertificateBegin, kCertificateEnd, &body, &body_len);

    if (looks_like_base64(reinterpret_cast<unsigned char*>(body), body_len)) {
        if (out == nullptr) {
            // The text length bounds the decoded size from above.
            *outlen = static_cast<long>(strnlen(body, body_len));
            return KOA_OK;
        }
        body[body_len] = '\0';
        return decode_text(body, out, outlen);
    }
    // Markers around something that is not Base64: a damaged PEM file, not
    // DER.
    if (armoured) return KOA_E_INPUT;
    *outlen = static_cast<long>(size);
    if (out != nullptr && size > 0) std::memcpy(out, content.get(), size);
    return KOA_OK;
}
