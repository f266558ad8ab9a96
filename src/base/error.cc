/*
 * Errors are identified by a heap token that copies share, so Is() compares tokens, not text;
 * Wrap, WithDetail and Joined mint a new token and keep their inputs as causes, which Is() and
 * Text() search depth first.
 */
#include "base/error.h"

#include "base/user_text.h"

namespace tarnwick {
namespace {

// Only the address of this one-byte allocation matters; its content is never read.
std::shared_ptr<const void> NewIdentity() { return std::make_shared<const char>('\0'); }

}  // namespace

// Built once at start-up, so every copy of this sentinel shares its token.
const Error ErrDataNotFound = Error::Sentinel("failed to find data");

Error::Error(std::string message) : message_(std::move(message)), id_(NewIdentity()) {}

Error::Error(std::string message, std::shared_ptr<const void> id,
             std::vector<std::shared_ptr<const Error>> causes)
    : message_(std::move(message)), id_(std::move(id)), causes_(std::move(causes)) {}

Error Error::Sentinel(std::string message) { return Error(std::move(message)); }

Error Error::Wrap(std::string_view context, const Error& cause) {
  std::string text(context);
  text += ": ";
  text += cause.message_;
  return Error(std::move(text), NewIdentity(), {std::make_shared<const Error>(cause)});
}

Error Error::WithDetail(const Error& base, std::string_view detail) {
  std::string text = base.message_;
  text += ": ";
  text += detail;
  return Error(std::move(text), NewIdentity(), {std::make_shared<const Error>(base)});
}

Error Error::Joined(std::string message, std::vector<Error> causes) {
  std::vector<std::shared_ptr<const Error>> kept;
  kept.reserve(causes.size());
  for (auto& c : causes) kept.push_back(std::make_shared<const Error>(std::move(c)));
  return Error(std::move(message), NewIdentity(), std::move(kept));
}

// Only the user text is set on the copy; its message, identity and causes stay.
Error Error::WithText(Error error, UserText text) {
  error.text_ = std::make_shared<const UserText>(std::move(text));
  return error;
}

const UserText* Error::Text() const {
  if (text_) return text_.get();
  for (const auto& c : causes_) {
    if (const UserText* text = c->Text()) return text;
  }
  return nullptr;
}

// Example: WithDetail(ErrDataNotFound, "k") fails this first test with its fresh token, then
// matches through its cause.
bool Error::Is(const Error& target) const {
  if (id_ == target.id_) return true;
  for (const auto& c : causes_) {
    if (c->Is(target)) return true;
  }
  return false;
}

}  // namespace tarnwick
