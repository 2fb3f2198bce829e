// Helpers of the koaenc command-line tool: bytes and files, the Encode
// protocol, a small bounded DER peeker for recognising files, text
// conversions between the terminal (UTF-8) and the library (GBK), and the
// password prompt.
#ifndef KOAENC_TOOLS_TOOL_UTIL_H
#define KOAENC_TOOLS_TOOL_UTIL_H

#include <koaenc.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tool {

using Bytes = std::vector<unsigned char>;

// How a command gives up: one line for the user, thrown to the command's
// entry point, which prints it and exits 1.
struct Failed {
    std::string message;
};
[[noreturn]] void fail(const std::string& message);

// The largest file `show` reads: far above any certificate, CRL or bundle.
constexpr size_t kMaxInputFile = 16u << 20;

// A buffer_struct view over bytes or text, for the library's setters (which
// copy what they are given).
struct View {
    explicit View(const Bytes& b)
        : rec{static_cast<long>(b.size()), const_cast<unsigned char*>(b.data())} {}
    explicit View(const std::string& s)
        : rec{static_cast<long>(s.size()), reinterpret_cast<unsigned char*>(const_cast<char*>(s.data()))} {}
    operator buffer_struct*() { return &rec; }
    buffer_struct rec;
};

Bytes bytes_of(const buffer_struct* b);
inline Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Runs the library's Encode protocol: the length, then the bytes. An empty
// result with *rc set to the code when the object cannot be written.
template <class T>
Bytes encoded(T& obj, long* rc = nullptr) {
    const long n = obj.Encode(nullptr);
    if (rc != nullptr) *rc = n;
    if (n <= 0) return Bytes();
    Bytes out(static_cast<size_t>(n));
    const long m = obj.Encode(out.data());
    if (m != n) {
        if (rc != nullptr) *rc = m <= 0 ? m : KOA_E_INPUT;
        return Bytes();
    }
    return out;
}

template <class T>
long decode(T& obj, const Bytes& der) {
    return obj.Decode(static_cast<long>(der.size()), const_cast<unsigned char*>(der.data()));
}

// ---- files ------------------------------------------------------------------

// Reads a whole file of at most limit bytes. false with *error set otherwise.
bool read_file(const std::string& path, size_t limit, Bytes* out, std::string* error);

// ---- a bounded DER peeker -----------------------------------------------------
// The tool only looks at the outer shape of a file to decide which class to
// hand it to, and at a few primitives the classes hand back whole (the
// RSAPublicKey of a key record). Every read stays inside [p, end).

struct Tlv {
    unsigned char identifier = 0;
    const unsigned char* content = nullptr;
    size_t length = 0;
    const unsigned char* whole = nullptr;
    size_t whole_length = 0;
};

// A DER header (tag, then the length in its shortest form) at the end of out.
void append_der_header(Bytes* out, unsigned char tag, size_t length);

class Peek {
public:
    Peek(const unsigned char* p, size_t n) : m_p(p), m_end(p + n) {}
    explicit Peek(const Bytes& b) : Peek(b.data(), b.size()) {}
    explicit Peek(const Tlv& t) : Peek(t.content, t.length) {}
    // The next element in definite-length form; false at the end or when the
    // header or the content does not fit the bytes left.
    bool next(Tlv* out);
    bool at_end() const { return m_p == m_end; }

private:
    const unsigned char* m_p;
    const unsigned char* m_end;
};

// ---- text ---------------------------------------------------------------------

// GBK text (as the name classes hold it) as UTF-8 for the terminal. Bytes
// that do not form GBK characters come out as \xNN, so a hostile name can
// never put control sequences on the terminal; so do ASCII control bytes.
std::string gbk_to_utf8(const unsigned char* p, size_t n);
inline std::string gbk_to_utf8(const std::string& s) {
    return gbk_to_utf8(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}
std::string gbk_to_utf8(const buffer_struct* b);
// Printable ASCII as it stands, every other byte as \xNN.
std::string safe_ascii(const unsigned char* p, size_t n);
std::string safe_ascii(const buffer_struct* b);
// UTF-8 from the command line as GBK for the library; false when the text is
// not UTF-8 or holds a character GBK lacks.
bool utf8_to_gbk(const std::string& utf8, std::string* gbk);

// "aa:bb:cc" in lines of per_line bytes, each line preceded by indent.
std::string hex_block(const unsigned char* p, size_t n, int indent, size_t per_line = 18);
std::string hex_colon(const unsigned char* p, size_t n);
inline std::string hex_colon(const Bytes& b) { return hex_colon(b.data(), b.size()); }

// "Dec 22 17:18:05 2026 GMT" (a non-zero zone shown as +hh / -hh).
std::string time_text(const datetime_struct* t);
// Dotted text of an identifier held as long[12] with a count.
std::string oid_text(const long* arcs, long n);

// ---- passwords ----------------------------------------------------------------

// A secret that wipes itself when it goes.
class Secret {
public:
    Secret() = default;
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { wipe(); }
    void wipe();
    std::string& text() { return m_text; }
    char* c_str() { return &m_text[0]; }

private:
    std::string m_text;
};

// The first line of the file (without its line ending), as `openssl
// -passin file:` reads it. false with *error set when it cannot be read.
bool read_password_file(const std::string& path, Secret* out, std::string* error);
// Asks on the terminal with echo off; confirm asks a second time and
// compares. false with *error set when there is no terminal or they differ.
bool prompt_password(const char* prompt, bool confirm, Secret* out, std::string* error);

}  // namespace tool

#endif
