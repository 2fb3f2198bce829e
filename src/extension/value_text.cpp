/*
 * Turns decoded values and raw bytes into UTF-8 text for display, escaping what does not form a
 * displayable character. The small helpers write one byte or one code point, and the converters
 * for UTF-8, big-endian units, ASCII and GBK loop over their input. Names are layered on these:
 * general_names_lines takes a sequence apart and hands one name at a time to general_name_text,
 * which passes a directory name on to name_text. Nothing is kept between calls. A name that does
 * not decode comes back as a note in the text, so callers get no separate error.
 */
#include "extension/value_text.h"

#include <cstdio>
#include <cstring>

#include "koaenc/name.h"
#include "name/gbk.h"

namespace koa {

namespace {

// The range runs from space to tilde, so tab, line feed, DEL (0x7F) and bytes from 0x80 up do not
// count.
bool printable_ascii(unsigned char c) { return c >= 0x20 && c < 0x7F; }

// Two digits are written even for small values, high half first: 0x0A becomes \x0a.
void append_escaped(std::string& s, unsigned char c) {
    static const char digits[] = "0123456789abcdef";
    s += "\\x";
    s += digits[c >> 4];
    s += digits[c & 15];
}

// One code point as UTF-8; C0 and C1 controls, surrogates and values beyond
// Unicode are escaped as the bytes given.
void append_code_point(std::string& s, unsigned long cp, const unsigned char* raw, size_t raw_n) {
    // This check comes first, so the branches below see only values that have a UTF-8 form. The
    // escape shows the source bytes, not cp: a line feed in a BMPString arrives as 00 0A and is
    // shown as \x00\x0a.
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
        for (size_t i = 0; i < raw_n; ++i) append_escaped(s, raw[i]);
        return;
    }
    // The size of cp picks one to four bytes; the first carries the length mark and the top bits,
    // the others six bits apiece. U+4E2D takes the third branch: 0xE0|4, 0x80|0x38 and 0x80|0x2D
    // give E4 B8 AD.
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Well-formed UTF-8 (shortest forms, no surrogates) as it stands, any
// other byte escaped.
std::string utf8_text(const unsigned char* p, size_t n) {
    std::string s;
    for (size_t i = 0; i < n;) {
        const unsigned char b = p[i];
        // The lead byte gives the length of the sequence; 0 stands for a byte that cannot lead
        // one, such as a stray 0x80 or 0xFF.
        const size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        unsigned long cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        // Tested before the loop reads p[i + k], so a sequence cut off by the end of the input is
        // refused without reading past n.
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            ok = (p[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // The smallest value that needs a sequence of len bytes, to refuse overlong forms: C0 80
        // decodes to 0, which is below 0x80.
        static const unsigned long kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!ok || cp < kMin[len]) {
            // Just the lead byte is given up and the scan resumes at the next one, so a good
            // character after a broken sequence survives: C3 41 gives \xc3 and then A.
            append_escaped(s, b);
            ++i;
            continue;
        }
        // Surrogates and values above 0x10FFFF get past the tests above and are escaped inside
        // this call, len bytes together.
        append_code_point(s, cp, p + i, len);
        i += len;
    }
    return s;
}

// Big-endian units of `width` octets (2 for BMPString, 4 for
// UniversalString) as UTF-8; an odd tail is escaped.
std::string units_text(const unsigned char* p, size_t n, size_t width) {
    std::string s;
    size_t i = 0;
    // Surrogate pairs are not joined: D83D DE00 in a BMPString comes out as four escaped bytes.
    for (; i + width <= n; i += width) {
        unsigned long cp = 0;
        for (size_t k = 0; k < width; ++k) cp = (cp << 8) | p[i + k];
        append_code_point(s, cp, p + i, width);
    }
    for (; i < n; ++i) append_escaped(s, p[i]);
    return s;
}

}  // namespace

std::string num(long v) {
    // A 64-bit long takes at most 20 characters with its sign, plus the final zero.
    char text[24];
    std::snprintf(text, sizeof(text), "%ld", v);
    return text;
}

// A negative indent counts as 0; cast to size_t as it is, it would ask for a huge string.
std::string text_pad(int indent) { return std::string(static_cast<size_t>(indent > 0 ? indent : 0), ' '); }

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
    const std::string pad = text_pad(indent);
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        if (i % per_line == 0) out += pad;
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
        // The colon follows every byte but the last, also at a line end: 20 bytes at 18 per line
        // give a first line ending in a colon and a second line of two bytes. Empty input gives no
        // line. per_line must not be 0, since it is a divisor here.
        if (i + 1 < n) out += ':';
        if ((i + 1) % per_line == 0 || i + 1 == n) out += '\n';
    }
    return out;
}

