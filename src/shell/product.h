// The product's own addresses, chosen by this build.
#ifndef TARNWICK_SHELL_PRODUCT_H_
#define TARNWICK_SHELL_PRODUCT_H_

#ifndef TARNWICK_WEBSITE_HOST
#define TARNWICK_WEBSITE_HOST "tarnwick.co"
#endif

namespace tarnwick::shell {

// The host of the product's website (the About page links to it, the
// sign-up page is "https://<host>/sign-up"); the build setting
// TARNWICK_WEBSITE_HOST chooses it.
inline constexpr char kWebsiteHost[] = TARNWICK_WEBSITE_HOST;

// The sync server the Sync settings page logs into unless the start-up
// configuration names another: a development server on this machine,
// reached by plain HTTP because it is a loopback host (sync/sync_url.h).
inline constexpr char kDefaultSyncServer[] = "localhost:8080";

}  // namespace tarnwick::shell

#endif  // TARNWICK_SHELL_PRODUCT_H_
