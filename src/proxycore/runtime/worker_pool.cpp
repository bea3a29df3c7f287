#include "proxycore/runtime/worker_pool.h"

#include <algorithm>
#include <exception>

#include "proxycore/log/log.h"

namespace pellora::proxycore::runtime {

void RunUntilStopped(asio::io_context& io) {
  while (!io.stopped()) {
    try {
      io.run();
    } catch (const std::exception& e) {
      log::Error(std::string("unexpected exception: ") + e.what());
    }
  }
}

WorkerPool::WorkerPool(std::size_t threads) {
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  for (std::size_t i = 0; i < threads; ++i) {
    auto worker = std::make_unique<Worker>();
    worker->thread = std::thread([io = &worker->io] { RunUntilStopped(*io); });
    workers_.push_back(std::move(worker));
  }
}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Stop() {
  for (auto& worker : workers_) worker->io.stop();
  for (auto& worker : workers_) {
    if (worker->thread.joinable()) worker->thread.join();
  }
}

asio::any_io_executor WorkerPool::Next() {
  return workers_[next_.fetch_add(1, std::memory_order_relaxed) % workers_.size()]->io.get_executor();
}

}  // namespace pellora::proxycore::runtime
