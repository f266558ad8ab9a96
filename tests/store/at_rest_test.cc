// What reaches the disk: once the ciphers are set, no data file holds any of
// an item's text, in clear or in base64; the files are private; a second
// process gets a clear error instead of waiting.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "crypto/labels.h"
#include "domain/commands.h"
#include "domain/ids.h"
#include "store/command_store.h"
#include "store/event_store.h"
#include "store/keel_database.h"
#include "test_util.h"

namespace tarnwick::store {
namespace {

using testing::ContainsInClearOrBase64;
using testing::ReadFile;
using testing::TempDir;

// The record written into the views database under "ClarifyItemDetail"; the macro names the three
// fields it is written and read with.
struct ViewRecord {
  std::string Id;
  std::string Outcome;
  std::string Description;
  TARNWICK_JSON_FIELDS(Id, Outcome, Description)
};

// These two texts, and the parts "Lisbon" and "Elm Street", are what the files are searched for,
// so a leak of only part of a text is still found.
constexpr char kOutcome[] = "Renew the passport before the trip to Lisbon";
constexpr char kDescription[] = "Photos from the shop on Elm Street, form DS-82";

// Writes one item through every store, the way a capture does.
void WriteItem(const TempDir& dir, bool with_ciphers) {
  // All four stores share one temporary folder: the event and command stores take the folder, the
  // two databases take their file paths.
  MemoryBus bus;
  auto events = NewKeelEventStore(dir.path(), &bus);
  auto commands = NewKeelCommandStore(dir.path());
  auto views = NewKeelDatabase(dir.File("models.db"));
  auto settings = NewKeelDatabase(dir.File("settings.db"));
  ASSERT_TRUE(events && commands && views && settings);

  // Each store gets a cipher from a key set derived from the one random key set under that store's
  // own label.
  if (with_ciphers) {
    auto content = testing::RandomKeySet();
    auto derive = [&](std::string_view label) {
      auto keys = content->DeriveKeySet(crypto::AsBytes(label));
      // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
      // void and this lambda returns a cipher.
      EXPECT_TRUE(keys);
      return testing::Chacha(*keys);
    };
    (*events)->SetCipher(derive(crypto::kEventStoreKeyLabel));
    (*commands)->SetCipher(derive(crypto::kCommandLogKeyLabel));
    (*views)->SetCipher(derive(crypto::kViewDatabaseKeyLabel));
    (*settings)->SetCipher(derive(crypto::kSettingsDatabaseKeyLabel));
  }

  // One identifier keys the command, the event and the view record alike.
  const std::string id = NewId();
  CaptureItem command{NewBaseCommand()};
  command.Id = id;
  command.Outcome = kOutcome;
  command.Description = kDescription;
  command.CapturedAt = Time::Now();
  auto event = testing::Captured(id, kOutcome);
  event->Description = kDescription;

  ASSERT_TRUE((*events)->SaveEvents(CallContext(), id, {event}, -1));
  (*commands)->Append(command);
  ASSERT_TRUE((*commands)->Commit());
  ASSERT_TRUE((*views)->Put("ClarifyItemDetail", id, ViewRecord{id, kOutcome, kDescription}));
  // The description goes in as a token value so that settings.db also holds a text to search for.
  ASSERT_TRUE((*settings)->Put("SyncPreferences", "Token", std::string(kDescription)));

  // Everything reads back through the stores.
  auto loaded = (*events)->GetEventsForAggregate(CallContext(), id);
  // Reading back through the stores shows the ciphers round-trip, so text missing from the files
  // cannot mean nothing was written.
  ASSERT_TRUE(loaded);
  EXPECT_EQ(dynamic_cast<ItemCaptured&>(*(*loaded)[0]).Outcome, kOutcome);
  ViewRecord view;
  ASSERT_TRUE((*views)->Get("ClarifyItemDetail", id, view));
  EXPECT_EQ(view.Description, kDescription);

  // The stores are closed before the tests read the files' bytes.
  ASSERT_TRUE((*events)->Close());
  ASSERT_TRUE((*commands)->Close());
  ASSERT_TRUE((*views)->Close());
  ASSERT_TRUE((*settings)->Close());
}

// The four files one WriteItem writes to.
const char* const kFiles[] = {"events.db", "commands.db", "models.db", "settings.db"};

TEST(AtRestTest, NoItemTextInAnyFileOnceCiphersAreSet) {
  TempDir dir;
  WriteItem(dir, true);
  for (const char* file : kFiles) {
    const std::string bytes = ReadFile(dir.File(file));
    // An empty file would pass the search without proving anything, so it fails the test.
    ASSERT_FALSE(bytes.empty()) << file;
    for (std::string_view text : {std::string_view(kOutcome), std::string_view(kDescription),
                                  std::string_view("Lisbon"), std::string_view("Elm Street")}) {
      EXPECT_FALSE(ContainsInClearOrBase64(bytes, text)) << file << " holds " << text;
    }
  }
}

// The control: the same check finds the texts while the stores run
// without ciphers (before the first unlock).
TEST(AtRestTest, WithoutCiphersTheCheckFindsTheText) {
  TempDir dir;
  WriteItem(dir, false);
  for (const char* file : kFiles) {
    // Every file gets the description: the event's Description, the command, the view record and
    // the settings token.
    EXPECT_TRUE(ContainsInClearOrBase64(ReadFile(dir.File(file)), kDescription)) << file;
  }
}

TEST(AtRestTest, DataFilesArePrivate) {
  TempDir dir;
  WriteItem(dir, true);
  for (const char* file : kFiles) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.File(file).c_str(), &st), 0) << file;
    // Masking with 0777 keeps the permission bits; 0600 means read and write for the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600) << file;
  }
}

// Runs the lock probe on stores of `dir`; returns its exit code and output.
std::pair<int, std::string> Probe(const std::string& dir, const std::string& kinds) {
  // The folder is single-quoted for the shell, the kinds are passed as separate words, and 2>&1
  // puts the probe's errors into the captured output.
  std::string command = std::string(STORE_LOCK_PROBE) + " '" + dir + "' " + kinds + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  std::string out;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  int status = ::pclose(pipe);
  // A probe killed by a signal has no exit code and reports -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(AtRestTest, SecondProcessGetsAClearErrorNotAHang) {
  TempDir dir;
  // These stores stay open in this process for the probe, so their files are held while it runs.
  auto events = NewKeelEventStore(dir.path(), nullptr);
  auto commands = NewKeelCommandStore(dir.path());
  auto views = NewKeelDatabase(dir.File("models.db"));
  ASSERT_TRUE(events && commands && views);

  auto start = std::chrono::steady_clock::now();
  auto [code, out] = Probe(dir.path(), "events commands models");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(code, 0) << out;
  for (const char* file : {"events.db", "commands.db", "models.db"}) {
    EXPECT_NE(out.find("failed to open " + dir.File(file) +
                       ": file is in use by another process: timeout"),
              std::string::npos)
        << out;
  }
  // The time limit fails the test if the probe waited on the held files instead of reporting at
  // once.
  EXPECT_LT(took, std::chrono::seconds(5));

  // Once released, the other process opens it.
  ASSERT_TRUE((*events)->Close());
  // Only the event store was released, so the probe is run on events alone and gives exit code 1
  // here.
  auto [reopened, text] = Probe(dir.path(), "events");
  EXPECT_EQ(reopened, 1) << text;
}

}  // namespace
}  // namespace tarnwick::store
