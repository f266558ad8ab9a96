// Damaged data files and files moved under the program: the structure
// check, the check that an open file is still the one at its path, and the
// setting aside of a damaged file.
#include "store/data_file.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>

#include "domain/commands.h"
#include "domain/ids.h"
#include "store/command_store.h"
#include "store/event_store.h"
#include "support/assert_ok.h"
#include "test_util.h"

namespace tarnwick::store {
namespace {

using testing::Captured;
using testing::Chacha;
using ::testing::HasSubstr;
using testing::RandomKeySet;
using testing::ReadFile;
using ::testing::StartsWith;
using testing::TempDir;
namespace fs = std::filesystem;

const size_t kPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));

// Every key and value of every bucket ("bucket/key" -> value); nested
// buckets are not used here.
std::map<std::string, std::string> Contents(DataFile& file) {
  std::map<std::string, std::string> out;
  Status s = file.View([&](keeldb::Tx& tx) -> Status {
    return tx.ForEach([&](std::string_view name, keeldb::Bucket* b) -> Status {
      return b->ForEach([&](std::string_view key, std::string_view value) -> Status {
        out[std::string(name) + "/" + std::string(key)] = std::string(value);
        return Ok();
      });
    });
  });
  if (!s) out["!"] = s.error().Message();
  return out;
}

// Two buckets of a few hundred values each, over many pages, with pages
// freed and taken again by later commits.
void Fill(DataFile& file, int rounds = 3) {
  for (int round = 0; round < rounds; ++round) {
    Status s = file.Update([&](keeldb::Tx& tx) -> Status {
      for (const char* name : {"Events", "Log"}) {
        auto b = tx.CreateBucketIfNotExists(name);
        if (!b) return std::unexpected(b.error());
        for (int i = 0; i < 300; ++i) {
          std::string key = fmt::format("{:05}", (i * 7919 + round) % 1000);
          if (Status p = (*b)->Put(key, std::string(60 + i % 50, static_cast<char>('a' + round)));
              !p) {
            return p;
          }
        }
      }
      return Ok();
    });
    ASSERT_TRUE(s) << s.error().Message();
  }
}

// Writes `sound` to `path` with page `p` zeroed, and returns what it wrote.
std::string WriteZeroedPage(const std::string& path, const std::string& sound, size_t p) {
  std::string damaged = sound;
  std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(p * kPage), kPage, '\0');
  std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
  return damaged;
}

// A page zeroed anywhere past the two meta pages: either the file no longer
// opens, or the structure check names it, or it was a free page and the file
// holds what it held. None goes unnoticed while changing what is read.
TEST(DataFileTest, TheStructureCheckFindsEveryZeroedPageInUse) {
  TempDir dir;
  const std::string path = dir.File("events.db");
  std::map<std::string, std::string> before;
  {
    auto file = DataFile::Open(path);
    ASSERT_TRUE(file) << file.error().Message();
    Fill(**file);
    before = Contents(**file);
    TARNWICK_ASSERT_OK((*file)->CheckStructure());
  }
  const std::string sound = ReadFile(path);
  ASSERT_GE(sound.size(), 8 * kPage);
  int found = 0;
  for (size_t p = 2; p * kPage < sound.size(); ++p) {
    SCOPED_TRACE("page " + std::to_string(p));
    (void)WriteZeroedPage(path, sound, p);
    auto file = DataFile::Open(path);
    if (!file) {
      EXPECT_TRUE(IsDamage(file.error())) << file.error().Message();
      continue;
    }
    Status checked = (*file)->CheckStructure();
    if (checked) {
      EXPECT_EQ(Contents(**file), before);
      continue;
    }
    ++found;
    EXPECT_TRUE(IsDamage(checked.error())) << checked.error().Message();
    EXPECT_THAT(checked.error().Message(), StartsWith("structure check of " + path + " failed"));
  }
  EXPECT_GT(found, 0);
}

