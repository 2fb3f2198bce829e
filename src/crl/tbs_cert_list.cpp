// The to-be-signed part of a revocation list.
#include <new>
#include <utility>

#include "crl/crl_internal.h"
#include "crl/entry_table.h"
#include "foundation/extension_list.h"
#include "foundation/signed_envelope.h"
#include "foundation/algorithm.h"
#include "foundation/codec.h"
#include "foundation/name_check.h"
#include "foundation/records.h"

using namespace koa;

namespace {

// Builds, holds and converts the unsigned body of a revocation list. The setters and Add calls
// collect the fields, Encode writes them in the order of the grammar, and Decode parses into a
// temporary list that replaces this one only on success. Revoked entries sit in an EntryTable
// allocated on first need, while the list's own extensions are held directly. The version steers
// much of this: 0 is written as no version field, and extensions are kept and written only when it
// is 1.
constexpr unsigned char kCrlExtensionsTag = 0xA0;  // [0] EXPLICIT

}  // namespace

C_KOA_TBSCertList::C_KOA_TBSCertList()
    : m_entries(nullptr),
      m_thisUpdate(nullptr),
      m_nextUpdate(nullptr),
      m_version(0),
      m_signAlgo(0),
      m_signAlgoParams(nullptr),
      m_issuer(nullptr),
      m_exts(),
      m_incomplete(false) {}

// A constructor cannot return a code, so each failed allocation ends up in m_incomplete, which
// makes Encode answer KOA_E_MEMORY. Delegating first leaves every pointer null until it is filled.
C_KOA_TBSCertList::C_KOA_TBSCertList(const C_KOA_TBSCertList& other) : C_KOA_TBSCertList() {
    m_thisUpdate = datetime_dup(other.m_thisUpdate);
    m_nextUpdate = datetime_dup(other.m_nextUpdate);
    m_version = other.m_version;
    m_signAlgo = other.m_signAlgo;
    m_signAlgoParams = buffer_dup(other.m_signAlgoParams);
    m_issuer = buffer_dup(other.m_issuer);
    // A null copy counts as a failure only where the source had something to copy: a list without
    // nextUpdate copies completely, with null on both sides.
    const bool fields = (m_thisUpdate != nullptr || other.m_thisUpdate == nullptr) &&
                        (m_nextUpdate != nullptr || other.m_nextUpdate == nullptr) &&
                        (m_signAlgoParams != nullptr || buffer_empty(other.m_signAlgoParams)) &&
                        (m_issuer != nullptr || buffer_empty(other.m_issuer));
    const bool extensions = ext_lists_copy(m_exts, other.m_exts);
    // Without memory the copy holds the entries copied so far, and is not
    // written: a list short of an entry would revoke less.
    bool entries = other.m_entries == nullptr;
    if (!entries && (m_entries = new (std::nothrow) EntryTable()) != nullptr) entries = m_entries->copy_from(*other.m_entries);
    m_incomplete = other.m_incomplete || !fields || !extensions || !entries;
}

C_KOA_TBSCertList& C_KOA_TBSCertList::operator=(const C_KOA_TBSCertList& other) {
    if (this != &other) {
        // If memory runs out, the partial copy still takes this list's place, and its m_incomplete
        // flag comes with it through the swap.
        C_KOA_TBSCertList copy(other);
        CrlAccess::swap(*this, copy);
    }
    return *this;
}

C_KOA_TBSCertList::~C_KOA_TBSCertList() {
    delete m_entries;
    datetime_free(m_thisUpdate);
    datetime_free(m_nextUpdate);
    buffer_free(m_signAlgoParams);
    buffer_free(m_issuer);
    ext_lists_clear(m_exts);
}

long C_KOA_TBSCertList::SetVersion(long version) {
    // Other values are ignored, yet the call reports success. The value is the encoded number, so
    // 1 means a v2 list.
    if (version == 0 || version == 1) m_version = version;
    return KOA_OK;
}

long C_KOA_TBSCertList::GetVersion() { return m_version; }

