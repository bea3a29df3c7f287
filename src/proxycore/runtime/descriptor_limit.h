#pragma once

// Every relayed connection takes two descriptors: the core allows itself as
// many as the system lets the process have.

namespace pellora::proxycore::runtime {

void RaiseDescriptorLimit();

}  // namespace pellora::proxycore::runtime
