// Key derivation cheap enough for tests: a password still unlocks only its
// own key file, without the cost a real password is given.
#pragma once

#include "crypto/keydata.h"

namespace tarnwick::app::testing {

inline constexpr crypto::Argon2Params kCheapKeys{.iterations = 1, .memory_kib = 64, .threads = 1};

}  // namespace tarnwick::app::testing