long C_KOA_TBSCertList::SetSignAlgo(long algorithm) {
    sign_algo_set(&m_signAlgo, &m_signAlgoParams, algorithm);
    return KOA_OK;
}
long C_KOA_TBSCertList::GetSignAlgo() { return m_signAlgo; }
long C_KOA_TBSCertList::SetSignAlgoParams(buffer_struct* params) { return sign_params_set(&m_signAlgoParams, params); }
buffer_struct* C_KOA_TBSCertList::GetSignAlgoParams() { return m_signAlgoParams; }

long C_KOA_TBSCertList::SetIssuerName(buffer_struct* name) {
    return buffer_set(&m_issuer, name);
}

buffer_struct* C_KOA_TBSCertList::GetIssuerName() { return m_issuer; }

// The date is copied into the list's own structure. A null argument returns KOA_OK and changes
// nothing, so it does not clear a date set earlier.
long C_KOA_TBSCertList::SetThisUpTime(datetime_struct* when) { return set_datetime(&m_thisUpdate, when); }

datetime_struct* C_KOA_TBSCertList::GetThisUpTime() { return m_thisUpdate; }

long C_KOA_TBSCertList::SetNextUpTime(datetime_struct* when) { return set_datetime(&m_nextUpdate, when); }

datetime_struct* C_KOA_TBSCertList::GetNextUpTime() { return m_nextUpdate; }

// Appends a blank entry for the caller to fill through GetRevokedCert(GetRevokedCertCount()). An
// entry still lacking its serial or date makes write_entry fail with KOA_E_ARGUMENT.
long C_KOA_TBSCertList::AddRevokedCert() {
    if (m_entries == nullptr && (m_entries = new (std::nothrow) EntryTable()) == nullptr) return KOA_E_MEMORY;
    return m_entries->append(m_version, nullptr) != nullptr ? KOA_OK : KOA_E_MEMORY;
}

long C_KOA_TBSCertList::GetRevokedCertCount() { return m_entries != nullptr ? m_entries->count() : 0; }

C_KOA_REVOKEDCERT* C_KOA_TBSCertList::GetRevokedCert(long i) {
    // Callers count from 1 and the table from 0: i = 1 asks for entry 0, and i = 0 becomes -1,
    // which fails the table's range test.
    return m_entries != nullptr ? m_entries->entry(i - 1) : nullptr;
}

// At version 0 a valid extension is dropped and KOA_OK returned, so the version must be 1 before
// extensions are added. A null record or empty value gives KOA_E_ARGUMENT at either version.
long C_KOA_TBSCertList::AddExsion(certextension_struct* ext) { return add_crl_extension(&m_exts, m_version, ext); }

long C_KOA_TBSCertList::GetExsCount() {
    // Asking for the count also makes this a v2 list: later Add calls keep their extensions, and
    // Encode writes the version field.
    m_version = 1;
    return m_exts.known_count;
}

certextension_struct* C_KOA_TBSCertList::GetExsion(long i) { return ext_lists_known(m_exts, i); }

long C_KOA_TBSCertList::AddSelfExt(selfdefext_struct* ext) { return add_crl_extension(&m_exts, m_version, ext); }

long C_KOA_TBSCertList::GetSelfExtCont() {
    m_version = 1;
    return m_exts.self_count;
}

selfdefext_struct* C_KOA_TBSCertList::GetSelfExt(long i) { return ext_lists_self(m_exts, i); }

long C_KOA_TBSCertList::Encode(unsigned char* out) {
    if (m_incomplete) return KOA_E_MEMORY;
    return encode_with(out, [&](DerWriter& w) -> long {
        const size_t seq = w.begin(DER_SEQUENCE);
        // Version 0 is expressed by absence, since read_tbs_fields refuses a version field holding
        // anything but 1.
        if (m_version != 0) put_small_integer(w, m_version);
        long rc = alg_encode(w, m_signAlgo, m_signAlgoParams);
        if (rc < 0) return rc;
        DerElement issuer;
        rc = name_at_start(m_issuer, &issuer);
        if (rc < 0) return rc;
        // The stored issuer is already encoded, so the element found in it goes out unchanged, tag
        // and length included.
        w.put_raw(issuer.start, issuer.size());
        rc = time_encode(w, kUtcTime, m_thisUpdate);
        if (rc < 0) return rc;
        if (m_nextUpdate != nullptr) {
            rc = time_encode(w, kUtcTime, m_nextUpdate);
            if (rc < 0) return rc;
        }
        // With no entries the whole sequence is left out, because read_tbs_fields rejects one that
        // is present but empty. This also covers a table that was allocated but never gained an
        // entry.
        if (GetRevokedCertCount() > 0) {
            const size_t list = w.begin(DER_SEQUENCE);
            if ((rc = m_entries->write(w, m_version)) < 0) return rc;
            w.end(list);
        }
        if (m_version == 1) write_extension_list(w, kCrlExtensionsTag, m_exts, false);
        w.end(seq);
        return KOA_OK;
    });
}

