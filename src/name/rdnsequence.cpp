// The fixed-field distinguished name.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

#include "foundation/name_check.h"
#include "foundation/records.h"
#include "name/rdn.h"

using namespace koa;

namespace {

bool same_field(const nameofdn_struct* a, const nameofdn_struct* b) {
    if (a == nullptr || b == nullptr) return a == b;
    const size_t n = nameofdn_length(a);
    return a->type == b->type && n == nameofdn_length(b) && std::memcmp(a->name, b->name, n) == 0;
}

bool same_fields(const relativename_struct* a, const relativename_struct* b) {
    if (a == nullptr || b == nullptr) return a == b;
    for (const NameFieldSlot& f : kNameFieldSlots)
        if (!same_field(a->*f.slot, b->*f.slot)) return false;
    return true;
}

// What one Decode makes, in one allocation: the fields, a copy of them as
// Decode left them, and the Name's DER. Setters may later put heap records
// beside them.
struct ReadBlock {
    size_t size;
    relativename_struct name;
    relativename_struct read;
    buffer_struct der;
    // then the fields of name, those of read, and the DER's bytes
};

bool in_block(const void* block, const void* p) {
    if (block == nullptr || p == nullptr) return false;
    const auto* q = static_cast<const unsigned char*>(p);
    const auto* start = static_cast<const unsigned char*>(block);
    return q >= start && q < start + static_cast<const ReadBlock*>(block)->size;
}

void release_fields(const void* block, relativename_struct* rec) {
    if (rec == nullptr) return;
    for (const NameFieldSlot& f : kNameFieldSlots)
        if (!in_block(block, rec->*f.slot)) nameofdn_free(rec->*f.slot);
    if (!in_block(block, rec)) std::free(rec);
}

// The block of a decoded name: the fields of `fields` (twice when `der` is
// given: the name and as read) and the DER. NULL on memory.
ReadBlock* block_new(const relativename_struct& fields, const DerElement* der) {
    size_t present = 0;
    for (const NameFieldSlot& f : kNameFieldSlots) present += fields.*f.slot != nullptr;
    const size_t copies = der ? 2 : 1;
    const size_t size = sizeof(ReadBlock) + copies * present * sizeof(nameofdn_struct) + (der ? der->size() + 1 : 0);
    void* memory = std::malloc(size);
    if (memory == nullptr) return nullptr;
    auto* b = new (memory) ReadBlock{size, {}, {}, {}};
    auto* field = reinterpret_cast<nameofdn_struct*>(b + 1);
    for (relativename_struct* rec : {&b->name, &b->read}) {
        if (rec == &b->read && der == nullptr) break;
        for (const NameFieldSlot& f : kNameFieldSlots) {
            if (fields.*f.slot == nullptr) continue;
            *field = *(fields.*f.slot);
            rec->*f.slot = field++;
        }
    }
    if (der != nullptr) {
        b->der.length = static_cast<long>(der->size());
        b->der.data = reinterpret_cast<unsigned char*>(field);
        std::memcpy(b->der.data, der->start, der->size());
        b->der.data[der->size()] = 0;
    }
    return b;
}

}  // namespace

C_KOA_RDNSequence::C_KOA_RDNSequence() : m_name(nullptr), m_der(nullptr), m_read(nullptr), m_block(nullptr) {}

C_KOA_RDNSequence::C_KOA_RDNSequence(const C_KOA_RDNSequence& other)
    : m_name(relativename_dup(other.m_name)),
      m_der(buffer_dup(other.m_der)),
      m_read(relativename_dup(other.m_read)),
      m_block(nullptr) {}

C_KOA_RDNSequence& C_KOA_RDNSequence::operator=(const C_KOA_RDNSequence& other) {
    if (this != &other) {
        C_KOA_RDNSequence copy(other);
        std::swap(m_name, copy.m_name);
        std::swap(m_der, copy.m_der);
        std::swap(m_read, copy.m_read);
        std::swap(m_block, copy.m_block);
    }
    return *this;
}

C_KOA_RDNSequence::~C_KOA_RDNSequence() { release(); }

void C_KOA_RDNSequence::release() {
    release_fields(m_block, m_name);
    release_fields(m_block, m_read);
    if (!in_block(m_block, m_der)) buffer_free(m_der);
    std::free(m_block);
    m_name = m_read = nullptr;
    m_der = nullptr;
    m_block = nullptr;
}

long C_KOA_RDNSequence::set_field(nameofdn_struct* relativename_struct::*field, const nameofdn_struct* name) {
    if (m_name == nullptr) {
        m_name = relativename_new();
        if (m_name == nullptr) return KOA_E_MEMORY;
    }
    if (name == nullptr) return KOA_OK;
    // The text must end inside the field: a longer one would be cut short.
    if (std::memchr(name->name, 0, sizeof(name->name)) == nullptr) return KOA_E_ARGUMENT;
    nameofdn_struct*& slot = m_name->*field;
    if (slot == nullptr) {
        slot = nameofdn_new();
        if (slot == nullptr) return KOA_E_MEMORY;
    }
    slot->type = name->type;
    std::memset(slot->name, 0, sizeof(slot->name));
    std::memcpy(slot->name, name->name, nameofdn_length(name));
    return KOA_OK;
}

