// A fixed set of host threads that run numbered tasks: the calling thread and size() - 1 workers take
// the next number until all are done. Tasks write disjoint memory, so what they produce does not depend
// on the number of threads or on which thread runs which task.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tessera::cli {

class WorkerPool {
  public:
    // `threads` 0 is one per processor.
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    unsigned size() const { return static_cast<unsigned>(workers_.size()) + 1; }
    // Runs task(0) .. task(count - 1). When tasks throw, the remaining ones are skipped and the exception
    // of the lowest-numbered failing task is rethrown here, so the message does not depend on timing.
    void run(size_t count, const std::function<void(size_t)> &task);

  private:
    void work();
    void takeTasks();

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(size_t)> *task_ = nullptr;
    size_t count_ = 0;
    size_t next_ = 0;
    size_t busy_ = 0;
    unsigned long generation_ = 0;
    bool stopping_ = false;
    size_t failedTask_ = 0;
    std::exception_ptr failure_;
};

// Processors of this machine (at least 1).
unsigned processorCount();

} // namespace tessera::cli
