// Distinguished names as comma-separated text.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/arena.h"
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
constexpr char kDefaultOrder[] = "CN,OU,O,L,S,ST,C,E";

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

// The default order as GetOrder reads it, shared by every object that keeps
// it (never written, never freed).
struct DefaultOrder {
    char table[8][kOrderEntry];
    constexpr DefaultOrder() : table() {
        size_t at = 0, k = 0;
        for (const char* p = kDefaultOrder; *p != 0; ++p) {
            if (*p == ',') {
                table[at++][k] = '=';
                k = 0;
            } else {
                table[at][k++] = *p;
            }
        }
        table[at][k] = '=';
    }
};
DefaultOrder kDefaultOrderTable;
constexpr long kDefaultOrderCount = 8;

bool is_default_order(const char (*order)[kOrderEntry]) { return order == kDefaultOrderTable.table; }

char (*copy_order(const char (*order)[kOrderEntry], long count))[kOrderEntry] {
    if (order == nullptr || count <= 0) return nullptr;
    if (is_default_order(order)) return kDefaultOrderTable.table;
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

// ---- names read ------------------------------------------------------------------

// The text of a Name: its attributes last first, as RFC 4514 lists them,
// those of one RDN joined by '+'; each as keyword=value, the keyword of the
// table or the dotted identifier, the value as put_value_text gives it. The
// walk that checks the Name notes where each attribute is (the first ones
// on the stack, more of a long Name on the heap, none past kEntriesMax: they
// are only counted); the text is written from the notes once it is done.
class NameText {
public:
    explicit NameText(bool utf8) : utf8_(utf8) {}
    NameText(const NameText&) = delete;
    NameText& operator=(const NameText&) = delete;

    // Reads the next element of c as a Name (walk_name's checks) and
    // makes its text; false when it is not one.
    bool read(DerCursor& c, DerElement* name) {
        long last_rdn = 0;
        if (!walk_name(c, name, [&](long rdn, const DerElement& type, const DerElement& value) {
                if (count_ < kEntriesMax)
                    add(Item{type.content, value.start, type.length, value.length,
                             static_cast<unsigned char>(value.header_len), rdn == last_rdn});
                last_rdn = rdn;
                ++count_;
            }))
            return false;
        if (!ok_) return true;  // items were lost to memory: no text (ok() says so)
        const size_t n = count_ < kEntriesMax ? count_ : kEntriesMax;
        for (size_t i = n; i-- > 0;) {
            const Item& it = item(i);
            const char separator = it.joins ? '+' : ',';
            const unsigned char* content = it.value + it.value_header;
            const AttributeRow* row = attribute_row(it.oid, it.oid_length);
            // The common attribute in one piece: keyword, value as it is, separator.
            char* at = row != nullptr ? text_.room(kKeywordRoom + 3 * it.value_length + 1) : nullptr;
            if (char* end = at ? value_text_as_is(keyword_at(at, *row), it.value[0], content, it.value_length, utf8_)
                               : nullptr) {
                if (i > 0) *end++ = separator;
                text_.commit(static_cast<size_t>(end - at));
                continue;
            }
            if (row != nullptr) {
                put_keyword(text_, *row);
            } else {
                oid_text(text_, it.oid, it.oid_length);
                text_.put('=');
            }
            put_value_text(text_, it.value_element(), utf8_);
            if (i > 0) text_.put(separator);
        }
        return true;
    }
    size_t count() const { return count_; }  // attributes of the Name
    bool ok() const { return ok_ && text_.ok(); }
    const char* data() const { return text_.data(); }
    size_t size() const { return text_.size(); }

private:
    // Where an attribute is: its identifier's content and its value's
    // element (whose identifier is one universal octet, as every value
    // walk_name takes has).
    struct Item {
        const unsigned char* oid;
        const unsigned char* value;
        size_t oid_length;
        size_t value_length;  // of its content
        unsigned char value_header;
        bool joins;  // the RDN of the attribute before it
        DerElement value_element() const {
            DerElement e;
            e.identifier = value[0];
            e.tag = value[0] & 0x1F;
            e.cls = value[0] & 0xC0;
            e.constructed = (value[0] & 0x20) != 0;
            e.start = value;
            e.header_len = value_header;
            e.content = value + value_header;
            e.length = value_length;
            return e;
        }
    };
    static_assert(std::is_trivially_copyable<Item>::value && std::is_trivially_destructible<Item>::value,
                  "the first items are kept in raw storage");
    static constexpr size_t kInline = 32;

    const Item& item(size_t i) const {
        return i < kInline ? reinterpret_cast<const Item*>(inline_)[i] : more_[i - kInline];
    }
    void add(const Item& it) {
        if (count_ < kInline) {
            new (inline_ + count_ * sizeof(Item)) Item(it);  // left raw until used
            return;
        }
        try {
            more_.push_back(it);
        } catch (const std::bad_alloc&) {
            ok_ = false;
        }
    }

    StackText<512> text_;
    alignas(Item) unsigned char inline_[kInline * sizeof(Item)];
    std::vector<Item> more_;
    size_t count_ = 0;
    bool utf8_;
    bool ok_ = true;
};

}  // namespace