// Commits beside a running check free pages that its snapshot still reaches
// and take pages that were free in it: a sound file still passes.
TEST(DataFileTest, ASoundFilePassesTheStructureCheckWhileWritesGoOn) {
  TempDir dir;
  auto file = DataFile::Open(dir.File("models.db"));
  ASSERT_TRUE(file) << file.error().Message();
  Fill(**file);
  std::atomic<bool> stop{false};
  std::atomic<int> commits{0};
  std::thread writer([&] {
    for (int n = 0; !stop.load(); ++n) {
      Status s = (*file)->Update([&](keeldb::Tx& tx) -> Status {
        keeldb::Bucket* b = tx.Bucket(n % 2 == 0 ? "Events" : "Log");
        for (int i = 0; i < 40; ++i) {
          std::string key = fmt::format("{:05}", (n * 31 + i * 17) % 1000);
          if (Status p = b->Put(key, std::string(40 + (n + i) % 90, 'w')); !p) return p;
        }
        return b->Delete(fmt::format("{:05}", (n * 13) % 1000));
      });
      ASSERT_TRUE(s) << s.error().Message();
      ++commits;
    }
  });
  for (int run = 0; run < 50 || commits.load() < 20; ++run) {
    Status s = (*file)->CheckStructure();
    ASSERT_TRUE(s) << "run " << run << ": " << s.error().Message();
  }
  stop = true;
  writer.join();
}

// A page walk asked to stop (the window closing, a command) ends within a
// leaf, finds nothing, and the next one goes on where it stood.
TEST(DataFileTest, AStoppedPageWalkGoesOnWhereItStood) {
  TempDir dir;
  auto store = NewKeelEventStore(dir.path(), nullptr);
  ASSERT_TRUE(store) << store.error().Message();
  for (int i = 0; i < 200; ++i) {
    const std::string id = "item-" + std::to_string(i);
    TARNWICK_ASSERT_OK(
        (*store)->SaveEvents(CallContext(), id, {Captured(id, std::string(200, 'x'))}, -1));
  }
  testing::RecordingFindings found;
  found.Watch(**store);
  keeldb::PageWalkPosition at;
  int slices = 0;
  uint64_t pages = 0;
  while (!at.done && slices < 10000) {
    auto slice = (*store)->CheckPages(at, [] { return false; });
    ASSERT_TRUE(slice) << slice.error().Message();
    EXPECT_TRUE(slice->faults.empty());
    pages += slice->pages;
    at = slice->next;
    ++slices;
  }
  EXPECT_TRUE(at.done);
  EXPECT_GT(slices, 3);
  EXPECT_GT(pages, 20u);
  EXPECT_FALSE(found.Any());
  TARNWICK_ASSERT_OK((*store)->SaveEvents(CallContext(), "b", {Captured("b", "x")}, -1));
}

// The open file against the one at its path: a folder deleted, moved away,
// or put back; a file replaced by a copy of itself.
TEST(DataFileTest, TheOpenFileIsComparedWithTheOneAtItsPath) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> change;
    std::function<void(const fs::path& dir)> undo;
    const char* refused;  // empty: still in place
  };
  const Case cases[] = {
      {"folder deleted", [](const fs::path& d) { fs::remove_all(d); }, nullptr,
       "was deleted or moved"},
      {"folder moved away", [](const fs::path& d) { fs::rename(d, d.string() + ".old"); },
       [](const fs::path& d) { fs::rename(d.string() + ".old", d); }, "was deleted or moved"},
      {"folder swapped for a copy",
       [](const fs::path& d) {
         fs::copy(d, d.string() + ".copy");
         fs::rename(d, d.string() + ".old");
         fs::rename(d.string() + ".copy", d);
       },
       nullptr, "was replaced"},
      {"file replaced by a copy",
       [](const fs::path& d) {
         fs::copy_file(d / "events.db", d / "events.db.copy");
         fs::rename(d / "events.db.copy", d / "events.db");
       },
       nullptr, "was replaced"},
      {"file touched and written",
       [](const fs::path& d) {
         fs::last_write_time(d / "events.db", fs::file_time_type::clock::now());
       },
       nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir base;
    const fs::path dir = fs::path(base.path()) / "data";
    fs::create_directory(dir);
    auto file = DataFile::Open((dir / "events.db").string());
    ASSERT_TRUE(file) << file.error().Message();
    TARNWICK_ASSERT_OK((*file)->CheckInPlace());
    c.change(dir);
    Status s = (*file)->CheckInPlace();
    if (*c.refused == '\0') {
      EXPECT_TRUE(s) << s.error().Message();
      continue;
    }
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), (dir / "events.db").string() + " " + c.refused);
    if (c.undo) {
      c.undo(dir);
      TARNWICK_ASSERT_OK((*file)->CheckInPlace());
    }
    fs::remove_all(dir.string() + ".old");
  }
}

