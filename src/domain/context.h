// The call context: values that travel with one call chain.
//
// A CallContext is immutable and cheap to copy (one shared pointer). Adding a
// value makes a new context that holds that one key and value and extends
// the given one; looking a key up returns the value of its newest addition.
// Keys are typed: a ContextKey<T> only ever holds values of type T, and keys
// are told apart by identity (declare each key once, as an inline constant),
// so keys of different parts never collide even when their names agree.
//
//   CallContext ctx = CallContext().With(kCausationIdKey, std::string("abc"));
//   const std::string* id = ctx.Find(kCausationIdKey);   // "abc"
//
// The context carries values only: nothing cancels a call through it.
//
// The command header's values travel under kCommandIdKey, kCommandTimeKey,
// kCausationIdKey and kCorrelationIdKey ("CommandId", "CommandTime",
// "CausationId", "CorrelationId"). The event store stamps every event it
// saves with CausationIdOf(ctx) and CorrelationIdOf(ctx).
#ifndef TARNWICK_DOMAIN_CONTEXT_H_
#define TARNWICK_DOMAIN_CONTEXT_H_

#include <any>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/time.h"

namespace tarnwick {

template <typename T>
class ContextKey {
 public:
  explicit constexpr ContextKey(std::string_view name) : name_(name) {}
  ContextKey(const ContextKey&) = delete;
  ContextKey& operator=(const ContextKey&) = delete;

  constexpr std::string_view Name() const { return name_; }

 private:
  std::string_view name_;
};

class CallContext {
 public:
  // The empty context.
  CallContext() = default;

  // This context extended by `key` = `value`.
  template <typename T>
  CallContext With(const ContextKey<T>& key, T value) const {
    CallContext out;
    out.node_ = std::make_shared<const Node>(Node{&key, std::any(std::move(value)), node_});
    return out;
  }

  // The newest value added under `key`, or null when there is none. The
  // pointer stays valid as long as any context sharing that value lives.
  template <typename T>
  const T* Find(const ContextKey<T>& key) const {
    for (const Node* n = node_.get(); n != nullptr; n = n->parent.get()) {
      if (n->key == &key) return std::any_cast<T>(&n->value);
    }
    return nullptr;
  }

 private:
  struct Node {
    const void* key;
    std::any value;
    std::shared_ptr<const Node> parent;
  };
  std::shared_ptr<const Node> node_;
};

inline constexpr ContextKey<std::string> kCommandIdKey{"CommandId"};
inline constexpr ContextKey<Time> kCommandTimeKey{"CommandTime"};
inline constexpr ContextKey<std::string> kCausationIdKey{"CausationId"};
inline constexpr ContextKey<std::string> kCorrelationIdKey{"CorrelationId"};

// The causation / correlation identifier of the context; empty when missing.
std::string CausationIdOf(const CallContext& ctx);
std::string CorrelationIdOf(const CallContext& ctx);

// `ctx` extended by "CausationId" and then "CorrelationId". The sync client
// uses it to save a received event under the identifiers it came with.
CallContext ContextWithCausationIdAndCorrelationId(const CallContext& ctx, std::string causation_id,
                                                   std::string correlation_id);

}  // namespace tarnwick

#endif  // TARNWICK_DOMAIN_CONTEXT_H_
