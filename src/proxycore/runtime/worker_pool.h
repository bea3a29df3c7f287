#pragma once

// The relay threads: one io_context per thread, each running on its own
// thread until the pool stops. Clients of the mixed port and the TUN
// adapter's TCP flows are spread over them in turn, and everything a
// connection does (its handshake, dial and relay) stays on its thread, so
// the relay scales over the cores without locks on the data path.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

namespace pellora::proxycore::runtime {

namespace asio = boost::asio;

// Runs `io` until it is stopped. A handler that throws is logged and the
// loop goes on: one broken connection must not end the core.
void RunUntilStopped(asio::io_context& io);

class WorkerPool {
 public:
  // `threads` == 0 means one per processor.
  explicit WorkerPool(std::size_t threads);
  // Stops, then lets the threads' work go.
  ~WorkerPool();

  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The next thread's executor, in turn. Any thread.
  asio::any_io_executor Next();
  // Stops the threads and waits for them; their queued work stays until
  // the pool goes. Once is enough.
  void Stop();

 private:
  struct Worker {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> keep_running = asio::make_work_guard(io);
    std::thread thread;
  };

  std::vector<std::unique_ptr<Worker>> workers_;
  std::atomic<std::size_t> next_ = 0;
};

}  // namespace pellora::proxycore::runtime
