// Distinguished names as comma-separated text.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "foundation/der.h"
#include "foundation/name_check.h"
#include "foundation/records.h"
#include "koaenc/name.h"
#include "name/gbk.h"
#include "name/name_text.h"

using namespace koa;

namespace {

constexpr size_t kTextMax = 65536;   // a text given by the caller
constexpr size_t kItemOutMax = 511;  // a keyword or value handed out by Get_DN_Item
constexpr size_t kEntriesMax = 1024;  // attributes of one Name read
constexpr size_t kOrderEntry = 8;     // keyword, "=", zero byte
constexpr size_t kOrderKeywordMax = kOrderEntry - 2;
const char kDefaultOrder[] = "CN,OU,O,L,S,ST,C,E";

struct Span {
    const char* p;
    size_t n;
};

// The offsets of the unescaped commas of a text (GBK codes stepped over).
template <class Each>
void for_each_comma(const char* text, size_t n, Each&& each) {
    for (size_t i = 0; i < n;) {
        if (text[i] == ',') each(i);
        i += text[i] == '\\' ? 2 : gbk_step(text, i, n);
    }
}

// Calls each(item) for every comma-separated item, empty ones included.
template <class Each>
void for_each_item(const char* text, size_t n, Each&& each) {
    size_t start = 0;
    for_each_comma(text, n, [&](size_t at) {
        each(Span{text + start, at - start});
        start = at + 1;
    });
    each(Span{text + start, n - start});
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The keyword of an item: the text before its first equals sign, spaces
// around it dropped. False when the item has no equals sign.
bool item_keyword(Span item, Span* keyword) {
    const void* eq = std::memchr(item.p, '=', item.n);
    if (eq == nullptr) return false;
    size_t b = 0;
    size_t e = static_cast<size_t>(static_cast<const char*>(eq) - item.p);
    while (b < e && item.p[b] == ' ') ++b;
    while (e > b && item.p[e - 1] == ' ') --e;
    *keyword = Span{item.p + b, e - b};
    return true;
}

char* copy_text(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t n = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy != nullptr) std::memcpy(copy, text, n + 1);
    return copy;
}

char* empty_text() { return static_cast<char*>(std::calloc(1, 1)); }

char (*copy_order(const char (*order)[kOrderEntry], long count))[kOrderEntry] {
    if (order == nullptr || count <= 0) return nullptr;
    auto* copy = static_cast<char(*)[kOrderEntry]>(std::calloc(static_cast<size_t>(count), kOrderEntry));
    if (copy != nullptr) std::memcpy(copy, order, static_cast<size_t>(count) * kOrderEntry);
    return copy;
}

// The attribute a text keyword names: a row of the table, or a dotted
// identifier (written as a directory string, its octets in *dotted). False
// when neither.
bool keyword_attribute(const char* keyword, size_t n, Owned<buffer_struct>* dotted, OidBytes* oid, ValueKind* kind) {
    if (const AttributeRow* row = attribute_row(keyword, n)) {
        *oid = row->oid;
        *kind = row->kind;
        return true;
    }
    buffer_struct* content = nullptr;
    const long len = oid_from_dotted(keyword, n, &content);
    dotted->reset(content);
    if (len <= 0) return false;
    *oid = OidBytes{content->data, static_cast<size_t>(len)};
    *kind = ValueKind::kDirectory;
    return true;
}

// A GBK value of which the conversion keeps nothing is not written.
bool writes_nothing(const TextAttribute& a) {
    if (!HasNonAscii(reinterpret_cast<const unsigned char*>(a.value), a.value_len)) return false;
    TextBuf text;
    unescape(text, a.value, a.value_len);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    if (text.size() == 0 || !HasNonAscii(bytes, text.size())) return false;
    size_t n = 0;
    return GbkToBmp(bytes, text.size(), nullptr, 0, &n) == 0 && n == 0;
}

// Writes one RDN: its attributes sorted by their encodings, as DER orders
// the elements of a SET OF.
long put_rdn(DerWriter& w, const std::vector<const TextAttribute*>& rdn, long* count) {
    struct Encoded {
        unsigned char* der;
        size_t n;
    };
    if (rdn.size() == 1) {  // the common case: nothing to sort
        const TextAttribute* a = rdn[0];
        Owned<buffer_struct> dotted;
        OidBytes oid;
        ValueKind kind;
        if (!keyword_attribute(a->keyword, a->keyword_len, &dotted, &oid, &kind)) return KOA_OK;
        ++*count;
        if (writes_nothing(*a)) return KOA_OK;
        const size_t set = w.begin(DER_SET);
        const long rc = put_text_attribute(w, oid, kind, a->value, a->value_len, true);
        w.end(set);
        return rc;
    }
    std::vector<Encoded> atvs;
    long rc = KOA_OK;
    for (const TextAttribute* a : rdn) {
        Owned<buffer_struct> dotted;
        OidBytes oid;
        ValueKind kind;
        if (!keyword_attribute(a->keyword, a->keyword_len, &dotted, &oid, &kind)) continue;
        ++*count;
        if (writes_nothing(*a)) continue;
        DerWriter one;
        rc = put_text_attribute(one, oid, kind, a->value, a->value_len, true);
        if (rc < 0) break;
        Encoded e{static_cast<unsigned char*>(std::malloc(one.size() ? one.size() : 1)), one.size()};
        if (!one.ok() || e.der == nullptr) {
            std::free(e.der);
            rc = KOA_E_MEMORY;
            break;
        }
        std::memcpy(e.der, one.data(), one.size());
        atvs.push_back(e);
    }
    if (rc == KOA_OK && !atvs.empty()) {
        std::sort(atvs.begin(), atvs.end(), [](const Encoded& x, const Encoded& y) {
            const int c = std::memcmp(x.der, y.der, std::min(x.n, y.n));
            return c != 0 ? c < 0 : x.n < y.n;
        });
        const size_t set = w.begin(DER_SET);
        for (const Encoded& e : atvs) w.put_raw(e.der, e.n);
        w.end(set);
    }
    for (const Encoded& e : atvs) std::free(e.der);
    return rc;
}

// ---- entries -------------------------------------------------------------------

buffer_struct* text_buffer(const TextBuf& t) {
    return buffer_from(reinterpret_cast<const unsigned char*>(t.data()), t.size());
}

void entry_clear(dnentry_struct* e) {
    buffer_free(e->oid);
    buffer_free(e->keyword);
    buffer_free(e->value);
    buffer_free(e->der);
    buffer_free(e->utf8);
    *e = dnentry_struct{};
}

// Calls each(rdn index, type element, value element) for every attribute
// of a Name read with read_name; false past kEntriesMax.
template <class Each>
bool for_each_entry(const DerElement& name, Each&& each) {
    DerCursor rdns = name.inside();
    size_t count = 0;
    for (long rdn = 1; !rdns.at_end(); ++rdn) {
        DerElement set;
        if (!rdns.read_any(&set)) return false;
        DerCursor atvs = set.inside();
        while (!atvs.at_end()) {
            DerElement atv, type, value;
            if (++count > kEntriesMax || !atvs.read_any(&atv)) return false;
            DerCursor fields = atv.inside();
            if (!fields.read_any(&type) || !fields.read_any(&value)) return false;
            each(rdn, type, value);
        }
    }
    return true;
}

// The text of a Name: its attributes last first, as RFC 4514 lists them,
// those of one RDN joined by '+'; each as keyword=value, the keyword of the
// table or the dotted identifier, the value as put_value_text gives it.
void name_text(TextBuf& out, const DerElement& name, bool utf8) {
    struct Item {
        long rdn;
        DerElement type, value;
    };
    std::vector<Item> items;
    for_each_entry(name, [&](long rdn, const DerElement& type, const DerElement& value) {
        items.push_back(Item{rdn, type, value});
    });
    for (size_t i = items.size(); i-- > 0;) {
        const Item& it = items[i];
        if (i + 1 < items.size()) out.put(items[i + 1].rdn == it.rdn ? '+' : ',');
        if (const AttributeRow* row = attribute_row(it.type.content, it.type.length))
            out.put(row->keyword);
        else
            oid_text(out, it.type.content, it.type.length);
        out.put('=');
        put_value_text(out, it.value, utf8);
    }
}

}  // namespace

