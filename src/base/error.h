// Error values shared by every part of the system.
//
// An Error carries a lower-case message. Errors built on top of another error
// keep that error attached as a cause: the cause's text is appended after
// ": " and Is() still recognises it. Sentinel errors (ErrDataNotFound and the
// like) are made once with Error::Sentinel and compared by identity, never by
// text:
//
//   Result<Record> r = Load(key);
//   if (!r && r.error().Is(ErrDataNotFound)) { ... }
//
// Functions that can fail return Result<T> (std::expected<T, Error>) or
// Status (Result<void>).
//
// An error that the person using the program is to read (a query they typed
// that cannot run) may carry a user text as well (base/user_text.h): its key
// in the translation catalogues and the values that fill it. The message
// stays the English one; a program that speaks the user's language shows
// Text() instead:
//
//   constexpr TextKey kQuote{"query.quote", "unbalanced quote at position {{.Position}}"};
//   Error e = Error::WithText(Error::WithDetail(kBadQuery, "unbalanced quote at position 1"),
//                             UserText::Of(kQuote, {{"Position", "1"}}));
//   e.Text()->key  -> "query.quote"
#ifndef TARNWICK_BASE_ERROR_H_
#define TARNWICK_BASE_ERROR_H_

#include <fmt/format.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick {

struct UserText;

class Error {
 public:
  // A plain error with the given text.
  explicit Error(std::string message);

  // A sentinel: an error that callers test for with Is(). Each call makes a
  // distinct identity, so declare sentinels once (as globals or statics).
  static Error Sentinel(std::string message);

  // "<context>: <cause>", keeping `cause` recognisable through Is().
  static Error Wrap(std::string_view context, const Error& cause);

  // "<base>: <detail>", keeping `base` (usually a sentinel) recognisable.
  // This is how a missing record names its key:
  //   Error::WithDetail(ErrDataNotFound, key) -> "failed to find data: key".
  static Error WithDetail(const Error& base, std::string_view detail);

  // An error with a free-form text that keeps each of `causes` recognisable.
  static Error Joined(std::string message, std::vector<Error> causes);

  // `error` with `text` as what a user is told of it; the message, the
  // identity and the causes stay those of `error`.
  static Error WithText(Error error, UserText text);

  // The full text, causes included.
  const std::string& Message() const { return message_; }

  // The user text of this error, or else that of the first of its causes
  // (depth first) that has one; null when none has. Wrapping an error keeps
  // its text reachable.
  const UserText* Text() const;

  // True when this error is `target`, or wraps it anywhere down its chain.
  bool Is(const Error& target) const;

  // Identity comparison (same sentinel or same wrapped chain head).
  bool SameIdentity(const Error& other) const { return id_ == other.id_; }

 private:
  Error(std::string message, std::shared_ptr<const void> id,
        std::vector<std::shared_ptr<const Error>> causes);

  std::string message_;
  // Identity of the error: shared by copies, distinct between constructions.
  std::shared_ptr<const void> id_;
  std::vector<std::shared_ptr<const Error>> causes_;
  // Null for an error without words for a user of its own.
  std::shared_ptr<const UserText> text_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Convenience for `return Fail("...")` inside functions returning Result/Status.
inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }
template <typename... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> format, Args&&... args) {
  return std::unexpected<Error>(Error(fmt::format(format, std::forward<Args>(args)...)));
}
inline std::unexpected<Error> FailWrap(std::string_view context, const Error& cause) {
  return std::unexpected<Error>(Error::Wrap(context, cause));
}

inline Status Ok() { return {}; }

// "failed to find data": a stored record is missing. Returned wrapped with
// the key: Error::WithDetail(ErrDataNotFound, key).
extern const Error ErrDataNotFound;

}  // namespace tarnwick

template <>
struct fmt::formatter<tarnwick::Error> : fmt::formatter<std::string_view> {
  auto format(const tarnwick::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Message(), ctx);
  }
};

#endif  // TARNWICK_BASE_ERROR_H_
