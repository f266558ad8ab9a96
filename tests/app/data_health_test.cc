// What was found in the data files, kept in scrub.state: never lost, never
// blocking, written where the folder was opened, and a verdict that a sound
// pass lifts only when nothing was found since the pass began.
#include "app/data_health.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "crypto/cipher.h"
#include "crypto/keyset.h"
#include "support/files.h"

namespace tarnwick::app {
namespace {

using tarnwick::testing::TempDir;
using ::testing::HasSubstr;
namespace fs = std::filesystem;
using File = DataHealth::File;

crypto::CipherPtr Cipher() {
  static const crypto::CipherPtr cipher = [] {
    auto keys = crypto::NewKeySetFromBytes(crypto::AsBytes(std::string(32, 'k')));
    return std::make_shared<crypto::ChachaCipher>(std::move(*keys));
  }();
  return cipher;
}

class DataHealthTest : public ::testing::Test {
 protected:
  std::unique_ptr<DataHealth> Make() {
    auto health = std::make_unique<DataHealth>(std::make_shared<const DataFolder>(dir_.path()),
                                               dir_.File("events.db"));
    health->Load(Cipher());
    return health;
  }

  TempDir dir_;
};

// Why saves are refused, in the words the user reads: a capital first, a
// full stop last, the items counted in matching words ("this item", "these
// items", "and 2 more", changes whose item is not known), and another
// version's events as "changes written by another version of Tarnwick",
// never by their type. The refusal, its notice and the words a command's
// error is shown in agree, and carry the key the window translates by.
TEST_F(DataHealthTest, RefusalsAreToldInWordsThatCountTheItems) {
  using Item = FileFinding::Item;
  const std::string path = dir_.File("events.db");
  const std::string restore =
      "Nothing is saved until you either restore events.db from a backup (close Tarnwick, put "
      "the file back, start Tarnwick again) or go on without ";
  auto named = [](int n) {
    std::vector<Item> items;
    for (int i = 1; i <= n; ++i) {
      items.push_back(Item{"id-" + std::to_string(i), {uint64_t(i)}, "Item " + std::to_string(i)});
    }
    return items;
  };
  struct Case {
    std::string name;
    std::vector<Item> unreadable;  // none: another version's events
    std::string key;
    std::string words;
  };
  const std::vector<Case> cases = {
      {"one item", named(1), "health.refused.unreadable",
       "One item in " + path + " cannot be read: \"Item 1\". " + restore + "this item."},
      {"three items", named(3), "health.refused.unreadable",
       "3 items in " + path + " cannot be read: \"Item 1\", \"Item 2\", \"Item 3\". " + restore +
           "these items."},
      {"seven items", named(7), "health.refused.unreadable",
       "7 items in " + path +
           " cannot be read: \"Item 1\", \"Item 2\", \"Item 3\", \"Item 4\", \"Item 5\" "
           "and 2 more. " +
           restore + "these items."},
      {"changes of no known item",
       {Item{"", {4, 9}, ""}},
       "health.refused.unreadable-changes",
       "Some changes in " + path + " cannot be read: 2 changes whose item cannot be told. " +
           restore + "them."},
      {"an item and a change",
       {Item{"id-1", {3}, ""}, Item{"", {8}, ""}},
       "health.refused.unreadable",
       "One item in " + path + " cannot be read: id-1; 1 change whose item cannot be told. " +
           restore + "this item."},
      {"another version's events",
       {},
       "health.refused.other-version",
       "Changes written by another version of Tarnwick are in " + path +
           ": nothing is saved until that version is used."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_.File("scrub.state"));
    auto health = Make();
    if (c.unreadable.empty()) {
      health->OtherVersion("MaybeItemOrganizeZ", "item");
    } else {
      health->Healed(store::EventHealReport{}, c.unreadable);
    }
    const auto refusal = health->Refusal();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->Message(), c.words);
    EXPECT_EQ(refusal->Message().find("MaybeItemOrganizeZ"), std::string::npos);
    EXPECT_EQ(refusal->Is(store::ErrOtherVersionEvents), c.unreadable.empty());
    const auto text = health->RefusalText();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->key, c.key);
    EXPECT_EQ(text->English(), c.words);
    const auto notices = health->TakeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].text, c.words);
    EXPECT_EQ(notices[0].words.key, c.key);
    // A save the store refused for it is shown in the same words.
    const Error refused(c.unreadable.empty() ? "events of another version" : "damaged");
    const Error joined = Error::Joined(
        "a save",
        {c.unreadable.empty() ? store::ErrOtherVersionEvents : store::ErrEventStoreDamaged,
         refused});
    EXPECT_EQ(health->ForUser(joined).Message(), c.words);
    EXPECT_EQ(health->ForUserText(joined).key, c.key);
    EXPECT_EQ(health->ForUserText(Error("disk full")).English(), "disk full");
    EXPECT_EQ(health->ForUserText(Error("disk full")).key, "");
  }
}

