// What the files of KeelEventStore (event_store_*.cc) share among
// themselves: the functions on stored copies of events (event_copies.h)
// under their plain names. Internal to the store.
#ifndef TARNWICK_STORE_EVENT_STORE_INTERNAL_H_
#define TARNWICK_STORE_EVENT_STORE_INTERNAL_H_

#include "store/event_copies.h"

namespace tarnwick::store {

using copies::AggregateTypeOf;
using copies::CopyDigest;
using copies::CopyState;
using copies::CopyValue;
using copies::EntryNamesItsKey;
using copies::ListCopy;
using copies::ListElement;
using copies::ListElements;
using copies::LogCopy;
using copies::NameUnnamedRecord;
using copies::OpenCopy;
using copies::OpenedCopy;
using copies::PlainCopy;
using copies::SerialsNamedIn;

}  // namespace tarnwick::store

#endif  // TARNWICK_STORE_EVENT_STORE_INTERNAL_H_
