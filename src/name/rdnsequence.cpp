// The fixed-field distinguished name.
#include <cstring>
#include <utility>

#include "name/rdn.h"

using namespace koa;

C_KOA_RDNSequence::C_KOA_RDNSequence() : m_name(nullptr) {}

C_KOA_RDNSequence::C_KOA_RDNSequence(const C_KOA_RDNSequence& other) : m_name(relativename_dup(other.m_name)) {}

C_KOA_RDNSequence& C_KOA_RDNSequence::operator=(const C_KOA_RDNSequence& other) {
    if (this != &other) {
        relativename_struct* copy = relativename_dup(other.m_name);
        relativename_free(m_name);
        m_name = copy;
    }
    return *this;
}

C_KOA_RDNSequence::~C_KOA_RDNSequence() { relativename_free(m_name); }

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

long C_KOA_RDNSequence::Encode(unsigned char* out) { return EncodeName(m_name, out); }

long C_KOA_RDNSequence::Decode(long length, unsigned char* data) {
    if (length < 0) return KOA_E_ARGUMENT;
    // Every Decode starts from an empty name: nothing of the earlier name
    // survives, and after a failure the fields read before it stay.
    m_name = relativename_free(m_name);
    m_name = relativename_new();
    if (m_name == nullptr) return KOA_E_MEMORY;
    return DecodeName(m_name, data, length);
}
