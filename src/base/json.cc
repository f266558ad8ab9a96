#include "base/json.h"

#include <cctype>

namespace tarnwick {

Result<Json> ParseJson(std::string_view text) {
  // The parser takes a NUL byte for the end of the text and would accept
  // whatever follows it; JSON has no raw NUL anywhere, so it is refused.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    return FailWrap("invalid json", Error(fmt::format("NUL byte at offset {}", nul)));
  }
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    // nlohmann's messages start with "[json.exception.parse_error.101] ".
    std::string what = e.what();
    auto pos = what.find("] ");
    if (pos != std::string::npos) what = what.substr(pos + 2);
    // The parser quotes the text it stopped at ("; last read: '...'"), which
    // may be a piece of a user's record: keep only the position and reason.
    pos = what.find("; last read");
    if (pos != std::string::npos) what.erase(pos);
    return FailWrap("invalid json", Error(what));
  }
}

std::string DumpJson(const Json& json) {
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

const Json* FindField(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto exact = object.find(std::string(name));
  if (exact != object.end()) return &exact.value();
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& key = it.key();
    if (key.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < key.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(key[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (same) return &it.value();
  }
  return nullptr;
}

namespace json_internal {

std::string TypeName(const Json& json) {
  switch (json.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::array:
      return "a list";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::boolean:
      return "a flag";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "a number";
    default:
      return "a value";
  }
}

}  // namespace json_internal
}  // namespace tarnwick
