// One heal of events.db, written anew from the copies of its events, on a
// copy of a filled data folder (make one with bench_fill --dir DIR --items
// N):
//
//   heal_bench --from DIR --work SCRATCH [--password "bench password"]
//              [--zero-page N|root] [--log]
//
// Copies DIR/events.db and DIR/data.key into SCRATCH (DIR is never
// changed), zeroes one page of the copy (default: the one in the middle of
// the file; "root": the page the newest commit's meta names as its root)
// so that a heal is needed, opens it, unlocks it with the password
// and runs KeelEventStore::Heal on this thread, as the core does once a page
// was found damaged. Prints one line: the heal's wall and processor time
// (user and system, every thread of the process), the process's peak
// resident memory (VmHWM: it is small before the heal starts) and what the
// heal kept. One heal per process, so that the peak is the heal's:
// bench/store/heal_bench.sh runs it for two builds side by side.
//
// The file uses nothing but the store's interface, so that it builds in
// older trees too (the script copies it there).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/log.h"
#include "crypto/cipher.h"
#include "crypto/keydata.h"
#include "crypto/keyset.h"
#include "crypto/labels.h"
#include "store/data_file.h"
#include "store/event_store.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// A "Name: value kB" field of /proc/self/status, in MiB.
double StatusMiB(const std::string& name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::atof(line.c_str() + name.size() + 1) / 1024.0;
  }
  return 0;
}

double CpuMs() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

int Usage() {
  std::fprintf(stderr,
               "usage: heal_bench --from DIR --work SCRATCH [--password PW] [--zero-page N] "
               "[--log]\n");
  return 2;
}

int Run(int argc, char** argv) {
  std::string from, work, password = "bench password";
  int64_t zero_page = -1;
  bool zero_root = false;
  bool log = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--from" && i + 1 < argc) {
      from = next();
    } else if (arg == "--work" && i + 1 < argc) {
      work = next();
    } else if (arg == "--password" && i + 1 < argc) {
      password = next();
    } else if (arg == "--zero-page" && i + 1 < argc) {
      const std::string which = next();
      zero_root = which == "root";
      if (!zero_root) zero_page = std::atoll(which.c_str());
    } else if (arg == "--log") {
      log = true;
    } else {
      return Usage();
    }
  }
  if (from.empty() || work.empty()) return Usage();
  if (!log) SetLogSink([](std::string_view) {});

  std::error_code ec;
  fs::create_directories(work, ec);
  for (const char* name : {"events.db", "data.key"}) {
    fs::copy_file(fs::path(from) / name, fs::path(work) / name,
                  fs::copy_options::overwrite_existing, ec);
    if (ec) {
      std::fprintf(stderr, "copy %s: %s\n", name, ec.message().c_str());
      return 1;
    }
  }
  for (const auto& entry : fs::directory_iterator(work)) {
    // What an earlier run left: the healed file's damaged predecessor.
    if (entry.path().filename().string().rfind("events.db.", 0) == 0) fs::remove(entry.path(), ec);
  }
  const std::string events = (fs::path(work) / "events.db").string();
  const uint64_t size = fs::file_size(events);
  constexpr uint64_t kPage = 4096;
  uint64_t page = zero_page >= 0 ? static_cast<uint64_t>(zero_page) : size / kPage / 2;
  if (zero_root) {
    // The meta pages (0 and 1) hold, after a page header of 16 bytes, the
    // root's id at 16 bytes in and the commit's number at 48: the newer
    // commit's root.
    std::ifstream in(events, std::ios::binary);
    std::vector<char> metas(2 * kPage);
    in.read(metas.data(), static_cast<std::streamsize>(metas.size()));
    auto field = [&](int meta, size_t at) {
      uint64_t v = 0;
      std::memcpy(&v, metas.data() + meta * kPage + 16 + at, sizeof v);
      return v;
    };
    page = field(field(1, 48) > field(0, 48) ? 1 : 0, 16);
  }
  {
    const int fd = ::open(events.c_str(), O_WRONLY);
    const std::vector<char> zeros(kPage, 0);
    if (fd < 0 || ::pwrite(fd, zeros.data(), kPage, static_cast<off_t>(page * kPage)) !=
                      static_cast<ssize_t>(kPage)) {
      std::fprintf(stderr, "zero page %llu: %s\n", static_cast<unsigned long long>(page),
                   std::strerror(errno));
      return 1;
    }
    ::close(fd);
  }

  auto key_data = crypto::GetKeyDataFromFile((fs::path(work) / "data.key").string());
  if (!key_data) {
    std::fprintf(stderr, "key file: %s\n", key_data.error().Message().c_str());
    return 1;
  }
  auto content_key = key_data->GetContentKey(crypto::AsBytes(password));
  if (!content_key) {
    std::fprintf(stderr, "password: %s\n", content_key.error().Message().c_str());
    return 1;
  }
  auto content = crypto::NewKeySetFromBytes(content_key->Bytes());
  content_key->Wipe();
  if (!content) return 1;
  auto event_keys = (*content)->DeriveKeySet(crypto::AsBytes(crypto::kEventStoreKeyLabel));
  if (!event_keys) return 1;

  auto store = store::NewKeelEventStore(work, nullptr);
  if (!store && store::IsDamage(store.error())) {
    // As the core does with a file that does not open.
    store = store::NewDamagedEventStore(work, nullptr, store.error());
  }
  if (!store) {
    std::fprintf(stderr, "open: %s\n", store.error().Message().c_str());
    return 1;
  }
  (*store)->SetCipher(std::make_shared<crypto::ChachaCipher>(std::move(*event_keys)));

  const double rss_before = StatusMiB("VmHWM");
  const double cpu_before = CpuMs();
  const auto start = std::chrono::steady_clock::now();
  auto report = (*store)->Heal({.pages_damaged = true});
  const double wall_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const double cpu_ms = CpuMs() - cpu_before;
  const double peak = StatusMiB("VmHWM");
  if (!report) {
    std::fprintf(stderr, "heal: %s\n", report.error().Message().c_str());
    return 1;
  }
  size_t unreadable = 0;
  for (const auto& u : report->unreadable) unreadable += u.serials.size();
  std::printf(
      "heal wall_ms=%.0f cpu_ms=%.0f peak_rss_mib=%.0f rss_before_mib=%.0f events=%llu "
      "copies=%llu unreadable=%zu uncounted=%d replaced=%d file_mib=%.0f zeroed_page=%llu "
      "load=\"%s\"\n",
      wall_ms, cpu_ms, peak, rss_before, static_cast<unsigned long long>(report->events),
      static_cast<unsigned long long>(report->copies), unreadable, report->newest_uncounted ? 1 : 0,
      report->replaced ? 1 : 0, static_cast<double>(size) / (1 << 20),
      static_cast<unsigned long long>(page), LoadAverage().c_str());
  (void)(*store)->Close();
  return 0;
}

}  // namespace
}  // namespace tarnwick

int main(int argc, char** argv) { return tarnwick::Run(argc, argv); }
