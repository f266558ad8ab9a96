// Damages events.db of a filled data folder one page or one bit at a time
// and checks, case by case, what a user of either program would meet: after
// the start, the repairs the programs run (heal, set-aside, rebuild of the
// views) and a whole scrub pass, is every acknowledged save still there, and
// was the user told the truth?
//
//   damage_sweep --dir DIR --work SCRATCH [--cases N] [--seed S]
//                [--kind page|bit|meta|field|both|all] [--password P]
//
// DIR is a folder made by bench_fill (never written: each case works on a
// copy in SCRATCH). Each case zeroes one page of events.db ("page"), flips
// one bit of a page in use ("bit"), spoils one of its two meta pages
// ("meta") or one field of its log (a counter, a key, a copy's unsealed
// item: "field"), then opens the copy as the programs do. A case fails when an
// event of the folder is gone while the user was told "nothing was lost", or
// gone without a word (no refusal, no note), or when a save afterwards is
// refused although nothing was told, or takes a number in use. Prints one
// line per case and a summary; exits 1 when a case failed.
#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/core.h"
#include "base/log.h"
#include "crypto/key.h"
#include "domain/commands.h"
#include "domain/ids.h"
#include "keeldb/keeldb.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using app::Core;
using app::CoreOptions;
using app::DataHealth;

struct Options {
  std::string dir;
  std::string work;
  int cases = 50;
  uint64_t seed = 1;
  std::string kind = "both";
  std::string password = "bench password";
  int only = -1;  // run only this case (the ones before are drawn, not run)
};

// Every event the store reads: number -> event id; unreadable numbers
// counted apart.
struct Events {
  std::map<uint64_t, std::string> by_number;
  std::set<std::string> ids;
  std::map<std::string, std::string> item_of;  // event id -> its aggregate
  uint64_t unreadable = 0;
};

Events ReadEvents(Core& core) {
  Events out;
  Status s = core.events().ForEachStoredEvent(
      [&](std::string_view aggregate, const EventPtr& e, uint64_t number, uint64_t) -> Status {
        out.by_number[number] = e->EventId();
        out.ids.insert(e->EventId());
        out.item_of[e->EventId()] = std::string(aggregate);
        return Ok();
      },
      1000, [&](std::string_view, uint64_t, const Error&) { ++out.unreadable; });
  if (!s) std::fprintf(stderr, "  walk: %s\n", s.error().Message().c_str());
  return out;
}

void CopyFolder(const std::string& from, const std::string& to) {
  fs::remove_all(to);
  fs::create_directories(to);
  for (const char* name : {"data.key", "events.db", "models.db", "commands.db", "settings.db"}) {
    if (fs::exists(fs::path(from) / name)) {
      fs::copy_file(fs::path(from) / name, fs::path(to) / name);
    }
  }
}

// What the terminal program does before and after each command.
void Repair(Core& core) {
  for (int round = 0; round < 3; ++round) {
    bool did = false;
    if (core.HealWaiting()) {
      did = true;
      (void)core.HealEventStore();
    }
    if (core.DamageWaiting()) {
      did = true;
      core.SetAsideDamagedFiles();
    }
    if (core.ViewsMissing()) {
      did = true;
      (void)core.RestoreMissingViews({});
    }
    if (!did) return;
  }
}

// One field of the log spoiled through a write of the page store itself
// (the pages stay sound; only what a field holds is wrong).
std::string SpoilField(const std::string& path, std::mt19937_64& rng) {
  auto db = keeldb::Open(path, 0600);
  if (!db) return "field: " + db.error().Message();
  std::string what;
  const int kind = static_cast<int>(rng() % 6);
  Status s = (*db)->Update([&](keeldb::Tx& tx) -> Status {
    keeldb::Bucket* log = tx.Bucket("Log");
    if (log == nullptr) return Fail("no log");
    const uint64_t seq = log->Sequence();
    switch (kind) {
      case 0:
        what = "log sequence spoiled low";
        return log->SetSequence(seq / 2);
      case 1:
        what = "log sequence spoiled high (2^40)";
        return log->SetSequence(seq | (uint64_t{1} << 40));
      case 2:
        what = "LastSerial spoiled low";
        return log->Put("LastSerial", SerialText(seq / 2));
      case 3:
        what = "LastSerial spoiled high";
        return log->Put("LastSerial", SerialText(seq + 1000));
      case 4: {
        // One log key's last letter changed: its copy stands under a key no
        // number has.
        const uint64_t n = 1 + rng() % seq;
        std::string key = SerialText(n);
        auto value = log->Get(key);
        if (!value) return Ok();
        std::string copy(*value);
        what = fmt::format("log key of {} spoiled", n);
        if (Status d = log->Delete(key); !d) return d;
        key.back() = key.back() == 'z' ? 'y' : 'z';
        key.front() = 'Z';
        return log->Put(key, copy);
      }
      default: {
        // The unsealed aggregate of one log copy changed.
        const uint64_t n = 1 + rng() % seq;
        auto value = log->Get(SerialText(n));
        if (!value) return Ok();
        std::string copy(*value);
        const size_t at = copy.find("\"AggregateId\":\"");
        if (at == std::string::npos) return Ok();
        char& c = copy[at + 15 + 3];
        c = c == 'A' ? 'B' : 'A';
        what = fmt::format("aggregate of log copy {} spoiled", n);
        return log->Put(SerialText(n), copy);
      }
    }
  });
  if (!s) return "field: " + s.error().Message();
  return what;
}

