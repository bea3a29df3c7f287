#pragma once

// The program's JSON rules, in one place.
//
// Writing: a generic object (json::Map) lists its members in ascending byte
// order of the names; a record keeps its declared order (its to_json adds the
// members in that order). Inside strings "<", ">", "&", U+2028 and U+2029 are
// written as \u003c \u003e \u0026 \u2028 \u2029, and bytes that are not valid
// UTF-8 as U+FFFD. Output is compact or indented by two spaces.
//
// Reading: Parse turns text into a Value whose objects are generic maps (their
// members sorted). Records are read with json::Reader: a member name matches
// exactly first, then without regard to ASCII letter case; unknown members
// are ignored; a missing member or null leaves the field as it was (or, for
// a required field, fails the whole read); a value of the wrong JSON type
// fails the whole read.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace pellora::json {

// A JSON value. Objects keep the order in which members were added.
using Value = nlohmann::ordered_json;
// A generic object: converting it to a Value yields sorted members.
using Map = std::map<std::string, Value>;

enum class Style { kCompact, kIndented };

std::string Write(const Value& value, Style style = Style::kCompact);

// Appends `text` as a JSON string (quotes included) by the writing rules
// above, for large answers written straight into text rather than built as
// a Value first.
void AppendString(std::string_view text, std::string& out);

// Parses a whole JSON text (surrounding white space allowed). Fails with
// "invalid JSON" on a syntax error or nesting deeper than 1000 levels.
Result<Value> Parse(std::string_view text);

// The member of `object` named `name`: the exact name first, then the first
// member equal to it without regard to ASCII letter case. Null when absent.
const Value* Find(const Value& object, std::string_view name);

// Readers for one value by the rules above. They return false on a type
// mismatch; a null leaves `out` unchanged (a list becomes empty).
bool Read(const Value& v, std::string& out);
bool Read(const Value& v, bool& out);
bool Read(const Value& v, int& out);
bool Read(const Value& v, int64_t& out);
bool Read(const Value& v, uint64_t& out);
bool Read(const Value& v, double& out);
bool Read(const Value& v, Value& out);

template <class T>
bool Read(const Value& v, std::vector<T>& out) {
  if (v.is_null()) {
    out.clear();
    return true;
  }
  if (!v.is_array()) return false;
  std::vector<T> items(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    if (!Read(v[i], items[i])) return false;
  }
  out = std::move(items);
  return true;
}

template <class T>
bool Read(const Value& v, std::optional<T>& out) {
  if (v.is_null()) return true;
  T item{};
  if (!Read(v, item)) return false;
  out = std::move(item);
  return true;
}

// Reads the members of one object into the fields of a record:
//
//   json::Reader r(value);
//   r.Field("id", device.ID).Field("name", device.Name);
//   return r.ok();
//
// A value that is neither an object nor null fails the read.
class Reader {
 public:
  explicit Reader(const Value& v) : object_(v.is_object() ? &v : nullptr), ok_(v.is_object() || v.is_null()) {}

  template <class T>
  Reader& Field(std::string_view name, T& out) {
    if (!ok_ || object_ == nullptr) return *this;
    if (const Value* member = Find(*object_, name)) {
      using json::Read;
      ok_ = Read(*member, out);
    }
    return *this;
  }

  // Like Field, but a missing member, a null one or a null object fails the
  // read.
  template <class T>
  Reader& RequiredField(std::string_view name, T& out) {
    if (!ok_) return *this;
    const Value* member = object_ != nullptr ? Find(*object_, name) : nullptr;
    using json::Read;
    ok_ = member != nullptr && !member->is_null() && Read(*member, out);
    return *this;
  }

  bool ok() const { return ok_; }

 private:
  const Value* object_;
  bool ok_;
};

// Parses `text` and reads it into `out`; false when either step fails (an
// empty text fails).
template <class T>
bool Decode(std::string_view text, T& out) {
  auto value = Parse(text);
  if (!value) return false;
  using json::Read;
  return Read(*value, out);
}

}  // namespace pellora::json
