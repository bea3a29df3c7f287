#pragma once

// A set of domain patterns, as used by domain rule-providers and the
// fake-ip filter:
//   "example.com"    that name only
//   "+.example.com"  the name and every name below it
//   ".example.com"   every name below it, not the name itself
//   "*.example.com"  exactly one label below it
// Names are compared in lower case, without a trailing dot, and names with
// non-ASCII characters in their IDNA ASCII ("xn--") form.

#include <string>
#include <string_view>
#include <unordered_set>

namespace pellora::proxycore::route {

class DomainSet {
 public:
  // Adds one pattern; false (and nothing added) for an empty or malformed one.
  bool Add(std::string_view pattern);
  bool Contains(std::string_view host) const;
  std::size_t size() const { return exact_.size() + below_.size() + one_level_.size(); }

  // One pattern per line; empty lines and lines starting with "#" are
  // skipped, as are malformed lines. Returns the number of patterns added.
  std::size_t AddLines(std::string_view text);

 private:
  std::unordered_set<std::string> exact_;
  std::unordered_set<std::string> below_;      // suffixes matching strictly below
  std::unordered_set<std::string> one_level_;  // parents of "*." patterns
};

// Lower case, surrounding white space and one trailing dot removed. A name
// holding a non-ASCII byte becomes its IDNA ASCII form, as hosts arrive on the
// wire ("ПРИМЕР.рф" gives "xn--e1afmkfd.xn--p1ai"); one that libidn2 refuses
// keeps its bytes, with only ASCII letters lowered.
std::string NormalizeDomain(std::string_view name);

}  // namespace pellora::proxycore::route