std::string ascii_text(const unsigned char* p, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (printable_ascii(p[i]))
            out += static_cast<char>(p[i]);
        else
            append_escaped(out, p[i]);
    }
    return out;
}

std::string ascii_text(const buffer_struct* b) {
    if (b == nullptr || b->data == nullptr || b->length <= 0) return std::string();
    return ascii_text(b->data, static_cast<size_t>(b->length));
}

std::string gbk_text(const unsigned char* p, size_t n) {
    std::string out;
    for (size_t i = 0; i < n;) {
        if (printable_ascii(p[i])) {
            out += static_cast<char>(p[i++]);
            continue;
        }
        unsigned char utf8[8];
        size_t written = 0;
        // A pair is consumed only when it converts. Otherwise the first byte alone is escaped and
        // the second is looked at again on its own, so an ASCII character after a stray lead byte
        // is not lost.
        if (p[i] >= 0x81 && i + 1 < n && GbkToUtf8(p + i, 2, utf8, sizeof(utf8), &written) == 0 && written > 0) {
            out.append(reinterpret_cast<const char*>(utf8), written);
            i += 2;
            continue;
        }
        append_escaped(out, p[i++]);
    }
    return out;
}

std::string gbk_text(const char* text) {
    return text != nullptr ? gbk_text(reinterpret_cast<const unsigned char*>(text), std::strlen(text)) : std::string();
}

std::string string_text(unsigned char identifier, const unsigned char* p, size_t n) {
    switch (identifier) {
    case 0x1E: return units_text(p, n, 2);  // BMPString
    case 0x1C: return units_text(p, n, 4);  // UniversalString
    case 0x0C: return utf8_text(p, n);      // UTF8String
    default: return ascii_text(p, n);
    }
}

std::string time_text(const datetime_struct* t) {
    if (t == nullptr) return "(not set)";
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* month = t->month >= 1 && t->month <= 12 ? months[t->month - 1] : "???";
    char zone[16];
    // The zone is in whole hours, printed with sign and two digits before a fixed 00: 8 gives
    // +0800 and -5 gives -0500.
    if (t->zone == 0)
        std::snprintf(zone, sizeof(zone), "GMT");
    else
        std::snprintf(zone, sizeof(zone), "%+03ld00", t->zone);
    char text[96];
    std::snprintf(text, sizeof(text), "%s %2ld %02ld:%02ld:%02ld %ld %s", month, t->day, t->hour, t->minute, t->second,
                  t->year, zone);
    return text;
}

std::string arcs_text(const long* arcs, long n) {
    std::string s;
    // Stops at 12 arcs, the size of the array, whatever n says, and at the first negative arc.
    for (long i = 0; i < n && i < 12 && arcs[i] >= 0; ++i) {
        if (i) s += '.';
        s += num(arcs[i]);
    }
    return s;
}

std::string unreadable_lines(const char* what, long rc, const buffer_struct* bytes, int indent) {
    std::string s = text_pad(indent) + "<" + what + " not readable (code " + num(rc) + ")>\n";
    if (bytes != nullptr && bytes->data != nullptr && bytes->length > 0)
        s += hex_block(bytes->data, static_cast<size_t>(bytes->length), indent);
    return s;
}