// What Decode read, in one allocation that holds this record too: the
// Name's DER, the text made of it (never changed: the object's text starts
// as this one and is copied before it changes) and room for the copy
// Get_DN_String hands out; what is made from them when first asked for (the
// UTF-8 text, the entries) goes to its arena.
struct koa_dn_read {
    size_t size = 0;  // of the allocation
    Arena more;
    buffer_struct* der = nullptr;
    char* text = nullptr;
    size_t text_len = 0;
    char* result = nullptr;
    char* utf8 = nullptr;
    dnentry_struct* entries = nullptr;
    long entry_count = 0;  // attributes of the Name
    bool entries_made = false;
};

namespace {

// Ends a read made by read_new with the same room.
koa_dn_read* read_free(const void* room, koa_dn_read* r) {
    if (r != nullptr) {
        r->~koa_dn_read();
        if (r != room) std::free(r);
    }
    return nullptr;
}

// A record of a Name read: its DER, its text of n bytes and a copy of utf8
// when given, in one piece: in the room of room_size bytes when it fits
// there (room NULL: none free), else on the heap. NULL on memory.
koa_dn_read* read_new(void* room, size_t room_size, const unsigned char* der, size_t der_len, const char* text,
                      size_t n, const char* utf8) {
    static_assert(alignof(koa_dn_read) <= 16, "a read is made in the object's room");
    const size_t utf8_len = utf8 ? std::strlen(utf8) + 1 : 0;
    const size_t size = sizeof(koa_dn_read) + sizeof(buffer_struct) + der_len + 1 + 2 * (n + 1) + utf8_len;
    void* memory = room != nullptr && size <= room_size ? room : std::malloc(size);
    if (memory == nullptr) return nullptr;
    auto* r = new (memory) koa_dn_read;
    r->size = size;
    auto* der_rec = reinterpret_cast<buffer_struct*>(r + 1);
    char* at = reinterpret_cast<char*>(der_rec + 1);
    der_rec->length = static_cast<long>(der_len);
    der_rec->data = reinterpret_cast<unsigned char*>(at);
    std::memcpy(at, der, der_len);
    at[der_len] = 0;
    at += der_len + 1;
    r->der = der_rec;
    std::memcpy(at, text, n);
    at[n] = 0;
    r->text = at;
    r->text_len = n;
    r->result = at + n + 1;  // filled by Get_DN_String
    at += 2 * (n + 1);
    if (utf8 != nullptr) {
        std::memcpy(at, utf8, utf8_len);
        r->utf8 = at;
    }
    return r;
}

bool in_read(const koa_dn_read* r, const void* p) {
    if (r == nullptr || p == nullptr) return false;
    const auto* q = static_cast<const unsigned char*>(p);
    const auto* start = reinterpret_cast<const unsigned char*>(r);
    return (q >= start && q < start + r->size) || r->more.owns(p);
}

// Calls each(rdn, type, value) for every attribute of the Name a record
// holds (it read when the record was made).
template <class Each>
void for_each_read_attribute(const koa_dn_read* r, Each&& each) {
    DerCursor c(r->der->data, static_cast<size_t>(r->der->length));
    DerElement name;
    (void)walk_name(c, &name, each);
}

// The entry of one attribute, its parts in the arena; false on memory.
bool make_entry(Arena& a, long rdn, const DerElement& type, const DerElement& value, dnentry_struct* e) {
    auto text_buffer = [&](const TextBuf& t) {
        return a.buffer(reinterpret_cast<const unsigned char*>(t.data()), t.size());
    };
    *e = dnentry_struct{};
    StackText<64> oid;
    StackText<256> utf8;
    oid_text(oid, type.content, type.length);
    e->rdn = rdn;
    e->oid = text_buffer(oid);
    if (const AttributeRow* row = attribute_row(type.content, type.length))
        e->keyword = a.buffer(reinterpret_cast<const unsigned char*>(row->keyword), row->keyword_length);
    e->type = value.identifier;
    e->value = a.buffer(value.content, value.length);
    e->der = a.buffer(value.start, value.size());
    if (value_utf8(value, utf8)) e->utf8 = text_buffer(utf8);
    return oid.ok() && utf8.ok() && e->oid && e->value && e->der;
}

// The entries of a Name read, in its arena; false on memory.
bool make_entries(koa_dn_read* r) {
    const size_t count = static_cast<size_t>(r->entry_count);
    auto* entries = static_cast<dnentry_struct*>(r->more.alloc(count * sizeof(dnentry_struct)));
    if (entries == nullptr) return false;
    size_t made = 0;
    bool ok = true;
    for_each_read_attribute(r, [&](long rdn, const DerElement& type, const DerElement& value) {
        if (ok && made < count) ok = make_entry(r->more, rdn, type, value, &entries[made++]);
    });
    if (!ok || made != count) return false;
    r->entries = entries;
    r->entries_made = true;
    return true;
}

// The text of an object that holds none (never written: OrderDN leaves an
// empty text alone).
char kNoText[1] = {0};

}  // namespace

