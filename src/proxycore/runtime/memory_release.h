#pragma once

// Hands memory that the process has freed back to the system, so that the
// resident size falls again after a burst instead of staying at its peak.
// Costs a walk over the heap: call it after bursts, not per connection.

namespace pellora::proxycore::runtime {

void ReleaseFreeMemory();

}  // namespace pellora::proxycore::runtime
