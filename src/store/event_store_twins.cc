// KeelEventStore's two copies of every event healing each other: a spoiled
// copy read through its twin and rewritten from it, and the scrub that reads
// every stored copy a slice at a time.
#include "store/event_store_twins.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>

#include "base/log.h"
#include "crypto/key.h"
#include "domain/ids.h"
#include "store/data_file.h"
#include "store/event_copies.h"
#include "store/event_record.h"
#include "store/event_store.h"
#include "store/event_store_internal.h"

namespace tarnwick::store {

bool KeelEventStore::ListNames(std::string_view aggregate_id, uint64_t number) {
  if (aggregate_id.empty()) return false;
  std::string list;
  bool found = false;
  if (!db_->View([&](keeldb::Tx& tx) -> Status {
        list = CopyValue(tx, kEventsBucket, aggregate_id, &found);
        return Ok();
      })) {
    return false;
  }
  const std::vector<uint64_t> named = SerialsNamedIn(list);
  return std::find(named.begin(), named.end(), number) != named.end();
}

Result<KeelEventStore::Twin> KeelEventStore::ListTwin(const crypto::Cipher& cipher, uint64_t number,
                                                      std::string_view aggregate_id) {
  const std::string serial = SerialText(number);
  std::string log_text;
  bool log_present = false;
  Twin twin;
  std::string list;
  Status s = db_->View([&](keeldb::Tx& tx) -> Status {
    log_text = CopyValue(tx, kLogBucket, serial, &log_present);
    keeldb::Bucket* events = tx.Bucket(kEventsBucket);
    if (events == nullptr) return Ok();
    bool found = false;
    if (!aggregate_id.empty()) {
      list = CopyValue(tx, kEventsBucket, aggregate_id, &found);
      // A log copy's aggregate may be what was spoiled.
      if (found) {
        const std::vector<uint64_t> named = SerialsNamedIn(list);
        found = std::find(named.begin(), named.end(), number) != named.end();
      }
      if (found) twin.aggregate_id = std::string(aggregate_id);
    }
    if (found) return Ok();
    // Which list names the serial: only a walk over them tells.
    keeldb::ReleasePacer pacer(tx, keeldb::kResidentFileBudget);
    return events->ForEach([&](std::string_view key, std::string_view value) -> Status {
      if (found) return Ok();
      pacer.Read(key, value);
      if (value.find(serial) == std::string_view::npos) return Ok();
      const std::vector<uint64_t> named = SerialsNamedIn(value);
      if (std::find(named.begin(), named.end(), number) == named.end()) return Ok();
      found = true;
      twin.aggregate_id = std::string(key);
      list = std::string(value);
      return Ok();
    });
  });
  if (!s) return Fail(ReadFailure(s.error()));
  const Error spoiled(fmt::format("failed to read event log: {}: the log copy is spoiled", serial));
  if (twin.aggregate_id.empty()) return Fail(Unreadable(aggregate_id, number, spoiled));
  std::optional<Error> why;
  for (ListElement& element : ListElements(list).value_or(std::vector<ListElement>{})) {
    if (!element.raw || element.raw->Record.Serial != serial) continue;
    RawJsonEventRecord& raw = *element.raw;
    OpenedCopy copy = OpenCopy(cipher, raw);
    if (copy.state == CopyState::kOtherVersion) {
      return Fail(OtherVersion(copy.type, twin.aggregate_id));
    }
    if (copy.state != CopyState::kSound) {
      why = copy.error;
      break;
    }
    twin.raw = std::move(raw);
    twin.event = std::move(copy.event);
    ApplyHeal(CopyHeal{.bucket = kLogBucket,
                       .key = serial,
                       .spoiled = std::move(log_text),
                       .sound = LogCopy(twin.raw, twin.aggregate_id, twin.event->AggregateType()),
                       .aggregate_id = twin.aggregate_id});
    return twin;
  }
  return Fail(
      Unreadable(twin.aggregate_id, number, why ? Error::Wrap(spoiled.Message(), *why) : spoiled));
}

Result<KeelEventStore::ListRead> KeelEventStore::RepairList(const crypto::Cipher& cipher,
                                                            std::string_view aggregate_id,
                                                            std::string_view list, bool whole_log) {
  // One slot per event: its list copy's text when that opens, else the
  // copy that stands in for it.
  struct Slot {
    std::optional<std::string_view> sound_text;  // the list copy, kept as it stands
    std::optional<RawJsonEventRecord> twin;      // else the log copy
    OpenedCopy copy;
  };
  std::map<uint64_t, Slot> slots;
  std::optional<Error> why;
  auto note = [&why](const Error& e) {
    if (!why) why = e;
  };
  // Whether every element of the list reads, with its number: then the log
  // copies of the spoiled ones are looked up by their numbers first.
  bool whole = false;
  size_t listed = 0;
  std::vector<uint64_t> wanted;
  auto elements = ListElements(list);
  if (elements) {
    whole = true;
    listed = elements->size();
    for (ListElement& element : *elements) {
      auto number = element.raw ? Base64ToUint64(element.raw->Record.Serial)
                                : Result<uint64_t>(Fail("unreadable copy"));
      if (!number) {
        whole = false;
        if (!element.raw) note(Error("a list copy does not read"));
        continue;
      }
      OpenedCopy copy = OpenCopy(cipher, *element.raw);
      if (copy.state == CopyState::kSpoiled) {
        note(*copy.error);
        wanted.push_back(*number);
        continue;
      }
      Slot& slot = slots[*number];
      slot.sound_text = element.text;
      slot.copy = std::move(copy);
    }
  } else if (!list.empty()) {
    note(elements.error());
  }
  // A log copy of this aggregate (by its text), unless its number has a
  // slot already.
  auto take = [&](std::string_view text) {
    auto raw = RawJsonEventRecordFromJson(text);
    if (!raw || raw->Record.AggregateId != aggregate_id) return;
    auto number = Base64ToUint64(raw->Record.Serial);
    if (!number || slots.contains(*number)) return;
    OpenedCopy copy = OpenCopy(cipher, *raw);
    if (copy.state == CopyState::kSpoiled) {
      note(*copy.error);
      return;
    }
    Slot& slot = slots[*number];
    slot.twin = std::move(*raw);
    slot.copy = std::move(copy);
  };
  // First the log copies of the spoiled numbers, as the list tells them.
  bool complete = false;
  if (whole && !whole_log) {
    Status s = db_->View([&](keeldb::Tx& tx) -> Status {
      keeldb::Bucket* log = tx.Bucket(kLogBucket);
      if (log == nullptr) return Ok();
      for (uint64_t number : wanted) {
        if (auto v = log->Get(SerialText(number))) take(*v);
      }
      return tx.Err() ? Fail(*tx.Err()) : Ok();
    });
    if (!s && !IsDamage(s.error())) return std::unexpected(s.error());
    complete = s && std::ranges::all_of(wanted, [&](uint64_t n) { return slots.contains(n); });
  }
  // Else, where the list's numbers cannot be trusted or events are missing
  // from it, every log copy whose aggregate is this one.
  if (!complete) {
    size_t unattributed = 0;
    const std::string needle = fmt::format("\"AggregateId\":\"{}\"", aggregate_id);
    Status s = db_->View([&](keeldb::Tx& tx) -> Status {
      keeldb::Bucket* log = tx.Bucket(kLogBucket);
      if (log == nullptr) return Ok();
      keeldb::ReleasePacer pacer(tx, keeldb::kResidentFileBudget);
      Status walked = log->ForEach([&](std::string_view key, std::string_view value) -> Status {
        if (key == kLastSerialKey) return Ok();
        pacer.Read(key, value);
        if (value.find(needle) != std::string_view::npos) {
          take(value);
        } else if (value.find("\"AggregateId\":\"") == std::string_view::npos) {
          // A log copy whose aggregate cannot be told may be one of this one's.
          ++unattributed;
        }
        return Ok();
      });
      if (!walked) return walked;
      return tx.Err() ? Fail(*tx.Err()) : Ok();
    });
    if (!s) return Fail(ReadFailure(s.error()));
    complete = unattributed == 0 && !slots.empty() && slots.size() >= listed;
  }
  if (!complete) {
    return Fail(Unreadable(aggregate_id, wanted.empty() ? 0 : wanted.front(),
                           Error::Wrap("failed to decode json event record",
                                       why ? *why : Error("no copy of an event opens"))));
  }
  ListRead out;
  std::string healed = "[";
  for (auto& [number, slot] : slots) {
    if (healed.size() > 1) healed.push_back(',');
    if (slot.sound_text) {
      healed.append(*slot.sound_text);
    } else {
      healed.append(ListCopy(*slot.twin));
    }
    if (slot.copy.state == CopyState::kOtherVersion) {
      if (!out.other_version_type) out.other_version_type = slot.copy.type;
      continue;
    }
    out.events.push_back(std::move(slot.copy.event));
  }
  healed.push_back(']');
  if (healed != list) {
    ApplyHeal(CopyHeal{.bucket = kEventsBucket,
                       .key = std::string(aggregate_id),
                       .spoiled = std::string(list),
                       .sound = healed,
                       .aggregate_id = std::string(aggregate_id)});
    out.healed = std::move(healed);
  }
  return out;
}

Result<EventScrubSlice> KeelEventStore::ScrubRecords(const EventScrubPosition& from,
                                                     const std::function<bool()>& more) {
  const crypto::CipherPtr cipher = cipher_.Get();
  EventScrubSlice slice;
  // What the walk found to heal, acted on once its read transaction ended:
  // lists with a spoiled or missing copy (with `whole_log` when the log may
  // hold copies the list lacks), log numbers whose copy is spoiled, gone or
  // names another aggregate (with the aggregate whose list holds them).
  std::vector<std::pair<std::string, bool>> lists;
  std::vector<std::pair<uint64_t, std::string>> log_numbers;
  std::vector<std::pair<std::string, std::string>> other_versions;  // type, aggregate
  auto scrub_list = [&](keeldb::Tx& tx, std::string_view id, std::string_view list) {
    auto elements = ListElements(list);
    if (!elements) {
      lists.emplace_back(id, true);
      return;
    }
    keeldb::Bucket* log = tx.Bucket(kLogBucket);
    bool repair = false;
    for (const ListElement& element : *elements) {
      ++slice.copies;
      if (!element.raw) {
        repair = true;
        continue;
      }
      const RawJsonEventRecord& raw = *element.raw;
      auto number = Base64ToUint64(raw.Record.Serial);
      OpenedCopy copy = OpenCopy(*cipher, raw);
      if (copy.state == CopyState::kOtherVersion) other_versions.emplace_back(copy.type, id);
      if (!number || copy.state == CopyState::kSpoiled) {
        repair = true;
        continue;
      }
      // Its log twin holds the same copy, under the same aggregate.
      std::optional<std::string_view> twin =
          log == nullptr ? std::nullopt : log->Get(raw.Record.Serial);
      bool same = false;
      if (twin) {
        auto twin_raw = RawJsonEventRecordFromJson(*twin);
        same = twin_raw && twin_raw->Record.Serial == raw.Record.Serial &&
               twin_raw->Record.AggregateId == id && CopyDigest(*twin_raw) == CopyDigest(raw) &&
               (copy.state == CopyState::kOtherVersion ||
                twin_raw->Record.AggregateType == AggregateTypeOf(twin_raw->Record.Type));
      }
      if (!same) log_numbers.emplace_back(*number, std::string(id));
    }
    if (repair) lists.emplace_back(id, false);
  };
  auto scrub_log_entry = [&](keeldb::Tx& tx, std::string_view key, std::string_view text) {
    if (key == kLastSerialKey) return;
    auto number = Base64ToUint64(key);
    if (!number || key.size() != 11) {
      Logf("{}: the log holds an entry under \"{}\", which is no event's number", path_, key);
      return;
    }
    ++slice.copies;
    auto raw = RawJsonEventRecordFromJson(text);
    // A sound copy of another number's event (its number is sealed with it):
    // the key was spoiled. Reads pass it over; the number it names is read
    // from its own key or its list.
    if (raw && raw->Record.Serial != key && OpenCopy(*cipher, *raw).state != CopyState::kSpoiled) {
      Logf(
          "{}: the log holds a copy of event {} under \"{}\", which is not its number; it is "
          "passed over",
          path_, raw->Record.Serial, key);
      return;
    }
    const std::string id = raw ? raw->Record.AggregateId : std::string();
    // The list of its aggregate names it: the lists' walk compared the two.
    if (!id.empty()) {
      keeldb::Bucket* events = tx.Bucket(kEventsBucket);
      std::optional<std::string_view> list = events ? events->Get(id) : std::nullopt;
      if (list) {
        const std::vector<uint64_t> named = SerialsNamedIn(*list);
        if (std::find(named.begin(), named.end(), *number) != named.end()) return;
      }
    }
    // Its list copy is gone (the list is healed from the log), or the copy
    // names another aggregate or is spoiled (it is healed from its twin).
    if (raw && raw->Record.Serial == key && !id.empty()) {
      OpenedCopy copy = OpenCopy(*cipher, *raw);
      if (copy.state != CopyState::kSpoiled) {
        lists.emplace_back(id, true);
        return;
      }
    }
    log_numbers.emplace_back(*number, std::string());
  };
  auto next = db_->WalkRecords(
      from, {kEventsBucket, kLogBucket},
      [&](keeldb::Tx& tx, std::string_view bucket, std::string_view key,
          std::string_view value) -> Status {
        if (bucket == kEventsBucket) {
          scrub_list(tx, key, value);
        } else {
          scrub_log_entry(tx, key, value);
        }
        return Ok();
      },
      more);
  if (!next) return Fail(ReadFailure(next.error()));
  slice.next = std::move(*next);

  for (const auto& [type, id] : other_versions) (void)OtherVersion(type, id);
  // Heal: the lists first (from the log), then the log (from the lists,
  // healed by then).
  std::sort(lists.begin(), lists.end());
  for (size_t i = 0; i < lists.size(); ++i) {
    const auto& [id, whole_log] = lists[i];
    if (i + 1 < lists.size() && lists[i + 1].first == id) continue;  // the whole_log one follows
    std::string list;
    bool found = false;
    Status r = db_->View([&](keeldb::Tx& tx) -> Status {
      list = CopyValue(tx, kEventsBucket, id, &found);
      return tx.Err() ? Fail(*tx.Err()) : Ok();
    });
    if (!r) return Fail(ReadFailure(r.error()));
    auto repaired = RepairList(*cipher, id, list, whole_log);
    if (repaired && !repaired->healed.empty()) ++slice.healed;
  }
  for (const auto& [number, id] : log_numbers) {
    if (ListTwin(*cipher, number, id)) ++slice.healed;
  }
  return slice;
}

bool KeelEventStore::ApplyHeal(CopyHeal heal) {
  // Not before what a lost commit wrote was looked for (RecoverLostCommit),
  // nor while writes are refused: a file waiting to be written anew may have
  // a page whose keys no longer say whose copy stands beside them, and a
  // copy rewritten from it would spread the damage. The next read heals it.
  if (!db_->IsOpen() || head_.LostCommitWaiting()) return false;
  if (write_gate_ && !write_gate_()) return false;
  if (saving_thread_.load() == std::this_thread::get_id()) {
    std::lock_guard lock(heals_mu_);
    deferred_heals_.push_back(std::move(heal));
    return false;
  }
  // Not into a file that a heal of the whole of it is about to replace.
  SwapHold swap(swap_mu_);
  bool written = false;
  Status s = db_->Update([&](keeldb::Tx& tx) -> Status {
    auto bucket = tx.CreateBucketIfNotExists(heal.bucket);
    if (!bucket) return std::unexpected(bucket.error());
    std::optional<std::string_view> now = (*bucket)->Get(heal.key);
    if (tx.Err()) return Fail(*tx.Err());
    // Changed since it was read: the next read looks again. (A copy that is
    // gone and one that is empty are alike.)
    if (now.value_or(std::string_view()) != heal.spoiled) return Ok();
    if (Status put = (*bucket)->Put(heal.key, heal.sound); !put) return put;
    written = true;
    return tx.Err() ? Fail(*tx.Err()) : Ok();
  });
  if (!s) {
    Logf("failed to heal a spoiled copy of an event of aggregate {} in {}: {}", heal.aggregate_id,
         path_, ReadFailure(s.error()).Message());
    return false;
  }
  if (written) {
    Logf("healed a spoiled copy of an event of aggregate {} in {} ({} {}) from its twin",
         heal.aggregate_id, path_, heal.bucket,
         heal.bucket == std::string_view(kLogBucket) ? heal.key : std::string("list"));
  }
  return written;
}

void KeelEventStore::ApplyDeferredHeals() {
  std::vector<CopyHeal> heals;
  {
    std::lock_guard lock(heals_mu_);
    heals.swap(deferred_heals_);
  }
  for (CopyHeal& heal : heals) (void)ApplyHeal(std::move(heal));
}

}  // namespace tarnwick::store
