// SPDX-License-Identifier: MIT
// The threads that can still be started, counted by starting them.
#include "threads_free.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <vector>

static std::mutex probe_lock;
static std::condition_variable probe_done;
static bool probe_over;

std::int32_t startable_threads(std::int32_t wanted)
{
    std::vector<pthread_t> started(static_cast<std::size_t>(wanted));
    probe_over = false;
    std::int32_t n = 0;
    auto wait = [](void*) -> void* {
        std::unique_lock<std::mutex> hold(probe_lock);
        probe_done.wait(hold, [] { return probe_over; });
        return nullptr;
    };
    // Small stacks (room for the libraries' thread-local data): the count of
    // threads is asked, not the memory.
    pthread_attr_t small;
    pthread_attr_init(&small);
    pthread_attr_setstacksize(&small, 1 << 20);
    while (n < wanted && pthread_create(&started[static_cast<std::size_t>(n)], &small, wait, nullptr) == 0)
        ++n;
    pthread_attr_destroy(&small);
    {
        std::lock_guard<std::mutex> hold(probe_lock);
        probe_over = true;
    }
    probe_done.notify_all();
    for (std::int32_t k = 0; k < n; ++k)
        pthread_join(started[static_cast<std::size_t>(k)], nullptr);
    return n;
}
