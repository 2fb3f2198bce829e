// C_KOA_ExtValue: the extension table and any value, read and shown.
#include <cstring>
#include <string>

#include "extension/value_class.h"
#include "extension/value_text.h"
#include "foundation/codec.h"
#include "foundation/extension_table.h"
#include "foundation/records.h"
#include "koaenc/extension.h"

using namespace koa;

C_KOA_ExtValue::C_KOA_ExtValue()
    : m_class(nullptr), m_value(nullptr), m_number(0), m_items(0), m_refused(0), m_text(nullptr) {}

// Starts from an empty object because the assignment first calls Clear, which reads the members.
C_KOA_ExtValue::C_KOA_ExtValue(const C_KOA_ExtValue& other) : C_KOA_ExtValue() { *this = other; }

C_KOA_ExtValue& C_KOA_ExtValue::operator=(const C_KOA_ExtValue& other) {
    if (this == &other) return *this;
    Clear();
    // The class of the value makes the copy and is given this object's own m_room to do it.
    // m_class is set only together with m_value, so a value that could not be copied leaves class,
    // number and counts cleared.
    if (other.m_value != nullptr && (m_value = other.m_class->copy(m_room, other.m_value)) != nullptr) {
        m_class = other.m_class;
        m_number = other.m_number;
        m_items = other.m_items;
        m_refused = other.m_refused;
    }
    m_text = buffer_dup(other.m_text);
    return *this;
}

C_KOA_ExtValue::~C_KOA_ExtValue() { Clear(); }

void C_KOA_ExtValue::Clear() {
    // The value must be destroyed through its class before either pointer is reset.
    if (m_value != nullptr) m_class->destroy(m_value);
    m_value = nullptr;
    m_class = nullptr;
    m_number = m_items = m_refused = 0;
    m_text = buffer_free(m_text);
}

long C_KOA_ExtValue::SetText(const char* text, long length) {
    // The old text is released before the new one is copied, so text must not point into m_text.
    m_text = buffer_free(m_text);
    m_text = buffer_from(reinterpret_cast<const unsigned char*>(text), static_cast<size_t>(length));
    return m_text != nullptr ? KOA_OK : KOA_E_MEMORY;
}

long C_KOA_ExtValue::GetTableCount() {
    size_t n = 0;
    extension_rows(&n);
    return static_cast<long>(n);
}

long C_KOA_ExtValue::GetTableNumber(long i) {
    size_t n = 0;
    const ExtensionRow* rows = extension_rows(&n);
    // Positions start at 1. Testing i >= 1 first keeps a negative i from turning into a huge
    // size_t; 0 and n + 1 both give KOA_E_FULL.
    return i >= 1 && static_cast<size_t>(i) <= n ? rows[i - 1].number : KOA_E_FULL;
}

long C_KOA_ExtValue::Identify(const char* oid) {
    if (!oid_text_strict(oid)) return KOA_E_ARGUMENT;
    buffer_struct* content = nullptr;
    if (oid_text_bytes(oid, std::strlen(oid), &content) <= 0) return KOA_E_ARGUMENT;
    const ExtensionRow* row = extension_row_of(content->data, static_cast<size_t>(content->length));
    // The row belongs to the extension table, not to content, so it can still be used after this.
    buffer_free(content);
    return row != nullptr ? row->number : KOA_EXT_UNKNOWN;
}

namespace {

// A text column of a number's row; NULL for a number outside the table.
const char* row_text(long number, const char* ExtensionRow::*column) {
    const ExtensionRow* row = extension_row(number);
    return row != nullptr ? row->*column : nullptr;
}

}  // namespace

const char* C_KOA_ExtValue::GetOID(long number) { return row_text(number, &ExtensionRow::dotted); }
const char* C_KOA_ExtValue::GetTitle(long number) { return row_text(number, &ExtensionRow::title); }
const char* C_KOA_ExtValue::GetWhat(long number) { return row_text(number, &ExtensionRow::what); }

// The object is cleared before the arguments are looked at, so every failure leaves it empty. The
// members are filled only after the value has decoded.
long C_KOA_ExtValue::Decode(long number, long len, unsigned char* in) {
    Clear();
    if (in == nullptr || len <= 0) return KOA_E_ARGUMENT;
    const ExtensionRow* row = extension_row(number);
    if (row == nullptr || row->cls == nullptr) return KOA_E_UNSUPPORTED;
    static_assert(sizeof(m_room) == kValueRoom && alignof(C_KOA_ExtValue) >= kValueRoomAlign,
                  "the room the value classes are made for");
    void* value = row->cls->make(m_room);
    if (value == nullptr) return KOA_E_MEMORY;
    const long rc = row->cls->decode(value, len, in);
    if (rc != KOA_OK) {
        // m_value is not set yet, so Clear would not find this value; it has to be destroyed here.
        row->cls->destroy(value);
        return rc;
    }
    ValueCounts counts;
    // The walk counts the items once, and the getters return the stored counts.
    row->cls->walk(value, &counts);
    m_class = row->cls;
    m_value = value;
    m_number = number;
    m_items = counts.items;
    m_refused = counts.refused;
    return KOA_OK;
}

// An object without a value, also one filled by DecodeName, encodes to length 0.
long C_KOA_ExtValue::Encode(unsigned char* out) { return m_value != nullptr ? m_class->encode(m_value, out) : 0; }

long C_KOA_ExtValue::GetNumber() { return m_number; }
long C_KOA_ExtValue::GetItemCount() { return m_items; }
long C_KOA_ExtValue::GetRefusedCount() { return m_refused; }

// The text is printed on the first call and kept until Clear or SetText releases it, so the
// returned pointer lasts no longer than that. NULL when there is neither a value nor a text, or on
// memory.
const char* C_KOA_ExtValue::GetText() {
    if (m_text == nullptr && m_value != nullptr) {
        std::string lines;
        m_class->print(m_value, &lines);
        if (SetText(lines.data(), static_cast<long>(lines.size())) < 0) return nullptr;
    }
    return m_text != nullptr ? reinterpret_cast<const char*>(m_text->data) : nullptr;
}

long C_KOA_ExtValue::DecodeName(long len, unsigned char* in) {
    Clear();
    if (in == nullptr || len <= 0) return KOA_E_ARGUMENT;
    // Only wraps the caller's bytes and must not be freed. No value is stored, so GetNumber stays
    // 0 and GetText returns this text.
    buffer_struct name = {len, in};
    const std::string text = name_text(&name);
    return SetText(text.data(), static_cast<long>(text.size()));
}
