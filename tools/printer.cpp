#include "printer.h"

#include <cstdio>

namespace tool {

namespace {

std::string pad(int indent) { return std::string(static_cast<size_t>(indent), ' '); }

// The value in hex after a note that the class refused it.
std::string unreadable(const char* what, long rc, const buffer_struct* value, int indent) {
    std::string s = pad(indent) + "<" + what + " not readable (code " + std::to_string(rc) + ")>\n";
    if (value != nullptr && value->data != nullptr && value->length > 0)
        s += hex_block(value->data, static_cast<size_t>(value->length), indent);
    return s;
}

const long kUpn[10] = {1, 3, 6, 1, 4, 1, 311, 20, 2, 3};

bool is_upn(const otherName_st2* o) {
    if (o == nullptr || o->type_id == nullptr || o->type_id_count != 10) return false;
    for (int i = 0; i < 10; ++i)
        if (o->type_id[i] != kUpn[i]) return false;
    return true;
}

std::string magnitude_decimal_or_hex(const buffer_struct* b) {
    if (b == nullptr || b->data == nullptr || b->length <= 0) return "(none)";
    if (b->length <= 7) {
        unsigned long long v = 0;
        for (long i = 0; i < b->length; ++i) v = (v << 8) | b->data[i];
        char text[64];
        std::snprintf(text, sizeof(text), "%llu (0x%llx)", v, v);
        return text;
    }
    return hex_colon(b->data, static_cast<size_t>(b->length));
}

std::string relative_name_lines(const relativename_struct* r, int indent) {
    std::string s;
    if (r == nullptr) return s;
    const struct {
        const char* key;
        nameofdn_struct* field;
    } fields[] = {{"C", r->C_Name},     {"ST", r->S_Name},     {"L", r->L_Name},   {"O", r->O_Name},
                  {"OU", r->OU1_Name},  {"OU", r->OU2_Name},   {"OU", r->OU3_Name}, {"OU", r->OU4_Name},
                  {"CN", r->CN_Name},   {"E", r->E_Name},      {"DC", r->DC_Name}};
    for (const auto& f : fields) {
        if (f.field == nullptr) continue;
        s += pad(indent) + f.key + "=" + gbk_to_utf8(f.field->name) + "\n";
    }
    return s;
}

// ---- one function per extension value -------------------------------------------

std::string key_id_lines(const buffer_struct* v, int in) {
    C_KOA_SubKeyID ski;
    const long rc = ski.Decode(v->length, v->data);
    if (rc != 0) return unreadable("subject key identifier", rc, v, in);
    const buffer_struct* id = ski.GetKeyID();
    return pad(in) + (id ? hex_colon(id->data, static_cast<size_t>(id->length)) : "(empty)") + "\n";
}

std::string auth_key_id_lines(const buffer_struct* v, int in) {
    C_KOA_AuthKeyID aki;
    const long rc = aki.Decode(v->length, v->data);
    if (rc != 0) return unreadable("authority key identifier", rc, v, in);
    std::string s;
    if (const buffer_struct* id = aki.GetKeyID())
        s += pad(in) + "keyid:" + hex_colon(id->data, static_cast<size_t>(id->length)) + "\n";
    if (const buffer_struct* issuer = aki.GetCertIssuer()) s += general_names_lines(issuer, in);
    if (const buffer_struct* sn = aki.GetAuthCertSN())
        s += pad(in) + "serial:" + hex_colon(sn->data, static_cast<size_t>(sn->length)) + "\n";
    return s;
}

std::string key_usage_lines(const buffer_struct* v, int in) {
    static const char* names[] = {"Digital Signature", "Non Repudiation", "Key Encipherment",
                                  "Data Encipherment", "Key Agreement",   "Certificate Sign",
                                  "CRL Sign",          "Encipher Only",   "Decipher Only"};
    C_KOA_KeyUsage ku;
    const long rc = ku.Decode(v->length, v->data);
    if (rc != 0) return unreadable("key usage", rc, v, in);
    std::string list;
    for (long u = 1; u <= 9; ++u) {
        if (!ku.GetUsage(u)) continue;
        if (!list.empty()) list += ", ";
        list += names[u - 1];
    }
    return pad(in) + (list.empty() ? "(none)" : list) + "\n";
}

std::string ext_key_usage_lines(const buffer_struct* v, int in) {
    static const struct {
        long bit;
        const char* name;
    } purposes[] = {{1, "TLS Web Server Authentication"}, {2, "TLS Web Client Authentication"},
                    {4, "Code Signing"},                  {8, "E-mail Protection"},
                    {16, "Time Stamping"},                {32, "Microsoft Smartcard Login"},
                    {64, "Microsoft Encrypted File System"}};
    C_KOA_ExtKeyUsage eku;
    const long rc = eku.Decode(v->length, v->data);
    if (rc != 0) return unreadable("extended key usage", rc, v, in);
    std::string list;
    for (const auto& p : purposes) {
        if (!eku.GetExtUsage(p.bit)) continue;
        if (!list.empty()) list += ", ";
        list += p.name;
    }
    return pad(in) + (list.empty() ? "(no purpose the library knows)" : list) + "\n";
}

std::string basic_constraints_lines(const buffer_struct* v, int in) {
    C_KOA_BasicConst bc;
    const long rc = bc.Decode(v->length, v->data);
    if (rc != 0) return unreadable("basic constraints", rc, v, in);
    std::string s = pad(in) + (bc.GetCAFlag() ? "CA:TRUE" : "CA:FALSE");
    if (bc.GetPathLength() >= 0) s += ", pathlen:" + std::to_string(bc.GetPathLength());
    return s + "\n";
}

std::string policy_constraints_lines(const buffer_struct* v, int in) {
    C_KOA_PolicyConst pc;
    const long rc = pc.Decode(v->length, v->data);
    if (rc != 0) return unreadable("policy constraints", rc, v, in);
    std::string s;
    if (pc.GetReqPolicy() >= 0) s += pad(in) + "Require Explicit Policy:" + std::to_string(pc.GetReqPolicy()) + "\n";
    if (pc.GetPolicyMapping() >= 0)
        s += pad(in) + "Inhibit Policy Mapping:" + std::to_string(pc.GetPolicyMapping()) + "\n";
    return s.empty() ? pad(in) + "(empty)\n" : s;
}

std::string alt_name_lines(const buffer_struct* v, int in) {
    C_KOA_AltName names;
    const long rc = names.Decode(v->length, v->data);
    if (rc != 0) return unreadable("alternative name", rc, v, in);
    std::string list;
    for (long i = 1; i <= names.GetGeneralNameCount(); ++i) {
        if (!list.empty()) list += ", ";
        list += general_name_text(names.GetGeneralName(i));
    }
    return pad(in) + list + "\n";
}

std::string policy_lines(const buffer_struct* v, int in) {
    C_KOA_CertPolicy policies;
    const long rc = policies.Decode(v->length, v->data);
    if (rc != 0) return unreadable("certificate policies", rc, v, in);
    std::string s;
    for (long i = 1; i <= policies.GetPolicyCount(); ++i) {
        const buffer_struct* der = policies.GetPolicy(i);
        C_KOA_PolicyInfo info;
        const long prc = der ? info.Decode(der->length, der->data) : KOA_E_INPUT;
        if (prc != 0) {
            s += unreadable("policy", prc, der, in);
            continue;
        }
        long arcs[12];
        long n = 0;
        info.GetPolicyOID(&arcs, &n);
        s += pad(in) + "Policy: " + oid_text(arcs, n) + "\n";
        for (long q = 1; q <= info.GetQaulCount(); ++q) {
            long type = 0;
            info.GetQaulType(q, &type);
            if (type == 1) {
                const char* uri = info.GetQaulCPSuri(q);
                s += pad(in + 2) + "CPS: " + (uri ? gbk_to_utf8(uri) : std::string()) + "\n";
            } else if (type == 2) {
                char text[KOA_NOTICE_TEXT_MAX + 1] = "";  // left as it is when there is no notice
                noticeref_struct ref = {};
                if (info.GetQaulUserNotice(q, text, &ref) < 0) continue;
                s += pad(in + 2) + "User Notice:\n";
                if (ref.organization[0] != 0) {
                    s += pad(in + 4) + "Organization: " + gbk_to_utf8(ref.organization) + "\n";
                    std::string numbers;
                    for (long k = 0; k < ref.count && k < 16; ++k)
                        numbers += (k ? ", " : "") + std::to_string(ref.noticeNumbers[k]);
                    s += pad(in + 4) + "Number" + (ref.count > 1 ? "s: " : ": ") + numbers + "\n";
                }
                if (text[0] != 0) s += pad(in + 4) + "Explicit Text: " + gbk_to_utf8(text) + "\n";
            }
        }
    }
    return s;
}

std::string policy_mapping_lines(const buffer_struct* v, int in) {
    C_KOA_PolicyMaps maps;
    const long rc = maps.Decode(v->length, v->data);
    if (rc != 0) return unreadable("policy mappings", rc, v, in);
    std::string s;
    for (long i = 1; i <= maps.GetMappingCount(); ++i) {
        long issuer[12], subject[12];
        long ni = 0, ns = 0;
        maps.GetIssDomainID(i, &issuer, &ni);
        maps.GetSubDomainID(i, &subject, &ns);
        s += pad(in) + oid_text(issuer, ni) + ":" + oid_text(subject, ns) + "\n";
    }
    return s;
}

std::string dist_point_name_lines(const distpointname_struct* name, int in) {
    if (name == nullptr) return std::string();
    if (name->type == 1 && name->fullname != nullptr)
        return pad(in) + "Full Name:\n" + general_names_lines(name->fullname, in + 2);
    if (name->type == 2 && name->relativename != nullptr)
        return pad(in) + "Relative Name:\n" + relative_name_lines(name->relativename, in + 2);
    return std::string();
}

std::string reasons_text(long (*get)(void*, long), void* obj) {
    static const char* names[] = {"Unused", "Key Compromise", "CA Compromise", "Affiliation Changed",
                                  "Superseded", "Cessation Of Operation", "Certificate Hold"};
    std::string list;
    for (long r = 1; r <= 7; ++r) {
        if (!get(obj, r)) continue;
        if (!list.empty()) list += ", ";
        list += names[r - 1];
    }
    return list;
}

std::string crl_dist_points_lines(const buffer_struct* v, int in) {
    C_KOA_CRLDistPoints points;
    const long rc = points.Decode(v->length, v->data);
    if (rc != 0) return unreadable("CRL distribution points", rc, v, in);
    std::string s;
    for (long i = 1; i <= points.GetDistPointCount(); ++i) {
        const buffer_struct* der = points.GetDistPoint(i);
        C_KOA_DistPoint dp;
        const long prc = der ? dp.Decode(der->length, der->data) : KOA_E_INPUT;
        if (prc != 0) {
            s += unreadable("distribution point", prc, der, in);
            continue;
        }
        s += dist_point_name_lines(dp.GetDistPointName(), in);
        const std::string reasons =
            reasons_text([](void* o, long r) { return static_cast<C_KOA_DistPoint*>(o)->GetReason(r); }, &dp);
        if (!reasons.empty()) s += pad(in) + "Reasons: " + reasons + "\n";
        if (const buffer_struct* issuer = dp.GetIssuer())
            s += pad(in) + "CRL Issuer:\n" + general_names_lines(issuer, in + 2);
    }
    return s;
}

std::string aia_lines(const buffer_struct* v, int in) {
    C_KOA_AuthInfoAccess aia;
    const long rc = aia.Decode(v->length, v->data);
    if (rc != 0) return unreadable("authority information access", rc, v, in);
    std::string s;
    for (long i = 1; i <= aia.GetAuthInfoCount(); ++i)
        s += pad(in) + "CA Issuers - " + general_name_text(aia.GetAuthInfo(i)) + "\n";
    return s;
}

std::string subject_attribute_lines(const buffer_struct* v, int in) {
    C_KOA_SubjectAttribute attrs;
    const long rc = attrs.Decode(v->length, v->data);
    if (rc != 0) return unreadable("subject directory attributes", rc, v, in);
    std::string s;
    for (long i = 1; i <= attrs.GetAttribCount(); ++i) {
        const attribOfsubject_struct* a = attrs.GetAttrib(i);
        if (a == nullptr) continue;
        s += pad(in) + oid_text(a->type, 12) + ": " + (a->value ? gbk_to_utf8(a->value) : std::string()) + "\n";
    }
    return s;
}

std::string template_name_lines(const buffer_struct* v, int in) {
    C_KOA_TemplateName name;
    const long rc = name.Decode(v->data, v->length);
    if (rc != 0) return unreadable("template name", rc, v, in);
    return pad(in) + safe_ascii(name.GetName()) + "\n";
}

std::string crl_number_lines(const buffer_struct* v, int in) {
    C_KOA_CRLNumber number;
    const long rc = number.Decode(v->length, v->data);
    if (rc != 0) return unreadable("CRL number", rc, v, in);
    return pad(in) + std::to_string(number.GetCRLNumber()) + "\n";
}

std::string reason_code_lines(const buffer_struct* v, int in) {
    static const char* names[] = {"Unspecified",         "Key Compromise",   "CA Compromise",
                                  "Affiliation Changed", "Superseded",       "Cessation Of Operation",
                                  "Certificate Hold",    "(7)",              "Remove From CRL",
                                  "Privilege Withdrawn", "AA Compromise"};
    C_KOA_CRLEntry_ReasonCode reason;
    const long rc = reason.Decode(v->length, v->data);
    if (rc != 0) return unreadable("reason code", rc, v, in);
    const long code = reason.GetCRLEntryReason();
    if (code >= 0 && code <= 10) return pad(in) + names[code] + "\n";
    return pad(in) + "reason " + std::to_string(code) + "\n";
}

std::string hold_code_lines(const buffer_struct* v, int in) {
    static const char* names[] = {"Hold Instruction None", "Hold Instruction Call Issuer",
                                  "Hold Instruction Reject"};
    C_KOA_CRLEntry_HoldCode hold;
    const long rc = hold.Decode(v->length, v->data);
    if (rc != 0) return unreadable("hold instruction", rc, v, in);
    const long code = hold.GetCRLEntryHoldCode();
    if (code >= 1 && code <= 3) return pad(in) + names[code - 1] + "\n";
    return pad(in) + "(an instruction the library does not name)\n";
}

std::string invalidity_date_lines(const buffer_struct* v, int in) {
    C_KOA_CRLEntry_INVALIDDATE date;
    const long rc = date.Decode(v->length, v->data);
    if (rc != 0) return unreadable("invalidity date", rc, v, in);
    return pad(in) + time_text(date.GetCRLEntryInvalidDate()) + "\n";
}

std::string certificate_issuer_lines(const buffer_struct* v, int in) {
    C_KOA_CRLEntry_CERTISSUER issuer;
    const long rc = issuer.Decode(v->length, v->data);
    if (rc != 0) return unreadable("certificate issuer", rc, v, in);
    std::string s;
    for (long i = 1; i <= issuer.GetGeneralNameCount(); ++i)
        s += pad(in) + general_name_text(issuer.GetGeneralName(i)) + "\n";
    return s;
}

std::string issuing_dist_point_lines(const buffer_struct* v, int in) {
    C_KOA_CRLIssueDistPoint idp;
    const long rc = idp.Decode(v->length, v->data);
    if (rc != 0) return unreadable("issuing distribution point", rc, v, in);
    std::string s = dist_point_name_lines(idp.GetDistPointName(), in);
    if (idp.GetUserCertFlag() == 1) s += pad(in) + "Only User Certificates\n";
    if (idp.GetCACertFlag() == 1) s += pad(in) + "Only CA Certificates\n";
    if (idp.GetIndirectCRLFlag() == 1) s += pad(in) + "Indirect CRL\n";
    const std::string reasons = reasons_text(
        [](void* o, long r) { return static_cast<C_KOA_CRLIssueDistPoint*>(o)->GetReason(r); }, &idp);
    if (!reasons.empty()) s += pad(in) + "Only Some Reasons: " + reasons + "\n";
    return s.empty() ? pad(in) + "(empty)\n" : s;
}

std::string name_constraints_lines(const buffer_struct* v, int in) {
    C_KOA_NameConst nc;
    const long rc = nc.Decode(v->length, v->data);
    if (rc != 0) return unreadable("name constraints", rc, v, in);
    std::string s;
    const struct {
        const char* title;
        long (C_KOA_NameConst::*count)();
        buffer_struct* (C_KOA_NameConst::*get)(long);
    } lists[] = {{"Permitted:", &C_KOA_NameConst::GetPermitSubTreeCount, &C_KOA_NameConst::GetPermitSubTree},
                 {"Excluded:", &C_KOA_NameConst::GetExcludSubTreeCount, &C_KOA_NameConst::GetExcludSubTree}};
    for (const auto& l : lists) {
        const long count = (nc.*l.count)();
        if (count <= 0) continue;
        s += pad(in) + l.title + "\n";
        for (long i = 1; i <= count; ++i) {
            const buffer_struct* der = (nc.*l.get)(i);
            C_KOA_NameSubTree tree;
            const long trc = der ? tree.Decode(der->length, der->data) : KOA_E_INPUT;
            if (trc != 0) {
                s += unreadable("subtree", trc, der, in + 2);
                continue;
            }
            const generalsubtree_struct* info = tree.GetNameSubTreeInfo();
            s += pad(in + 2) + general_name_text(info ? info->base : nullptr);
            if (info != nullptr && info->minimum > 0) s += " min:" + std::to_string(info->minimum);
            if (info != nullptr && info->maximum > info->minimum) s += " max:" + std::to_string(info->maximum);
            s += "\n";
        }
    }
    return s.empty() ? pad(in) + "(empty)\n" : s;
}

struct ExtensionKind {
    long type;
    const char* title;
    std::string (*lines)(const buffer_struct*, int);
};

const ExtensionKind kExtensions[] = {
    {KOA_EXT_SUBJECT_DIRECTORY_ATTRIBUTES, "X509v3 Subject Directory Attributes", subject_attribute_lines},
    {KOA_EXT_SUBJECT_KEY_IDENTIFIER, "X509v3 Subject Key Identifier", key_id_lines},
    {KOA_EXT_KEY_USAGE, "X509v3 Key Usage", key_usage_lines},
    {KOA_EXT_PRIVATE_KEY_USAGE_PERIOD, "X509v3 Private Key Usage Period", nullptr},
    {KOA_EXT_SUBJECT_ALT_NAME, "X509v3 Subject Alternative Name", alt_name_lines},
    {KOA_EXT_ISSUER_ALT_NAME, "X509v3 Issuer Alternative Name", alt_name_lines},
    {KOA_EXT_BASIC_CONSTRAINTS, "X509v3 Basic Constraints", basic_constraints_lines},
    {KOA_EXT_CRL_NUMBER, "X509v3 CRL Number", crl_number_lines},
    {KOA_EXT_REASON_CODE, "X509v3 CRL Reason Code", reason_code_lines},
    {KOA_EXT_HOLD_INSTRUCTION_CODE, "Hold Instruction Code", hold_code_lines},
    {KOA_EXT_INVALIDITY_DATE, "Invalidity Date", invalidity_date_lines},
    {KOA_EXT_DELTA_CRL_INDICATOR, "X509v3 Delta CRL Indicator", crl_number_lines},
    {KOA_EXT_ISSUING_DISTRIBUTION_POINT, "X509v3 Issuing Distribution Point", issuing_dist_point_lines},
    {KOA_EXT_CERTIFICATE_ISSUER, "X509v3 Certificate Issuer", certificate_issuer_lines},
    {KOA_EXT_NAME_CONSTRAINTS, "X509v3 Name Constraints", name_constraints_lines},
    {KOA_EXT_CRL_DISTRIBUTION_POINTS, "X509v3 CRL Distribution Points", crl_dist_points_lines},
    {KOA_EXT_CERTIFICATE_POLICIES, "X509v3 Certificate Policies", policy_lines},
    {KOA_EXT_POLICY_MAPPINGS, "X509v3 Policy Mappings", policy_mapping_lines},
    {KOA_EXT_AUTHORITY_KEY_IDENTIFIER, "X509v3 Authority Key Identifier", auth_key_id_lines},
    {KOA_EXT_POLICY_CONSTRAINTS, "X509v3 Policy Constraints", policy_constraints_lines},
    {KOA_EXT_EXT_KEY_USAGE, "X509v3 Extended Key Usage", ext_key_usage_lines},
    {KOA_EXT_AUTHORITY_INFO_ACCESS, "Authority Information Access", aia_lines},
    {KOA_EXT_MS_SMARTCARD_LOGON, "Microsoft smart-card logon", nullptr},
    {KOA_EXT_MS_TEMPLATE_NAME, "Microsoft Certificate Template Name", template_name_lines},
};

}  // namespace

// ---- names ------------------------------------------------------------------------

std::string name_text(const buffer_struct* name) {
    if (name == nullptr || name->data == nullptr || name->length <= 0) return "(none)";
    C_KOA_DN_STRING dn;
    if (dn.Decode(name->length, name->data) == 0) {
        const char* text = dn.Get_DN_String();
        if (text != nullptr) return text[0] ? gbk_to_utf8(text) : "(empty name)";
    }
    return "<name the library cannot show as text: " + hex_colon(name->data, static_cast<size_t>(name->length)) +
           ">";
}

std::string general_name_text(const buffer_struct* der) {
    if (der == nullptr || der->data == nullptr || der->length <= 0) return "<empty>";
    C_KOA_GeneralName gn;
    const long rc = gn.Decode(der->length, der->data);
    if (rc != 0) return "<general name not readable (code " + std::to_string(rc) + ")>";
    const buffer_struct* v = gn.GetName();
    switch (gn.GetType()) {
    case 1: return "email:" + safe_ascii(v);
    case 2: return "DNS:" + safe_ascii(v);
    case 6: return "URI:" + safe_ascii(v);
    case 7: return "IP Address:" + safe_ascii(v);
    case 4: return "DirName:" + name_text(v);
    case 8: {
        const otherName_st2* o = gn.GetOthername();
        if (o == nullptr) return "othername:<empty>";
        if (is_upn(o))
            return "othername: UPN::" + gbk_to_utf8(o->value, static_cast<size_t>(o->value_length));
        return "othername: " + oid_text(o->type_id, o->type_id_count) +
               "::" + hex_colon(o->value, static_cast<size_t>(o->value_length));
    }
    default: return "<x400Address, ediPartyName or registeredID>";
    }
}

std::string general_names_lines(const buffer_struct* generalNames, int indent) {
    C_KOA_GeneralName_s names;
    const long rc = generalNames ? names.Decode(generalNames->length, generalNames->data) : KOA_E_INPUT;
    if (rc != 0) return unreadable("general names", rc, generalNames, indent);
    std::string s;
    for (long i = 1; i <= names.GetGeneralNameCount(); ++i)
        s += pad(indent) + general_name_text(names.GetGeneralName(i)) + "\n";
    return s;
}

// ---- algorithms, serials, keys ------------------------------------------------------

std::string algorithm_name(long number) {
    const char* name = C_KOA_KEY().GetAlgoName(number);
    return name ? name : "an algorithm the library does not know (" + std::to_string(number) + ")";
}

std::string pss_lines(const buffer_struct* params, int in) {
    const char* hash = nullptr;
    const char* mgf = nullptr;
    long salt = 0;
    long trailer = 0;
    if (C_KOA_KEY().GetPssParams(const_cast<buffer_struct*>(params), &hash, &mgf, &salt, &trailer) != 0)
        return pad(in) + "(PSS parameters that do not read)\n";
    char numbers[64];
    std::snprintf(numbers, sizeof(numbers), "0x%lX", salt);
    return pad(in) + "Hash Algorithm: " + hash + "\n" + pad(in) + "Mask Algorithm: mgf1 with " + mgf + "\n" +
           pad(in + 1) + "Salt Length: " + numbers + "\n" + pad(in) + "Trailer Field: 0x01 (default)\n";
}

std::string signature_algorithm_lines(long number, const buffer_struct* params, int in) {
    std::string s = pad(in) + "Signature Algorithm: " + algorithm_name(number) + "\n";
    const bool pss = number == KOA_ALG_RSA_PSS_SHA256 || number == KOA_ALG_RSA_PSS_SHA384 ||
                     number == KOA_ALG_RSA_PSS_SHA512;
    if (pss && params != nullptr && params->length > 0) s += pss_lines(params, in);
    return s;
}

std::string serial_lines(const buffer_struct* b, int indent) {
    if (b == nullptr || b->data == nullptr || b->length <= 0) return pad(indent) + "(none)\n";
    if (b->length <= 7) return pad(indent) + magnitude_decimal_or_hex(b) + "\n";
    return hex_block(b->data, static_cast<size_t>(b->length), indent, 20);
}

namespace {

// The size in bits of an INTEGER's magnitude.
size_t integer_bits(const Tlv& n) {
    const unsigned char* m = n.content;
    size_t mlen = n.length;
    while (mlen > 1 && m[0] == 0) {
        ++m;
        --mlen;
    }
    size_t bit_count = mlen * 8;
    for (unsigned char top = m[0]; bit_count > 0 && !(top & 0x80); top <<= 1) --bit_count;
    return bit_count;
}

// "Public-Key: (2048 bit)" of a DSA key: the size of p in its Dss-Parms;
// empty without them.
std::string dsa_size_line(const buffer_struct* params, int in) {
    if (params == nullptr || params->data == nullptr || params->length <= 0) return "";
    Peek outer(params->data, static_cast<size_t>(params->length));
    Tlv seq, p;
    if (!outer.next(&seq) || seq.identifier != 0x30) return "";
    Peek inner(seq);
    if (!inner.next(&p) || p.identifier != 0x02 || p.length == 0) return "";
    return pad(in) + "Public-Key: (" + std::to_string(integer_bits(p)) + " bit)\n";
}

// "Public-Key: (2048 bit)", modulus and exponent of an RSAPublicKey; empty
// when the bytes are not one.
std::string rsa_key_lines(const buffer_struct* bits, int in) {
    Peek outer(bits->data, static_cast<size_t>(bits->length));
    Tlv seq, n, e;
    if (!outer.next(&seq) || seq.identifier != 0x30) return "";
    Peek inner(seq);
    if (!inner.next(&n) || n.identifier != 0x02 || n.length == 0 || !inner.next(&e) || e.identifier != 0x02 ||
        e.length == 0 || !inner.at_end())
        return "";
    std::string s = pad(in) + "Public-Key: (" + std::to_string(integer_bits(n)) + " bit)\n";
    s += pad(in) + "Modulus:\n" + hex_block(n.content, n.length, in + 4, 15);
    buffer_struct exponent = {static_cast<long>(e.length), const_cast<unsigned char*>(e.content)};
    return s + pad(in) + "Exponent: " + magnitude_decimal_or_hex(&exponent) + "\n";
}

std::string pub_lines(const buffer_struct* bits, int in) {
    return pad(in) + "pub:\n" + hex_block(bits->data, static_cast<size_t>(bits->length), in + 4, 15);
}

}  // namespace

std::string public_key_lines(const key_struct* key, int in) {
    if (key == nullptr) return pad(in) + "(no public key)\n";
    C_KOA_KEY keys;
    const char* name = keys.GetKeyName(key->type);
    // Only the byte-form types hold a buffer.
    const buffer_struct* bits = name != nullptr || key->type == KOA_KEY_UNKNOWN ? key->key.buffer : nullptr;
    if (bits == nullptr || bits->data == nullptr || bits->length <= 0 || name == nullptr) {
        std::string s = pad(in) + "Public Key Algorithm: a key the library does not know (type " +
                        std::to_string(key->type) + ")\n";
        if (bits != nullptr) s += hex_block(bits->data, static_cast<size_t>(bits->length), in + 4, 15);
        return s;
    }
    std::string s = pad(in) + "Public Key Algorithm: " + name + "\n";
    switch (key->type) {
    case KOA_KEY_RSA_PUBLIC:
    case KOA_KEY_RSA_PSS_PUBLIC: {
        const std::string rsa = rsa_key_lines(bits, in + 4);
        s += rsa.empty() ? pub_lines(bits, in + 4) : rsa;
        if (key->type == KOA_KEY_RSA_PSS_PUBLIC)
            s += key->params != nullptr ? pad(in + 4) + "PSS parameter restrictions:\n" + pss_lines(key->params, in + 6)
                                        : pad(in + 4) + "No PSS parameter restrictions\n";
        return s;
    }
    case KOA_KEY_EC_PUBLIC: {
        key_struct* k = const_cast<key_struct*>(key);
        const long curve = keys.GetCurve(k);
        const long size = keys.GetCurveBits(curve);
        if (size > 0) s += pad(in + 4) + "Public-Key: (" + std::to_string(size) + " bit)\n";
        s += pub_lines(bits, in + 4);
        if (const char* oid = keys.GetCurveName(curve)) s += pad(in + 4) + "ASN1 OID: " + oid + "\n";
        if (const char* nist = keys.GetCurveNistName(curve)) s += pad(in + 4) + "NIST CURVE: " + nist + "\n";
        return s;
    }
    case KOA_KEY_ED25519_PUBLIC:
    case KOA_KEY_ED448_PUBLIC:
        return s + pad(in + 4) + name + " Public-Key:\n" + pub_lines(bits, in + 4);
    case KOA_KEY_DSA_PUBLIC:
        return s + dsa_size_line(key->params, in + 4) + pub_lines(bits, in + 4);
    default:
        return s + pub_lines(bits, in + 4);
    }
}

// ---- extensions -------------------------------------------------------------------

std::string extension_lines(long type, long critical, const buffer_struct* value, int indent) {
    const ExtensionKind* kind = nullptr;
    for (const ExtensionKind& k : kExtensions)
        if (k.type == type) kind = &k;
    std::string s = pad(indent) + (kind ? kind->title : "Extension number " + std::to_string(type)) + ":" +
                    (critical ? " critical" : "") + "\n";
    if (value == nullptr || value->data == nullptr || value->length <= 0) return s + pad(indent + 4) + "(empty)\n";
    if (kind == nullptr || kind->lines == nullptr)
        return s + hex_block(value->data, static_cast<size_t>(value->length), indent + 4);
    return s + kind->lines(value, indent + 4);
}

std::string self_extension_lines(const selfdefext_struct* ext, int indent) {
    if (ext == nullptr) return std::string();
    std::string s = pad(indent) + (ext->oid ? safe_ascii(ext->oid) : std::string("(no identifier)")) + ":" +
                    (ext->critical ? " critical" : "") + "\n";
    if (ext->value != nullptr && ext->value->data != nullptr && ext->value->length > 0)
        s += hex_block(ext->value->data, static_cast<size_t>(ext->value->length), indent + 4);
    return s;
}

}  // namespace tool
