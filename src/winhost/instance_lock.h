#pragma once

// One running instance of the program per user: a lock that the first
// instance takes and holds until it exits. The system drops it when the
// process ends, however it ends.

#include <filesystem>

#include "base/error.h"

namespace pellora::winhost {

inline constexpr const char* kInstanceLockFile = "instance.lock";

class InstanceLock {
 public:
  InstanceLock() = default;
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  // Takes the lock of the user whose data folder is `dataDir`. Errors:
  // EEXIST while another instance holds it; otherwise the system error.
  static Result<InstanceLock> Take(const std::filesystem::path& dataDir);

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace pellora::winhost
