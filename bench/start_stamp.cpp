// Preloaded into quillamar by the accuracy benchmark: records the moment the
// countdown's clock starts, which nothing outside the process can see.
//
// The one-second ticker starts a QElapsedTimer when a countdown begins, and
// the request is due a whole number of seconds after that. This library
// stands in for QElapsedTimer::start(), passes every call on to Qt, and for
// calls made from the program's own code (not from Qt's libraries) appends
// "CLOCK_MONOTONIC-seconds" to the file named by $QUILLAMAR_BENCH_STARTS.
#include <dlfcn.h>
#include <link.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

struct Range {
    std::uintptr_t begin;
    std::uintptr_t end;
};

// The executable's loaded segments; found once, on the first call.
Range g_ranges[16];
int g_rangeCount = -1;

int CollectMainProgram(dl_phdr_info* info, std::size_t, void*) {
    // The first object listed is the executable itself.
    g_rangeCount = 0;
    for (int i = 0; i < info->dlpi_phnum && g_rangeCount < 16; ++i) {
        const ElfW(Phdr)& ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD) continue;
        const std::uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
        g_ranges[g_rangeCount++] = {begin, begin + ph.p_memsz};
    }
    return 1;
}

bool FromMainProgram(const void* address) {
    if (g_rangeCount < 0) dl_iterate_phdr(CollectMainProgram, nullptr);
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    for (int i = 0; i < g_rangeCount; ++i) {
        if (at >= g_ranges[i].begin && at < g_ranges[i].end) return true;
    }
    return false;
}

using StartFunction = void (*)(void*);

} // namespace

// QElapsedTimer::start() (a member function: the object comes first).
extern "C" __attribute__((visibility("default"))) void _ZN13QElapsedTimer5startEv(void* self) {
    static const auto real =
        reinterpret_cast<StartFunction>(dlsym(RTLD_NEXT, "_ZN13QElapsedTimer5startEv"));
    if (real == nullptr) std::abort();
    real(self);
    if (!FromMainProgram(__builtin_return_address(0))) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const char* path = std::getenv("QUILLAMAR_BENCH_STARTS");
    if (path == nullptr) return;
    if (std::FILE* out = std::fopen(path, "a")) {
        std::fprintf(out, "%lld.%09ld\n", static_cast<long long>(now.tv_sec), now.tv_nsec);
        std::fclose(out);
    }
}