// Another file moved over the name of an open data file that keeps what
// it held (keep_replaced), and followed: a data file is opened in its place,
// and the file held, which no name reaches any more, is kept beside it;
// what is no data file is set aside under a name of its own, and the held
// file goes back under its name and is opened again.
TEST(DataFileTest, AFileMovedOverTheOpenOneIsFollowedOrSetAside) {
  const struct {
    const char* name;
    bool data_file;  // what is moved over is a page-store file
  } kCases[] = {{"another data file", true}, {"no data file", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("events.db");
    const std::string moved = dir.File("moved");
    if (c.data_file) {
      auto other = DataFile::Open(moved, {}, {"b"});
      ASSERT_TRUE(other) << other.error().Message();
      TARNWICK_ASSERT_OK((*other)->Update(
          [](keeldb::Tx& tx) { return tx.Bucket("b")->Put("theirs", "elsewhere"); }));
      TARNWICK_ASSERT_OK((*other)->Close());
    } else {
      std::ofstream(moved) << "notes, no data file";
    }
    const std::string moved_bytes = ReadFile(moved);
    DataFileOptions options;
    options.keep_replaced = true;
    auto file = DataFile::Open(path, options, {"b"});
    ASSERT_TRUE(file) << file.error().Message();
    std::vector<FileReplaced> told;
    (*file)->OnReplaced([&](const FileReplaced& what) { told.push_back(what); });
    TARNWICK_ASSERT_OK(
        (*file)->Update([](keeldb::Tx& tx) { return tx.Bucket("b")->Put("mine", "held"); }));
    const std::map<std::string, std::string> mine = Contents(**file);
    fs::rename(moved, path);

    TARNWICK_ASSERT_OK((*file)->FollowReplacedFile());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_TRUE(told[0].moved_over);
    TARNWICK_ASSERT_OK((*file)->CheckInPlace());
    if (c.data_file) {
      EXPECT_EQ(Contents(**file), (std::map<std::string, std::string>{{"b/theirs", "elsewhere"}}));
      EXPECT_THAT(told[0].kept_as, StartsWith(path + ".replaced-"));
      EXPECT_TRUE(told[0].set_aside.empty());
      auto kept = DataFile::Open(told[0].kept_as);
      ASSERT_TRUE(kept) << kept.error().Message();
      EXPECT_EQ(Contents(**kept), mine);
    } else {
      EXPECT_EQ(Contents(**file), mine);
      EXPECT_TRUE(told[0].kept_as.empty());
      EXPECT_THAT(told[0].set_aside, StartsWith(path + ".damaged-"));
      EXPECT_EQ(ReadFile(told[0].set_aside), moved_bytes);
      // Nothing else is left beside it.
      for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().string();
        EXPECT_TRUE(name == path || name == told[0].set_aside) << name;
      }
    }
    TARNWICK_ASSERT_OK((*file)->Close());
  }
}

