// The fixed labels under which each encrypted store's key set is derived
// from the content key set:
//
//   std::shared_ptr<KeySet> events = *content->DeriveKeySet(AsBytes(kEventStoreKeyLabel));
//
// A store's data opens only under the key set derived with the same label
// from the same content key, so these texts must never change. Each store
// has a label of its own, so no two stores share record keys.
#ifndef TARNWICK_CRYPTO_LABELS_H_
#define TARNWICK_CRYPTO_LABELS_H_

#include <string_view>

namespace tarnwick::crypto {

// "events.db" (15 bytes).
inline constexpr std::string_view kEventStoreKeyLabel = "tarnwick-events";
// "models.db", the view database (12 bytes).
inline constexpr std::string_view kViewDatabaseKeyLabel = "tarnwick-vdb";
// "settings.db" (21 bytes).
inline constexpr std::string_view kSettingsDatabaseKeyLabel = "tarnwick-settings-key";
// "commands.db", the command log.
inline constexpr std::string_view kCommandLogKeyLabel = "tarnwick-commands";

}  // namespace tarnwick::crypto

#endif  // TARNWICK_CRYPTO_LABELS_H_
