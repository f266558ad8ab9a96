// The key file "data.key" through the core, on real folders: a password
// change killed at each stage of its write, what the next start removes of
// it, key files of another folder put in place of this one's, and a folder
// swapped while a change writes.
#include "app/key_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/core.h"
#include "base/error.h"
#include "crypto/cipher.h"
#include "crypto/keydata.h"
#include "domain/commands.h"
#include "domain/ids.h"
#include "support/assert_ok.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace tarnwick::app::key_file_testing {
namespace {

namespace fs = std::filesystem;
using crypto::KeyFileWriteStage;
using tarnwick::testing::LogCapture;
using tarnwick::testing::ReadFile;
using tarnwick::testing::TempDir;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr crypto::Argon2Params kCheapArgon2{.iterations = 1, .memory_kib = 64, .threads = 1};

crypto::ByteView Secret(std::string_view text) { return crypto::AsBytes(text); }

std::unique_ptr<Core> OpenIn(const std::string& dir, crypto::KeyFileWriteObserver gate = {}) {
  auto core = Core::Open(
      {.directory = dir, .argon2 = kCheapArgon2, .key_file_write_gate = std::move(gate)});
  EXPECT_TRUE(core) << core.error().Message();
  return core ? std::move(*core) : nullptr;
}

// A folder with a key file for `password` and one captured item.
void MakeFolder(const std::string& dir, std::string_view password) {
  auto core = OpenIn(dir);
  ASSERT_NE(core, nullptr);
  TARNWICK_ASSERT_OK(core->CreatePassword(Secret(password)));
  CaptureItem capture{NewBaseCommand()};
  capture.Id = NewId();
  capture.Outcome = "kept in " + std::string(password);
  capture.CapturedAt = Time::Now();
  TARNWICK_ASSERT_OK(core->bus().Send(CallContext(), capture));
  TARNWICK_ASSERT_OK(core->Close());
}

// The names in `dir` that start with "data.key-", sorted.
std::vector<std::string> KeyFileNamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("data.key-")) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Whether the folder's stores open with `password`: it unlocks and the item
// captured by MakeFolder reads back.
bool OpensWith(const std::string& dir, std::string_view password) {
  auto core = OpenIn(dir);
  if (core == nullptr || !core->Unlock(Secret(password))) return false;
  auto next = core->model().GetNextClarifyItemDetail();
  return next && next->has_value() && (*next)->Outcome.starts_with("kept in ");
}

class CoreKeyFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  std::string File(std::string_view name) const { return dir_.File(name); }
  TempDir dir_;
};

// A password change killed at each stage of its write (in a child process,
// as a SIGKILL or a power cut stops it): the temporary file it leaves, at
// the end of its stages a whole key file for the new password, is gone after
// the next start, which logs it; the key file opens with the password it
// opened with before, or with the new one once the rename happened.
struct Kill {
  const char* name;
  KeyFileWriteStage stage;
  bool leaves_file;   // a temporary file is left behind
  bool whole_key;     // and it opens with the new password
  const char* opens;  // the password that opens the data afterwards
  const char* fails;  // and the one that does not
};
void PrintTo(const Kill& kill, std::ostream* out) { *out << kill.name; }

class KillDuringAPasswordChangeTest : public CoreKeyFileTest,
                                      public ::testing::WithParamInterface<Kill> {};

TEST_P(KillDuringAPasswordChangeTest, TheNextStartRemovesTheLeftoverAndAPasswordOpens) {
  const Kill& kill = GetParam();
  MakeFolder(dir_.path(), "old");
  const std::string key_before = ReadFile(File("data.key"));

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto core = Core::Open({.directory = dir_.path(),
                            .argon2 = kCheapArgon2,
                            .key_file_write_gate = [&kill](KeyFileWriteStage stage) {
                              if (stage == kill.stage) ::raise(SIGKILL);
                            }});
    if (!core || !(*core)->Unlock(Secret("old"))) _exit(2);
    (void)(*core)->ChangePassword(Secret("old"), Secret("new"));
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
      << "the child ended otherwise: " << status;

  const std::vector<std::string> left = KeyFileNamesIn(dir_.path());
  ASSERT_EQ(left.size(), kill.leaves_file ? 1u : 0u);
  if (kill.whole_key) {
    auto leftover = crypto::GetKeyDataFromFile(File(left[0]));
    ASSERT_TRUE(leftover) << leftover.error().Message();
    EXPECT_TRUE(leftover->GetContentKey(Secret("new")));
  }
  if (kill.stage < KeyFileWriteStage::kRenamed) {
    EXPECT_EQ(ReadFile(File("data.key")), key_before);
  }

  LogCapture log;
  auto core = OpenIn(dir_.path());
  ASSERT_NE(core, nullptr);
  EXPECT_THAT(KeyFileNamesIn(dir_.path()), IsEmpty());
  for (const std::string& name : left) {
    EXPECT_TRUE(log.Has("removed " + File(name) +
                        ", left by a write of data.key that did not "
                        "finish"))
        << log.All();
  }
  TARNWICK_ASSERT_OK(core->Close());
  EXPECT_FALSE(OpensWith(dir_.path(), kill.fails));
  EXPECT_TRUE(OpensWith(dir_.path(), kill.opens));
}

