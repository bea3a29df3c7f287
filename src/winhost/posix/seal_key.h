#pragma once

// The per-user seal key: 32 random bytes in $XDG_CONFIG_HOME/pellora/seal.key
// (by default ~/.config/pellora/seal.key), outside the data folder, file mode
// 0600 in a folder of mode 0700, both owned by the user.

#include <string>

#include "base/error.h"

namespace pellora::winhost {

// The key. With `create` a missing key is made first; concurrent first uses
// agree on one key because a complete key file is published with link(2),
// which never replaces an existing one. A key file that is a symbolic link,
// belongs to someone else, is open to other users or has the wrong size is
// refused, and so is anything but a regular file (a FIFO there fails at once
// instead of blocking). Errors are system errors, or "not a regular file".
Result<std::string> LoadSealKey(bool create);

}  // namespace pellora::winhost
