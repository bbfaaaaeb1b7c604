#include "pack/work_pool.h"

#include <sched.h>

#include <algorithm>
#include <system_error>

#include "pack/signals.h"

namespace pack {

WorkPool::WorkPool(unsigned threads) : max_threads_(threads) { threads_.reserve(threads); }

WorkPool::~WorkPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        tasks_.clear();
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void WorkPool::submit(std::function<void()> task) {
    if (max_threads_ == 0) {
        task();
        return;
    }
    bool more = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
        // Every idle thread already has a task waiting for it.
        more = tasks_.size() > threads_.size() - busy_ && threads_.size() < max_threads_;
    }
    // Without a thread to be had, the ones there are do the work, or this one.
    if (more && start_thread()) return;
    if (!threads_.empty()) {
        wake_.notify_one();
        return;
    }
    std::function<void()> now;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        now = std::move(tasks_.front());
        tasks_.pop_front();
    }
    now();
}

void WorkPool::start(std::size_t count) {
    while (threads_.size() < std::min<std::size_t>(count, max_threads_) && start_thread()) {
    }
}

bool WorkPool::start_thread() {
    try {
        // The workers never take the signals that remove the temporary output.
        const SignalsHeld held;
        threads_.emplace_back([this] { work(); });
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void WorkPool::work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (stopping_) return;
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        ++busy_;
        lock.unlock();
        task();
        task = nullptr;  // what it holds goes before the next task begins
        lock.lock();
        --busy_;
    }
}

unsigned available_processors() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

}  // namespace pack