// ---- life ------------------------------------------------------------------

C_KOA_DN_STRING::C_KOA_DN_STRING()
    : m_count(0),
      m_text(empty_text()),
      m_baseDN(nullptr),
      m_result(nullptr),
      m_order(nullptr),
      m_orderCount(0),
      m_orderFlag(0),
      m_der(nullptr),
      m_readText(nullptr),
      m_readUtf8(nullptr),
      m_utf8Result(nullptr),
      m_entries(nullptr),
      m_entryCount(0) {
    char order[sizeof(kDefaultOrder)];
    std::memcpy(order, kDefaultOrder, sizeof(order));
    GetOrder(order);
}

C_KOA_DN_STRING::C_KOA_DN_STRING(const C_KOA_DN_STRING& other)
    : m_count(other.m_count),
      m_text(copy_text(other.m_text)),
      m_baseDN(copy_text(other.m_baseDN)),
      m_result(copy_text(other.m_result)),
      m_order(copy_order(other.m_order, other.m_orderCount)),
      m_orderCount(m_order ? other.m_orderCount : 0),
      m_orderFlag(other.m_orderFlag),
      m_der(buffer_dup(other.m_der)),
      m_readText(copy_text(other.m_readText)),
      m_readUtf8(copy_text(other.m_readUtf8)),
      m_utf8Result(copy_text(other.m_utf8Result)),
      m_entries(nullptr),
      m_entryCount(0) {
    if (m_text == nullptr) m_text = empty_text();
    if (m_der == nullptr || m_readText == nullptr || (other.m_readUtf8 != nullptr && m_readUtf8 == nullptr))
        forget_read();
}