nameofdn_struct* C_KOA_RDNSequence::get_field(nameofdn_struct* relativename_struct::*field) {
    return m_name ? m_name->*field : nullptr;
}

long C_KOA_RDNSequence::Set_C_Name(nameofdn_struct* name) { return set_field(&relativename_struct::C_Name, name); }
long C_KOA_RDNSequence::Set_S_Name(nameofdn_struct* name) { return set_field(&relativename_struct::S_Name, name); }
long C_KOA_RDNSequence::Set_L_Name(nameofdn_struct* name) { return set_field(&relativename_struct::L_Name, name); }
long C_KOA_RDNSequence::Set_O_Name(nameofdn_struct* name) { return set_field(&relativename_struct::O_Name, name); }
long C_KOA_RDNSequence::Set_OU1_Name(nameofdn_struct* name) { return set_field(&relativename_struct::OU1_Name, name); }
long C_KOA_RDNSequence::Set_OU2_Name(nameofdn_struct* name) { return set_field(&relativename_struct::OU2_Name, name); }
long C_KOA_RDNSequence::Set_OU3_Name(nameofdn_struct* name) { return set_field(&relativename_struct::OU3_Name, name); }
long C_KOA_RDNSequence::Set_OU4_Name(nameofdn_struct* name) { return set_field(&relativename_struct::OU4_Name, name); }
long C_KOA_RDNSequence::Set_CN_Name(nameofdn_struct* name) { return set_field(&relativename_struct::CN_Name, name); }
long C_KOA_RDNSequence::Set_E_Name(nameofdn_struct* name) { return set_field(&relativename_struct::E_Name, name); }

nameofdn_struct* C_KOA_RDNSequence::Get_C_Name() { return get_field(&relativename_struct::C_Name); }
nameofdn_struct* C_KOA_RDNSequence::Get_S_Name() { return get_field(&relativename_struct::S_Name); }
nameofdn_struct* C_KOA_RDNSequence::Get_L_Name() { return get_field(&relativename_struct::L_Name); }
nameofdn_struct* C_KOA_RDNSequence::Get_O_Name() { return get_field(&relativename_struct::O_Name); }
nameofdn_struct* C_KOA_RDNSequence::Get_OU1_Name() { return get_field(&relativename_struct::OU1_Name); }
nameofdn_struct* C_KOA_RDNSequence::Get_OU2_Name() { return get_field(&relativename_struct::OU2_Name); }
nameofdn_struct* C_KOA_RDNSequence::Get_OU3_Name() { return get_field(&relativename_struct::OU3_Name); }
nameofdn_struct* C_KOA_RDNSequence::Get_OU4_Name() { return get_field(&relativename_struct::OU4_Name); }
nameofdn_struct* C_KOA_RDNSequence::Get_CN_Name() { return get_field(&relativename_struct::CN_Name); }
nameofdn_struct* C_KOA_RDNSequence::Get_E_Name() { return get_field(&relativename_struct::E_Name); }

long C_KOA_RDNSequence::Encode(unsigned char* out) {
    // A Name read and not changed since is written back as it came: its
    // string types, attribute order, multi-valued RDNs and the attributes
    // the fields do not hold.
    if (m_der != nullptr && same_fields(m_name, m_read)) {
        if (out != nullptr) std::memcpy(out, m_der->data, static_cast<size_t>(m_der->length));
        return m_der->length;
    }
    return EncodeName(m_name, out);
}

long C_KOA_RDNSequence::Decode(long length, unsigned char* data) {
    if (length < 0) return KOA_E_ARGUMENT;
    // Every Decode starts from an empty name: nothing of the earlier name
    // survives. Bytes that are not a Name leave it empty; after a field whose
    // text is too long, the fields read before it stay.
    relativename_struct fields{};
    nameofdn_struct storage[kNameFieldCount];
    FieldStore store{storage};
    DerElement name;  // set only when the bytes are a Name
    const long rc = DecodeName(&fields, data, length, &store, &name);
    if (name.start == nullptr) fields = relativename_struct{};  // nothing of a malformed Name is kept
    const bool read = rc == KOA_OK && name.start != nullptr;
    ReadBlock* b = block_new(fields, read ? &name : nullptr);
    release();
    if (b == nullptr) return KOA_E_MEMORY;
    m_block = b;
    m_name = &b->name;
    if (read) {
        m_read = &b->read;
        m_der = &b->der;
    }
    return rc;
}
