// The to-be-signed part of a revocation list.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "crl/crl_internal.h"
#include "foundation/extension_list.h"
#include "foundation/signed_envelope.h"
#include "foundation/algorithm.h"
#include "foundation/codec.h"
#include "foundation/name_check.h"
#include "foundation/records.h"

using namespace koa;

namespace {

constexpr unsigned char kCrlExtensionsTag = 0xA0;  // [0] EXPLICIT

// The entry objects live in blocks owned by the list, so that a list of a
// million entries costs a few hundred allocations for its entry objects
// instead of a million, and a walk over them reads memory in order. Blocks
// grow geometrically up to kMaxBlockEntries; entries never move, so the
// pointers GetRevokedCert hands out stay valid while the list holds them.
constexpr long kFirstBlockEntries = 16;
constexpr long kMaxBlockEntries = 256;  // about 40 KB: below the mmap threshold

struct EntryBlock {
    EntryBlock* next;  // the block made before this one
    long used;
    long capacity;

    C_KOA_REVOKEDCERT* slot(long i) {
        unsigned char* storage = reinterpret_cast<unsigned char*>(this) + storage_offset();
        return reinterpret_cast<C_KOA_REVOKEDCERT*>(storage + static_cast<size_t>(i) * sizeof(C_KOA_REVOKEDCERT));
    }
    static size_t storage_offset() {
        const size_t align = alignof(C_KOA_REVOKEDCERT);
        return (sizeof(EntryBlock) + align - 1) / align * align;
    }
};

// A block with room for one more entry, made when the newest one is full.
EntryBlock* block_with_room(EntryBlock* newest) {
    if (newest != nullptr && newest->used < newest->capacity) return newest;
    long capacity = newest == nullptr ? kFirstBlockEntries : newest->capacity * 2;
    if (capacity > kMaxBlockEntries) capacity = kMaxBlockEntries;
    void* memory =
        std::malloc(EntryBlock::storage_offset() + static_cast<size_t>(capacity) * sizeof(C_KOA_REVOKEDCERT));
    if (memory == nullptr) return nullptr;
    return new (memory) EntryBlock{newest, 0, capacity};
}

// Room for one more pointer in the entry array, which doubles as it fills
// so that adding n entries stays linear in n.
bool reserve_entry_pointer(C_KOA_REVOKEDCERT*** entries, long count, long* capacity) {
    if (count < *capacity) return true;
    if (*capacity > LONG_MAX / 2) return false;
    const long grown = *capacity == 0 ? kFirstBlockEntries : *capacity * 2;
    if (static_cast<unsigned long>(grown) > SIZE_MAX / sizeof(C_KOA_REVOKEDCERT*)) return false;
    void* memory = std::realloc(*entries, static_cast<size_t>(grown) * sizeof(C_KOA_REVOKEDCERT*));
    if (memory == nullptr) return false;
    *entries = static_cast<C_KOA_REVOKEDCERT**>(memory);
    *capacity = grown;
    return true;
}

}  // namespace

C_KOA_TBSCertList::C_KOA_TBSCertList()
    : m_entries(nullptr),
      m_entryCount(0),
      m_entryCapacity(0),
      m_entryBlocks(nullptr),
      m_thisUpdate(nullptr),
      m_nextUpdate(nullptr),
      m_version(0),
      m_signAlgo(0),
      m_signAlgoParams(nullptr),
      m_issuer(nullptr),
      m_exts() {}

C_KOA_TBSCertList::C_KOA_TBSCertList(const C_KOA_TBSCertList& other) : C_KOA_TBSCertList() {
    m_thisUpdate = datetime_dup(other.m_thisUpdate);
    m_nextUpdate = datetime_dup(other.m_nextUpdate);
    m_version = other.m_version;
    m_signAlgo = other.m_signAlgo;
    m_signAlgoParams = buffer_dup(other.m_signAlgoParams);
    m_issuer = buffer_dup(other.m_issuer);
    ext_lists_copy(m_exts, other.m_exts);
    // Without memory the copy holds the entries copied so far.
    for (long i = 0; i < other.m_entryCount; ++i)
        if (CrlAccess::emplace_entry(*this, 0, other.m_entries[i]) == nullptr) break;
}

