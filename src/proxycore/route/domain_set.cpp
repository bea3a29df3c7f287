#include "proxycore/route/domain_set.h"

#include <idn2.h>

#include <algorithm>
#include <optional>

namespace pellora::proxycore::route {
namespace {

bool IsNameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'; }

bool IsValidName(std::string_view name) {
  return !name.empty() && name.size() <= 253 && name.front() != '.' && name.back() != '.' &&
         name.find("..") == std::string_view::npos && std::all_of(name.begin(), name.end(), IsNameChar);
}

bool HasNonAscii(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The IDNA ASCII form hosts arrive in on the wire ("пример.рф" gives
// "xn--e1afmkfd.xn--p1ai"); the non-transitional mapping also folds case.
// Nothing when libidn2 refuses the name, or when it holds a NUL byte, since
// libidn2 would read only the part before it.
std::optional<std::string> IdnaAscii(const std::string& name) {
  if (name.find('\0') != std::string::npos) return std::nullopt;
  char* ascii = nullptr;
  if (idn2_to_ascii_8z(name.c_str(), &ascii, IDN2_NONTRANSITIONAL) != IDN2_OK) return std::nullopt;
  std::string out(ascii);
  idn2_free(ascii);
  return out;
}

}  // namespace

std::string NormalizeDomain(std::string_view name) {
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '\r')) name.remove_suffix(1);
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);
  std::string out(name);
  if (HasNonAscii(out)) {
    if (std::optional<std::string> ascii = IdnaAscii(out)) return *std::move(ascii);
  }
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool DomainSet::Add(std::string_view pattern) {
  std::string p = NormalizeDomain(pattern);
  if (p.starts_with("+.")) {
    std::string base = p.substr(2);
    if (!IsValidName(base)) return false;
    exact_.insert(base);
    below_.insert(std::move(base));
  } else if (p.starts_with("*.")) {
    std::string base = p.substr(2);
    if (!IsValidName(base)) return false;
    one_level_.insert(std::move(base));
  } else if (p.starts_with(".")) {
    std::string base = p.substr(1);
    if (!IsValidName(base)) return false;
    below_.insert(std::move(base));
  } else {
    if (!IsValidName(p)) return false;
    exact_.insert(std::move(p));
  }
  return true;
}

bool DomainSet::Contains(std::string_view host) const {
  std::string name = NormalizeDomain(host);
  if (name.empty()) return false;
  if (exact_.contains(name)) return true;
  std::string_view rest = name;
  bool first = true;
  for (std::size_t dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
    rest.remove_prefix(dot + 1);
    std::string parent(rest);
    if (first && one_level_.contains(parent)) return true;
    if (below_.contains(parent)) return true;
    first = false;
  }
  return false;
}

std::size_t DomainSet::AddLines(std::string_view text) {
  std::size_t added = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    std::string trimmed = NormalizeDomain(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    if (Add(trimmed)) ++added;
  }
  return added;
}

}  // namespace pellora::proxycore::route