// Anything but a file where a data file belongs (a folder, a named pipe, a
// socket) is damage too, named, and never opened: nothing waits on a pipe.
// Setting it aside makes room for a new file, as for a damaged file, under
// a name of its own.
TEST(DataFileTest, WhatIsNoFileAtTheFilesPathIsSetAsideLikeADamagedFile) {
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* kind;
  } kCases[] = {
      {"folder",
       [](const std::string& path) {
         fs::create_directory(path);
         std::ofstream(path + "/inside") << "kept";
       },
       "a folder"},
      {"pipe", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
       "a named pipe (FIFO)"},
      {"socket",
       [](const std::string& path) {
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         ASSERT_LT(path.size(), sizeof address.sun_path);
         std::strcpy(address.sun_path, path.c_str());
         ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       },
       "a socket"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.File("commands.db");
    c.make(path);
    auto opened =
        std::async(std::launch::async, [&] { return DataFile::Open(path, {}, {"Commands"}); });
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto file = opened.get();
    ASSERT_FALSE(file);
    EXPECT_TRUE(IsDamage(file.error()));
    EXPECT_TRUE(file.error().Is(ErrNotAFile));
    EXPECT_EQ(file.error().Message(),
              "failed to open " + path + ": it is " + c.kind + ", not a regular file");

    auto first = SetAsideDamagedFile(path);
    ASSERT_TRUE(first) << first.error().Message();
    EXPECT_THAT(*first, ::testing::MatchesRegex(path + "\\.damaged-[0-9]{8}-[0-9]{6}"));
    if (fs::is_directory(*first)) {
      EXPECT_EQ(ReadFile(*first + "/inside"), "kept");
    }
    // A second one within the same second keeps the first.
    std::ofstream(path) << "garbage";
    auto second = SetAsideDamagedFile(path);
    ASSERT_TRUE(second) << second.error().Message();
    EXPECT_NE(*second, *first);
    EXPECT_EQ(ReadFile(*second), "garbage");
    EXPECT_FALSE(fs::exists(path));

    auto gone = SetAsideDamagedFile(path);
    ASSERT_FALSE(gone);
    EXPECT_THAT(gone.error().Message(),
                StartsWith("failed to set the damaged " + path + " aside: "));
  }
}

// A data file kept on another disk, a link in the data folder: it opens
// through the link; a replacement and a setting aside happen where the file
// is, the copies kept beside it; the link stays and leads to the new file.
TEST(DataFileTest, ALinkedDataFileIsReplacedAndSetAsideWhereItIs) {
  TempDir data;
  TempDir disk;
  const std::string link = data.File("commands.db");
  const std::string target = disk.File("commands.db");
  {
    auto made = DataFile::Open(target, {}, {"Commands", "Log"});
    ASSERT_TRUE(made) << made.error().Message();
    Fill(**made, 1);
  }
  fs::create_symlink(target, link);
  auto file = DataFile::Open(link, {}, {"Commands", "Log"});
  ASSERT_TRUE(file) << file.error().Message();
  const auto before = Contents(**file);
  TARNWICK_ASSERT_OK((*file)->CheckInPlace());

  // A fresh file written beside the target takes its place there.
  const std::string fresh = disk.File("commands.db.fresh");
  {
    auto made = DataFile::Open(fresh, {}, {"Commands"});
    ASSERT_TRUE(made) << made.error().Message();
    TARNWICK_ASSERT_OK((*made)->Update(
        [](keeldb::Tx& tx) -> Status { return tx.Bucket("Commands")->Put("fresh", "1"); }));
  }
  auto replaced = (*file)->ReplaceWith(fresh);
  ASSERT_TRUE(replaced) << replaced.error().Message();
  EXPECT_THAT(*replaced, StartsWith(target + ".damaged-"));
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), fs::path(target));
  EXPECT_EQ(Contents(**file), (std::map<std::string, std::string>{{"Commands/fresh", "1"}}));
  TARNWICK_ASSERT_OK((*file)->CheckInPlace());
  {
    auto old = DataFile::Open(*replaced);
    ASSERT_TRUE(old) << old.error().Message();
    EXPECT_EQ(Contents(**old), before);
  }

  // Set aside: the old one beside the target, a new one where it was.
  auto aside = (*file)->SetAside();
  ASSERT_TRUE(aside) << aside.error().Message();
  EXPECT_THAT(*aside, StartsWith(target + ".damaged-"));
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(Contents(**file).empty());
  TARNWICK_ASSERT_OK(
      (*file)->Update([](keeldb::Tx& tx) -> Status { return tx.Bucket("Log")->Put("k", "v"); }));
  TARNWICK_ASSERT_OK((*file)->CheckInPlace());
  TARNWICK_ASSERT_OK((*file)->Close());
  EXPECT_EQ(std::vector<std::string>{fs::path(link).filename().string()}, [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(data.path())) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }());

  // A data file that does not open (its meta pages stand, the rest is
  // spoiled), set aside through its link where it is.
  const std::string spoiled = ReadFile(target).substr(0, 2 * kPage) + std::string(4 * kPage, 'Z');
  std::ofstream(target, std::ios::binary | std::ios::trunc) << spoiled;
  auto damaged = DataFile::Open(link);
  ASSERT_FALSE(damaged);
  EXPECT_TRUE(IsDamage(damaged.error()));
  auto kept = SetAsideDamagedFile(link);
  ASSERT_TRUE(kept) << kept.error().Message();
  EXPECT_THAT(*kept, StartsWith(target + ".damaged-"));
  EXPECT_EQ(ReadFile(*kept), spoiled);
  ASSERT_TRUE(fs::is_symlink(link));
  auto renewed = DataFile::Open(link, {}, {"Commands"});
  ASSERT_TRUE(renewed) << renewed.error().Message();
}