C_KOA_DN_STRING& C_KOA_DN_STRING::operator=(const C_KOA_DN_STRING& other) {
    if (this != &other) {
        C_KOA_DN_STRING copy(other);
        std::swap(m_count, copy.m_count);
        std::swap(m_text, copy.m_text);
        std::swap(m_baseDN, copy.m_baseDN);
        std::swap(m_result, copy.m_result);
        std::swap(m_order, copy.m_order);
        std::swap(m_orderCount, copy.m_orderCount);
        std::swap(m_orderFlag, copy.m_orderFlag);
        std::swap(m_der, copy.m_der);
        std::swap(m_readText, copy.m_readText);
        std::swap(m_readUtf8, copy.m_readUtf8);
        std::swap(m_utf8Result, copy.m_utf8Result);
        std::swap(m_entries, copy.m_entries);
        std::swap(m_entryCount, copy.m_entryCount);
    }
    return *this;
}

C_KOA_DN_STRING::~C_KOA_DN_STRING() {
    forget_read();
    std::free(m_text);
    std::free(m_result);
    std::free(m_utf8Result);
    std::free(m_order);
    std::free(m_baseDN);
}

void C_KOA_DN_STRING::forget_read() {
    m_der = buffer_free(m_der);
    std::free(m_readText);
    std::free(m_readUtf8);
    m_readText = m_readUtf8 = nullptr;
    for (long i = 0; i < m_entryCount; ++i) entry_clear(&m_entries[i]);
    std::free(m_entries);
    m_entries = nullptr;
    m_entryCount = 0;
}

bool C_KOA_DN_STRING::as_read() const {
    return m_der != nullptr && m_baseDN == nullptr && m_readText != nullptr && std::strcmp(m_text, m_readText) == 0;
}

// ---- text --------------------------------------------------------------------

long C_KOA_DN_STRING::Set_DN_String(char* text) {
    if (text == nullptr) return KOA_E_ARGUMENT;
    const size_t n = strnlen(text, kTextMax + 1);
    if (n > kTextMax) return KOA_E_ARGUMENT;
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy == nullptr) return KOA_E_MEMORY;
    std::memcpy(copy, text, n + 1);
    std::free(m_text);
    m_text = copy;
    return KOA_OK;
}

char* C_KOA_DN_STRING::Get_DN_String() {
    OrderDN(m_text, 0, 0);
    TextBuf out;
    out.put(m_text);
    if (m_baseDN != nullptr) {
        out.put(',');
        out.put(m_baseDN);
    }
    char* result = out.release();
    if (result == nullptr) return nullptr;
    std::free(m_result);
    m_result = result;
    return m_result;
}

