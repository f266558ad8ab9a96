// Helpers shared by the files of this library; not part of its interface.
#ifndef TARNWICK_CRYPTO_INTERNAL_H_
#define TARNWICK_CRYPTO_INTERNAL_H_

#include "base/error.h"

namespace tarnwick::crypto::internal {

// Initialises libsodium once per process (thread-safe); the result of that
// one initialisation is returned to every caller.
Status EnsureSodium();

}  // namespace tarnwick::crypto::internal

#endif  // TARNWICK_CRYPTO_INTERNAL_H_