long C_KOA_TBSCertList::Decode(long length, unsigned char* data) {
    if (data == nullptr || length <= 0) return KOA_E_ARGUMENT;
    DerCursor input = DerCursor::of(data, length);
    TbsListFields f;
    // This finds the fields and checks the list's own extensions, but only marks where the revoked
    // entries lie; the table's read checks those one by one later.
    long rc = read_tbs_fields(input, &f);
    if (rc < 0) return rc;
    // The list must fill the input exactly; bytes after the outer sequence are an error.
    if (!input.at_end()) return KOA_E_INPUT;

    // Everything is converted into a fresh list first, so that a failure
    // leaves this one as it was.
    C_KOA_TBSCertList fresh;
    fresh.m_version = f.version_number;
    fresh.m_signAlgo = f.sign_algo;
    if ((rc = alg_keep(f.alg, &fresh.m_signAlgoParams)) < 0) return rc;
    // Keeps the whole name element with its header, the form Encode expects to find in m_issuer.
    fresh.m_issuer = buffer_from(f.issuer.start, f.issuer.size());
    fresh.m_thisUpdate = datetime_new();
    if (fresh.m_issuer == nullptr || fresh.m_thisUpdate == nullptr) return KOA_E_MEMORY;
    if (time_decode(f.this_update, fresh.m_thisUpdate) < 0) return KOA_E_INPUT;
    if (f.has_next_update) {
        fresh.m_nextUpdate = datetime_new();
        if (fresh.m_nextUpdate == nullptr) return KOA_E_MEMORY;
        if (time_decode(f.next_update, fresh.m_nextUpdate) < 0) return KOA_E_INPUT;
    }
    if (!f.entries.at_end()) {
        // The table is attached to fresh before it reads, so the early return on a bad entry frees
        // it. It keeps its own copy of the entries and does not need the caller's data afterwards.
        if ((fresh.m_entries = new (std::nothrow) EntryTable()) == nullptr) return KOA_E_MEMORY;
        if ((rc = fresh.m_entries->read(f.entries, fresh.m_version)) < 0) return rc;
    }
    if (!f.extensions.at_end() && (rc = read_extension_list(f.extensions, fresh.m_exts)) < 0) return rc;

    // From here fresh holds the old contents and destroys them on return, so pointers obtained
    // earlier from this list's getters become invalid.
    CrlAccess::swap(*this, fresh);
    return KOA_OK;
}

namespace koa {

// Ownership moves with the pointers and nothing is allocated, so this step cannot run out of
// memory. Assignment and Decode both rely on it: a member added to the class must be swapped here
// too, or its new value would be lost with the temporary.
void CrlAccess::swap(C_KOA_TBSCertList& a, C_KOA_TBSCertList& b) {
    std::swap(a.m_entries, b.m_entries);
    std::swap(a.m_thisUpdate, b.m_thisUpdate);
    std::swap(a.m_nextUpdate, b.m_nextUpdate);
    std::swap(a.m_version, b.m_version);
    std::swap(a.m_signAlgo, b.m_signAlgo);
    std::swap(a.m_signAlgoParams, b.m_signAlgoParams);
    std::swap(a.m_issuer, b.m_issuer);
    std::swap(a.m_exts, b.m_exts);
    std::swap(a.m_incomplete, b.m_incomplete);
}

}  // namespace koa