std::string Damage(const std::string& path, const std::string& kind, std::mt19937_64& rng) {
  if (kind == "field") return SpoilField(path, rng);
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(0, std::ios::end);
  const uint64_t size = static_cast<uint64_t>(f.tellg());
  const uint64_t page = 4096;
  const uint64_t pages = size / page;
  auto meta_field = [&](uint64_t p, uint64_t at) {
    uint64_t v = 0;
    f.seekg(static_cast<std::streamoff>(p * page + 16 + at));
    f.read(reinterpret_cast<char*>(&v), 8);
    return v;
  };
  const uint64_t newest = meta_field(1, 48) > meta_field(0, 48) ? 1 : 0;
  const uint64_t pgid = meta_field(newest, 40);
  if (kind == "meta") {
    const uint64_t which = rng() % 2 == 0 ? newest : 1 - newest;
    const bool zero = rng() % 2 == 0;
    f.seekp(static_cast<std::streamoff>(which * page));
    if (zero) {
      const std::string zeros(page, '\0');
      f.write(zeros.data(), static_cast<std::streamsize>(page));
      return fmt::format("meta page {} ({}) zeroed", which, which == newest ? "newest" : "older");
    }
    const uint64_t bit = rng() % (64 * 8);
    char byte = 0;
    f.seekg(static_cast<std::streamoff>(which * page + 16 + bit / 8));
    f.read(&byte, 1);
    byte = static_cast<char>(byte ^ (1 << (bit % 8)));
    f.seekp(static_cast<std::streamoff>(which * page + 16 + bit / 8));
    f.write(&byte, 1);
    return fmt::format("meta page {} ({}) bit {} flipped", which,
                       which == newest ? "newest" : "older", bit);
  }
  const uint64_t in_use = std::min(pgid, pages);
  const uint64_t p = 2 + rng() % (in_use - 2);
  if (kind == "page") {
    const std::string zeros(page, '\0');
    f.seekp(static_cast<std::streamoff>(p * page));
    f.write(zeros.data(), static_cast<std::streamsize>(page));
    return fmt::format("page {} zeroed", p);
  }
  // One bit: mostly in the first part of a page (headers, elements, keys).
  const uint64_t at = rng() % 2 == 0 ? rng() % 256 : rng() % page;
  const int bit = static_cast<int>(rng() % 8);
  char byte = 0;
  f.seekg(static_cast<std::streamoff>(p * page + at));
  f.read(&byte, 1);
  byte = static_cast<char>(byte ^ (1 << bit));
  f.seekp(static_cast<std::streamoff>(p * page + at));
  f.write(&byte, 1);
  return fmt::format("page {} byte {} bit {} flipped", p, at, bit);
}

