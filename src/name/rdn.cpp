/*
 * Converts between the DER of a name and a record of separately allocated text fields, and makes,
 * copies and frees those records. kNameFieldSlots ties each field to its attribute; freeing,
 * copying and both writers walk it, so its order is also the order of the output. Both readers end
 * in MapNameEntry, which picks the field, turns the value into text and stores it, while both
 * writers pass through for_each_written to put_field. A reader that fails leaves the fields stored
 * so far in the record, so the caller still has to release them.
 */
#include "name/rdn.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "foundation/name_check.h"
#include "name/gbk.h"
#include "name/name_text.h"

namespace koa {

// ---- attributes --------------------------------------------------------

static_assert(kAttrDomain == 7, "the first eight rows of kAttributeRows are the fixed fields");

// The attribute is used directly as a row number, so it has to be one of 0 to 7; kAttrNone (-1)
// would index before the table.
OidBytes name_attribute_oid(NameAttribute attr) { return kAttributeRows[attr].oid; }

NameAttribute name_attribute_of(const unsigned char* oid, size_t length) {
    const AttributeRow* row = attribute_row(oid, length);
    // The row's distance from the start of the table is its attribute number: row 4 is kAttrUnit,
    // while a row from 8 on is known to the table but has no field here and gives kAttrNone.
    const long index = row ? static_cast<long>(row - kAttributeRows) : -1;
    return index >= 0 && index <= kAttrDomain ? static_cast<NameAttribute>(index) : kAttrNone;
}

long put_field(DerWriter& w, NameAttribute attr, const unsigned char* text, size_t length) {
    const AttributeRow& row = kAttributeRows[attr];
    // The false says the text is not escaped: a backslash in a field is an ordinary character,
    // unlike in a distinguished-name text.
    return put_text_attribute(w, row.oid, row.kind, reinterpret_cast<const char*>(text), length, false);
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

// The zero fill matters to nameofdn_dup, which copies at most 127 bytes and relies on the rest
// being zero to end the text.
nameofdn_struct* nameofdn_new() { return static_cast<nameofdn_struct*>(std::calloc(1, sizeof(nameofdn_struct))); }

nameofdn_struct* nameofdn_free(nameofdn_struct* field) {
    std::free(field);
    return nullptr;
}

size_t nameofdn_length(const nameofdn_struct* field) {
    // The search is bounded by the array, so a field with no zero byte gives 128, one more than
    // kNameTextMax; code that copies the text into another field has to allow for that.
    const void* end = std::memchr(field->name, 0, sizeof(field->name));
    return end ? static_cast<size_t>(static_cast<const char*>(end) - field->name) : sizeof(field->name);
}

nameofdn_struct* nameofdn_dup(const nameofdn_struct* field) {
    if (field == nullptr) return nullptr;
    nameofdn_struct* copy = nameofdn_new();
    if (copy == nullptr) return nullptr;
    copy->type = field->type;
    size_t n = nameofdn_length(field);
    // A source of 128 bytes without a zero is cut to 127, which keeps the last byte of the copy as
    // its terminator.
    if (n > kNameTextMax) n = kNameTextMax;
    std::memcpy(copy->name, field->name, n);
    return copy;
}

relativename_struct* relativename_new() {
    return static_cast<relativename_struct*>(std::calloc(1, sizeof(relativename_struct)));
}

relativename_struct* relativename_free(relativename_struct* rec) {
    if (rec == nullptr) return nullptr;
    // Empty fields need no test, since free accepts NULL. The fields and the record must each be
    // heap allocations of their own: a record whose fields came from a FieldStore must not be
    // released here.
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
        // The record was zeroed at the start, so a half-made copy holds only finished fields and
        // NULLs and can be released as it is.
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
        // Only type 2 holds a present field back; type 0, as a new field has, is written like type
        // 1.
        if (field == nullptr || field->type == 2) continue;
        each(f.attr, reinterpret_cast<const unsigned char*>(field->name), nameofdn_length(field));
    }
}

}  // namespace

long put_name(DerWriter& w, const relativename_struct* rec) {
    long rc = KOA_OK;
    const size_t name = w.begin(DER_SEQUENCE);
    // Each field gets a SET of its own, so a record with C, O and CN gives three RDNs. After a
    // failure the remaining SETs are still opened and closed, which keeps begin and end paired,
    // but nothing more is put in them and the first error is what comes back.
    for_each_written(rec, [&](NameAttribute attr, const unsigned char* text, size_t n) {
        const size_t rdn = w.begin(DER_SET);
        if (rc == KOA_OK) rc = put_field(w, attr, text, n);
        w.end(rdn);
    });
    w.end(name);
    return rc;
}

long EncodeName(const relativename_struct* rec, unsigned char* out) {
    return encode_with(out, [&](DerWriter& w) { return put_name(w, rec); });
}