// A link that leads out of the data folder to a file that is no data file
// (a file of the user's): the link itself is set aside in the folder and a
// new file made there; the file outside is neither renamed nor written.
TEST(DataFileTest, ALinkOutOfTheFolderToNoDataFileIsSetAsideItself) {
  TempDir data;
  TempDir disk;
  for (const std::string& theirs :
       {std::string(4 * kPage, 'Z'), std::string("a letter of the user's\n"), std::string()}) {
    SCOPED_TRACE(theirs.size());
    const std::string link = data.File("settings.db");
    const std::string target = disk.File("notes.txt");
    std::ofstream(target, std::ios::binary | std::ios::trunc) << theirs;
    fs::remove(link);
    fs::create_symlink(target, link);
    auto kept = SetAsideDamagedFile(link);
    ASSERT_TRUE(kept) << kept.error().Message();
    EXPECT_THAT(*kept, StartsWith(link + ".damaged-"));
    ASSERT_TRUE(fs::is_symlink(*kept));
    EXPECT_EQ(fs::read_symlink(*kept), fs::path(target));
    EXPECT_EQ(ReadFile(target), theirs);
    auto renewed = DataFile::Open(link, {}, {"Settings"});
    ASSERT_TRUE(renewed) << renewed.error().Message();
    TARNWICK_ASSERT_OK((*renewed)->Close());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(link)));
    EXPECT_EQ(ReadFile(target), theirs);
    std::vector<std::string> outside;
    for (const auto& e : fs::directory_iterator(disk.path())) {
      outside.push_back(e.path().filename().string());
    }
    EXPECT_EQ(outside, std::vector<std::string>{"notes.txt"});
    fs::remove(*kept);
  }
}

// A link that leads nowhere (its disk not there) is an error naming where
// it leads, never a new file made there; a loop of links alike.
TEST(DataFileTest, ALinkThatLeadsNowhereIsNamedAndNothingIsMade) {
  TempDir data;
  TempDir disk;
  const std::string link = data.File("events.db");
  const std::string target = disk.File("away/events.db");
  fs::create_directory(disk.File("away"));
  fs::create_symlink(target, link);
  auto file = DataFile::Open(link, {}, {"Events"});
  ASSERT_FALSE(file);
  EXPECT_FALSE(IsDamage(file.error()));
  EXPECT_EQ(file.error().Message(),
            "failed to open " + link + ": " + link + " leads to " + target +
                ", where no file is: connect the disk that holds it, or put the file back there");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(SetAsideDamagedFile(link));
  EXPECT_TRUE(fs::is_symlink(link));

  // A relative link, through a second one.
  fs::remove(link);
  fs::create_symlink("middle", link);
  fs::create_symlink("../" + fs::path(disk.path()).filename().string() + "/away/events.db",
                     data.File("middle"));
  auto through = FollowDataFileLink(link);
  ASSERT_FALSE(through);
  EXPECT_THAT(through.error().Message(), ::testing::HasSubstr("/away/events.db, where no file is"));
  std::ofstream(target) << "";
  auto found = FollowDataFileLink(link);
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(fs::canonical(*found), fs::canonical(target));

  fs::remove(link);
  fs::create_symlink("events.db", link);
  auto loop = DataFile::Open(link);
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().Message(),
            "failed to open " + link + ": " + link + " is a loop of symbolic links");
}

