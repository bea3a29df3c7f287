#pragma once

// The rights a TUN connection needs, held by the core file rather than by
// the window: the core at the install root, as pinned by its digest, carries
// network administration as a file capability (winhost/elevation.h).

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "winhost/program_file.h"

namespace pellora::desktop {

// Whether a TUN connection can start: this process has the rights itself
// (it runs as root), or the core file at `root` has the digest `coreSHA256`
// and carries them.
bool TunRightsGranted(const std::filesystem::path& root, std::string_view coreSHA256);
// The same for the outcome of verify on that core file.
bool HoldsTunRights(const Result<winhost::ProgramFile>& core);

// The privileged step behind the consent prompt: checks the core file at
// `root` against `coreSHA256` and gives that same open file the rights.
// Errors: those of verify (a file with another digest gets nothing), then
// the system error of the grant.
Result<> GrantTunRights(const std::filesystem::path& root, std::string_view coreSHA256);

}  // namespace pellora::desktop
