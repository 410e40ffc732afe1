#include "app/async_runtime.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace app {

ThreadPool::ThreadPool(std::size_t min_threads, std::size_t max_threads)
    : max_threads_(std::max<std::size_t>(max_threads, 1)) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < std::min(min_threads, max_threads_); ++i) start_thread();
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // No thread is added once stopping is set, so the list no longer changes.
    threads_.clear();  // joins
}

void ThreadPool::start_thread() {
    try {
        threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // The queued task waits for a thread that is already there.
    }
}

bool ThreadPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        tasks_.push_back(std::move(task));
        if (tasks_.size() > idle_ && threads_.size() < max_threads_) start_thread();
    }
    changed_.notify_one();
    return true;
}

void ThreadPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        changed_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
        --idle_;
        if (tasks_.empty()) return;
        std::function<void()> task = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            // A task that breaks down ends alone; its responder answers the page when dropped.
        }
        task = nullptr;  // what the task holds goes before the lock is taken again
        lock.lock();
    }
}

std::string blocking_task_failure(std::string_view what) {
    return fmt::format("blocking task failed: {}", what);
}

AsyncRuntime::AsyncRuntime(std::size_t max_workers, std::size_t max_blocking_threads)
    : blocking_(2, max_blocking_threads), workers_(2, max_workers) {}

void AsyncRuntime::spawn(std::function<void()> task) { (void)workers_.submit(std::move(task)); }

}  // namespace app
