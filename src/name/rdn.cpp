#include "name/rdn.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "foundation/name_check.h"
#include "name/gbk.h"

namespace koa {

// ---- attributes --------------------------------------------------------

namespace {

const unsigned char kOidCountry[] = {0x55, 0x04, 0x06};
const unsigned char kOidState[] = {0x55, 0x04, 0x08};
const unsigned char kOidLocality[] = {0x55, 0x04, 0x07};
const unsigned char kOidOrganization[] = {0x55, 0x04, 0x0A};
const unsigned char kOidUnit[] = {0x55, 0x04, 0x0B};
const unsigned char kOidCommonName[] = {0x55, 0x04, 0x03};
const unsigned char kOidEmail[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};
const unsigned char kOidDomain[] = {0x09, 0x92, 0x26, 0x89, 0x93, 0xF2, 0x2C, 0x64, 0x01, 0x19};

const OidBytes kAttributeOids[] = {
    oid_bytes(kOidCountry), oid_bytes(kOidState),      oid_bytes(kOidLocality), oid_bytes(kOidOrganization),
    oid_bytes(kOidUnit),    oid_bytes(kOidCommonName), oid_bytes(kOidEmail),    oid_bytes(kOidDomain),
};

}  // namespace

OidBytes name_attribute_oid(NameAttribute attr) { return kAttributeOids[attr]; }

NameAttribute name_attribute_of(const unsigned char* oid, size_t length) {
    // The X.520 attributes share the arcs 2.5.4: one octet tells them apart.
    if (length == 3 && oid[0] == 0x55 && oid[1] == 0x04) {
        switch (oid[2]) {
            case 0x06: return kAttrCountry;
            case 0x08: return kAttrState;
            case 0x07: return kAttrLocality;
            case 0x0A: return kAttrOrganization;
            case 0x0B: return kAttrUnit;
            case 0x03: return kAttrCommonName;
            default: return kAttrNone;
        }
    }
    if (oid_equals(oid, length, oid_bytes(kOidEmail))) return kAttrEmail;
    if (oid_equals(oid, length, oid_bytes(kOidDomain))) return kAttrDomain;
    return kAttrNone;
}

namespace {

bool printable_char(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
        case ' ': case '\'': case '(': case ')': case '+': case ',': case '-': case '.': case '/':
        case ':': case '=': case '?':
            return true;
        default:
            return false;
    }
}

}  // namespace

unsigned char printable_type(const unsigned char* value, size_t length) {
    bool ia5 = false;
    for (size_t i = 0; i < length; ++i) {
        if (value[i] & 0x80) return DER_T61_STRING;
        if (!printable_char(value[i])) ia5 = true;
    }
    return ia5 ? DER_IA5_STRING : DER_PRINTABLE_STRING;
}

void put_attribute(DerWriter& w, NameAttribute attr, unsigned char string_tag, const unsigned char* value,
                   size_t length) {
    const size_t atv = w.begin(DER_SEQUENCE);
    put_oid(w, name_attribute_oid(attr));
    w.put_element(string_tag, value, length);
    w.end(atv);
}

// ---- records -------------------------------------------------------------

const NameFieldSlot kNameFieldSlots[kNameFieldCount] = {
    {&relativename_struct::C_Name, kAttrCountry},     {&relativename_struct::S_Name, kAttrState},
    {&relativename_struct::L_Name, kAttrLocality},    {&relativename_struct::O_Name, kAttrOrganization},
    {&relativename_struct::OU1_Name, kAttrUnit},      {&relativename_struct::OU2_Name, kAttrUnit},
    {&relativename_struct::OU3_Name, kAttrUnit},      {&relativename_struct::OU4_Name, kAttrUnit},
    {&relativename_struct::CN_Name, kAttrCommonName}, {&relativename_struct::E_Name, kAttrEmail},
    {&relativename_struct::DC_Name, kAttrDomain},
};