INSTANTIATE_TEST_SUITE_P(
    Stages, KillDuringAPasswordChangeTest,
    ::testing::Values(Kill{"Begin", KeyFileWriteStage::kBegin, false, false, "old", "new"},
                      Kill{"Created", KeyFileWriteStage::kCreated, true, false, "old", "new"},
                      Kill{"Written", KeyFileWriteStage::kWritten, true, true, "old", "new"},
                      Kill{"Synced", KeyFileWriteStage::kSynced, true, true, "old", "new"},
                      Kill{"Renamed", KeyFileWriteStage::kRenamed, false, false, "new", "old"}),
    [](const ::testing::TestParamInfo<Kill>& info) { return info.param.name; });

// At start only regular files named as the key file's writes name their
// temporary files go: names that merely look alike, a folder and a link
// with such a name, and the file a link leads to stay.
TEST_F(CoreKeyFileTest, TheStartRemovesOnlyTheKeyFileWritesOwnLeftovers) {
  MakeFolder(dir_.path(), "old");
  const std::string key = ReadFile(File("data.key"));
  const std::vector<std::string> leftovers = {"data.key-0", "data.key-4294967295",
                                              "data.key-918273645"};
  for (const std::string& name : leftovers) fs::copy_file(File("data.key"), File(name));
  const std::vector<std::string> kept_files = {
      "data.key-",   "data.key-01",    "data.key-4294967296", "data.key-12a",
      "data.key--1", "data.key-1.bak", "data.key.bak",        "models.db-123"};
  for (const std::string& name : kept_files) fs::copy_file(File("data.key"), File(name));
  fs::create_directory(File("data.key-5"));
  fs::create_symlink("data.key", File("data.key-6"));

  LogCapture log;
  auto core = OpenIn(dir_.path());
  ASSERT_NE(core, nullptr);
  for (const std::string& name : leftovers) {
    EXPECT_FALSE(fs::exists(File(name))) << name;
    EXPECT_TRUE(log.Has("removed " + File(name) + ",")) << log.All();
  }
  for (const std::string& name : kept_files) EXPECT_EQ(ReadFile(File(name)), key) << name;
  EXPECT_TRUE(fs::is_directory(File("data.key-5")));
  EXPECT_TRUE(fs::is_symlink(File("data.key-6")));
  EXPECT_EQ(ReadFile(File("data.key")), key);
  size_t removed = 0;
  for (const std::string& line : log.Lines()) removed += line.starts_with("removed ") ? 1 : 0;
  EXPECT_EQ(removed, leftovers.size()) << log.All();
  TARNWICK_ASSERT_OK(core->Unlock(Secret("old")));
}

