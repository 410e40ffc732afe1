#pragma once
// The async run time of the commands: a few worker threads for command tasks and a pool of
// blocking threads for their heavy work. Tasks answer the page through their responders, which
// the shell delivers on the main thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace app {

class ThreadPool {
  public:
    explicit ThreadPool(std::size_t threads);
    // Runs what is queued, then joins the threads.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // False once the pool is shutting down.
    bool submit(std::function<void()> task);

  private:
    void work();
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::vector<std::jthread> threads_;
};

// The text a command answers when its blocking work broke down.
std::string blocking_task_failure(std::string_view what);

class AsyncRuntime {
  public:
    explicit AsyncRuntime(std::size_t workers = 2, std::size_t blocking_threads = 8);

    // Starts a task on a worker and forgets it.
    void spawn(std::function<void()> task);

    // Runs `work` on the blocking pool and waits for its result. A work that throws or cannot
    // be started gives the run time's failure text.
    template <class T>
    std::expected<T, std::string> run_blocking(
        std::function<std::expected<T, std::string>()> work) {
        auto promise = std::make_shared<std::promise<std::expected<T, std::string>>>();
        auto future = promise->get_future();
        bool queued = blocking_.submit([promise, work = std::move(work)] {
            try {
                promise->set_value(work());
            } catch (const std::exception& e) {
                promise->set_value(std::unexpected(blocking_task_failure(e.what())));
            } catch (...) {
                promise->set_value(std::unexpected(blocking_task_failure("unknown failure")));
            }
        });
        if (!queued) return std::unexpected(blocking_task_failure("the pool is shut down"));
        return future.get();
    }

  private:
    // Declared in this order so that the workers, which wait for blocking work, end first.
    ThreadPool blocking_;
    ThreadPool workers_;
};

}  // namespace app
