// Distinguished names as comma-separated text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "foundation/der.h"
#include "foundation/name_check.h"
#include "koaenc/name.h"
#include "name/gbk.h"
#include "name/rdn.h"

using namespace koa;

namespace {

constexpr size_t kTextMax = 512;       // the text
constexpr size_t kItemMax = 511;       // one item
constexpr size_t kValueReadMax = 255;  // one value read from a Name
constexpr size_t kBmpCharsMax = 256;   // one value written as BMPString
constexpr size_t kOrderEntry = 8;      // keyword, "=", zero byte
constexpr size_t kOrderKeywordMax = kOrderEntry - 2;
const char kDefaultOrder[] = "CN,OU,O,L,S,ST,C,E";

struct Span {
    const char* p;
    size_t n;
};

// Calls each(item) for every comma-separated item of the text, empty items
// included, first to last.
template <class Each>
void for_each_item(const char* text, size_t n, Each&& each) {
    size_t start = 0;
    for (size_t i = 0; i <= n; ++i) {
        if (i == n || text[i] == ',') {
            each(Span{text + start, i - start});
            start = i + 1;
        }
    }
}

// The same, last to first.
template <class Each>
void for_each_item_reversed(const char* text, size_t n, Each&& each) {
    size_t end = n;
    for (size_t i = n; i-- > 0;) {
        if (text[i] == ',') {
            each(Span{text + i + 1, end - i - 1});
            end = i;
        }
    }
    each(Span{text, end});
}

// Writes the items of text (n bytes) in reverse order at out (n bytes).
void reverse_items(const char* text, size_t n, char* out) {
    size_t at = 0;
    for_each_item_reversed(text, n, [&](Span item) {
        if (at > 0) out[at++] = ',';
        std::memcpy(out + at, item.p, item.n);
        at += item.n;
    });
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The keyword of an item: the text before its first equals sign, spaces
// around it dropped; *value is what follows the equals sign. False when the
// item has no equals sign.
bool split_item(Span item, Span* keyword, Span* value) {
    const void* eq = std::memchr(item.p, '=', item.n);
    if (eq == nullptr) return false;
    const size_t at = static_cast<size_t>(static_cast<const char*>(eq) - item.p);
    size_t b = 0;
    size_t e = at;
    while (b < e && item.p[b] == ' ') ++b;
    while (e > b && item.p[e - 1] == ' ') --e;
    *keyword = Span{item.p + b, e - b};
    *value = Span{item.p + at + 1, item.n - at - 1};
    return true;
}

bool keyword_is(Span keyword, const char* name) {
    const size_t n = std::strlen(name);
    if (keyword.n != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (upper(keyword.p[i]) != name[i]) return false;
    return true;
}

struct Keyword {
    const char* name;
    NameAttribute attr;
};

const Keyword kKeywords[] = {
    {"C", kAttrCountry},   {"S", kAttrState},         {"ST", kAttrState}, {"L", kAttrLocality},
    {"O", kAttrOrganization}, {"OU", kAttrUnit},      {"CN", kAttrCommonName}, {"E", kAttrEmail},
    {"DC", kAttrDomain},
};

NameAttribute attribute_of(Span keyword) {
    for (const Keyword& k : kKeywords)
        if (keyword_is(keyword, k.name)) return k.attr;
    return kAttrNone;
}

// The keyword the class prints for each attribute, in NameAttribute order.
const char* const kPrinted[] = {"C=", "S=", "L=", "O=", "OU=", "CN=", "E=", "DC="};

char* copy_text(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t n = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy != nullptr) std::memcpy(copy, text, n + 1);
    return copy;
}

char (*copy_order(const char (*order)[kOrderEntry], long count))[kOrderEntry] {
    if (order == nullptr || count <= 0) return nullptr;
    auto* copy = static_cast<char(*)[kOrderEntry]>(std::calloc(static_cast<size_t>(count), kOrderEntry));
    if (copy != nullptr) std::memcpy(copy, order, static_cast<size_t>(count) * kOrderEntry);
    return copy;
}

// A text of the items written in one Name: the value bytes as a
// PrintableString / IA5String, or a GBK value as a BMPString.
long put_item(DerWriter& w, NameAttribute attr, Span value) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(value.p);
    if (!HasNonAscii(bytes, value.n)) {
        const unsigned char tag = attr == kAttrEmail || attr == kAttrDomain ? DER_IA5_STRING : DER_PRINTABLE_STRING;
        const size_t rdn = w.begin(DER_SET);
        put_attribute(w, attr, tag, bytes, value.n);
        w.end(rdn);
        return KOA_OK;
    }
    unsigned char bmp[gbk_to_bmp_size(kItemMax)];
    size_t n = 0;
    if (GbkToBmp(bytes, value.n, bmp, sizeof(bmp), &n) < 0) return KOA_E_ARGUMENT;
    if (n > 2 * kBmpCharsMax) return KOA_E_ARGUMENT;
    if (n == 0) return KOA_OK;  // nothing left to write; the item still counts
    const size_t rdn = w.begin(DER_SET);
    put_attribute(w, attr, DER_BMP_STRING, bmp, n);
    w.end(rdn);
    return KOA_OK;
}

}  // namespace

