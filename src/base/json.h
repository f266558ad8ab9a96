// JSON for stored and exchanged records.
//
// Records keep the order of their fields (nlohmann::ordered_json). A record
// type lists its fields once, in order, with a member template:
//
//   struct Point {
//     std::string Name;
//     int64_t X = 0;
//     template <typename V> void VisitFields(V& v) { v("Name", Name); v("X", X); }
//     template <typename V> void VisitFields(V& v) const { ... same ... }
//   };
//
// or, shorter, with TARNWICK_JSON_FIELDS(Name, X) inside the struct. Then
// ToJson(point) writes {"Name":...,"X":...} and FromJson(json, point) reads it
// back. Reading matches keys exactly first and then without regard to ASCII
// case, ignores unknown keys, leaves a field unchanged when its key is missing
// or null, and fails with a clear error when a value has the wrong type.
//
// Supported field types: std::string, bool, integers, double, Time, nested
// records, std::vector<T> (always an array), Nullable<T> (null when empty,
// used for lists that may never have been written), std::map<std::string, T>
// (an object) and Json itself (kept as is).
#ifndef TARNWICK_BASE_JSON_H_
#define TARNWICK_BASE_JSON_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/time.h"

namespace tarnwick {

using Json = nlohmann::ordered_json;

// An optional value written as null when empty.
template <typename T>
using Nullable = std::optional<T>;

// Parses JSON text: exactly one value, white space around it allowed.
// Malformed text (trailing text, a raw NUL byte included) is an error,
// never an exception.
Result<Json> ParseJson(std::string_view text);
// Compact text. Invalid UTF-8 in strings is replaced by U+FFFD.
std::string DumpJson(const Json& json);

// The value under `name` in `object`: the exact key if present, else the
// first key equal to `name` without regard to ASCII case. Null when `object`
// is not an object or has no such key.
const Json* FindField(const Json& object, std::string_view name);

namespace json_internal {

template <typename T>
struct IsVector : std::false_type {};
template <typename T, typename A>
struct IsVector<std::vector<T, A>> : std::true_type {};

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct IsStringMap : std::false_type {};
template <typename T, typename C, typename A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};

}  // namespace json_internal

template <typename T>
Json ToJson(const T& value);
template <typename T>
Status FromJson(const Json& json, T& value);

namespace json_internal {

struct Writer {
  Json* out;
  template <typename F>
  void operator()(const char* name, const F& field) {
    (*out)[name] = ToJson(field);
  }
};

struct Reader {
  const Json* in;
  Status* status;
  template <typename F>
  void operator()(const char* name, F& field) {
    if (!*status) return;
    const Json* v = FindField(*in, name);
    if (v == nullptr) return;
    Status s = FromJson(*v, field);
    if (!s) *status = FailWrap(std::string("field ") + name, s.error());
  }
};

std::string TypeName(const Json& json);

}  // namespace json_internal

template <typename T>
Json ToJson(const T& value) {
  using namespace json_internal;
  if constexpr (std::is_same_v<T, Json>) {
    return value;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return value;
  } else if constexpr (std::is_same_v<T, bool>) {
    return value;
  } else if constexpr (std::is_integral_v<T> || std::is_floating_point_v<T>) {
    return value;
  } else if constexpr (std::is_same_v<T, Time>) {
    return value.Rfc3339();
  } else if constexpr (IsOptional<T>::value) {
    if (!value) return Json(nullptr);
    return ToJson(*value);
  } else if constexpr (IsVector<T>::value) {
    Json arr = Json::array();
    for (const auto& e : value) arr.push_back(ToJson(e));
    return arr;
  } else if constexpr (IsStringMap<T>::value) {
    Json obj = Json::object();
    for (const auto& [k, v] : value) obj[k] = ToJson(v);
    return obj;
  } else {
    Json obj = Json::object();
    Writer w{&obj};
    value.VisitFields(w);
    return obj;
  }
}