// ---- life ------------------------------------------------------------------

C_KOA_DN_STRING::C_KOA_DN_STRING()
    : m_count(0),
      m_text(kNoText),
      m_baseDN(nullptr),
      m_result(nullptr),
      m_order(kDefaultOrderTable.table),
      m_orderCount(kDefaultOrderCount),
      m_orderFlag(0),
      m_utf8Result(nullptr),
      m_read(nullptr),
      m_retired(nullptr) {}

C_KOA_DN_STRING::C_KOA_DN_STRING(const C_KOA_DN_STRING& other)
    : m_count(other.m_count),
      m_text(copy_text(other.m_text)),
      m_baseDN(copy_text(other.m_baseDN)),
      m_result(copy_text(other.m_result)),
      m_order(copy_order(other.m_order, other.m_orderCount)),
      m_orderCount(m_order ? other.m_orderCount : 0),
      m_orderFlag(other.m_orderFlag),
      m_utf8Result(copy_text(other.m_utf8Result)),
      m_read(nullptr),
      m_retired(nullptr) {
    if (m_text == nullptr) m_text = kNoText;
    if (const koa_dn_read* r = other.m_read) {
        // On the heap: operator= takes the copy's records over.
        m_read = read_new(nullptr, 0, r->der->data, static_cast<size_t>(r->der->length), r->text, r->text_len,
                          r->utf8);
        if (m_read != nullptr) m_read->entry_count = r->entry_count;
    }
}

C_KOA_DN_STRING& C_KOA_DN_STRING::operator=(const C_KOA_DN_STRING& other) {
    if (this != &other) {
        // The copy holds everything on the heap (none of it in its room):
        // its records are taken over and it is left empty.
        C_KOA_DN_STRING copy(other);
        release_all();
        m_count = copy.m_count;
        m_text = std::exchange(copy.m_text, kNoText);
        m_baseDN = std::exchange(copy.m_baseDN, nullptr);
        m_result = std::exchange(copy.m_result, nullptr);
        m_order = std::exchange(copy.m_order, kDefaultOrderTable.table);
        m_orderCount = copy.m_orderCount;
        m_orderFlag = copy.m_orderFlag;
        m_utf8Result = std::exchange(copy.m_utf8Result, nullptr);
        m_read = std::exchange(copy.m_read, nullptr);
        m_retired = std::exchange(copy.m_retired, nullptr);
    }
    return *this;
}

C_KOA_DN_STRING::~C_KOA_DN_STRING() { release_all(); }

void C_KOA_DN_STRING::release_all() {
    set_text(kNoText);
    set_result(nullptr);
    m_read = read_free(m_room, m_read);
    if (m_utf8Result != nullptr) std::free(m_utf8Result);  // rarely made: the calls are spared
    m_utf8Result = nullptr;
    if (!is_default_order(m_order)) std::free(m_order);
    m_order = nullptr;
    if (m_baseDN != nullptr) std::free(m_baseDN);
    m_baseDN = nullptr;
}

// Replaces the held text (a fresh one on the heap, or NULL on the way out).
void C_KOA_DN_STRING::set_text(char* text) {
    if (m_text != kNoText && !in_read(m_read, m_text)) std::free(m_text);
    m_text = text;
}

// Replaces the text Get_DN_String handed out: on the heap, or in one of the
// reads, the one before the last released with it.
void C_KOA_DN_STRING::set_result(char* result) {
    if (result == m_result) return;
    if (m_result == nullptr) {
        // nothing handed out yet
    } else if (in_read(m_retired, m_result)) {
        m_retired = read_free(m_room, m_retired);
    } else if (!in_read(m_read, m_result)) {
        std::free(m_result);
    }
    m_result = result;
}

bool C_KOA_DN_STRING::as_read() const {
    return m_read != nullptr && m_baseDN == nullptr && (m_text == m_read->text || std::strcmp(m_text, m_read->text) == 0);
}

