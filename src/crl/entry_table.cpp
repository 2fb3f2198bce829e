#include "crl/entry_table.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "crl/crl_internal.h"

namespace koa {

struct EntryTable::Block {
    uint64_t made[kBlockEntries / 64];  // which slots hold an object
    alignas(C_KOA_REVOKEDCERT) unsigned char storage[kBlockEntries * sizeof(C_KOA_REVOKEDCERT)];

    C_KOA_REVOKEDCERT* slot(long k) { return reinterpret_cast<C_KOA_REVOKEDCERT*>(storage) + k; }
    bool has(long k) const { return (made[k >> 6] >> (k & 63)) & 1; }
    void mark(long k) { made[k >> 6] |= uint64_t{1} << (k & 63); }
};

namespace {

size_t offsets_at(size_t size) { return (size + alignof(uint32_t) - 1) / alignof(uint32_t) * alignof(uint32_t); }

}  // namespace

EntryTable::~EntryTable() {
    for (long b = 0; b < block_capacity_; ++b) {
        Block* block = blocks_[b];
        if (block == nullptr) continue;
        for (long k = 0; k < kBlockEntries; ++k)
            if (block->has(k)) block->slot(k)->~C_KOA_REVOKEDCERT();
        std::free(block);
    }
    std::free(blocks_);
    std::free(bytes_);
}

long EntryTable::read(DerCursor entries, long version) {
    const size_t size = entries.remaining();
    if (size > UINT32_MAX) return KOA_E_FULL;
    // The offsets follow the bytes: room for the most entries the bytes can
    // hold, the unused end given back once their number is known.
    const size_t room = size / kSmallestEntry + 1;
    const size_t at = offsets_at(size);
    auto* memory = static_cast<unsigned char*>(std::malloc(at + room * sizeof(uint32_t)));
    if (memory == nullptr) return KOA_E_MEMORY;
    std::memcpy(memory, entries.data(), size);
    const long n = check_entries(DerCursor(memory, size), version, memory,
                                 reinterpret_cast<uint32_t*>(memory + at), room);
    const long blocks = n > 0 ? (n + kBlockEntries - 1) >> kBlockShift : 0;
    Block** table = n > 0 ? static_cast<Block**>(std::calloc(static_cast<size_t>(blocks), sizeof(Block*))) : nullptr;
    if (n < 0 || table == nullptr) {
        std::free(memory);
        return n < 0 ? n : KOA_E_MEMORY;
    }
    // Shrinking keeps the bytes in place, or moves them whole.
    void* fitted = std::realloc(memory, at + static_cast<size_t>(n) * sizeof(uint32_t));
    if (fitted != nullptr) memory = static_cast<unsigned char*>(fitted);
    bytes_ = memory;
    size_ = size;
    offsets_ = reinterpret_cast<uint32_t*>(memory + at);
    decoded_ = count_ = n;
    read_version_ = version_ = version;
    blocks_ = table;
    block_capacity_ = blocks;
    return KOA_OK;
}

bool EntryTable::copy_from(const EntryTable& other) {
    if (other.decoded_ > 0) {
        const size_t at = offsets_at(other.size_);
        const size_t total = at + static_cast<size_t>(other.decoded_) * sizeof(uint32_t);
        const long blocks = (other.decoded_ + kBlockEntries - 1) >> kBlockShift;
        bytes_ = static_cast<unsigned char*>(std::malloc(total));
        blocks_ = static_cast<Block**>(std::calloc(static_cast<size_t>(blocks), sizeof(Block*)));
        if (bytes_ == nullptr || blocks_ == nullptr) return false;
        std::memcpy(bytes_, other.bytes_, total);
        size_ = other.size_;
        offsets_ = reinterpret_cast<uint32_t*>(bytes_ + at);
        decoded_ = count_ = other.decoded_;
        block_capacity_ = blocks;
    }
    read_version_ = other.read_version_;
    version_ = other.version_;
    // An object made there may have been changed: it is copied. The others
    // are made here from the bytes when asked for.
    for (long i = 0; i < decoded_; ++i) {
        if (!other.made(i)) continue;
        Block* block = block_for(i);
        if (block == nullptr) return false;
        new (block->slot(i & kSlotMask)) C_KOA_REVOKEDCERT(other.object(i));
        block->mark(i & kSlotMask);
    }
    for (long i = decoded_; i < other.count_; ++i)
        if (append(0, &other.object(i)) == nullptr) return false;
    return true;
}

C_KOA_REVOKEDCERT& EntryTable::object(long i) const { return *blocks_[i >> kBlockShift]->slot(i & kSlotMask); }

bool EntryTable::made(long i) const {
    const Block* block = blocks_[i >> kBlockShift];
    return block != nullptr && block->has(i & kSlotMask);
}

EntryTable::Block* EntryTable::block_for(long i) {
    const long b = i >> kBlockShift;
    if (b >= block_capacity_) {
        if (block_capacity_ > LONG_MAX / 2) return nullptr;
        const long grown = block_capacity_ < 4 ? 4 : block_capacity_ * 2;
        void* memory = std::realloc(blocks_, static_cast<size_t>(grown) * sizeof(Block*));
        if (memory == nullptr) return nullptr;
        blocks_ = static_cast<Block**>(memory);
        for (long k = block_capacity_; k < grown; ++k) blocks_[k] = nullptr;
        block_capacity_ = grown;
    }
    if (blocks_[b] == nullptr) {
        // Only the marks need clearing: a slot is built when it is used.
        auto* block = static_cast<Block*>(std::malloc(sizeof(Block)));
        if (block == nullptr) return nullptr;
        std::memset(block->made, 0, sizeof(block->made));
        blocks_[b] = block;
    }
    return blocks_[b];
}

C_KOA_REVOKEDCERT* EntryTable::entry(long i) {
    if (i < 0 || i >= count_) return nullptr;
    const long k = i & kSlotMask;
    Block* block = blocks_[i >> kBlockShift];
    if (block != nullptr && block->has(k)) return block->slot(k);
    // Only an entry read can be without its object.
    if ((block = block_for(i)) == nullptr) return nullptr;
    C_KOA_REVOKEDCERT* e = new (block->slot(k)) C_KOA_REVOKEDCERT(version_);
    if (CrlAccess::read_entry(DerCursor(bytes_ + offsets_[i], end_of(i) - offsets_[i]), *e, arena_) < 0) {
        e->~C_KOA_REVOKEDCERT();
        return nullptr;
    }
    block->mark(k);
    return e;
}

C_KOA_REVOKEDCERT* EntryTable::append(long version, const C_KOA_REVOKEDCERT* model) {
    if (count_ == LONG_MAX) return nullptr;
    Block* block = block_for(count_);
    if (block == nullptr) return nullptr;
    const long k = count_ & kSlotMask;
    C_KOA_REVOKEDCERT* e = model != nullptr ? new (block->slot(k)) C_KOA_REVOKEDCERT(*model)
                                            : new (block->slot(k)) C_KOA_REVOKEDCERT(version);
    block->mark(k);
    ++count_;
    return e;
}

void EntryTable::write_unmade(DerWriter& w, long from, long to, long version) const {
    if (from >= to) return;
    if (version == 1 || read_version_ != 1) {
        // As read: a list read at version 1 kept its entries' extensions, and
        // one read at version 0 had none to write.
        w.put_raw(bytes_ + offsets_[from], end_of(to - 1) - offsets_[from]);
        return;
    }
    // A version-2 list written as version 1: its entries lose their
    // extensions, as made entries do.
    for (long i = from; i < to; ++i) {
        DerCursor c(bytes_ + offsets_[i], end_of(i) - offsets_[i]);
        RevokedEntryFields f;
        if (read_revoked_entry(c, 1, &f, false) < 0) continue;  // checked by read
        const size_t seq = w.begin(DER_SEQUENCE);
        w.put_raw(f.serial.start, f.serial.size());
        w.put_raw(f.date.start, f.date.size());
        w.end(seq);
    }
}

long EntryTable::write(DerWriter& w, long version) {
    long run = 0;  // the first of the unmade entries not yet written
    for (long i = 0; i < count_; ++i) {
        if (i < decoded_ && !made(i)) continue;
        write_unmade(w, run, i, version);
        run = i + 1;
        C_KOA_REVOKEDCERT& e = object(i);
        CrlAccess::set_version(e, version);
        const long rc = CrlAccess::write_entry(w, e);
        if (rc < 0) return rc;
    }
    write_unmade(w, run, count_, version);
    version_ = version;
    return KOA_OK;
}

}  // namespace koa
