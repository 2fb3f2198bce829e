#include "tool_util.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace tool {

void fail(const std::string& message) { throw Failed{message}; }

Bytes bytes_of(const buffer_struct* b) {
    if (b == nullptr || b->data == nullptr || b->length <= 0) return Bytes();
    return Bytes(b->data, b->data + b->length);
}

// ---- files ------------------------------------------------------------------

bool read_file(const std::string& path, size_t limit, Bytes* out, std::string* error) {
    out->clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = strerror(errno);
        return false;
    }
    unsigned char chunk[65536];
    bool ok = true;
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = strerror(errno);
            ok = false;
            break;
        }
        if (n == 0) break;
        if (out->size() + static_cast<size_t>(n) > limit) {
            *error = "larger than " + std::to_string(limit >> 20) + " MiB";
            ok = false;
            break;
        }
        out->insert(out->end(), chunk, chunk + n);
    }
    close(fd);
    return ok;
}

// ---- DER peeker -----------------------------------------------------------------

void append_der_header(Bytes* out, unsigned char tag, size_t length) {
    out->push_back(tag);
    if (length < 0x80) {
        out->push_back(static_cast<unsigned char>(length));
        return;
    }
    unsigned char octets[sizeof(size_t)];
    size_t n = 0;
    for (size_t v = length; v != 0; v >>= 8) octets[n++] = static_cast<unsigned char>(v);
    out->push_back(static_cast<unsigned char>(0x80 | n));
    while (n > 0) out->push_back(octets[--n]);
}

bool Peek::next(Tlv* out) {
    const unsigned char* p = m_p;
    size_t left = static_cast<size_t>(m_end - p);
    if (left < 2) return false;
    const unsigned char identifier = p[0];
    if ((identifier & 0x1F) == 0x1F) return false;  // multi-octet tags: not in our files
    size_t length = p[1];
    size_t header = 2;
    if (length & 0x80) {
        const size_t octets = length & 0x7F;
        if (octets == 0 || octets > 4 || left < 2 + octets) return false;  // indefinite or huge
        length = 0;
        for (size_t i = 0; i < octets; ++i) length = (length << 8) | p[2 + i];
        header += octets;
    }
    if (length > left - header) return false;
    out->identifier = identifier;
    out->content = p + header;
    out->length = length;
    out->whole = p;
    out->whole_length = header + length;
    m_p = p + header + length;
    return true;
}

// ---- text ---------------------------------------------------------------------

namespace {

void append_escaped(std::string& s, unsigned char c) {
    static const char digits[] = "0123456789abcdef";
    s += "\\x";
    s += digits[c >> 4];
    s += digits[c & 15];
}

bool printable_ascii(unsigned char c) { return c >= 0x20 && c < 0x7F; }

// One GBK character (two bytes) as UTF-8 through the library's UTF8String
// writer; false when the pair is not a GBK character.
bool gbk_pair_to_utf8(const unsigned char* p, std::string* out) {
    C_KOA_ENC_String s;
    if (s.SetStr(const_cast<unsigned char*>(p), 2, 12) != 0) return false;
    const Bytes der = encoded(s);
    Peek peek(der);
    Tlv t;
    if (der.empty() || !peek.next(&t) || t.length == 0) return false;
    out->assign(reinterpret_cast<const char*>(t.content), t.length);
    return true;
}

}  // namespace

std::string gbk_to_utf8(const unsigned char* p, size_t n) {
    // The whole text in one conversion when it is clean GBK: the usual case.
    std::string out;
    bool clean = n > 0;
    for (size_t i = 0; i < n && clean; ++i) clean = p[i] >= 0x80 || printable_ascii(p[i]);
    if (clean) {
        C_KOA_ENC_String s;
        if (s.SetStr(const_cast<unsigned char*>(p), static_cast<long>(n), 12) == 0) {
            const Bytes der = encoded(s);
            Peek peek(der);
            Tlv t;
            if (!der.empty() && peek.next(&t)) return std::string(reinterpret_cast<const char*>(t.content), t.length);
        }
    }
    // Character by character, escaping what does not convert.
    for (size_t i = 0; i < n;) {
        if (printable_ascii(p[i])) {
            out += static_cast<char>(p[i++]);
            continue;
        }
        std::string ch;
        if (p[i] >= 0x81 && i + 1 < n && gbk_pair_to_utf8(p + i, &ch)) {
            out += ch;
            i += 2;
            continue;
        }
        append_escaped(out, p[i++]);
    }
    return out;
}

std::string gbk_to_utf8(const buffer_struct* b) {
    if (b == nullptr || b->data == nullptr || b->length <= 0) return std::string();
    return gbk_to_utf8(b->data, static_cast<size_t>(b->length));
}

std::string safe_ascii(const unsigned char* p, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (printable_ascii(p[i])) out += static_cast<char>(p[i]);
        else append_escaped(out, p[i]);
    }
    return out;
}

std::string safe_ascii(const buffer_struct* b) {
    if (b == nullptr || b->data == nullptr || b->length <= 0) return std::string();
    return safe_ascii(b->data, static_cast<size_t>(b->length));
}