// The held text made the object's own before the order changes it in place,
// when it is the text of the Name read (which stays as Decode made it);
// false on memory.
bool C_KOA_DN_STRING::own_text() {
    if (m_orderFlag == 0 || m_read == nullptr || m_text != m_read->text) return true;
    char* own = copy_text(m_text);
    if (own == nullptr) return false;
    set_text(own);
    return true;
}

// ---- text --------------------------------------------------------------------

long C_KOA_DN_STRING::Set_DN_String(char* text) {
    if (text == nullptr) return KOA_E_ARGUMENT;
    const size_t n = strnlen(text, kTextMax + 1);
    if (n > kTextMax) return KOA_E_ARGUMENT;
    char* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy == nullptr) return KOA_E_MEMORY;
    std::memcpy(copy, text, n + 1);
    set_text(copy);
    return KOA_OK;
}

char* C_KOA_DN_STRING::Get_DN_String() {
    if (m_orderFlag != 0) {
        if (!own_text()) return nullptr;
        OrderDN(m_text, 0, 0);
    }
    // The text of a Name read, unchanged: handed out from the read.
    if (as_read()) {
        std::memcpy(m_read->result, m_read->text, m_read->text_len + 1);
        set_result(m_read->result);
        return m_result;
    }
    TextBuf out;
    out.put(m_text);
    if (m_baseDN != nullptr) {
        out.put(',');
        out.put(m_baseDN);
    }
    char* result = out.release();
    if (result == nullptr) return nullptr;
    set_result(result);
    return m_result;
}

char* C_KOA_DN_STRING::Get_DN_String_UTF8() {
    const char* gbk = Get_DN_String();
    if (gbk == nullptr) return nullptr;
    char* result = nullptr;
    if (as_read()) {
        // Made when first asked for: most readers want the GBK text only.
        if (m_read->utf8 == nullptr) {
            NameText utf8(true);
            DerCursor c(m_read->der->data, static_cast<size_t>(m_read->der->length));
            DerElement name;
            (void)utf8.read(c, &name);
            if (!utf8.ok()) return nullptr;
            m_read->utf8 = reinterpret_cast<char*>(
                m_read->more.copy(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size()));
            if (m_read->utf8 == nullptr) return nullptr;
        }
        result = copy_text(m_read->utf8);
    } else {
        // Converted straight into the text handed out.
        const size_t n = std::strlen(gbk);
        result = static_cast<char*>(std::malloc(gbk_to_utf8_size(n) + 1));
        size_t written = 0;
        if (result == nullptr) return nullptr;
        GbkToUtf8(reinterpret_cast<const unsigned char*>(gbk), n, reinterpret_cast<unsigned char*>(result),
                  gbk_to_utf8_size(n), &written);
        result[written] = 0;
    }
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
    set_text(grown);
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

long C_KOA_DN_STRING::Get_DN_EntryCount() { return m_read ? m_read->entry_count : 0; }

dnentry_struct* C_KOA_DN_STRING::Get_DN_Entry(long index) {
    if (m_read == nullptr || index < 1 || index > m_read->entry_count) return nullptr;
    if (!m_read->entries_made && !make_entries(m_read)) return nullptr;
    return &m_read->entries[index - 1];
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
    if (!is_default_order(m_order)) std::free(m_order);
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
    if (m_orderFlag == 0 || text == nullptr || text[0] == 0) return KOA_OK;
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
    if (!own_text() || OrderDN(m_text, 0, 0) < 0) return 0;
    // A Name read and not changed since is written back as it came.
    if (as_read()) {
        const buffer_struct* der = m_read->der;
        if (out != nullptr) std::memcpy(out, der->data, static_cast<size_t>(der->length));
        return der->length;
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
    NameText text(false);
    if (!text.read(input, &name)) return KOA_E_INPUT;
    if (text.count() > kEntriesMax) return KOA_E_FULL;
    if (!text.ok()) return KOA_E_MEMORY;
    const bool room_free = m_read != static_cast<void*>(m_room) && m_retired != static_cast<void*>(m_room);
    koa_dn_read* read =
        read_new(room_free ? m_room : nullptr, sizeof(m_room), name.start, name.size(), text.data(), text.size(), nullptr);
    if (read == nullptr) return KOA_E_MEMORY;
    read->entry_count = static_cast<long>(text.count());

    set_text(read->text);
    if (in_read(m_read, m_result)) {
        // The text handed out stays valid until the next Get_DN_String.
        read_free(m_room, m_retired);
        m_retired = m_read;
    } else {
        read_free(m_room, m_read);
    }
    m_read = read;
    m_count = static_cast<long>(text.count());
    return KOA_OK;
}