long put_rdn_set(DerWriter& w, const relativename_struct* rec, unsigned char identifier) {
    long rc = KOA_OK;
    const size_t set = w.begin(identifier);
    // Unlike put_name, the one SET is opened outside the walk, so the fields become attributes of
    // a single RDN.
    for_each_written(rec, [&](NameAttribute attr, const unsigned char* text, size_t n) {
        if (rc == KOA_OK) rc = put_field(w, attr, text, n);
    });
    w.end(set);
    return rc;
}

long EncodeRdnSet(const relativename_struct* rec, unsigned char* out) {
    return encode_with(out, [&](DerWriter& w) { return put_rdn_set(w, rec); });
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
            // OUs fill the fields in the order they are read, and a taken one is passed over, so
            // repeated OUs do not overwrite each other as other repeated attributes do.
            for (nameofdn_struct** ou : {&rec->OU1_Name, &rec->OU2_Name, &rec->OU3_Name, &rec->OU4_Name})
                if (*ou == nullptr) return ou;
            return nullptr;
        default: return nullptr;
    }
}

// Reads the AttributeTypeAndValue elements of one RDN.
long read_attributes(relativename_struct* rec, DerCursor atvs, FieldStore* store = nullptr) {
    while (!atvs.at_end()) {
        DerCursor fields;
        DerElement type;
        DerElement value;
        // The SEQUENCE must hold exactly a well-formed identifier and one acceptable value; the
        // at_end test refuses a third element. An unknown attribute is checked just as strictly,
        // because MapNameEntry gets to ignore it only afterwards.
        if (!atvs.read_content(DER_SEQUENCE, &fields) || !fields.read_element(DER_OID, &type) ||
            !oid_well_formed(type.content, type.length) || !fields.read_any(&value) || !fields.at_end() ||
            !name_value_ok(value))
            return KOA_E_INPUT;
        const long rc = MapNameEntry(rec, type, value, store);
        if (rc < 0) return rc;
    }
    return KOA_OK;
}

}  // namespace

long MapNameEntry(relativename_struct* rec, const DerElement& type, const DerElement& value, FieldStore* store) {
    if (rec == nullptr) return KOA_E_ARGUMENT;
    const NameAttribute attr = name_attribute_of(type.content, type.length);
    if (attr == kAttrNone) return KOA_OK;
    nameofdn_struct** slot = target_slot(rec, attr);
    if (slot == nullptr) return KOA_OK;  // a fifth OU

    // GBK text, or the hex form of a value GBK cannot hold.
    StackText<2 * kNameTextMax + 2> text;
    // A zero byte inside the text would end the field early for nameofdn_length and lose the rest,
    // so such a value takes the hex form too.
    if (!value_gbk(value, text) || std::memchr(text.data(), 0, text.size()) != nullptr) {
        // The hex form takes two characters per octet: one too long for
        // the field is refused before it is made.
        if (1 + 2 * value.size() > kNameTextMax) return KOA_E_INPUT;
        // value_gbk may have succeeded and left text with a zero byte in the buffer, which must go
        // before the hex form is built.
        text.clear();
        text.put('#');
        text.put_hex(value.start, value.size());
    }
    if (!text.ok()) return KOA_E_MEMORY;
    // The checks on the text come before the field is made or changed, so a refused value leaves
    // an earlier one intact.
    if (text.size() > kNameTextMax) return KOA_E_INPUT;  // the field could not hold it whole

    if (*slot == nullptr) {
        *slot = store ? store->take() : nameofdn_new();
        // A store with its eleven fields used up also gives NULL and is reported as a memory
        // failure.
        if (*slot == nullptr) return KOA_E_MEMORY;
    }
    (*slot)->type = 1;
    // Clears what a longer earlier text would leave behind; with at most 127 bytes copied next, at
    // least one zero remains at the end.
    std::memset((*slot)->name, 0, sizeof((*slot)->name));
    std::memcpy((*slot)->name, text.data(), text.size());
    return KOA_OK;
}

long DecodeName(relativename_struct* rec, const unsigned char* data, long length, FieldStore* store,
                DerElement* name) {
    if (length < 0) return KOA_E_ARGUMENT;
    if (rec == nullptr || data == nullptr || length == 0) return KOA_OK;
    DerCursor input = DerCursor::of(data, length);
    DerElement e;
    long rc = KOA_OK;
    // One walk: each attribute is stored as soon as it is checked, and the
    // first that cannot be ends the storing (the walk still checks the rest).
    const bool read = walk_name(input, &e, [&](long, const DerElement& type, const DerElement& value) {
        // Later attributes are not stored once rc is negative, so the first failure is the one
        // reported.
        if (rc == KOA_OK) rc = MapNameEntry(rec, type, value, store);
    });
    // A structural fault takes precedence over rc, even when storing had already failed for
    // another reason.
    if (!read) return KOA_E_INPUT;
    // The element is handed out even when rc is negative, which lets the caller tell a well-formed
    // Name with a refused entry from bytes that are no Name.
    if (name != nullptr) *name = e;
    return rc;
}

long DecodeRdnSet(relativename_struct* rec, const DerElement& set) {
    if (rec == nullptr) return KOA_OK;
    // No store is passed, so new fields come from the heap and relativename_free can release them.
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
