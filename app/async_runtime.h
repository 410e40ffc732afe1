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

// Threads for tasks that may wait a long time (for the backend, for a dialog): it starts
// `min_threads` and another one whenever a task is queued while none is idle, up to
// `max_threads`, so that a waiting task does not hold up the tasks queued after it.
class ThreadPool {
  public:
    ThreadPool(std::size_t min_threads, std::size_t max_threads);
    // Runs what is queued, then joins the threads.
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // False once the pool is shutting down.
    bool submit(std::function<void()> task);

  private:
    void work();
    void start_thread();  // with the mutex held
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::size_t idle_ = 0;
    std::size_t max_threads_;
    std::vector<std::jthread> threads_;
};

// The text a command answers when its blocking work broke down.
std::string blocking_task_failure(std::string_view what);

class AsyncRuntime {
  public:
    // Command tasks wait for their blocking work, so each pool grows up to its limit as calls
    // come in: several calls may be outstanding at once.
    explicit AsyncRuntime(std::size_t max_workers = 64, std::size_t max_blocking_threads = 64);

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
