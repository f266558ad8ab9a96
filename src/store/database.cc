#include "store/database.h"

namespace tarnwick::store {

const Error ErrNoSuchBucket = Error::Sentinel("no such bucket");

}  // namespace tarnwick::store
