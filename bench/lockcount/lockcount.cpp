// A preload shim that counts pthread lock acquisitions (mutexes, rwlocks,
// spin locks) made anywhere in the process, for checking that a decode or
// encode path takes no lock. Run a benchmark program with
// LD_PRELOAD=liblockcount.so; it reads the count through
// koabench_lock_count. Counting costs an atomic add per lock, so timings
// from such a run are not used.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>

namespace {

std::atomic<unsigned long> g_locks{0};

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

}  // extern "C"