// On a file system without hard links the old file is renamed under its
// damaged name instead of linked there: the fresh file still takes its
// place, and the old one is kept whole.
TEST(DataFileTest, WithoutHardLinksAReplacementMovesTheOldFileAside) {
  TempDir dir;
  const std::string path = dir.File("events.db");
  DataFileOptions options;
  int links = 0;
  options.names.link = [&links](const char*, const char*) {
    ++links;
    errno = EPERM;
    return -1;
  };
  auto file = DataFile::Open(path, options, {"Log"});
  ASSERT_TRUE(file) << file.error().Message();
  Fill(**file, 1);
  const auto before = Contents(**file);
  const std::string fresh = dir.File("fresh.db");
  {
    auto made = DataFile::Open(fresh, {}, {"Log"});
    ASSERT_TRUE(made) << made.error().Message();
  }
  auto aside = (*file)->ReplaceWith(fresh);
  ASSERT_TRUE(aside) << aside.error().Message();
  EXPECT_EQ(links, 1);
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_TRUE(Contents(**file).empty());
  auto old = DataFile::Open(*aside);
  ASSERT_TRUE(old) << old.error().Message();
  EXPECT_EQ(Contents(**old), before);
}

// An open file set aside: the old one keeps what it held under its new
// name, and a new one with the same buckets takes the writes.
TEST(DataFileTest, SetAsideStartsANewFileWithTheSameBuckets) {
  TempDir dir;
  const std::string path = dir.File("commands.db");
  auto file = DataFile::Open(path, {}, {"Commands", "Log"});
  ASSERT_TRUE(file) << file.error().Message();
  Fill(**file, 1);
  const auto before = Contents(**file);
  auto aside = (*file)->SetAside();
  ASSERT_TRUE(aside) << aside.error().Message();
  EXPECT_TRUE(Contents(**file).empty());
  Status s = (*file)->Update([](keeldb::Tx& tx) -> Status {
    for (const char* name : {"Commands", "Log"}) {
      if (tx.Bucket(name) == nullptr) return Failf("no bucket {}", name);
    }
    return tx.Bucket("Log")->Put("k", "v");
  });
  TARNWICK_ASSERT_OK(s);
  TARNWICK_ASSERT_OK((*file)->CheckInPlace());
  EXPECT_EQ(Contents(**file), (std::map<std::string, std::string>{{"Log/k", "v"}}));
  auto old = DataFile::Open(*aside);
  ASSERT_TRUE(old) << old.error().Message();
  EXPECT_EQ(Contents(**old), before);
}