template <typename T>
Status FromJson(const Json& json, T& value) {
  using namespace json_internal;
  if constexpr (std::is_same_v<T, Json>) {
    value = json;
    return {};
  } else if constexpr (IsOptional<T>::value) {
    if (json.is_null()) {
      value.reset();
      return {};
    }
    typename T::value_type inner{};
    if (value) inner = *value;
    auto s = FromJson(json, inner);
    if (!s) return s;
    value = std::move(inner);
    return {};
  } else {
    // A null leaves the field as it is.
    if (json.is_null()) return {};
    if constexpr (std::is_same_v<T, std::string>) {
      if (!json.is_string()) return Failf("cannot read {} as text", TypeName(json));
      value = json.get<std::string>();
      return {};
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!json.is_boolean()) return Failf("cannot read {} as a flag", TypeName(json));
      value = json.get<bool>();
      return {};
    } else if constexpr (std::is_integral_v<T>) {
      if (json.is_number_unsigned()) {
        auto u = json.get<uint64_t>();
        if (std::is_signed_v<T> ? u > static_cast<uint64_t>(std::numeric_limits<T>::max())
                                : u > std::numeric_limits<T>::max()) {
          return Fail("number out of range");
        }
        value = static_cast<T>(u);
        return {};
      }
      if (json.is_number_integer()) {
        auto i = json.get<int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
          if (i < 0) return Fail("number out of range");
        } else {
          if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) {
            return Fail("number out of range");
          }
        }
        value = static_cast<T>(i);
        return {};
      }
      if (json.is_number_float()) {
        double d = json.get<double>();
        if (d != static_cast<double>(static_cast<int64_t>(d))) {
          return Fail("cannot read a fraction as an integer");
        }
        value = static_cast<T>(d);
        return {};
      }
      return Failf("cannot read {} as a number", TypeName(json));
    } else if constexpr (std::is_floating_point_v<T>) {
      if (!json.is_number()) return Failf("cannot read {} as a number", TypeName(json));
      value = json.get<T>();
      return {};
    } else if constexpr (std::is_same_v<T, Time>) {
      if (!json.is_string()) return Failf("cannot read {} as a time", TypeName(json));
      auto t = Time::ParseRfc3339(json.get_ref<const std::string&>());
      if (!t) return std::unexpected(t.error());
      value = *t;
      return {};
    } else if constexpr (IsVector<T>::value) {
      if (!json.is_array()) return Failf("cannot read {} as a list", TypeName(json));
      T out;
      out.reserve(json.size());
      for (const auto& e : json) {
        typename T::value_type item{};
        auto s = FromJson(e, item);
        if (!s) return s;
        out.push_back(std::move(item));
      }
      value = std::move(out);
      return {};
    } else if constexpr (IsStringMap<T>::value) {
      if (!json.is_object()) return Failf("cannot read {} as a map", TypeName(json));
      T out;
      for (auto it = json.begin(); it != json.end(); ++it) {
        typename T::mapped_type item{};
        auto s = FromJson(it.value(), item);
        if (!s) return s;
        out[it.key()] = std::move(item);
      }
      value = std::move(out);
      return {};
    } else {
      if (!json.is_object()) return Failf("cannot read {} as a record", TypeName(json));
      Status status;
      Reader r{&json, &status};
      value.VisitFields(r);
      return status;
    }
  }
}

// Parses text straight into a record.
template <typename T>
Status FromJsonText(std::string_view text, T& value) {
  auto json = ParseJson(text);
  if (!json) return std::unexpected(json.error());
  return FromJson(*json, value);
}

template <typename T>
std::string ToJsonText(const T& value) {
  return DumpJson(ToJson(value));
}

}  // namespace tarnwick

// Lists a record's fields in order; see the top of this file.
#define TARNWICK_JSON_FIELD_(v, f) v(#f, f);
#define TARNWICK_JSON_EXPAND_(x) x
#define TARNWICK_JSON_FE_1(v, a) TARNWICK_JSON_FIELD_(v, a)
#define TARNWICK_JSON_FE_2(v, a, ...) \
  TARNWICK_JSON_FIELD_(v, a) TARNWICK_JSON_EXPAND_(TARNWICK_JSON_FE_1(v, __VA_ARGS__))
