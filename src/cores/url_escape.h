#pragma once

#include <string>
#include <string_view>

namespace pellora::cores {

// One path segment: ASCII letters, digits and "$&+-.:=@_~" stay, every other
// byte becomes "%" and two upper-case hex digits. A segment made only of dots
// has its dots escaped too, so "." and ".." never walk the path.
std::string escapePathSegment(std::string_view segment);

}  // namespace pellora::cores
