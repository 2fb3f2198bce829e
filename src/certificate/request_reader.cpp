/*
 * Parses the info part of a certification request by moving cursors over the DER and recording
 * elements that point back into the input, so a view is usable only while those bytes live.
 * read_request_body wraps read_request_info, which runs read_attribute over the attribute list and
 * counts the entries. A view may be partly filled when a call fails.
 */
#include "certificate/request_reader.h"

#include <cstring>

#include "foundation/codec.h"
#include "foundation/name_check.h"

namespace koa {

// c moves past the element even when its content is then refused; read_request_info copes by
// handing in a cursor of its own.
long read_attribute(DerCursor& c, AttributeView* attr) {
    DerCursor fields;
    DerElement type;
    DerElement values;
    if (!c.read_element(DER_SEQUENCE, &attr->whole)) return KOA_E_INPUT;
    fields = attr->whole.inside();
    if (!fields.read_element(DER_OID, &type) ||
        !oid_well_formed(type.content, type.length) || !fields.read_any(&values) || !fields.at_end() ||
        !any_well_formed(values))
        return KOA_E_INPUT;
    attr->oid = type.content;
    attr->oid_length = type.length;
    attr->in_set = values.is(DER_SET);
    if (!attr->in_set) {  // the bare form: one string, as it was written
        if (values.cls != DER_CLASS_UNIVERSAL || values.constructed) return KOA_E_INPUT;
        attr->single = true;
        attr->value = values;
        return KOA_OK;
    }
    DerCursor set = values.inside();
    // An empty SET is accepted: count stays 0, single becomes false and value is left untouched.
    // With two values, value is the first one and single is false.
    long count = 0;
    while (!set.at_end()) {
        DerElement value;
        if (!set.read_any(&value)) return KOA_E_INPUT;
        if (count++ == 0) attr->value = value;
    }
    attr->single = count == 1;
    return KOA_OK;
}

long read_request_info(DerCursor& c, RequestInfoView* info) {
    DerCursor probe = c;
    DerCursor fields;
    DerElement attributes;
    long version = 0;
    if (!probe.read_element(DER_SEQUENCE, &info->whole)) return KOA_E_INPUT;
    fields = info->whole.inside();
    if (!fields.read_element(DER_INTEGER, &info->version) || get_small_integer(info->version, &version) < 0 ||
        !read_name(fields, &info->subject))
        return KOA_E_INPUT;
    const long rc = spki_read(fields, &info->spki);
    if (rc < 0) return rc;
    if (!fields.read_element(kReqAttributesTag, &attributes) || !fields.at_end()) return KOA_E_INPUT;
    info->attributes = attributes.inside();
    info->attribute_count = 0;
    // Walking a copy leaves info->attributes at the first attribute for later readers.
    DerCursor list = info->attributes;
    while (!list.at_end()) {
        AttributeView attr;
        if (read_attribute(list, &attr) < 0) return KOA_E_INPUT;
        ++info->attribute_count;
    }
    c = probe;
    return KOA_OK;
}

// *body points into the input, not into copy, which when given needs room for the whole element,
// header included.
long read_request_body(DerCursor& c, const AlgorithmRead*, DerElement* body, DerElement*, unsigned char* copy) {
    RequestInfoView info;
    const long rc = read_request_info(c, &info);
    if (rc < 0) return rc;
    *body = info.whole;
    if (copy != nullptr) std::memcpy(copy, info.whole.start, info.whole.size());
    return KOA_OK;
}

}  // namespace koa
