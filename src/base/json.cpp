#include "base/json.h"

#include <charconv>

#include "base/utf8.h"

namespace pellora::json {
namespace {

constexpr std::size_t kMaxDepth = 1000;

// Replaces invalid UTF-8 in every string and member name of `v`.
Value Sanitized(const Value& v) {
  if (v.is_string()) return ToValidUtf8(v.get_ref<const std::string&>());
  if (v.is_array()) {
    Value out = Value::array();
    for (const auto& item : v) out.push_back(Sanitized(item));
    return out;
  }
  if (v.is_object()) {
    Value out = Value::object();
    for (const auto& [name, item] : v.items()) out[ToValidUtf8(name)] = Sanitized(item);
    return out;
  }
  return v;
}

// The value of the four hex digits `digits` starts with, or -1.
int Hex4(std::string_view digits) {
  if (digits.size() < 4) return -1;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + 4, value, 16);
  return error == std::errc() && end == digits.data() + 4 ? static_cast<int>(value) : -1;
}

bool IsHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// JSON text with every "\u" escape of a surrogate that is not half of a
// high-low pair written as "\uFFFD", as invalid UTF-8 is read: the parser
// would refuse the whole text for it. Escapes are only looked at inside
// strings, and an escaped backslash is skipped whole.
std::string ReplaceLoneSurrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') inString = !inString;
    if (!inString || c != '\\' || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    const int unit = text[i + 1] == 'u' ? Hex4(text.substr(i + 2)) : -1;
    if (IsHighSurrogate(unit) && text.substr(i + 6, 2) == "\\u" && IsLowSurrogate(Hex4(text.substr(i + 8)))) {
      out.append(text.substr(i, 12));
      i += 11;
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out.append(text.substr(i, 2));
      i += 1;
    }
  }
  return out;
}

// In serialized JSON these characters can only occur inside strings, so
// escaping them in the output text escapes exactly the string contents.
std::string EscapeHtmlAndSeparators(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

template <class Int>
bool ReadInteger(const Value& v, Int& out) {
  if (v.is_null()) return true;
  if (v.is_number_unsigned()) {
    auto n = v.get<uint64_t>();
    if (n > static_cast<uint64_t>(std::numeric_limits<Int>::max())) return false;
    out = static_cast<Int>(n);
    return true;
  }
  if (v.is_number_integer()) {
    auto n = v.get<int64_t>();
    if (n < static_cast<int64_t>(std::numeric_limits<Int>::min())) return false;
    if (n > 0 && static_cast<uint64_t>(n) > static_cast<uint64_t>(std::numeric_limits<Int>::max())) return false;
    out = static_cast<Int>(n);
    return true;
  }
  return false;
}

// True for the bytes a JSON string may not carry as they are: controls,
// quote, backslash, "<", ">", "&", and the first byte of U+2028 and U+2029
// (and of other characters, which the caller checks).
bool MayNeedEscape(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || byte == 0xE2;
}

// The escape of the character at the start of `text`, or empty when it is
// written as it is; `size` is set to the bytes it covers.
std::string_view EscapeOf(std::string_view text, std::size_t& size) {
  static constexpr std::string_view kControls[] = {
      "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
      "\\b",     "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
      "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
      "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f"};
  size = 1;
  const auto byte = static_cast<unsigned char>(text[0]);
  if (byte < 0x20) return kControls[byte];
  switch (text[0]) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '<':
      return "\\u003c";
    case '>':
      return "\\u003e";
    case '&':
      return "\\u0026";
    default:
      break;
  }
  if (text[0] == '\xE2' && (text.substr(1, 2) == "\x80\xA8" || text.substr(1, 2) == "\x80\xA9")) {
    size = 3;
    return text[2] == '\xA8' ? "\\u2028" : "\\u2029";
  }
  return {};
}

}  // namespace

std::string Write(const Value& value, Style style) {
  const int indent = style == Style::kIndented ? 2 : -1;
  std::string text;
  try {
    text = value.dump(indent, ' ', false, Value::error_handler_t::strict);
  } catch (const nlohmann::json::type_error&) {
    text = Sanitized(value).dump(indent, ' ', false, Value::error_handler_t::strict);
  }
  return EscapeHtmlAndSeparators(text);
}

void AppendString(std::string_view text, std::string& out) {
  std::string replaced;
  if (!IsValidUtf8(text)) {
    replaced = ToValidUtf8(text);
    text = replaced;
  }
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t run = i;
    while (run < text.size() && !MayNeedEscape(text[run])) ++run;
    out.append(text.substr(i, run - i));
    if (run == text.size()) break;
    std::size_t size = 1;
    std::string_view escape = EscapeOf(text.substr(run), size);
    if (escape.empty()) {
      out += text[run];
    } else {
      out.append(escape);
    }
    i = run + size;
  }
  out += '"';
}

Result<Value> Parse(std::string_view text) {
  // A generic std::map-backed parse gives sorted members and lets a repeated
  // member name keep its last value; the conversion keeps that order.
  bool too_deep = false;
  nlohmann::json::parser_callback_t limit_depth = [&too_deep](int depth, nlohmann::json::parse_event_t,
                                                              nlohmann::json&) {
    if (static_cast<std::size_t>(depth) > kMaxDepth) too_deep = true;
    return !too_deep;
  };
  std::string valid = ReplaceLoneSurrogates(ToValidUtf8(text));
  nlohmann::json parsed = nlohmann::json::parse(valid, limit_depth, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || too_deep) return Fail("invalid JSON");
  return Value(parsed);
}

const Value* Find(const Value& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  if (auto it = object.find(name); it != object.end()) return &*it;
  for (const auto& [member, value] : object.items()) {
    if (EqualFoldAscii(member, name)) return &value;
  }
  return nullptr;
}

bool Read(const Value& v, std::string& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool Read(const Value& v, bool& out) {
  if (v.is_null()) return true;
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

bool Read(const Value& v, int& out) { return ReadInteger(v, out); }
bool Read(const Value& v, int64_t& out) { return ReadInteger(v, out); }
bool Read(const Value& v, uint64_t& out) { return ReadInteger(v, out); }

bool Read(const Value& v, double& out) {
  if (v.is_null()) return true;
  if (!v.is_number()) return false;
  out = v.get<double>();
  return true;
}

bool Read(const Value& v, Value& out) {
  out = v;
  return true;
}

}  // namespace pellora::json