// ---- life ------------------------------------------------------------------

C_KOA_DN_STRING::C_KOA_DN_STRING()
    : m_count(0), m_text{}, m_baseDN(nullptr), m_result(nullptr), m_order(nullptr), m_orderCount(0), m_orderFlag(0) {
    char order[sizeof(kDefaultOrder)];
    std::memcpy(order, kDefaultOrder, sizeof(order));
    GetOrder(order);
}

C_KOA_DN_STRING::C_KOA_DN_STRING(const C_KOA_DN_STRING& other)
    : m_count(other.m_count),
      m_text{},
      m_baseDN(copy_text(other.m_baseDN)),
      m_result(copy_text(other.m_result)),
      m_order(copy_order(other.m_order, other.m_orderCount)),
      m_orderCount(m_order ? other.m_orderCount : 0),
      m_orderFlag(other.m_orderFlag) {
    std::memcpy(m_text, other.m_text, sizeof(m_text));
}

C_KOA_DN_STRING& C_KOA_DN_STRING::operator=(const C_KOA_DN_STRING& other) {
    if (this != &other) {
        C_KOA_DN_STRING copy(other);
        m_count = copy.m_count;
        std::memcpy(m_text, copy.m_text, sizeof(m_text));
        std::swap(m_baseDN, copy.m_baseDN);
        std::swap(m_result, copy.m_result);
        std::swap(m_order, copy.m_order);
        std::swap(m_orderCount, copy.m_orderCount);
        m_orderFlag = copy.m_orderFlag;
    }
    return *this;
}

C_KOA_DN_STRING::~C_KOA_DN_STRING() {
    std::free(m_result);
    std::free(m_order);
    std::free(m_baseDN);
}

// ---- text --------------------------------------------------------------------

long C_KOA_DN_STRING::Set_DN_String(char* text) {
    if (text == nullptr) return KOA_E_ARGUMENT;
    const size_t n = strnlen(text, kTextMax + 1);
    if (n > kTextMax) return KOA_E_ARGUMENT;
    std::memcpy(m_text, text, n + 1);
    return KOA_OK;
}

char* C_KOA_DN_STRING::Get_DN_String() {
    OrderDN(m_text, 0, 0);
    const size_t n = std::strlen(m_text);
    const size_t base = m_baseDN ? std::strlen(m_baseDN) : 0;
    char* result = static_cast<char*>(std::malloc(n + (m_baseDN ? base + 1 : 0) + 1));
    if (result == nullptr) return nullptr;
    std::memcpy(result, m_text, n);
    size_t at = n;
    if (m_baseDN != nullptr) {
        result[at++] = ',';
        std::memcpy(result + at, m_baseDN, base);
        at += base;
    }
    result[at] = 0;
    std::free(m_result);
    m_result = result;
    return m_result;
}

long C_KOA_DN_STRING::Set_BaseDN(char* base) {
    if (base == nullptr) return KOA_E_ARGUMENT;
    std::free(m_baseDN);
    m_baseDN = copy_text(base);
    return m_baseDN ? KOA_OK : KOA_E_MEMORY;
}

long C_KOA_DN_STRING::Set_DN_Order(int flag, char* order) {
    m_orderFlag = flag;
    if (order != nullptr) GetOrder(order);
    return KOA_OK;
}

long C_KOA_DN_STRING::Add_DN_Item(char* key, char* value) {
    if (key == nullptr || value == nullptr) return KOA_E_ARGUMENT;
    const size_t held = m_count == 0 ? 0 : std::strlen(m_text);
    if (held > 0) {
        // The key's letters of C, E, L, N, O, S, U, W, in order, must name an
        // attribute the text can carry.
        char letters[8];
        size_t n = 0;
        for (const char* k = key; *k != 0; ++k) {
            const char c = upper(*k);
            if (std::strchr("CELNOSUW", c) == nullptr) continue;
            if (n + 1 >= sizeof(letters)) return KOA_E_INPUT;
            letters[n++] = c;
        }
        letters[n] = 0;
        bool known = false;
        for (const char* name : {"C", "CN", "O", "OU", "S", "L", "E"}) known = known || std::strcmp(letters, name) == 0;
        if (!known) return KOA_E_INPUT;
    }
    const size_t klen = std::strlen(key);
    const size_t vlen = std::strlen(value);
    const size_t added = (m_count > 0 ? 1 : 0) + klen + 1 + vlen;
    if (klen + 1 + vlen > kItemMax || added > kTextMax - held) return KOA_E_ARGUMENT;
    char* at = m_text + held;
    if (m_count > 0) *at++ = ',';
    std::memcpy(at, key, klen);
    at[klen] = '=';
    std::memcpy(at + klen + 1, value, vlen);
    at[klen + 1 + vlen] = 0;
    ++m_count;
    return KOA_OK;
}