nameofdn_struct* nameofdn_new() { return static_cast<nameofdn_struct*>(std::calloc(1, sizeof(nameofdn_struct))); }

nameofdn_struct* nameofdn_free(nameofdn_struct* field) {
    std::free(field);
    return nullptr;
}

size_t nameofdn_length(const nameofdn_struct* field) {
    const void* end = std::memchr(field->name, 0, sizeof(field->name));
    return end ? static_cast<size_t>(static_cast<const char*>(end) - field->name) : sizeof(field->name);
}

nameofdn_struct* nameofdn_dup(const nameofdn_struct* field) {
    if (field == nullptr) return nullptr;
    nameofdn_struct* copy = nameofdn_new();
    if (copy == nullptr) return nullptr;
    copy->type = field->type;
    size_t n = nameofdn_length(field);
    if (n > kNameTextMax) n = kNameTextMax;
    std::memcpy(copy->name, field->name, n);
    return copy;
}

relativename_struct* relativename_new() {
    return static_cast<relativename_struct*>(std::calloc(1, sizeof(relativename_struct)));
}

relativename_struct* relativename_free(relativename_struct* rec) {
    if (rec == nullptr) return nullptr;
    for (const NameFieldSlot& f : kNameFieldSlots) nameofdn_free(rec->*f.slot);
    std::free(rec);
    return nullptr;
}

relativename_struct* relativename_dup(const relativename_struct* rec, bool with_dc) {
    if (rec == nullptr) return nullptr;
    relativename_struct* copy = relativename_new();
    if (copy == nullptr) return nullptr;
    for (const NameFieldSlot& f : kNameFieldSlots) {
        const nameofdn_struct* field = rec->*f.slot;
        if (field == nullptr || (f.attr == kAttrDomain && !with_dc)) continue;
        copy->*f.slot = nameofdn_dup(field);
        if (copy->*f.slot == nullptr) return relativename_free(copy);
    }
    return copy;
}

// ---- writers -----------------------------------------------------------------

namespace {

// Hands every field that is written to each(attr, text, length).
template <class Each>
void for_each_written(const relativename_struct* rec, Each&& each) {
    if (rec == nullptr) return;
    for (const NameFieldSlot& f : kNameFieldSlots) {
        const nameofdn_struct* field = rec->*f.slot;
        if (field == nullptr || field->type == 2) continue;
        each(f.attr, reinterpret_cast<const unsigned char*>(field->name), nameofdn_length(field));
    }
}

}  // namespace

long put_name(DerWriter& w, const relativename_struct* rec) {
    const size_t name = w.begin(DER_SEQUENCE);
    for_each_written(rec, [&](NameAttribute attr, const unsigned char* text, size_t n) {
        const size_t rdn = w.begin(DER_SET);
        put_attribute(w, attr, printable_type(text, n), text, n);
        w.end(rdn);
    });
    w.end(name);
    return KOA_OK;
}

long EncodeName(const relativename_struct* rec, unsigned char* out) {
    return encode_with(out, [&](DerWriter& w) { return put_name(w, rec); });
}

void put_rdn_set(DerWriter& w, const relativename_struct* rec, unsigned char identifier) {
    const size_t set = w.begin(identifier);
    for_each_written(rec, [&](NameAttribute attr, const unsigned char* text, size_t n) {
        put_attribute(w, attr, printable_type(text, n), text, n);
    });
    w.end(set);
}

long EncodeRdnSet(const relativename_struct* rec, unsigned char* out) {
    return encode_with(out, [&](DerWriter& w) {
        put_rdn_set(w, rec);
        return KOA_OK;
    });
}

// ---- readers -------------------------------------------------------------------

