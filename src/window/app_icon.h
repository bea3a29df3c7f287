#pragma once

// The program's icon, drawn at start-up: a yellow ball of dots on black, as
// the home screen shows it while idle.

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace pellora::window {

// A new reference to a `size` × `size` picture.
GdkPixbuf* AppIcon(int size);

}  // namespace pellora::window