C_KOA_TBSCertList& C_KOA_TBSCertList::operator=(const C_KOA_TBSCertList& other) {
    if (this != &other) {
        C_KOA_TBSCertList copy(other);
        CrlAccess::swap(*this, copy);
    }
    return *this;
}

C_KOA_TBSCertList::~C_KOA_TBSCertList() {
    CrlAccess::release_entries(*this);
    datetime_free(m_thisUpdate);
    datetime_free(m_nextUpdate);
    buffer_free(m_signAlgoParams);
    buffer_free(m_issuer);
    ext_lists_clear(m_exts);
}

long C_KOA_TBSCertList::SetVersion(long version) {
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
    m_issuer = buffer_copy(m_issuer, name);
    return KOA_OK;
}

buffer_struct* C_KOA_TBSCertList::GetIssuerName() { return m_issuer; }

long C_KOA_TBSCertList::SetThisUpTime(datetime_struct* when) { return set_datetime(&m_thisUpdate, when); }

datetime_struct* C_KOA_TBSCertList::GetThisUpTime() { return m_thisUpdate; }

long C_KOA_TBSCertList::SetNextUpTime(datetime_struct* when) { return set_datetime(&m_nextUpdate, when); }

datetime_struct* C_KOA_TBSCertList::GetNextUpTime() { return m_nextUpdate; }

long C_KOA_TBSCertList::AddRevokedCert() {
    return CrlAccess::emplace_entry(*this, m_version, nullptr) != nullptr ? KOA_OK : KOA_E_MEMORY;
}

long C_KOA_TBSCertList::GetRevokedCertCount() { return m_entryCount; }

C_KOA_REVOKEDCERT* C_KOA_TBSCertList::GetRevokedCert(long i) {
    return i >= 1 && i <= m_entryCount ? m_entries[i - 1] : nullptr;
}

long C_KOA_TBSCertList::AddExsion(certextension_struct* ext) { return add_crl_extension(m_exts, m_version, ext); }

long C_KOA_TBSCertList::GetExsCount() {
    m_version = 1;
    return m_exts.known_count;
}

certextension_struct* C_KOA_TBSCertList::GetExsion(long i) { return ext_lists_known(m_exts, i); }

long C_KOA_TBSCertList::AddSelfExt(selfdefext_struct* ext) { return add_crl_extension(m_exts, m_version, ext); }

long C_KOA_TBSCertList::GetSelfExtCont() {
    m_version = 1;
    return m_exts.self_count;
}

selfdefext_struct* C_KOA_TBSCertList::GetSelfExt(long i) { return ext_lists_self(m_exts, i); }

