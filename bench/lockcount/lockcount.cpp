// A preload shim that counts pthread lock acquisitions (mutexes, rwlocks,
// spin locks) and heap allocations (malloc, calloc, realloc, which operator
// new and OpenSSL's CRYPTO_malloc reach too) made anywhere in the process,
// for checking that a decode or encode path takes no lock and for counting
// what it allocates. Run a benchmark program with LD_PRELOAD=liblockcount.so;
// it reads the counts through koabench_lock_count and koabench_alloc_count.
// Counting costs an atomic add per call, so timings from such a run are not
// used.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
}

namespace {

std::atomic<unsigned long> g_locks{0};
std::atomic<unsigned long> g_allocs{0};

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) unsigned long koabench_lock_count() {
    return g_locks.load(std::memory_order_relaxed);
}

#define KOABENCH_COUNT(name, type)                                               \
    __attribute__((visibility("default"))) int name(type* lock) {                \
        static const auto real = next<int (*)(type*)>(#name);                    \
        g_locks.fetch_add(1, std::memory_order_relaxed);                         \
        return real(lock);                                                       \
    }

KOABENCH_COUNT(pthread_mutex_lock, pthread_mutex_t)
KOABENCH_COUNT(pthread_mutex_trylock, pthread_mutex_t)
KOABENCH_COUNT(pthread_rwlock_rdlock, pthread_rwlock_t)
KOABENCH_COUNT(pthread_rwlock_wrlock, pthread_rwlock_t)
KOABENCH_COUNT(pthread_rwlock_tryrdlock, pthread_rwlock_t)
KOABENCH_COUNT(pthread_rwlock_trywrlock, pthread_rwlock_t)
KOABENCH_COUNT(pthread_spin_lock, pthread_spinlock_t)

__attribute__((visibility("default"))) unsigned long koabench_alloc_count() {
    return g_allocs.load(std::memory_order_relaxed);
}

// glibc's own entry points: dlsym would allocate on the way to malloc.
__attribute__((visibility("default"))) void* malloc(size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}

__attribute__((visibility("default"))) void* calloc(size_t n, size_t size) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}

__attribute__((visibility("default"))) void* realloc(void* p, size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}

}  // extern "C"
