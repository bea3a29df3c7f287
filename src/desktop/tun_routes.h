#pragma once

// The policy routing of a TUN connection outlives a core that was killed:
// with strict routing it then keeps every packet from leaving outside the
// tunnel, which is what stands between a crashed core and a leak. The
// routing goes when the connection ends, or, after the program itself
// ended without that, at its next start.
//
// Only the core file holds the rights to change routing, so the removal
// runs the verified core with "--remove-routes". A marker in the data
// folder says that a TUN connection may have left routing behind.

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace pellora::desktop {

inline constexpr const char* kTunRoutesMarker = "tun-routes.mark";
inline constexpr const char* kTunRoutesRemovalFailed = "TUN routes removal failed";

// Writes the marker into the data folder `dir`, before a TUN core starts.
Result<> MarkTunRoutes(const std::filesystem::path& dir);

// When the marker is there: runs the core at `root` (checked against
// `coreSHA256`) to remove the routing, and then the marker. Nothing to do
// without the marker. Errors: those of verify, "TUN routes removal failed"
// when the core could not remove them (the marker stays for the next try).
Result<> RemoveLeftoverTunRoutes(const std::filesystem::path& dir, const std::filesystem::path& root,
                                 std::string_view coreSHA256);

}  // namespace pellora::desktop