#define TARNWICK_JSON_FE_3(v, a, ...) \
  TARNWICK_JSON_FIELD_(v, a) TARNWICK_JSON_EXPAND_(TARNWICK_JSON_FE_2(v, __VA_ARGS__))
#define TARNWICK_JSON_FE_4(v, a, ...) \
  TARNWICK_JSON_FIELD_(v, a) TARNWICK_JSON_EXPAND_(TARNWICK_JSON_FE_3(v, __VA_ARGS__))
#define TARNWICK_JSON_FE_5(v, a, ...) \
  TARNWICK_JSON_FIELD_(v, a) TARNWICK_JSON_EXPAND_(TARNWICK_JSON_FE_4(v, __VA_ARGS__))
#define TARNWICK_JSON_FE_6(v, a, ...) \
  TARNWICK_JSON_FIELD_(v, a) TARNWICK_JSON_EXPAND_(TARNWICK_JSON_FE_5(v, __VA_ARGS__))
#define TARNWICK_JSON_FE_7(v, a, ...) \
  TARNWICK_JSON_FIELD_(v, a) TARNWICK_JSON_EXPAND_(TARNWICK_JSON_FE_6(v, __VA_ARGS__))
#define TARNWICK_JSON_FE_8(v, a, ...) \
  TARNWICK_JSON_FIELD_(v, a) TARNWICK_JSON_EXPAND_(TARNWICK_JSON_FE_7(v, __VA_ARGS__))
#define TARNWICK_JSON_FE_9(v, a, ...) \
  TARNWICK_JSON_FIELD_(v, a) TARNWICK_JSON_EXPAND_(TARNWICK_JSON_FE_8(v, __VA_ARGS__))
#define TARNWICK_JSON_FE_10(v, a, ...) \
  TARNWICK_JSON_FIELD_(v, a) TARNWICK_JSON_EXPAND_(TARNWICK_JSON_FE_9(v, __VA_ARGS__))
#define TARNWICK_JSON_FE_11(v, a, ...) \
  TARNWICK_JSON_FIELD_(v, a) TARNWICK_JSON_EXPAND_(TARNWICK_JSON_FE_10(v, __VA_ARGS__))
#define TARNWICK_JSON_FE_12(v, a, ...) \
  TARNWICK_JSON_FIELD_(v, a) TARNWICK_JSON_EXPAND_(TARNWICK_JSON_FE_11(v, __VA_ARGS__))
#define TARNWICK_JSON_FE_13(v, a, ...) \
  TARNWICK_JSON_FIELD_(v, a) TARNWICK_JSON_EXPAND_(TARNWICK_JSON_FE_12(v, __VA_ARGS__))
#define TARNWICK_JSON_FE_14(v, a, ...) \
  TARNWICK_JSON_FIELD_(v, a) TARNWICK_JSON_EXPAND_(TARNWICK_JSON_FE_13(v, __VA_ARGS__))
#define TARNWICK_JSON_FE_15(v, a, ...) \
  TARNWICK_JSON_FIELD_(v, a) TARNWICK_JSON_EXPAND_(TARNWICK_JSON_FE_14(v, __VA_ARGS__))
#define TARNWICK_JSON_FE_16(v, a, ...) \
  TARNWICK_JSON_FIELD_(v, a) TARNWICK_JSON_EXPAND_(TARNWICK_JSON_FE_15(v, __VA_ARGS__))
#define TARNWICK_JSON_FE_17(v, a, ...) \
  TARNWICK_JSON_FIELD_(v, a) TARNWICK_JSON_EXPAND_(TARNWICK_JSON_FE_16(v, __VA_ARGS__))
#define TARNWICK_JSON_FE_18(v, a, ...) \
  TARNWICK_JSON_FIELD_(v, a) TARNWICK_JSON_EXPAND_(TARNWICK_JSON_FE_17(v, __VA_ARGS__))