char* C_KOA_DN_STRING::Get_DN_String_UTF8() {
    const char* gbk = Get_DN_String();
    if (gbk == nullptr) return nullptr;
    TextBuf out;
    if (as_read()) {
        // Made when first asked for: most readers want the GBK text only.
        if (m_readUtf8 == nullptr) {
            DerCursor c(m_der->data, static_cast<size_t>(m_der->length));
            DerElement name;
            if (!read_name(c, &name)) return nullptr;
            TextBuf utf8;
            name_text(utf8, name, true);
            m_readUtf8 = utf8.release();
            if (m_readUtf8 == nullptr) return nullptr;
        }
        out.put(m_readUtf8);
    } else {
        const size_t n = std::strlen(gbk);
        char* utf8 = static_cast<char*>(std::malloc(gbk_to_utf8_size(n) + 1));
        size_t written = 0;
        if (utf8 == nullptr) return nullptr;
        GbkToUtf8(reinterpret_cast<const unsigned char*>(gbk), n, reinterpret_cast<unsigned char*>(utf8),
                  gbk_to_utf8_size(n), &written);
        out.put(utf8, written);
        std::free(utf8);
    }
    char* result = out.release();
    if (result == nullptr) return nullptr;
    std::free(m_utf8Result);
    m_utf8Result = result;
    return m_utf8Result;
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
    const size_t klen = std::strlen(key);
    if (held > 0 && !detail::text_keyword_known(key, klen)) {
        // The classic rule: the key's letters of C, E, L, N, O, S, U, W, in
        // order, must name an attribute the text can carry.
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
    TextBuf text;
    if (held > 0) {
        text.put(m_text, held);
        text.put(',');
    }
    text.put(key, klen);
    text.put('=');
    put_escaped(text, value, std::strlen(value), true);
    if (!text.ok()) return KOA_E_MEMORY;
    if (text.size() > kTextMax) return KOA_E_ARGUMENT;
    char* grown = text.release();
    if (grown == nullptr) return KOA_E_MEMORY;
    std::free(m_text);
    m_text = grown;
    ++m_count;
    return KOA_OK;
}

long C_KOA_DN_STRING::Get_DN_ItemCount() { return m_count; }

long C_KOA_DN_STRING::Get_DN_Item(long index, char* key, char* value) {
    if (key == nullptr || value == nullptr) return KOA_E_ARGUMENT;
    if (m_text[0] == 0 || index < 1 || index > m_count) return KOA_OK;
    long seen = 0;
    long rc = KOA_E_INPUT;
    for_each_text_attribute(m_text, std::strlen(m_text), [&](const TextAttribute& a) {
        if (++seen != index || a.keyword_len == 0) return;
        TextBuf v;
        unescape(v, a.value, a.value_len);
        if (a.keyword_len > kItemOutMax || v.size() > kItemOutMax || !v.ok()) return;
        std::memcpy(key, a.keyword, a.keyword_len);
        key[a.keyword_len] = 0;
        std::memcpy(value, v.data(), v.size());
        value[v.size()] = 0;
        rc = KOA_OK;
    });
    return rc;
}

// ---- entries -----------------------------------------------------------------------

long C_KOA_DN_STRING::Get_DN_EntryCount() {
    if (m_der == nullptr) return 0;
    long n = 0;
    DerCursor c(m_der->data, static_cast<size_t>(m_der->length));
    DerElement name;
    if (!read_name(c, &name)) return 0;
    for_each_entry(name, [&](long, const DerElement&, const DerElement&) { ++n; });
    return n;
}

dnentry_struct* C_KOA_DN_STRING::Get_DN_Entry(long index) {
    if (m_der == nullptr || index < 1) return nullptr;
    if (m_entries == nullptr) {
        const long n = Get_DN_EntryCount();
        if (n <= 0) return nullptr;
        auto* entries = static_cast<dnentry_struct*>(std::calloc(static_cast<size_t>(n), sizeof(dnentry_struct)));
        if (entries == nullptr) return nullptr;
        DerCursor c(m_der->data, static_cast<size_t>(m_der->length));
        DerElement name;
        (void)read_name(c, &name);  // it read in Get_DN_EntryCount
        long i = 0;
        bool ok = true;
        for_each_entry(name, [&](long rdn, const DerElement& type, const DerElement& value) {
            dnentry_struct& e = entries[i++];
            TextBuf oid, utf8;
            oid_text(oid, type.content, type.length);
            e.rdn = rdn;
            e.oid = text_buffer(oid);
            if (const AttributeRow* row = attribute_row(type.content, type.length))
                e.keyword = buffer_from(reinterpret_cast<const unsigned char*>(row->keyword), std::strlen(row->keyword));
            e.type = value.identifier;
            e.value = buffer_from(value.content, value.length);
            e.der = buffer_from(value.start, value.size());
            if (value_utf8(value, utf8)) e.utf8 = text_buffer(utf8);
            ok = ok && oid.ok() && utf8.ok() && e.oid && e.value && e.der;
        });
        if (!ok) {
            for (long k = 0; k < n; ++k) entry_clear(&entries[k]);
            std::free(entries);
            return nullptr;
        }
        m_entries = entries;
        m_entryCount = n;
    }
    return index <= m_entryCount ? &m_entries[index - 1] : nullptr;
}

// ---- private text routines ---------------------------------------------------

long C_KOA_DN_STRING::TurnDN(char* text) {
    if (text == nullptr) return KOA_OK;
    const size_t n = std::strlen(text);
    std::vector<Span> items;
    for_each_item(text, n, [&](Span item) { items.push_back(item); });
    char* out = static_cast<char*>(std::malloc(n + 1));
    if (out == nullptr) return KOA_OK;
    size_t at = 0;
    for (size_t i = items.size(); i-- > 0;) {
        std::memcpy(out + at, items[i].p, items[i].n);
        at += items[i].n;
        if (i > 0) out[at++] = ',';
    }
    std::memcpy(text, out, n);
    std::free(out);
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
    size_t start = 0;
    for (size_t i = 0; i <= n; ++i) {
        if (i < n && order[i] != ',') continue;
        size_t b = start, e = i;
        while (b < e && order[b] == ' ') ++b;
        while (e > b && order[e - 1] == ' ') --e;
        // An entry too long for its 8 bytes stays empty: it matches no item.
        if (e > b && e - b <= kOrderKeywordMax) {
            std::memcpy(table[at], order + b, e - b);
            table[at][e - b] = '=';
        }
        ++at;
        start = i + 1;
    }
    m_order = table;
    m_orderCount = pieces;
    return KOA_OK;
}

long C_KOA_DN_STRING::OrderDN(char* text, long length, long reverse) {
    if (m_orderFlag == 0 || text == nullptr) return KOA_OK;
    const size_t n = std::strlen(text);
    size_t limit = length > 0 && static_cast<size_t>(length) < n ? static_cast<size_t>(length) : n;
    // Each item that an entry lists, followed by a comma: at most n + 1 bytes.
    char* sorted = static_cast<char*>(std::malloc(n + 2));
    unsigned char* taken = static_cast<unsigned char*>(std::calloc(n + 1, 1));
    if (sorted == nullptr || taken == nullptr) {
        std::free(sorted);
        std::free(taken);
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
            if (!item_keyword(item, &keyword) || keyword.n != wanted.n) return;
            for (size_t k = 0; k < wanted.n; ++k)
                if (upper(keyword.p[k]) != upper(wanted.p[k])) return;
            // An item is taken once, by the first entry naming its keyword:
            // an order that lists a keyword twice would otherwise copy its
            // items twice, and the next ordering would change the text again.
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
    std::free(sorted);
    std::free(taken);
    return KOA_OK;
}

// ---- DER -----------------------------------------------------------------------

long C_KOA_DN_STRING::Encode(unsigned char* out) {
    if (OrderDN(m_text, 0, 0) < 0) return 0;
    // A Name read and not changed since is written back as it came.
    if (as_read()) {
        if (out != nullptr) std::memcpy(out, m_der->data, static_cast<size_t>(m_der->length));
        return m_der->length;
    }
    long count = 0;
    const long rc = encode_with(out, [&](DerWriter& w) -> long {
        // The full text is the held text, a comma and the base DN; its RDNs
        // are written last first, so the base DN's last one leads the Name.
        TextBuf full;
        const char* text = m_text;
        if (m_baseDN != nullptr) {
            full.put(m_text);
            full.put(',');
            full.put(m_baseDN);
            if (!full.ok()) return KOA_E_MEMORY;
            text = full.data();
        }
        std::vector<TextAttribute> attrs;
        for_each_text_attribute(text, std::strlen(text), [&](const TextAttribute& a) { attrs.push_back(a); });
        const size_t name = w.begin(DER_SEQUENCE);
        std::vector<const TextAttribute*> rdn;
        for (size_t i = attrs.size(); i-- > 0;) {
            rdn.insert(rdn.begin(), &attrs[i]);
            if (i > 0 && attrs[i - 1].rdn == attrs[i].rdn) continue;
            const long status = put_rdn(w, rdn, &count);
            if (status < 0) return status;
            rdn.clear();
        }
        w.end(name);
        return KOA_OK;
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
    long count = 0;
    if (!for_each_entry(name, [&](long, const DerElement&, const DerElement&) { ++count; })) return KOA_E_FULL;

    TextBuf gbk;
    name_text(gbk, name, false);
    buffer_struct* der = buffer_from(name.start, name.size());
    char* text = gbk.release();
    char* read_text = copy_text(text);
    if (der == nullptr || text == nullptr || read_text == nullptr) {
        buffer_free(der);
        std::free(text);
        std::free(read_text);
        return KOA_E_MEMORY;
    }
    forget_read();
    std::free(m_text);
    m_text = text;
    m_der = der;
    m_readText = read_text;
    m_count = count;
    return KOA_OK;
}
