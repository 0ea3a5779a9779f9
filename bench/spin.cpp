// Keeps one core busy until it is killed: the load for the "cores busy" runs.
#include <atomic>

int main() {
    std::atomic<unsigned long> counter{0};
    for (;;)
        counter.fetch_add(1, std::memory_order_relaxed);
}