long C_KOA_DN_STRING::Get_DN_ItemCount() { return m_count; }

long C_KOA_DN_STRING::Get_DN_Item(long index, char* key, char* value) {
    if (key == nullptr || value == nullptr) return KOA_E_ARGUMENT;
    if (m_text[0] == 0 || index < 1 || index > m_count) return KOA_OK;
    long seen = 0;
    long rc = KOA_E_INPUT;
    for_each_item(m_text, std::strlen(m_text), [&](Span item) {
        if (++seen != index) return;
        const void* eq = std::memchr(item.p, '=', item.n);
        if (eq == nullptr || item.n > kItemMax) return;
        const size_t k = static_cast<size_t>(static_cast<const char*>(eq) - item.p);
        std::memcpy(key, item.p, k);
        key[k] = 0;
        std::memcpy(value, item.p + k + 1, item.n - k - 1);
        value[item.n - k - 1] = 0;
        rc = KOA_OK;
    });
    return rc;
}

// ---- private text routines ---------------------------------------------------

long C_KOA_DN_STRING::TurnDN(char* text) {
    if (text == nullptr) return KOA_OK;
    const size_t n = std::strlen(text);
    char small[kTextMax + 1];
    char* out = n < sizeof(small) ? small : static_cast<char*>(std::malloc(n));
    if (out == nullptr) return KOA_OK;
    reverse_items(text, n, out);
    std::memcpy(text, out, n);
    if (out != small) std::free(out);
    return KOA_OK;
}

long C_KOA_DN_STRING::GetOrder(char* order) {
    std::free(m_order);
    m_order = nullptr;
    m_orderCount = 0;
    if (order == nullptr) return KOA_OK;
    const size_t n = std::strlen(order);
    long pieces = 1;
    for (size_t i = 0; i < n; ++i) pieces += order[i] == ',';
    auto* table = static_cast<char(*)[kOrderEntry]>(std::calloc(static_cast<size_t>(pieces), kOrderEntry));
    if (table == nullptr) return KOA_E_INPUT;
    long at = 0;
    for_each_item(order, n, [&](Span piece) {
        size_t b = 0;
        size_t e = piece.n;
        while (b < e && piece.p[b] == ' ') ++b;
        while (e > b && piece.p[e - 1] == ' ') --e;
        // An entry too long for its 8 bytes stays empty: it matches no item.
        if (e > b && e - b <= kOrderKeywordMax) {
            std::memcpy(table[at], piece.p + b, e - b);
            table[at][e - b] = '=';
        }
        ++at;
    });
    m_order = table;
    m_orderCount = pieces;
    return KOA_OK;
}

long C_KOA_DN_STRING::OrderDN(char* text, long length, long reverse) {
    if (m_orderFlag == 0 || text == nullptr) return KOA_OK;
    const size_t n = std::strlen(text);
    size_t limit = length > 0 && static_cast<size_t>(length) < n ? static_cast<size_t>(length) : n;
    // Each item that an entry lists, followed by a comma: at most n + 1 bytes.
    char small[kTextMax + 2];
    char* sorted = n + 1 < sizeof(small) ? small : static_cast<char*>(std::malloc(n + 1));
    if (sorted == nullptr) return KOA_E_INPUT;
    unsigned char taken_small[kTextMax + 2] = {};
    unsigned char* taken = n + 1 < sizeof(taken_small) ? taken_small : static_cast<unsigned char*>(std::calloc(n + 1, 1));
    if (taken == nullptr) {
        if (sorted != small) std::free(sorted);
        return KOA_E_INPUT;
    }
    size_t at = 0;
    for (long i = 0; i < m_orderCount; ++i) {
        const char* entry = m_order[reverse ? m_orderCount - 1 - i : i];
        const size_t elen = std::strlen(entry);
        if (elen < 2) continue;
        const Span wanted{entry, elen - 1};
        for_each_item(text, n, [&](Span item) {
            Span keyword;
            Span value;
            if (!split_item(item, &keyword, &value) || keyword.n != wanted.n) return;
            for (size_t k = 0; k < wanted.n; ++k)
                if (upper(keyword.p[k]) != upper(wanted.p[k])) return;
            // An item is taken once, by the first entry naming its keyword:
            // an order that lists a keyword twice would otherwise copy its
            // items twice, past the n + 1 bytes of the area, and the next
            // ordering would change the text again (Encode(NULL) and
            // Encode(out) would then disagree).
            const size_t offset = static_cast<size_t>(item.p - text);
            if (taken[offset]) return;
            taken[offset] = 1;
            std::memcpy(sorted + at, item.p, item.n);
            at += item.n;
            sorted[at++] = ',';
        });
    }
    // When every item was taken this drops exactly the final comma; when
    // items were dropped the text ends with one.
    if (at < limit) limit = at;
    std::memcpy(text, sorted, limit);
    text[limit] = 0;
    if (sorted != small) std::free(sorted);
    if (taken != taken_small) std::free(taken);
    return KOA_OK;
}

