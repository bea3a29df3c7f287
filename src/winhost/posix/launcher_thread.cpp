#include "winhost/posix/launcher_thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace pellora::winhost {
namespace {

class LauncherThread {
 public:
  LauncherThread() {
    std::thread([this] { Loop(); }).detach();
  }

  void Run(const std::function<void()>& work) {
    bool done = false;
    std::unique_lock lock(mu_);
    queue_.push_back({&work, &done});
    wake_.notify_all();
    finished_.wait(lock, [&] { return done; });
  }

 private:
  struct Task {
    const std::function<void()>* work;
    bool* done;
  };

  void Loop() {
    std::unique_lock lock(mu_);
    while (true) {
      wake_.wait(lock, [this] { return !queue_.empty(); });
      Task task = queue_.front();
      queue_.pop_front();
      lock.unlock();
      (*task.work)();
      lock.lock();
      *task.done = true;
      finished_.notify_all();
    }
  }

  std::mutex mu_;  // guards queue_ and every Task::done
  std::condition_variable wake_, finished_;
  std::deque<Task> queue_;
};

}  // namespace

void RunOnLauncherThread(const std::function<void()>& work) {
  // Never destroyed: the thread runs until the process ends.
  static LauncherThread* launcher = new LauncherThread();
  launcher->Run(work);
}

}  // namespace pellora::winhost
