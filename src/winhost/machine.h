#pragma once

// Facts about the machine the program runs on.

#include <string>

namespace pellora::winhost {

// The computer's host name; empty when it cannot be read.
std::string HostName();

}  // namespace pellora::winhost