// A key file of another folder put in place of this one's while the data is
// open: a password change with its password refuses to seal it anew (the
// folder would then open with neither password), and so does an import of
// its own export. A wrong password says so as the cipher does. Before any
// unlock there is no key to compare with, and changes are refused; after a
// Lock the stores keep their key, and a change of the folder's own key file
// goes through.
TEST_F(CoreKeyFileTest, ChangesOfTheKeyFileKeepTheKeyTheStoresUse) {
  TempDir other;
  MakeFolder(dir_.path(), "a");
  MakeFolder(other.path(), "b");
  const std::string own_key = ReadFile(File("data.key"));
  const std::string other_key = ReadFile(other.File("data.key"));
  const std::string own_copy = other.File("own.key");
  fs::copy_file(File("data.key"), own_copy);

  auto core = OpenIn(dir_.path());
  ASSERT_NE(core, nullptr);
  KeyFileStep failed = KeyFileStep::kNone;
  auto locked = core->ChangePassword(Secret("a"), Secret("c"), &failed);
  ASSERT_FALSE(locked);
  EXPECT_EQ(failed, KeyFileStep::kKeyNotInUse);
  EXPECT_EQ(locked.error().Message(), "no data was unlocked yet: unlock it first");
  EXPECT_EQ(ReadFile(File("data.key")), own_key);

  TARNWICK_ASSERT_OK(core->Unlock(Secret("a")));
  fs::copy_file(other.File("data.key"), File("data.key"), fs::copy_options::overwrite_existing);
  auto foreign = core->ChangePassword(Secret("b"), Secret("c"), &failed);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(failed, KeyFileStep::kKeyNotInUse);
  EXPECT_EQ(foreign.error().Message(), "the key file " + File("data.key") +
                                           " protects another key than the data in use: it is "
                                           "left as it is");
  auto wrong = core->ChangePassword(Secret("a"), Secret("c"), &failed);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(failed, KeyFileStep::kCurrentPassword);
  EXPECT_TRUE(wrong.error().Is(crypto::ErrAuthenticationFailed)) << wrong.error().Message();
  auto other_record = crypto::GetKeyDataFromFile(other.File("data.key"));
  ASSERT_TRUE(other_record);
  auto imported = core->ImportKeyData(*other_record, Secret("b"), Secret("b"), &failed);
  ASSERT_FALSE(imported);
  EXPECT_EQ(failed, KeyFileStep::kKeyNotInUse);
  EXPECT_EQ(ReadFile(File("data.key")), other_key);

  fs::copy_file(own_copy, File("data.key"), fs::copy_options::overwrite_existing);
  core->Lock();
  TARNWICK_ASSERT_OK(core->ChangePassword(Secret("a"), Secret("c")));
  TARNWICK_ASSERT_OK(core->Close());
  EXPECT_TRUE(OpensWith(dir_.path(), "c"));
  EXPECT_TRUE(OpensWith(other.path(), "b"));
}

// The data folder swapped for another just after a change checked it, before
// its write: the write lands in the folder the stores were opened in (now
// moved away), whose data then opens with the new password, and the folder
// put at the path keeps its own key file.
TEST_F(CoreKeyFileTest, AFolderSwappedAfterTheCheckKeepsItsKeyFile) {
  TempDir other;
  MakeFolder(dir_.path(), "a");
  MakeFolder(other.path(), "b");
  const std::string other_key = ReadFile(other.File("data.key"));
  const std::string away = dir_.path() + ".away";
  bool swapped = false;
  auto core = OpenIn(dir_.path(), [&](KeyFileWriteStage stage) {
    if (stage != KeyFileWriteStage::kBegin || swapped) return;
    swapped = true;
    fs::rename(dir_.path(), away);
    fs::rename(other.path(), dir_.path());
  });
  ASSERT_NE(core, nullptr);
  TARNWICK_ASSERT_OK(core->Unlock(Secret("a")));
  TARNWICK_ASSERT_OK(core->ChangePassword(Secret("a"), Secret("new")));
  ASSERT_TRUE(swapped);
  TARNWICK_ASSERT_OK(core->Close());

  EXPECT_EQ(ReadFile(File("data.key")), other_key);
  EXPECT_THAT(KeyFileNamesIn(dir_.path()), IsEmpty());
  EXPECT_TRUE(OpensWith(dir_.path(), "b"));
  EXPECT_TRUE(OpensWith(away, "new"));
  EXPECT_FALSE(OpensWith(away, "a"));
  fs::remove_all(away);
}

// Another folder at the path when the write comes, while the check of the
// open files passes (the folder changed between the two): the KeyFile
// refuses to write into either folder.
TEST_F(CoreKeyFileTest, AWriteRefusesAnotherFolderAtThePath) {
  auto record = crypto::NewKeyDataFromPassword(Secret("pw"), kCheapArgon2);
  ASSERT_TRUE(record);
  KeyFile key_file(dir_.path(), [] { return Ok(); });
  const std::string away = dir_.path() + ".away";
  fs::rename(dir_.path(), away);
  fs::create_directory(dir_.path());

  auto refused = key_file.Write(key_file.Take(), *record);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().Message(),
              StartsWith("the data folder " + dir_.path() +
                         " was moved, deleted or replaced while Tarnwick ran (another folder is at "
                         "its path)"));
  EXPECT_TRUE(fs::is_empty(dir_.path()));
  EXPECT_TRUE(fs::is_empty(away));

  fs::remove(dir_.path());
  fs::rename(away, dir_.path());
  TARNWICK_ASSERT_OK(key_file.Write(key_file.Take(), *record));
  const crypto::Bytes bytes = record->Encode();
  EXPECT_EQ(ReadFile(File("data.key")), std::string(bytes.begin(), bytes.end()));
}

}  // namespace
}  // namespace tarnwick::app::key_file_testing
