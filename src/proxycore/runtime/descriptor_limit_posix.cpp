#include <sys/resource.h>

#include "proxycore/runtime/descriptor_limit.h"

namespace pellora::proxycore::runtime {

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace pellora::proxycore::runtime
