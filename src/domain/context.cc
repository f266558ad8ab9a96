/*
 * Reads the causation and correlation identifiers from a CallContext, giving empty strings when
 * absent, and adds both to a context in one call.
 */
#include "domain/context.h"

namespace tarnwick {

std::string CausationIdOf(const CallContext& ctx) {
  const std::string* v = ctx.Find(kCausationIdKey);
  return v != nullptr ? *v : std::string();
}

std::string CorrelationIdOf(const CallContext& ctx) {
  const std::string* v = ctx.Find(kCorrelationIdKey);
  return v != nullptr ? *v : std::string();
}

CallContext ContextWithCausationIdAndCorrelationId(const CallContext& ctx, std::string causation_id,
                                                   std::string correlation_id) {
  // Both become new nodes over ctx, so older values under these keys are shadowed rather than
  // removed, and ctx itself stays unchanged.
  return ctx.With(kCausationIdKey, std::move(causation_id))
      .With(kCorrelationIdKey, std::move(correlation_id));
}

}  // namespace tarnwick
