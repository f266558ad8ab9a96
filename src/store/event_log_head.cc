/*
 * Shown reads a log bucket's counters through copies::ReadEventLogCounters.
 */
#include "store/event_log_head.h"

#include "store/event_copies.h"

namespace tarnwick::store {

LogCounters EventLogHead::Shown(keeldb::Bucket* log) { return copies::ReadEventLogCounters(log); }

}  // namespace tarnwick::store
