// A set of threads that run tasks in the order they are given, started as
// the tasks come (a run with little to do starts few or none).  With no
// threads, a task runs at once on the caller's thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pack {

class WorkPool {
public:
    // Up to `threads` threads.
    explicit WorkPool(unsigned threads);
    // Drops the tasks not yet begun and waits for those running.
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // The task must not throw; it keeps what it needs alive itself.  Call
    // it from one thread only.
    void submit(std::function<void()> task);

    // Starts threads, up to `count` in all, before a burst of tasks: they
    // wait for them, rather than each new one taking over the caller's
    // processor as a task comes.
    void start(std::size_t count);

private:
    bool start_thread();
    void work();

    unsigned max_threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::size_t busy_ = 0;  // threads running a task
    bool stopping_ = false;
    std::vector<std::thread> threads_;  // changed by the submitting thread alone
};

// The processors this process may run on.
unsigned available_processors();

}  // namespace pack
