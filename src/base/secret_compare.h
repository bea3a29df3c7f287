#pragma once

// Comparing a secret someone offered (a password, a bearer token) with the
// expected one in a time that does not depend on where, or whether by
// length, the two differ.

#include <string_view>

namespace pellora {

bool SecretsEqual(std::string_view expected, std::string_view offered);

}  // namespace pellora