// Findings from several threads at once, beside the scrub's progress
// written again and again, are all kept, and read back by the next run.
TEST_F(DataHealthTest, FindingsFromSeveralThreadsAreAllKept) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    fs::remove(dir_.File("scrub.state"));
    auto health = Make();
    std::atomic<bool> go{false};
    auto at_once = [&](std::function<void()> fn) {
      return std::async(std::launch::async, [&go, fn] {
        while (!go.load()) std::this_thread::yield();
        fn();
      });
    };
    std::vector<std::future<void>> threads;
    threads.push_back(at_once([&] { health->Damaged(File::kViews, Error("views"), "B", "k"); }));
    threads.push_back(at_once([&] { health->Damaged(File::kCommands, Error("commands")); }));
    threads.push_back(at_once([&] { health->OtherVersion("ItemSnoozed", "item"); }));
    threads.push_back(at_once([&] { health->PageDamage(Error("page 7: zeroed")); }));
    threads.push_back(at_once([&] {
      for (int i = 0; i < 20; ++i) {
        ScrubProgress p;
        p.step = i;
        health->SetProgress(p);
      }
    }));
    go = true;
    for (auto& t : threads) t.get();

    auto next = Make();
    EXPECT_TRUE(next->HealWaiting());
    EXPECT_EQ(next->OtherVersionType(), "ItemSnoozed");
    EXPECT_EQ(next->DamagedRecord(File::kViews), (std::pair<std::string, std::string>{"B", "k"}));
    EXPECT_TRUE(next->SetAsideWaiting());
    std::vector<File> waiting;
    for (const auto& w : next->TakeSetAsideWaiting()) waiting.push_back(w.file);
    EXPECT_EQ(waiting, (std::vector<File>{File::kViews, File::kCommands}));
  }
}

