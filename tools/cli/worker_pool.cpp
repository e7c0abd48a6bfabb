// The worker pool: one mutex guards the task counter; a task runs outside it.
#include "worker_pool.h"

namespace tessera::cli {

// Runs numbered batches on the caller's thread plus sleeping workers. run publishes a batch under
// the mutex, bumps generation_ and wakes the workers; the caller and the woken workers then draw
// indices in takeTasks until none remain. run returns only once no task is busy, so the borrowed
// task reference stays valid throughout. One batch may be in progress at a time.
unsigned processorCount() {
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

WorkerPool::WorkerPool(unsigned threads) {
    const unsigned total = threads == 0 ? processorCount() : threads;
    // Counts from 1 because the thread calling run does its share: 4 starts three workers, 1
    // starts none.
    for (unsigned i = 1; i < total; ++i)
        workers_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread &worker : workers_)
        worker.join();
}

void WorkerPool::takeTasks() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (next_ < count_) {
        const size_t index = next_++;
        ++busy_;
        lock.unlock();
        std::exception_ptr failure;
        try {
            (*task_)(index);
        } catch (...) {
            failure = std::current_exception();
        }
        lock.lock();
        --busy_;
        if (failure && (!failure_ || index < failedTask_)) {
            failure_ = failure;
            failedTask_ = index;
        }
        // Indices go out in ascending order, so when task 7 fails, tasks 0 to 6 have already
        // started and can still replace it as the lowest failure.
        if (failure) next_ = count_;
    }
    if (busy_ == 0) done_.notify_all();
}

void WorkerPool::work() {
    unsigned long seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
            if (stopping_) return;
            seen = generation_;
        }
        takeTasks();
    }
}

void WorkerPool::run(size_t count, const std::function<void(size_t)> &task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task_ = &task;
        count_ = count;
        next_ = 0;
        failure_ = nullptr;
        ++generation_;
    }
    wake_.notify_all();
    takeTasks();
    std::exception_ptr failure;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return busy_ == 0 && next_ >= count_; });
        failure = failure_;
        failure_ = nullptr;
        // A worker waking after the batch has ended finds count_ 0 and never touches the cleared
        // task_.
        task_ = nullptr;
        count_ = 0;
        next_ = 0;
    }
    if (failure) std::rethrow_exception(failure);
}

} // namespace tessera::cli
