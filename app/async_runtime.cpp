#include "app/async_runtime.h"

#include <fmt/format.h>

namespace app {

ThreadPool::ThreadPool(std::size_t threads) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    threads_.clear();  // joins
}

bool ThreadPool::submit(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        tasks_.push_back(std::move(task));
    }
    changed_.notify_one();
    return true;
}

void ThreadPool::work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        try {
            task();
        } catch (...) {
            // A task that breaks down ends alone; its responder answers the page when dropped.
        }
    }
}

std::string blocking_task_failure(std::string_view what) {
    return fmt::format("blocking task failed: {}", what);
}

AsyncRuntime::AsyncRuntime(std::size_t workers, std::size_t blocking_threads)
    : blocking_(blocking_threads), workers_(workers) {}

void AsyncRuntime::spawn(std::function<void()> task) { (void)workers_.submit(std::move(task)); }

}  // namespace app