// Something other than a file at the record's name (a pipe, a folder, a
// link) is set aside without being waited on, and the record is written.
TEST_F(DataHealthTest, WhatIsNoFileAtTheRecordsNameIsSetAside) {
  const std::string path = dir_.File("scrub.state");
  const struct {
    const char* name;
    std::function<void()> make;
  } kCases[] = {
      {"pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"folder", [&] { fs::create_directory(path); }},
      {"link", [&] { fs::create_symlink("/etc/hostname", path); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
    c.make();
    // A pipe opened for reading without O_NONBLOCK would wait for a writer
    // for ever: the load runs apart, and must end.
    auto loaded = std::async(std::launch::async, [&] { return Make(); });
    ASSERT_EQ(loaded.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto health = loaded.get();
    health->Damaged(File::kViews, Error("spoiled"));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      aside += entry.path().filename().string().starts_with("scrub.state.damaged-") ? 1 : 0;
    }
    EXPECT_EQ(aside, 1);
    EXPECT_TRUE(Make()->SetAsideWaiting());
  }
}

// A finding that cannot be written is told to the user once, kept, and
// written as soon as it can be; then a later failure is told again.
TEST_F(DataHealthTest, AFindingThatCannotBeWrittenIsToldOnceAndWrittenLater) {
  auto health = Make();
  (void)health->TakeNotices();
  // Another folder at the data folder's path: no write goes there.
  const std::string moved = dir_.path() + ".moved";
  auto move_away = [&] {
    fs::rename(dir_.path(), moved);
    fs::create_directory(dir_.path());
  };
  auto put_back = [&] {
    fs::remove_all(dir_.path());
    fs::rename(moved, dir_.path());
  };
  move_away();
  health->Damaged(File::kViews, Error("spoiled"));
  health->Damaged(File::kCommands, Error("spoiled"));
  auto notices = health->TakeNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].kind, DataHealth::Notice::Kind::kError);
  EXPECT_THAT(notices[0].text, HasSubstr("could not note what it found in the data files"));
  put_back();
  EXPECT_FALSE(Make()->SetAsideWaiting());  // not written yet

  health->RetryWrite();
  EXPECT_TRUE(health->TakeNotices().empty());
  auto next = Make();
  EXPECT_EQ(next->TakeSetAsideWaiting().size(), 2u);

  move_away();
  health->PageDamage(Error("page 3"));
  EXPECT_EQ(health->TakeNotices().size(), 1u);
  put_back();
}

// Where the scrub stands, when it cannot be written, is no news for the
// user: no notice and no call of the observer (the window would show a box),
// but it is written with the next write that goes through. A finding that
// then cannot be written is told, once, though progress failed before it.
TEST_F(DataHealthTest, ProgressThatCannotBeWrittenIsNotToldButAFindingIs) {
  auto health = Make();
  (void)health->TakeNotices();
  int observed = 0;
  health->OnChange([&] { ++observed; });
  const std::string moved = dir_.path() + ".moved";
  auto move_away = [&] {
    fs::rename(dir_.path(), moved);
    fs::create_directory(dir_.path());
  };
  auto put_back = [&] {
    fs::remove_all(dir_.path());
    fs::rename(moved, dir_.path());
  };
  ScrubProgress progress;
  progress.started = Time::Now();
  progress.step = 3;
  progress.pages.key = "k";
  move_away();
  health->SetProgress(progress);
  EXPECT_TRUE(health->TakeNotices().empty());
  EXPECT_EQ(observed, 0);
  put_back();
  health->RetryWrite();
  EXPECT_TRUE(health->TakeNotices().empty());
  EXPECT_EQ(Make()->Progress().step, 3);

  move_away();
  health->SetProgress(progress);
  health->Damaged(File::kViews, Error("spoiled"));
  health->SetProgress(progress);
  const auto notices = health->TakeNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_THAT(notices[0].text, HasSubstr("could not note what it found in the data files"));
  put_back();
  health->SetProgress(progress);  // carries the finding made meanwhile
  EXPECT_TRUE(Make()->SetAsideWaiting());
}

// Nothing at the name of the record's temporary file stands in a write's
// way or makes it wait: a pipe, a folder or a link there is set aside, and
// the record is written.
TEST_F(DataHealthTest, WhatIsNoFileAtTheTemporaryFilesNameIsSetAside) {
  const std::string temp = dir_.File("scrub.state.new");
  const struct {
    const char* name;
    std::function<void()> make;
  } kCases[] = {
      {"pipe", [&] { ASSERT_EQ(::mkfifo(temp.c_str(), 0600), 0); }},
      {"folder", [&] { fs::create_directory(temp); }},
      {"link", [&] { fs::create_symlink(dir_.File("elsewhere"), temp); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
    auto health = Make();
    (void)health->TakeNotices();
    c.make();
    // A pipe opened for writing without O_NONBLOCK waits for a reader for
    // ever: the write runs apart, and must end.
    auto written = std::async(std::launch::async, [&] {
      health->Damaged(File::kViews, Error("spoiled"));
      return health->TakeNotices();
    });
    ASSERT_EQ(written.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_THAT(written.get(), ::testing::IsEmpty());
    EXPECT_TRUE(Make()->SetAsideWaiting());
    EXPECT_FALSE(fs::exists(dir_.File("elsewhere")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      aside += entry.path().filename().string().starts_with("scrub.state.new.damaged-") ? 1 : 0;
    }
    EXPECT_EQ(aside, 1);
  }
}

// The record is written into the folder opened at start: once another
// folder is at its path, nothing is written there, and the user is told.
TEST_F(DataHealthTest, TheRecordIsWrittenOnlyIntoTheFolderOpenedAtStart) {
  auto health = Make();
  (void)health->TakeNotices();
  const std::string moved = dir_.path() + ".moved";
  fs::rename(dir_.path(), moved);
  fs::create_directory(dir_.path());
  health->Damaged(File::kViews, Error("spoiled"));
  EXPECT_FALSE(fs::exists(dir_.File("scrub.state")));
  auto notices = health->TakeNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_THAT(notices[0].text, HasSubstr("was moved, deleted or replaced while Tarnwick ran"));
  fs::remove_all(dir_.path());
  fs::rename(moved, dir_.path());
}

// A pass that read a file whole without a finding lifts what was found in
// it before, but not what was found while the pass ran.
TEST_F(DataHealthTest, ASoundPassLiftsOnlyWhatWasFoundBeforeItBegan) {
  auto health = Make();
  health->Damaged(File::kViews, Error("spoiled"), "B", "k");
  uint64_t at_start = health->Findings(File::kViews);
  health->PassSound(File::kViews, at_start);
  EXPECT_FALSE(health->SetAsideWaiting());

  at_start = health->Findings(File::kViews);
  health->Damaged(File::kViews, Error("spoiled again"), "B", "k2");
  health->PassSound(File::kViews, at_start);
  EXPECT_TRUE(health->SetAsideWaiting());
  EXPECT_TRUE(Make()->SetAsideWaiting());

  // An item known to be unreadable, met again by the pass, is no sound
  // pass either.
  store::EventHealReport report;
  health->Healed(report, {FileFinding::Item{"item", {4}, "book the ferry"}});
  ASSERT_TRUE(health->Refusal());
  at_start = health->Findings(File::kEvents);
  health->Unreadable("item", 4, Error("met again"));
  health->PassSound(File::kEvents, at_start);
  EXPECT_TRUE(health->Refusal());
}

// A finding made on another thread while a pass says "sound" is never
// lifted with what came before: the count is checked and the lift made
// under one hold of the lock. The two race many times over, each round from
// a start the threads meet at together; whichever comes first, the finding
// stands afterwards.
TEST_F(DataHealthTest, AFindingMadeWhileAPassSaysSoundIsNeverLifted) {
  // Without a cipher nothing is written: the rounds are quick.
  DataHealth health(std::make_shared<const DataFolder>(dir_.path()), dir_.File("events.db"));
  health.Load(nullptr);
  const struct {
    const char* name;
    File file;
    std::function<void()> find;
    std::function<bool()> found;
  } kCases[] = {
      {"events.db: a page", File::kEvents, [&] { health.PageDamage(Error("page 9: zeroed")); },
       [&] { return health.HealWaiting(); }},
      {"models.db: a record", File::kViews, [&] { health.Damaged(File::kViews, Error("spoiled")); },
       [&] { return health.SetAsideWaiting(); }},
  };
  constexpr int kRounds = 20000;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Meeting k of the two threads is passed once both arrived (2k).
    std::atomic<int> arrived{0};
    auto meet = [&arrived](int k) {
      arrived.fetch_add(1);
      for (int spins = 0; arrived.load() < 2 * k; ++spins) {
        if (spins > 1000) std::this_thread::yield();
      }
    };
    std::thread finder([&] {
      for (int r = 0; r < kRounds; ++r) {
        meet(2 * r + 1);
        c.find();
        meet(2 * r + 2);
      }
    });
    int lifted = 0;
    int lost = 0;
    for (int r = 0; r < kRounds; ++r) {
      const uint64_t at_start = health.Findings(c.file);
      meet(2 * r + 1);
      lifted += health.PassSound(c.file, at_start) ? 1 : 0;
      meet(2 * r + 2);
      if (!c.found()) ++lost;
      // Lifted for the next round by a pass that began after it.
      health.PassSound(c.file, health.Findings(c.file));
    }
    finder.join();
    EXPECT_EQ(lost, 0) << "of " << kRounds << " findings made while a pass said sound";
    EXPECT_EQ(lifted, 0);
    EXPECT_FALSE(c.found());
  }
}

// A heal notes what it found just before its fresh file takes events.db's
// place. Stopped right after, the next start takes the heal as done where
// that very file is at events.db (its findings stand), and as still waiting
// where the old file is.
TEST_F(DataHealthTest, AHealNotedBeforeItsFileTookThePlaceIsDoneOnlyWhereThatFileIs) {
  const std::string events = dir_.File("events.db");
  const std::string healed = dir_.File("events.db.healed-1");
  for (bool in_place : {true, false}) {
    SCOPED_TRACE(in_place ? "the healed file in place" : "the old file in place");
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
    std::ofstream(events) << "old";
    std::ofstream(healed) << "new";
    {
      auto health = Make();
      health->PageDamage(Error("a page does not read"));
      ASSERT_TRUE(health->HealWaiting());
      const std::vector<FileFinding::Item> items = {{"id-1", {3}, "Item 1", false}};
      ASSERT_TRUE(health->HealPlacing(store::EventHealReport{}, items,
                                      DataHealth::FileIdentityText(healed)));
      // Only Healed ends the wait in this run.
      EXPECT_TRUE(health->HealWaiting());
    }
    if (in_place) fs::rename(healed, events);
    auto health = Make();
    EXPECT_EQ(health->HealWaiting(), !in_place);
    if (in_place) {
      ASSERT_EQ(health->UnreadableItems().size(), 1u);
      EXPECT_EQ(health->UnreadableItems()[0].aggregate_id, "id-1");
    }
  }
}

// Where the scrub stands is written in place into the record it was read
// from or last written as (no new file), and a write of it cut short costs
// only that: the next run begins the pass again and keeps every finding.
// A record of the format before (progress in with the findings) is read,
// and written whole the next time; so is a record put at the name by
// something else while the program runs.
TEST_F(DataHealthTest, ProgressIsWrittenInPlaceAndATornWriteLosesNoFinding) {
  const std::string path = dir_.File("scrub.state");
  auto inode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_ino;
  };
  auto progress_at = [](int step) {
    ScrubProgress p;
    p.started = Time::FromUnix(1765000000, 0, Zone::Utc());
    p.step = step;
    p.pages.buckets = {"Events"};
    p.pages.key = std::string(40, 'k');
    p.slice_debt_ns = 7;
    return p;
  };
  // A record as the format before wrote it: the sealed JSON alone.
  auto write_format_2 = [&] {
    const std::string text = R"({"Format":2,"Files":[{"Name":"commands.db","Outcome":"damaged",)"
                             R"("Cause":"spoiled","Unreadable":[],"Type":"","Aggregate":"",)"
                             R"("Bucket":"","Key":"","Pages":false,"Time":""}],)"
                             R"("Scrub":{"Started":"2026-12-01T09:00:00Z","Done":false,)"
                             R"("Ended":"","Step":5,"PageBuckets":[],"PageKey":"",)"
                             R"("PagesDone":false,"RecordBucket":"","RecordKey":"",)"
                             R"("RecordsDone":false,"CpuNs":0}})";
    auto sealed = Cipher()->Encrypt(
        crypto::AsBytes(text),
        crypto::HashByteVector({crypto::AsBytes(std::string_view("scrub.state"))}));
    ASSERT_TRUE(sealed);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << crypto::AsText(*sealed);
  };
  // The progress's slot follows a head of 16 bytes.
  auto tear_slot = [&] {
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string torn(300, '\x5a');
    ASSERT_EQ(::pwrite(fd, torn.data(), torn.size(), 16 + 200), 300);
    ::close(fd);
  };
  auto replace_by_copy = [&] {
    fs::copy_file(path, path + ".copy");
    fs::rename(path + ".copy", path);
  };

  for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
  {
    auto health = Make();
    health->Damaged(File::kViews, Error("spoiled"));
    const ino_t written_whole = inode();
    health->SetProgress(progress_at(3));
    health->SetProgress(progress_at(4));
    EXPECT_EQ(inode(), written_whole);  // in place
  }
  {
    auto next = Make();
    EXPECT_EQ(next->Progress().step, 4);
    EXPECT_EQ(next->Progress().pages.key, std::string(40, 'k'));
    EXPECT_EQ(next->Progress().slice_debt_ns, 7u);
    EXPECT_TRUE(next->SetAsideWaiting());
  }

  // Cut short: no progress, every finding.
  tear_slot();
  {
    auto next = Make();
    EXPECT_EQ(next->Progress().step, 0);
    EXPECT_TRUE(next->Progress().started.IsZero());
    EXPECT_TRUE(next->SetAsideWaiting());
    // The slot is written again in place, and reads.
    const ino_t before = inode();
    next->SetProgress(progress_at(6));
    EXPECT_EQ(inode(), before);
  }
  EXPECT_EQ(Make()->Progress().step, 6);

  // Put at the name by something else meanwhile: written whole, not into
  // a file this run did not read.
  {
    auto health = Make();
    replace_by_copy();
    health->SetProgress(progress_at(8));
  }
  EXPECT_EQ(Make()->Progress().step, 8);

  // The format before: read, then written whole.
  write_format_2();
  {
    auto health = Make();
    EXPECT_EQ(health->Progress().step, 5);
    EXPECT_TRUE(health->SetAsideWaiting());
    health->SetProgress(progress_at(9));
  }
  std::string head(8, '\0');
  std::ifstream(path, std::ios::binary).read(head.data(), 8);
  EXPECT_EQ(head, "TWSCRUB3");
  auto upgraded = Make();
  EXPECT_EQ(upgraded->Progress().step, 9);
  EXPECT_TRUE(upgraded->SetAsideWaiting());
}

}  // namespace
}  // namespace tarnwick::app