// A zeroed page of the event store anywhere: the page walk (the scrub's)
// finds it and tells the observer, and a heal writes the file anew from the
// copies of its events: nothing is lost, the damaged file is kept aside as
// it was, and saves go on.
TEST(DataFileTest, AZeroedPageOfTheEventStoreIsFoundAndHealedFromTheCopies) {
  TempDir dir;
  const std::string path = dir.File("events.db");
  std::vector<std::string> ids;
  auto keys = RandomKeySet();
  {
    auto store = NewKeelEventStore(dir.path(), nullptr);
    ASSERT_TRUE(store) << store.error().Message();
    (*store)->SetCipher(Chacha(keys));
    for (int i = 0; i < 200; ++i) {
      ids.push_back("item-" + std::to_string(i));
      TARNWICK_ASSERT_OK((*store)->SaveEvents(CallContext(), ids.back(),
                                              {Captured(ids.back(), std::string(200, 'x'))}, -1));
    }
  }
  const std::string sound = ReadFile(path);
  int found_pages = 0;
  for (size_t p = 2; p * kPage < sound.size(); ++p) {
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().filename().string().starts_with("events.db.damaged-")) {
        fs::remove(entry.path());
      }
    }
    const std::string damaged = WriteZeroedPage(path, sound, p);
    testing::RecordingFindings found;
    // A file whose buckets cannot be reached does not open: the store of
    // such a file heals too.
    auto store = NewKeelEventStore(dir.path(), nullptr);
    if (!store) {
      ASSERT_TRUE(IsDamage(store.error())) << store.error().Message();
      found.PageDamage(store.error());
      store = NewDamagedEventStore(dir.path(), nullptr, store.error());
    }
    (*store)->SetCipher(Chacha(keys));
    found.Watch(**store);
    keeldb::PageWalkPosition at;
    while (!at.done && !found.Any()) {
      auto slice = (*store)->CheckPages(at, [] { return true; });
      if (!slice) break;  // told to the observer
      at = slice->next;
    }
    if (!found.Any()) continue;  // a page no longer in use
    SCOPED_TRACE("page " + std::to_string(p));
    ++found_pages;
    EXPECT_THAT(found.Told()[0], StartsWith("page: "));
    auto healed = (*store)->Heal({.pages_damaged = true});
    ASSERT_TRUE(healed) << healed.error().Message();
    EXPECT_TRUE(healed->replaced);
    EXPECT_TRUE(healed->unreadable.empty());
    EXPECT_EQ(healed->events, ids.size());
    EXPECT_EQ(ReadFile(healed->aside), damaged);
    found.Clear();
    for (const std::string& id : ids) {
      auto events = (*store)->GetEventsForAggregate(CallContext(), id);
      ASSERT_TRUE(events) << id << ": " << events.error().Message();
      EXPECT_EQ(events->size(), 1u);
    }
    TARNWICK_ASSERT_OK((*store)->SaveEvents(CallContext(), "new", {Captured("new", "x")}, -1));
    auto last = (*store)->GetLastSerial(CallContext());
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, SerialText(ids.size() + 1));
    EXPECT_FALSE(found.Any());
    TARNWICK_ASSERT_OK((*store)->Close());
  }
  EXPECT_GT(found_pages, 10);
}