#define TARNWICK_JSON_FE_19(v, a, ...) \
  TARNWICK_JSON_FIELD_(v, a) TARNWICK_JSON_EXPAND_(TARNWICK_JSON_FE_18(v, __VA_ARGS__))
#define TARNWICK_JSON_FE_20(v, a, ...) \
  TARNWICK_JSON_FIELD_(v, a) TARNWICK_JSON_EXPAND_(TARNWICK_JSON_FE_19(v, __VA_ARGS__))
#define TARNWICK_JSON_FE_21(v, a, ...) \
  TARNWICK_JSON_FIELD_(v, a) TARNWICK_JSON_EXPAND_(TARNWICK_JSON_FE_20(v, __VA_ARGS__))
#define TARNWICK_JSON_FE_22(v, a, ...) \
  TARNWICK_JSON_FIELD_(v, a) TARNWICK_JSON_EXPAND_(TARNWICK_JSON_FE_21(v, __VA_ARGS__))
#define TARNWICK_JSON_FE_23(v, a, ...) \
  TARNWICK_JSON_FIELD_(v, a) TARNWICK_JSON_EXPAND_(TARNWICK_JSON_FE_22(v, __VA_ARGS__))
#define TARNWICK_JSON_FE_24(v, a, ...) \
  TARNWICK_JSON_FIELD_(v, a) TARNWICK_JSON_EXPAND_(TARNWICK_JSON_FE_23(v, __VA_ARGS__))
#define TARNWICK_JSON_GET_FE_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, \
                              _16, _17, _18, _19, _20, _21, _22, _23, _24, NAME, ...)          \
  NAME
#define TARNWICK_JSON_FOR_EACH_(v, ...)                                                        \
  TARNWICK_JSON_EXPAND_(TARNWICK_JSON_GET_FE_(                                                 \
      __VA_ARGS__, TARNWICK_JSON_FE_24, TARNWICK_JSON_FE_23, TARNWICK_JSON_FE_22,               \
      TARNWICK_JSON_FE_21, TARNWICK_JSON_FE_20, TARNWICK_JSON_FE_19, TARNWICK_JSON_FE_18,       \
      TARNWICK_JSON_FE_17, TARNWICK_JSON_FE_16, TARNWICK_JSON_FE_15, TARNWICK_JSON_FE_14,       \
      TARNWICK_JSON_FE_13, TARNWICK_JSON_FE_12, TARNWICK_JSON_FE_11, TARNWICK_JSON_FE_10,       \
      TARNWICK_JSON_FE_9, TARNWICK_JSON_FE_8, TARNWICK_JSON_FE_7, TARNWICK_JSON_FE_6,           \
      TARNWICK_JSON_FE_5, TARNWICK_JSON_FE_4, TARNWICK_JSON_FE_3, TARNWICK_JSON_FE_2,           \
      TARNWICK_JSON_FE_1)(v, __VA_ARGS__))

#define TARNWICK_JSON_FIELDS(...)                                 \
  template <typename V__>                                         \
  void VisitFields(V__& v__) {                                    \
    TARNWICK_JSON_FOR_EACH_(v__, __VA_ARGS__)                     \
  }                                                               \
  template <typename V__>                                         \
  void VisitFields(V__& v__) const {                              \
    TARNWICK_JSON_FOR_EACH_(v__, __VA_ARGS__)                     \
  }

// Like TARNWICK_JSON_FIELDS, for a record that embeds `Base` first: the
// base's fields come first, at the top level of the object.
#define TARNWICK_JSON_FIELDS_WITH_BASE(Base, ...)                 \
  template <typename V__>                                         \
  void VisitFields(V__& v__) {                                    \
    Base::VisitFields(v__);                                       \
    TARNWICK_JSON_FOR_EACH_(v__, __VA_ARGS__)                     \
  }                                                               \
  template <typename V__>                                         \
  void VisitFields(V__& v__) const {                              \
    Base::VisitFields(v__);                                       \
    TARNWICK_JSON_FOR_EACH_(v__, __VA_ARGS__)                     \
  }

#endif  // TARNWICK_BASE_JSON_H_