bool utf8_to_gbk(const std::string& utf8, std::string* gbk) {
    if (utf8.empty()) {
        gbk->clear();
        return true;
    }
    // A UTF8String element, read back by the library as GBK.
    if (utf8.size() > 0xFFFF) return false;
    Bytes der;
    append_der_header(&der, 0x0C, utf8.size());
    der.insert(der.end(), utf8.begin(), utf8.end());
    C_KOA_ENC_String s;
    if (decode(s, der) != 0 || s.GetType() != 12) return false;  // not all of it has a GBK code
    const buffer_struct* b = s.GetStr();
    if (b == nullptr || b->data == nullptr) return false;
    gbk->assign(reinterpret_cast<const char*>(b->data), static_cast<size_t>(b->length));
    return true;
}

std::string hex_colon(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i) s += ':';
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string hex_block(const unsigned char* p, size_t n, int indent, size_t per_line) {
    std::string out;
    const std::string pad(static_cast<size_t>(indent), ' ');
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        if (i % per_line == 0) out += pad;
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
        if (i + 1 < n) out += ':';
        if ((i + 1) % per_line == 0 || i + 1 == n) out += '\n';
    }
    return out;
}

std::string time_text(const datetime_struct* t) {
    if (t == nullptr) return "(not set)";
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* month = t->month >= 1 && t->month <= 12 ? months[t->month - 1] : "???";
    char zone[16];
    if (t->zone == 0) std::snprintf(zone, sizeof(zone), "GMT");
    else std::snprintf(zone, sizeof(zone), "%+03ld00", t->zone);
    char text[96];
    std::snprintf(text, sizeof(text), "%s %2ld %02ld:%02ld:%02ld %ld %s", month, t->day, t->hour, t->minute,
                  t->second, t->year, zone);
    return text;
}

std::string oid_text(const long* arcs, long n) {
    std::string s;
    for (long i = 0; i < n && i < 12 && arcs[i] >= 0; ++i) {
        if (i) s += '.';
        s += std::to_string(arcs[i]);
    }
    return s;
}

// ---- passwords ----------------------------------------------------------------

void Secret::wipe() {
    if (!m_text.empty()) explicit_bzero(&m_text[0], m_text.size());
    m_text.clear();
    m_text.shrink_to_fit();
}

namespace {

// Reads one line into out, byte by byte so that nothing after the line is
// taken from a terminal; the line ending is dropped. Lines are bounded.
bool read_line(int fd, Secret* out, std::string* error) {
    std::string& s = out->text();
    s.reserve(1100);  // never reallocates, so no stray copy is left unwiped
    for (;;) {
        char c;
        const ssize_t n = read(fd, &c, 1);
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = strerror(errno);
            return false;
        }
        if (n == 0 || c == '\n') break;
        if (s.size() >= 1024) {
            *error = "password line too long";
            return false;
        }
        s += c;
    }
    if (!s.empty() && s.back() == '\r') s.pop_back();
    return true;
}

// The terminal state to put back when a signal ends the prompt.
int g_tty = -1;
termios g_saved;

void restore_and_reraise(int sig) {
    if (g_tty >= 0) tcsetattr(g_tty, TCSAFLUSH, &g_saved);
    signal(sig, SIG_DFL);
    raise(sig);
}

bool prompt_once(int fd, const char* prompt, Secret* out, std::string* error) {
    termios off = g_saved;
    off.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL));
    off.c_lflag |= ICANON;
    if (write(fd, prompt, strlen(prompt)) < 0 || tcsetattr(fd, TCSAFLUSH, &off) != 0) {
        *error = strerror(errno);
        return false;
    }
    const bool ok = read_line(fd, out, error);
    tcsetattr(fd, TCSAFLUSH, &g_saved);
    if (write(fd, "\n", 1) < 0) {
        // Nothing to do: the answer is read.
    }
    return ok;
}

}  // namespace

bool read_password_file(const std::string& path, Secret* out, std::string* error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = path + ": " + strerror(errno);
        return false;
    }
    const bool ok = read_line(fd, out, error);
    close(fd);
    if (!ok) *error = path + ": " + *error;
    return ok;
}

bool prompt_password(const char* prompt, bool confirm, Secret* out, std::string* error) {
    const int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || tcgetattr(fd, &g_saved) != 0) {
        if (fd >= 0) close(fd);
        *error = "no terminal to ask for the password on (use --pass-file FILE)";
        return false;
    }
    g_tty = fd;
    struct sigaction action = {};
    action.sa_handler = restore_and_reraise;
    struct sigaction old_int, old_term, old_hup;
    sigaction(SIGINT, &action, &old_int);
    sigaction(SIGTERM, &action, &old_term);
    sigaction(SIGHUP, &action, &old_hup);

    bool ok = prompt_once(fd, prompt, out, error);
    if (ok && confirm) {
        Secret again;
        ok = prompt_once(fd, "Verifying - enter the same password: ", &again, error);
        if (ok && again.text() != out->text()) {
            *error = "the two passwords differ";
            ok = false;
        }
    }

    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    sigaction(SIGHUP, &old_hup, nullptr);
    g_tty = -1;
    close(fd);
    if (!ok) out->wipe();
    return ok;
}

}  // namespace tool
