#include "support/AllocationCounter.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <link.h>
#include <string_view>

#if defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  #define ZARN_ALLOCATOR_OWNED_BY_SANITIZER 1
 #endif
#endif
#if defined(ZARN_INSTRUMENTED) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define ZARN_ALLOCATOR_OWNED_BY_SANITIZER 1
#endif

namespace zarn::test
{
namespace
{
    // Initial-exec: reading it must never allocate, and this object is only ever linked
    // into executables.
    thread_local AllocationCounter* activeCounter __attribute__ ((tls_model ("initial-exec"))) = nullptr;
} // namespace

AllocationCounter::Scope::Scope (AllocationCounter& counter) noexcept : previous (activeCounter)
{
    activeCounter = &counter;
}

AllocationCounter::Scope::~Scope() { activeCounter = previous; }

bool AllocationCounter::watchCallersInModule (const char* pathFragment)
{
    struct Search
    {
        std::string_view fragment;
        std::uintptr_t begin = 0, end = 0;
    } search { pathFragment };

    ::dl_iterate_phdr (
        [] (dl_phdr_info* info, std::size_t, void* data)
        {
            auto& s = *static_cast<Search*> (data);
            const std::string_view path (info->dlpi_name != nullptr ? info->dlpi_name : "");
            if (s.fragment.empty() ? ! path.empty() : path.find (s.fragment) == std::string_view::npos)
                return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i)
            {
                const auto& segment = info->dlpi_phdr[i];
                if (segment.p_type != PT_LOAD || (segment.p_flags & PF_X) == 0)
                    continue;
                const auto first = info->dlpi_addr + segment.p_vaddr;
                s.begin = s.begin == 0 ? first : std::min<std::uintptr_t> (s.begin, first);
                s.end = std::max<std::uintptr_t> (s.end, first + segment.p_memsz);
            }
            return s.end > s.begin ? 1 : 0;
        },
        &search);

    watchBegin.store (search.begin, std::memory_order_relaxed);
    watchEnd.store (search.end, std::memory_order_relaxed);
    return search.end > search.begin;
}

void AllocationCounter::noteAllocation (std::uint64_t bytes, const void* caller) noexcept
{
    allocationCount.fetch_add (1, std::memory_order_relaxed);
    byteCount.fetch_add (bytes, std::memory_order_relaxed);
    const auto address = reinterpret_cast<std::uintptr_t> (caller);
    if (address >= watchBegin.load (std::memory_order_relaxed) && address < watchEnd.load (std::memory_order_relaxed))
        watchedCount.fetch_add (1, std::memory_order_relaxed);
}

#if defined(ZARN_ALLOCATOR_OWNED_BY_SANITIZER)
bool AllocationCounter::isAvailable() noexcept { return false; }
} // namespace zarn::test
#else
bool AllocationCounter::isAvailable() noexcept { return true; }
} // namespace zarn::test

// The C library's own allocator, under the names it exports for exactly this use: a
// replacement that forwards here needs no dlsym (which itself allocates).
extern "C"
{
    void* __libc_malloc (std::size_t size);
    void* __libc_calloc (std::size_t count, std::size_t size);
    void* __libc_realloc (void* pointer, std::size_t size);
    void __libc_free (void* pointer);
    void* __libc_memalign (std::size_t alignment, std::size_t size);
    void* __libc_valloc (std::size_t size);
    void* __libc_pvalloc (std::size_t size);
}

namespace
{
    inline void noteAllocation (std::size_t bytes, const void* caller) noexcept
    {
        if (auto* counter = zarn::test::activeCounter)
            counter->noteAllocation (bytes, caller);
    }

    inline void noteRelease (const void* pointer) noexcept
    {
        if (pointer == nullptr)
            return;
        if (auto* counter = zarn::test::activeCounter)
            counter->noteRelease();
    }

    inline bool isPowerOfTwo (std::size_t value) noexcept { return value != 0 && (value & (value - 1)) == 0; }
} // namespace

// The C++ runtime and every loaded module bind to these definitions in the executable.
extern "C"
{
    void* malloc (std::size_t size) noexcept
    {
        noteAllocation (size, __builtin_return_address (0));
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size) noexcept
    {
        noteAllocation (count * size, __builtin_return_address (0));
        return __libc_calloc (count, size);
    }

    void* realloc (void* pointer, std::size_t size) noexcept
    {
        if (size == 0 && pointer != nullptr)
            noteRelease (pointer);
        else
            noteAllocation (size, __builtin_return_address (0));
        return __libc_realloc (pointer, size);
    }

    void* reallocarray (void* pointer, std::size_t count, std::size_t size) noexcept
    {
        std::size_t total = 0;
        if (__builtin_mul_overflow (count, size, &total))
        {
            errno = ENOMEM;
            return nullptr;
        }
        if (total == 0 && pointer != nullptr)
            noteRelease (pointer);
        else
            noteAllocation (total, __builtin_return_address (0));
        return __libc_realloc (pointer, total);
    }

    void free (void* pointer) noexcept
    {
        noteRelease (pointer);
        __libc_free (pointer);
    }

    void* memalign (std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation (size, __builtin_return_address (0));
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation (size, __builtin_return_address (0));
        if (! isPowerOfTwo (alignment))
        {
            errno = EINVAL;
            return nullptr;
        }
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
    {
        noteAllocation (size, __builtin_return_address (0));
        if (! isPowerOfTwo (alignment) || alignment % sizeof (void*) != 0)
            return EINVAL;
        auto* pointer = __libc_memalign (alignment, size);
        if (pointer == nullptr)
            return ENOMEM;
        *result = pointer;
        return 0;
    }

    void* valloc (std::size_t size) noexcept
    {
        noteAllocation (size, __builtin_return_address (0));
        return __libc_valloc (size);
    }

    void* pvalloc (std::size_t size) noexcept
    {
        noteAllocation (size, __builtin_return_address (0));
        return __libc_pvalloc (size);
    }
}
#endif