// ---- DER -----------------------------------------------------------------------

long C_KOA_DN_STRING::Encode(unsigned char* out) {
    if (OrderDN(m_text, 0, 0) < 0) return 0;
    long count = 0;
    const long rc = encode_with(out, [&](DerWriter& w) {
        long status = KOA_OK;
        // The full text is the held text, a comma and the base DN; its items
        // are written last first, so the base DN's last item leads the Name.
        auto each = [&](Span item) {
            if (status < 0) return;
            if (item.n > kItemMax) {
                status = KOA_E_ARGUMENT;
                return;
            }
            Span keyword;
            Span value;
            if (!split_item(item, &keyword, &value)) return;
            const NameAttribute attr = attribute_of(keyword);
            if (attr == kAttrNone) return;
            status = put_item(w, attr, value);
            ++count;
        };
        const size_t name = w.begin(DER_SEQUENCE);
        if (m_baseDN != nullptr) for_each_item_reversed(m_baseDN, std::strlen(m_baseDN), each);
        for_each_item_reversed(m_text, std::strlen(m_text), each);
        w.end(name);
        return status;
    });
    if (rc == KOA_E_MEMORY) return 0;
    if (rc < 0) return rc;
    m_count = count;
    return rc;
}

long C_KOA_DN_STRING::Decode(long length, unsigned char* data) {
    if (length < 0) return KOA_E_ARGUMENT;
    if (data == nullptr || length == 0) return KOA_OK;
    DerCursor input = DerCursor::of(data, length);
    DerElement name;
    if (!read_name(input, &name)) return KOA_E_INPUT;

    // Printed first to last, each item followed by a comma, then reversed.
    char text[kTextMax + 2];
    size_t at = 0;
    long count = 0;
    DerCursor rdns = name.inside();
    while (!rdns.at_end()) {
        DerCursor atvs;
        if (!rdns.read_content(DER_SET, &atvs)) return KOA_E_INPUT;
        while (!atvs.at_end()) {
            DerCursor fields;
            DerElement type;
            DerElement value;
            if (!atvs.read_content(DER_SEQUENCE, &fields) || !fields.read_element(DER_OID, &type) ||
                !fields.read_any(&value) || value.cls != DER_CLASS_UNIVERSAL)
                return KOA_E_INPUT;
            ++count;
            const NameAttribute attr = name_attribute_of(type.content, type.length);
            if (attr == kAttrNone) continue;
            if (value.constructed) return KOA_E_INPUT;
            unsigned char bytes[kValueReadMax];
            size_t n = 0;
            if (value.tag == 30) {
                if (value.length % 2 != 0 ||
                    BmpToGbk(value.content, value.length, bytes, sizeof(bytes), &n) < 0)
                    return KOA_E_INPUT;
            } else {
                if (value.length > sizeof(bytes)) return KOA_E_INPUT;
                n = value.length;
                if (n > 0) std::memcpy(bytes, value.content, n);
            }
            if (std::memchr(bytes, 0, n) != nullptr) return KOA_E_INPUT;
            const char* keyword = kPrinted[attr];
            const size_t klen = std::strlen(keyword);
            if (klen + n + 1 > sizeof(text) - at) return KOA_E_INPUT;
            std::memcpy(text + at, keyword, klen);
            std::memcpy(text + at + klen, bytes, n);
            at += klen + n;
            text[at++] = ',';
        }
    }
    if (at > 0) --at;  // the final comma
    if (at > kTextMax) return KOA_E_INPUT;
    std::memcpy(m_text, text, at);
    m_text[at] = 0;
    TurnDN(m_text);  // the Name's last RDN first
    m_count = count;
    return KOA_OK;
}