namespace {

std::string plain_hex(const unsigned char* p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// The keyword a viewer knows an attribute by, as OpenSSL's listings name it.
std::string viewer_keyword(const dnentry_struct* e) {
    static const struct {
        const char* ours;
        const char* viewer;
    } renamed[] = {{"S", "ST"}, {"E", "emailAddress"}};
    // An attribute without a keyword is shown by its identifier text instead.
    if (e->keyword == nullptr || e->keyword->length <= 0) return ascii_text(e->oid);
    const std::string k = ascii_text(e->keyword);
    for (const auto& r : renamed)
        if (k == r.ours) return r.viewer;
    return k;
}

}  // namespace

std::string name_text(const buffer_struct* name) {
    if (name == nullptr || name->data == nullptr || name->length <= 0) return "(none)";
    // As OpenSSL shows names with -nameopt utf8: the attributes in DER order,
    // ", " between RDNs and " + " inside one, values in UTF-8 unescaped.
    C_KOA_DN_STRING dn;
    if (dn.Decode(name->length, name->data) == 0) {
        std::string s;
        long rdn = 0;
        // Entries are numbered from 1. An entry with the same rdn number as the one before belongs
        // to the same RDN: numbers 1, 1, 2 give "a=x + b=y, c=z".
        for (long i = 1; i <= dn.Get_DN_EntryCount(); ++i) {
            const dnentry_struct* e = dn.Get_DN_Entry(i);
            if (e == nullptr) continue;
            if (i > 1) s += e->rdn == rdn ? " + " : ", ";
            rdn = e->rdn;
            s += viewer_keyword(e) + "=";
            // A value without a UTF-8 form is shown as # and the hex of its DER bytes.
            if (e->utf8 != nullptr)
                s += utf8_text(e->utf8->data, static_cast<size_t>(e->utf8->length));
            else if (e->der != nullptr)
                s += std::string("#") + plain_hex(e->der->data, static_cast<size_t>(e->der->length));
        }
        if (dn.Get_DN_EntryCount() > 0) return s;
        return "(empty name)";
    }
    return std::string("<name the library cannot show as text: ") +
           hex_colon(name->data, static_cast<size_t>(name->length)) + ">";
}

namespace {

const long kUpn[10] = {1, 3, 6, 1, 4, 1, 311, 20, 2, 3};

// The count is compared first, so a longer identifier that merely starts with these ten arcs does
// not match.
bool is_upn(const otherName_st2* o) {
    if (o == nullptr || o->type_id == nullptr || o->type_id_count != 10) return false;
    for (int i = 0; i < 10; ++i)
        if (o->type_id[i] != kUpn[i]) return false;
    return true;
}

std::string raw_name_text(const buffer_struct* raw) {
    if (raw == nullptr || raw->data == nullptr || raw->length <= 0) return "<empty>";
    // Tags [3] and [5] in constructed form have their own labels; other first octets fall to the
    // last one.
    const char* kind = raw->data[0] == 0xA3 ? "X400Name" : raw->data[0] == 0xA5 ? "EdiPartyName" : "Registered ID";
    return std::string(kind) + ":<" + hex_colon(raw->data, static_cast<size_t>(raw->length)) + ">";
}

}  // namespace

std::string general_name_text(const buffer_struct* der) {
    if (der == nullptr || der->data == nullptr || der->length <= 0) return "<empty>";
    C_KOA_GeneralName gn;
    const long rc = gn.Decode(der->length, der->data);
    if (rc != 0) return std::string("<general name not readable (code ") + num(rc) + ")>";
    const buffer_struct* v = gn.GetName();
    switch (gn.GetType()) {
    case 1: return std::string("email:") + ascii_text(v);
    case 2: return std::string("DNS:") + ascii_text(v);
    case 6: return std::string("URI:") + ascii_text(v);
    case 7: return std::string("IP Address:") + ascii_text(v);
    case 4: return std::string("DirName:") + name_text(v);
    case 8: {
        const otherName_st2* o = gn.GetOthername();
        if (o == nullptr) return "othername:<empty>";
        // The text form needs both the UPN identifier and value_tag 0; other values are shown as
        // dotted identifier and hex.
        if (is_upn(o) && o->value_tag == 0) return std::string("othername: UPN::") + gbk_text(o->value, static_cast<size_t>(o->value_length));
        return std::string("othername: ") + arcs_text(o->type_id, o->type_id_count) +
               "::" + hex_colon(o->value, static_cast<size_t>(o->value_length));
    }
    case 255: return raw_name_text(gn.GetRawName());
    default: return "<general name of an unknown kind>";
    }
}

std::string general_names_lines(const buffer_struct* generalNames, int indent) {
    C_KOA_GeneralName_s names;
    // A null buffer is not decoded but reported as KOA_E_INPUT, through the same note as a failed
    // decode.
    const long rc = generalNames ? names.Decode(generalNames->length, generalNames->data) : KOA_E_INPUT;
    if (rc != 0) return unreadable_lines("general names", rc, generalNames, indent);
    std::string s;
    // Names are decoded one by one, so one that fails becomes a note on its own line and the rest
    // still follow.
    for (long i = 1; i <= names.GetGeneralNameCount(); ++i)
        s += text_pad(indent) + general_name_text(names.GetGeneralName(i)) + "\n";
    return s;
}

}  // namespace koa