namespace {

// The slot an entry of this attribute goes to: the field itself, or for an
// OU the first empty one of the four (NULL when all four are taken).
nameofdn_struct** target_slot(relativename_struct* rec, NameAttribute attr) {
    switch (attr) {
        case kAttrCountry: return &rec->C_Name;
        case kAttrState: return &rec->S_Name;
        case kAttrLocality: return &rec->L_Name;
        case kAttrOrganization: return &rec->O_Name;
        case kAttrCommonName: return &rec->CN_Name;
        case kAttrEmail: return &rec->E_Name;
        case kAttrDomain: return &rec->DC_Name;
        case kAttrUnit:
            for (nameofdn_struct** ou : {&rec->OU1_Name, &rec->OU2_Name, &rec->OU3_Name, &rec->OU4_Name})
                if (*ou == nullptr) return ou;
            return nullptr;
        default: return nullptr;
    }
}

// Reads the AttributeTypeAndValue elements of one RDN.
long read_attributes(relativename_struct* rec, DerCursor atvs) {
    while (!atvs.at_end()) {
        DerCursor fields;
        DerElement type;
        DerElement value;
        if (!atvs.read_content(DER_SEQUENCE, &fields) || !fields.read_element(DER_OID, &type) ||
            type.length == 0 || !fields.read_any(&value) || !fields.at_end())
            return KOA_E_INPUT;
        const long rc = MapNameEntry(rec, type, value);
        if (rc < 0) return rc;
    }
    return KOA_OK;
}

}  // namespace

long MapNameEntry(relativename_struct* rec, const DerElement& type, const DerElement& value) {
    if (rec == nullptr) return KOA_E_ARGUMENT;
    if (value.cls != DER_CLASS_UNIVERSAL) return KOA_E_INPUT;
    const NameAttribute attr = name_attribute_of(type.content, type.length);
    if (attr == kAttrNone) return KOA_OK;
    nameofdn_struct** slot = target_slot(rec, attr);
    if (slot == nullptr) return KOA_OK;  // a fifth OU
    if (value.constructed) return KOA_E_INPUT;

    char text[kNameTextMax + 1] = {0};
    size_t n = 0;
    if (value.tag == 30) {
        if (value.length % 2 != 0) return KOA_E_INPUT;
        if (BmpToGbk(value.content, value.length, reinterpret_cast<unsigned char*>(text), kNameTextMax, &n) < 0)
            return KOA_E_INPUT;
    } else {
        if (value.length > kNameTextMax) return KOA_E_INPUT;
        n = value.length;
        if (n > 0) std::memcpy(text, value.content, n);
    }
    if (std::memchr(text, 0, n) != nullptr) return KOA_E_INPUT;  // the field could not hold it whole

    if (*slot == nullptr) {
        *slot = nameofdn_new();
        if (*slot == nullptr) return KOA_E_MEMORY;
    }
    (*slot)->type = 1;
    std::memcpy((*slot)->name, text, sizeof(text));
    return KOA_OK;
}

long DecodeName(relativename_struct* rec, const unsigned char* data, long length) {
    if (length < 0) return KOA_E_ARGUMENT;
    if (rec == nullptr || data == nullptr || length == 0) return KOA_OK;
    DerCursor input = DerCursor::of(data, length);
    DerElement name;
    if (!read_name(input, &name)) return KOA_E_INPUT;
    DerCursor rdns = name.inside();
    while (!rdns.at_end()) {
        DerCursor atvs;
        if (!rdns.read_content(DER_SET, &atvs)) return KOA_E_INPUT;
        const long rc = read_attributes(rec, atvs);
        if (rc < 0) return rc;
    }
    return KOA_OK;
}

long DecodeRdnSet(relativename_struct* rec, const DerElement& set) {
    if (rec == nullptr) return KOA_OK;
    return read_attributes(rec, set.inside());
}

long DecodeRdnSet(relativename_struct* rec, const unsigned char* data, long length) {
    if (length < 0) return KOA_E_ARGUMENT;
    if (rec == nullptr || data == nullptr || length == 0) return KOA_OK;
    DerCursor input = DerCursor::of(data, length);
    DerElement set;
    if (!input.read_any(&set) || set.tag != 17 || !input.at_end()) return KOA_E_INPUT;
    return DecodeRdnSet(rec, set);
}

}  // namespace koa