// A file that does not open, or whose buckets cannot be reached, still
// holds the copies of its events in its pages: the heal finds them there.
TEST(DataFileTest, AnEventStoreThatDoesNotOpenIsHealedFromWhatItsPagesHold) {
  const struct {
    const char* name;
    // Spoils the closed file's bytes.
    std::function<void(std::string& bytes, const std::string& foreign)> spoil;
    // Events of the newest commit may be lost with the tail.
    bool tail = false;
  } kCases[] = {
      {"both meta pages zeroed",
       [](std::string& b, const std::string&) { std::fill_n(b.begin(), 2 * kPage, '\0'); }},
      {"the root page zeroed, both metas naming it",
       [](std::string& b, const std::string&) {
         // The meta record's root page id, at page offset 32.
         uint64_t root = 0;
         std::memcpy(&root, b.data() + 32, sizeof root);
         std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(root * kPage), kPage, '\0');
       }},
      {"a page of another file pasted over one of its own",
       [](std::string& b, const std::string& foreign) {
         const size_t p = b.size() / kPage / 2;
         std::copy_n(foreign.begin() + static_cast<std::ptrdiff_t>(p * kPage), kPage,
                     b.begin() + static_cast<std::ptrdiff_t>(p * kPage));
       }},
      {"a page torn: its second half never written",
       [](std::string& b, const std::string&) {
         const size_t p = b.size() / kPage / 3;
         std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(p * kPage + kPage / 2), kPage / 2,
                     '\0');
       }},
      {"cut short within its last page",
       [](std::string& b, const std::string&) { b.resize(b.size() - kPage / 2); }, true},
  };
  auto keys = RandomKeySet();
  auto fill = [&](const std::string& dir, const std::string& prefix) {
    auto store = NewKeelEventStore(dir, nullptr);
    EXPECT_TRUE(store) << store.error().Message();
    (*store)->SetCipher(Chacha(keys));
    for (int i = 0; i < 120; ++i) {
      const std::string id = prefix + std::to_string(i);
      EXPECT_TRUE(
          (*store)->SaveEvents(CallContext(), id, {Captured(id, std::string(150, 'x'))}, -1));
    }
  };
  // Another user's file: sealed under another key.
  TempDir other;
  const auto mine = keys;
  keys = RandomKeySet();
  fill(other.path(), "other-");
  keys = mine;
  const std::string foreign = ReadFile(other.File("events.db"));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fill(dir.path(), "item-");
    std::string bytes = ReadFile(dir.File("events.db"));
    c.spoil(bytes, foreign);
    std::ofstream(dir.File("events.db"), std::ios::binary | std::ios::trunc) << bytes;
    auto store = NewKeelEventStore(dir.path(), nullptr);
    if (!store) {
      ASSERT_TRUE(IsDamage(store.error())) << store.error().Message();
      store = NewDamagedEventStore(dir.path(), nullptr, store.error());
    }
    (*store)->SetCipher(Chacha(keys));
    auto healed = (*store)->Heal({.pages_damaged = true});
    ASSERT_TRUE(healed) << healed.error().Message();
    EXPECT_TRUE(healed->replaced);
    size_t read = 0;
    for (int i = 0; i < 120; ++i) {
      auto events = (*store)->GetEventsForAggregate(CallContext(), "item-" + std::to_string(i));
      read += events && events->size() == 1 ? 1 : 0;
    }
    if (c.tail) {
      EXPECT_GE(read, 119u);
      EXPECT_EQ(read + healed->unreadable.size(), 120u);
    } else {
      EXPECT_EQ(read, 120u);
      EXPECT_TRUE(healed->unreadable.empty());
    }
    // Nothing of the other file came along.
    auto other_ids = (*store)->GetAggregateIds(CallContext());
    ASSERT_TRUE(other_ids);
    for (const std::string& id : *other_ids) EXPECT_THAT(id, StartsWith("item-"));
    TARNWICK_ASSERT_OK((*store)->SaveEvents(CallContext(), "new", {Captured("new", "x")}, -1));
  }
}

// A command log that a commit finds damaged is set aside, and the pending
// commands go to a new one.
TEST(DataFileTest, ACommandLogFoundDamagedByACommitIsStartedAgain) {
  TempDir dir;
  const std::string path = dir.File("commands.db");
  auto fill = [&] {
    auto log = NewKeelCommandStore(dir.path());
    ASSERT_TRUE(log) << log.error().Message();
    for (int i = 0; i < 300; ++i) {
      CaptureItem c{NewBaseCommand()};
      c.Id = "item-" + std::to_string(i);
      c.Outcome = std::string(100, 'o');
      (*log)->Append(c);
    }
    TARNWICK_ASSERT_OK((*log)->Commit());
  };
  fill();
  const std::string sound = ReadFile(path);
  int started_again = 0;
  for (size_t p = 2; p * kPage < sound.size() && started_again == 0; ++p) {
    const std::string damaged = WriteZeroedPage(path, sound, p);
    auto log = NewKeelCommandStore(dir.path());
    if (!log) continue;
    CaptureItem c{NewBaseCommand()};
    c.Id = "after";
    (*log)->Append(c);
    testing::LogCapture captured;
    TARNWICK_ASSERT_OK((*log)->Commit());
    TARNWICK_ASSERT_OK((*log)->Close());
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().filename().string().starts_with("commands.db.damaged-")) {
        aside.push_back(entry.path());
      }
    }
    if (aside.empty()) continue;
    SCOPED_TRACE("page " + std::to_string(p));
    ++started_again;
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadFile(aside[0].string()), damaged);
    EXPECT_TRUE(captured.Has(path + " is damaged")) << captured.All();
    EXPECT_EQ(testing::RawGet(path, kLogBucket, kLastSerialKey), SerialText(1));
    EXPECT_EQ(testing::RawGet(path, kLogBucket, SerialText(1)), c.Header().CommandId);
  }
  EXPECT_EQ(started_again, 1);
}

}  // namespace
}  // namespace tarnwick::store