int Run(const Options& o) {
  if (std::getenv("DAMAGE_SWEEP_LOG") == nullptr) SetLogSink([](std::string_view) {});
  // What the folder holds.
  const std::string base = o.work + "/base";
  CopyFolder(o.dir, base);
  Events before;
  {
    auto core = Core::Open(CoreOptions{.directory = base, .rebuild_search_on_unlock = false});
    if (!core) {
      std::fprintf(stderr, "open: %s\n", core.error().Message().c_str());
      return 2;
    }
    if (Status s = (*core)->Unlock(crypto::AsBytes(o.password)); !s) {
      std::fprintf(stderr, "unlock: %s\n", s.error().Message().c_str());
      return 2;
    }
    before = ReadEvents(**core);
    (void)(*core)->Close();
  }
  std::printf("%zu events in %s\n", before.ids.size(), o.dir.c_str());

  std::mt19937_64 rng(o.seed);
  int failed = 0;
  std::map<std::string, int> outcomes;
  for (int i = 0; i < o.cases; ++i) {
    const std::string dir = o.work + "/case";
    CopyFolder(o.dir, dir);
    std::string kind = o.kind;
    if (kind == "both") kind = rng() % 2 == 0 ? "page" : "bit";
    if (kind == "all") {
      kind = std::vector<std::string>{"page", "bit", "meta", "field"}[rng() % 4];
    }
    const std::string what = Damage(dir + "/events.db", kind, rng);
    if (o.only >= 0 && i != o.only) continue;
    const auto start = std::chrono::steady_clock::now();

    std::vector<DataHealth::Notice> notices;
    std::string verdict;
    Events after;
    bool saved = false;
    std::string save_error;
    {
      auto core = Core::Open(CoreOptions{.directory = dir, .rebuild_search_on_unlock = false});
      if (!core) {
        verdict = "start failed: " + core.error().Message();
      } else {
        Core& c = **core;
        if (Status s = c.Unlock(crypto::AsBytes(o.password)); !s) {
          verdict = "unlock failed: " + s.error().Message();
        } else {
          Repair(c);
          (void)c.Scrub();
          Repair(c);
          for (auto& n : c.health().TakeNotices()) notices.push_back(std::move(n));
          after = ReadEvents(c);
          Repair(c);
          CaptureItem capture{NewBaseCommand()};
          capture.Id = NewId();
          capture.Outcome = "after the damage";
          capture.CapturedAt = Time::Now();
          Status sent = c.bus().Send(CallContext(), capture);
          saved = static_cast<bool>(sent);
          if (!sent) save_error = c.health().ForUser(sent.error()).Message();
          for (auto& n : c.health().TakeNotices()) notices.push_back(std::move(n));
        }
        (void)c.Close();
      }
    }
    // The events gone, and what the user was told.
    uint64_t gone = 0;
    uint64_t moved = 0;  // events found under another item than before
    for (const std::string& id : before.ids) {
      gone += after.ids.contains(id) ? 0 : 1;
      auto it = after.item_of.find(id);
      if (it != after.item_of.end() && it->second != before.item_of.at(id)) ++moved;
    }
    bool told_nothing_lost = false;
    bool told_something = !save_error.empty();
    for (const auto& n : notices) {
      if (n.text.find("nothing was lost") != std::string::npos ||
          n.text.find("Nothing of your items was lost") != std::string::npos) {
        told_nothing_lost = true;
      }
      if (n.kind != DataHealth::Notice::Kind::kInformation) told_something = true;
    }
    if (verdict.empty()) {
      if (moved > 0) {
        verdict = fmt::format("MOVED: {} events read under another item", moved);
      } else if (gone > 0 && told_nothing_lost) {
        verdict = fmt::format("LIE: {} events gone, told nothing was lost", gone);
      } else if (gone > 0 && !told_something) {
        verdict = fmt::format("SILENT LOSS: {} events gone", gone);
      } else if (!saved && !told_something) {
        verdict = "save refused without a word: " + save_error;
      } else if (gone > 0) {
        verdict = fmt::format("told: {} events unreadable", gone);
      } else {
        verdict = told_nothing_lost ? "healed, nothing lost" : "ok";
      }
    }
    const bool bad = verdict.starts_with("LIE") || verdict.starts_with("SILENT") ||
                     verdict.starts_with("MOVED") || verdict.starts_with("save refused") ||
                     verdict.starts_with("start failed") || verdict.starts_with("unlock failed");
    failed += bad ? 1 : 0;
    ++outcomes[verdict.substr(0, verdict.find(':'))];
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%3d %-40s %5.1fs %s%s\n", i, what.c_str(), secs, bad ? "FAIL " : "",
                verdict.c_str());
    if (bad) {
      for (const auto& n : notices) std::printf("      told: %s\n", n.text.c_str());
      if (!save_error.empty()) std::printf("      save: %s\n", save_error.c_str());
    }
    std::fflush(stdout);
  }
  std::printf("summary:");
  for (const auto& [what, n] : outcomes) std::printf(" %s %d;", what.c_str(), n);
  std::printf(" failed %d of %d\n", failed, o.cases);
  fs::remove_all(o.work + "/case");
  fs::remove_all(base);
  return failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) {
  tarnwick::Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i], value = argv[i + 1];
    if (flag == "--dir") {
      o.dir = value;
    } else if (flag == "--work") {
      o.work = value;
    } else if (flag == "--cases") {
      o.cases = std::stoi(value);
    } else if (flag == "--seed") {
      o.seed = std::stoull(value);
    } else if (flag == "--kind") {
      o.kind = value;
    } else if (flag == "--password") {
      o.password = value;
    } else if (flag == "--only") {
      o.only = std::stoi(value);
    } else {
      std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
      return 2;
    }
  }
  if (o.dir.empty() || o.work.empty()) {
    std::fprintf(stderr,
                 "usage: damage_sweep --dir DIR --work SCRATCH [--cases N] [--seed S] "
                 "[--kind page|bit|meta|field|both|all] [--password P]\n");
    return 2;
  }
  return tarnwick::Run(o);
}