long C_KOA_TBSCertList::Encode(unsigned char* out) {
    return encode_with(out, [&](DerWriter& w) -> long {
        const size_t seq = w.begin(DER_SEQUENCE);
        if (m_version != 0) put_small_integer(w, m_version);
        long rc = alg_encode(w, m_signAlgo, m_signAlgoParams);
        if (rc < 0) return rc;
        DerElement issuer;
        rc = name_at_start(m_issuer, &issuer);
        if (rc < 0) return rc;
        w.put_raw(issuer.start, issuer.size());
        rc = time_encode(w, kUtcTime, m_thisUpdate);
        if (rc < 0) return rc;
        if (m_nextUpdate != nullptr) {
            rc = time_encode(w, kUtcTime, m_nextUpdate);
            if (rc < 0) return rc;
        }
        if (m_entryCount > 0) {
            const size_t list = w.begin(DER_SEQUENCE);
            for (long i = 0; i < m_entryCount; ++i) {
                CrlAccess::set_version(*m_entries[i], m_version);
                rc = CrlAccess::write_entry(w, *m_entries[i]);
                if (rc < 0) return rc;
            }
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
    long rc = read_tbs_fields(input, &f);
    if (rc < 0) return rc;
    if (!input.at_end()) return KOA_E_INPUT;

    // Everything is converted into a fresh list first, so that a failure
    // leaves this one as it was.
    C_KOA_TBSCertList fresh;
    fresh.m_version = f.version_number;
    fresh.m_signAlgo = f.sign_algo;
    if ((rc = alg_keep(f.alg, &fresh.m_signAlgoParams)) < 0) return rc;
    fresh.m_issuer = buffer_from(f.issuer.start, f.issuer.size());
    fresh.m_thisUpdate = datetime_new();
    if (fresh.m_issuer == nullptr || fresh.m_thisUpdate == nullptr) return KOA_E_MEMORY;
    if (time_decode(f.this_update, fresh.m_thisUpdate) < 0) return KOA_E_INPUT;
    if (f.has_next_update) {
        fresh.m_nextUpdate = datetime_new();
        if (fresh.m_nextUpdate == nullptr) return KOA_E_MEMORY;
        if (time_decode(f.next_update, fresh.m_nextUpdate) < 0) return KOA_E_INPUT;
    }
    while (!f.entries.at_end()) {
        RevokedEntryFields fields;
        if ((rc = read_revoked_entry(f.entries, fresh.m_version, &fields, false)) < 0) return rc;
        C_KOA_REVOKEDCERT* entry = CrlAccess::emplace_entry(fresh, fresh.m_version, nullptr);
        if (entry == nullptr) return KOA_E_MEMORY;
        if ((rc = CrlAccess::read_entry(fields, *entry)) < 0) return rc;
    }
    if (!f.extensions.at_end() && (rc = read_extension_list(f.extensions, fresh.m_exts)) < 0) return rc;

    CrlAccess::fit_entries(fresh);
    CrlAccess::swap(*this, fresh);
    return KOA_OK;
}

namespace koa {

C_KOA_REVOKEDCERT* CrlAccess::emplace_entry(C_KOA_TBSCertList& list, long version, const C_KOA_REVOKEDCERT* model) {
    if (!reserve_entry_pointer(&list.m_entries, list.m_entryCount, &list.m_entryCapacity)) return nullptr;
    EntryBlock* block = block_with_room(static_cast<EntryBlock*>(list.m_entryBlocks));
    if (block == nullptr) return nullptr;
    list.m_entryBlocks = block;
    C_KOA_REVOKEDCERT* entry = block->slot(block->used);
    if (model != nullptr)
        new (entry) C_KOA_REVOKEDCERT(*model);
    else
        new (entry) C_KOA_REVOKEDCERT(version);
    ++block->used;
    list.m_entries[list.m_entryCount++] = entry;
    return entry;
}

void CrlAccess::fit_entries(C_KOA_TBSCertList& list) {
    if (list.m_entryCount == 0 || list.m_entryCount == list.m_entryCapacity) return;
    void* fitted = std::realloc(list.m_entries, static_cast<size_t>(list.m_entryCount) * sizeof(C_KOA_REVOKEDCERT*));
    if (fitted == nullptr) return;  // the larger array serves as well
    list.m_entries = static_cast<C_KOA_REVOKEDCERT**>(fitted);
    list.m_entryCapacity = list.m_entryCount;
}

void CrlAccess::release_entries(C_KOA_TBSCertList& list) {
    for (long i = 0; i < list.m_entryCount; ++i) list.m_entries[i]->~C_KOA_REVOKEDCERT();
    for (auto* block = static_cast<EntryBlock*>(list.m_entryBlocks); block != nullptr;) {
        EntryBlock* next = block->next;
        std::free(block);
        block = next;
    }
    std::free(list.m_entries);
    list.m_entries = nullptr;
    list.m_entryBlocks = nullptr;
    list.m_entryCount = 0;
    list.m_entryCapacity = 0;
}

void CrlAccess::swap(C_KOA_TBSCertList& a, C_KOA_TBSCertList& b) {
    std::swap(a.m_entries, b.m_entries);
    std::swap(a.m_entryCount, b.m_entryCount);
    std::swap(a.m_entryCapacity, b.m_entryCapacity);
    std::swap(a.m_entryBlocks, b.m_entryBlocks);
    std::swap(a.m_thisUpdate, b.m_thisUpdate);
    std::swap(a.m_nextUpdate, b.m_nextUpdate);
    std::swap(a.m_version, b.m_version);
    std::swap(a.m_signAlgo, b.m_signAlgo);
    std::swap(a.m_signAlgoParams, b.m_signAlgoParams);
    std::swap(a.m_issuer, b.m_issuer);
    std::swap(a.m_exts, b.m_exts);
}

}  // namespace koa
