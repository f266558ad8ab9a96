// The copies of events found in the pages of events.db and the choice among
// them (event_store_salvage.h): which copies are one event, which copy
// stands for it, and its item.
#include "store/event_store_salvage.h"

#include <algorithm>
#include <functional>
#include <string>
#include <tuple>

#include "crypto/key.h"

namespace tarnwick::store {
namespace {

// Digests, not stable from one run to the next.
uint64_t DigestPart(uint64_t h, std::string_view part) {
  // Each part is hashed on its own and mixed into the running value together with shifts of `h`,
  // so the result depends on the order of the parts as well as on their texts.
  const uint64_t p = std::hash<std::string_view>{}(part);
  return h ^ (p + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

// What both copies of a record share (the header and the sealed body, not
// the aggregate's fields): equal digests mean equal copies.
uint64_t PlainDigest(const PlainCopy& c) {
  // Starts from zero and folds the eight fields in a fixed order. The aggregate's id is not among
  // them, so a list copy and a log copy of one record give the same digest.
  uint64_t h = 0;
  for (std::string_view part :
       {c.id, c.time, c.type, c.version, c.serial, c.causation_id, c.correlation_id, c.data}) {
    h = DigestPart(h, part);
  }
  return h;
}
// The same for a copy that only the full reader reads: the fields as the
// plain form writes them.
uint64_t RawDigest(const RawJsonEventRecord& raw) {
  const EventRecord& r = raw.Record;
  uint64_t h = 0;
  // Time, Version and Data are first turned into text, so that the same eight parts go through
  // DigestPart in the same order as PlainDigest's.
  const std::string time = r.Time.Rfc3339();
  const std::string version = std::to_string(r.Version);
  const std::string data = EncodeStdBase64(raw.Data);
  for (std::string_view part :
       {std::string_view(r.Id), std::string_view(time), std::string_view(r.Type),
        std::string_view(version), std::string_view(r.Serial), std::string_view(r.CausationId),
        std::string_view(r.CorrelationId), std::string_view(data)}) {
    h = DigestPart(h, part);
  }
  return h;
}

// An event's identity: its Id and its opened body. A copy sealed anew (with
// another nonce) is the same event.
uint64_t EventIdentity(std::string_view id, std::string_view body) {
  // Seeded with a fixed value, then the Id, then the opened body. Serial, time and nonce do not
  // enter it, so it is compared only among copies found under one number.
  return DigestPart(DigestPart(0x5bd1e995, id), body);
}

}  // namespace

uint32_t KeelEventStore::Salvage::Intern(std::string_view id) {
  // try_emplace takes the current size as the index only when the id is new, and only then does
  // the id join `aggregates`, which keeps the vector and the map in step. For example: first id
  // gives 0, the same id again gives 0, a second new id gives 1.
  auto [it, added] =
      aggregate_index.try_emplace(std::string(id), static_cast<uint32_t>(aggregates.size()));
  if (added) aggregates.emplace_back(id);
  return it->second;
}

uint32_t KeelEventStore::Salvage::InternType(std::string_view type) {
  // The same scheme as Intern, done as a find and then an emplace.
  auto it = type_index.find(std::string(type));
  if (it != type_index.end()) return it->second;
  const uint32_t i = static_cast<uint32_t>(types.size());
  types.emplace_back(type);
  type_index.emplace(std::string(type), i);
  return i;
}

KeelEventStore::Salvage::FoundNumber& KeelEventStore::Salvage::At(uint64_t n) {
  // Number n lies at dense[n - 1], so the numbers 1 to dense.size() are answered directly.
  if (n <= dense.size()) return dense[n - 1];
  // Numbers a little past those found so far join them (and the ones
  // kept apart that they reach).
  const uint64_t reach = dense.size() + dense.size() / 2 + 65536;
  if (n > reach) return sparse[n];
  const uint64_t from = dense.size();
  // Growing to reach rather than to n spares a resize for each of the numbers that follow.
  dense.resize(reach);
  // Entries parked in sparse that now fall inside dense move over and are erased, so each number
  // lives in only one place. Find relies on that.
  for (auto it = sparse.lower_bound(from + 1); it != sparse.end() && it->first <= reach;) {
    dense[it->first - 1] = std::move(it->second);
    it = sparse.erase(it);
  }
  return dense[n - 1];
}

const KeelEventStore::Salvage::FoundNumber* KeelEventStore::Salvage::Find(uint64_t n) const {
  // Inside dense's range an entry is always returned, possibly one with no copies and not spoiled,
  // so callers check first.copies or spoiled.
  if (n <= dense.size()) return &dense[n - 1];
  auto it = sparse.find(n);
  return it == sparse.end() ? nullptr : &it->second;
}

void KeelEventStore::Salvage::Vote(uint64_t n, FoundEvent& e, CopyClass cls, uint32_t aggregate) {
  // The first item named in a class becomes its leader, and copies naming it add to its count. A
  // copy naming another item marks the event contested and is counted apart, under (number,
  // identity) and then (class, item).
  if (aggregate == kNone) return;
  Votes& v = e.votes;
  if (v.leader[cls] == kNone || v.leader[cls] == aggregate) {
    v.leader[cls] = aggregate;
    ++v.count[cls];
    return;
  }
  v.contested = true;
  ++contested[{n, e.identity}][{cls, aggregate}];
}

void KeelEventStore::Salvage::VoteSpoiled(SpoiledCopies& s, CopyClass cls, uint32_t aggregate) {
  // Unlike Vote, a copy naming an item other than the leader is not counted anywhere, so
  // SpoiledItemOf decides from the leaders alone.
  if (aggregate == kNone) return;
  if (s.votes.leader[cls] == kNone) s.votes.leader[cls] = aggregate;
  if (s.votes.leader[cls] == aggregate) ++s.votes.count[cls];
}

uint32_t KeelEventStore::Salvage::ItemOf(uint64_t n, const FoundEvent& e) const {
  const std::map<std::pair<int, uint32_t>, uint32_t>* others_named = nullptr;
  // The contested counts are looked up only for an event Vote marked; otherwise Decide gets null.
  if (e.votes.contested) {
    if (auto it = contested.find({n, e.identity}); it != contested.end()) {
      others_named = &it->second;
    }
  }
  return Decide(e.votes, others_named);
}

uint32_t KeelEventStore::Salvage::Decide(
    const Votes& votes, const std::map<std::pair<int, uint32_t>, uint32_t>* others_named) {
  // old_cls pairs kTreeList with kOldList and kTreeLog with kOldLog. The log pair is tallied only
  // when no list copy named an item.
  for (int tree_cls : {kTreeList, kTreeLog}) {
    const int old_cls = tree_cls + 1;
    struct Tally {
      uint32_t all = 0, tree = 0;
      int first = 0;  // 0: named first in the tree, 1: first in old pages, 2: elsewhere
    };
    std::map<uint32_t, Tally> tally;
    for (int cls : {tree_cls, old_cls}) {
      if (votes.leader[cls] == kNone) continue;
      Tally& t = tally[votes.leader[cls]];
      t.all += votes.count[cls];
      if (cls == tree_cls) t.tree += votes.count[cls];
      // When the tally equals this class's count, this class is the first to add to the item. The
      // tree class comes first, so an item led in both classes keeps 0.
      if (t.all == votes.count[cls]) t.first = cls == tree_cls ? 0 : 1;
    }
    // An item that leads no class but was named beside a leader enters here with first set to 2.
    if (others_named != nullptr) {
      for (const auto& [key, count] : *others_named) {
        if (key.first != tree_cls && key.first != old_cls) continue;
        auto [it, added] = tally.try_emplace(key.second);
        if (added) it->second.first = 2;
        it->second.all += count;
        if (key.first == tree_cls) it->second.tree += count;
      }
    }
    uint32_t best = kNone;
    const Tally* best_tally = nullptr;
    // The highest (all, tree, -first) wins. For example, tree list A with 1 copy against old list
    // B with 2 gives B; A and B with 2 each, A's in the tree, gives A. The map runs in index order
    // and needs a strict win, so an exact tie keeps the item interned first.
    for (const auto& [item, t] : tally) {
      if (best_tally == nullptr ||
          std::tuple(t.all, t.tree, -t.first) >
              std::tuple(best_tally->all, best_tally->tree, -best_tally->first)) {
        best = item;
        best_tally = &t;
      }
    }
    if (best != kNone) return best;
  }
  // kNone is returned when neither the lists nor the log named an item.
  return kNone;
}

Result<KeelEventStore::Salvage::FoundEvent> KeelEventStore::Salvage::Keep(const ScannedCopy& c) {
  FoundEvent e;
  std::string owned;
  std::string_view text;
  if (c.plain != nullptr) {
    // When aggregate_at equals data_at the copy's own text is kept as it stands; otherwise
    // PlainListCopy builds the list form.
    if (c.plain->aggregate_at == c.plain->data_at) {
      text = c.text.substr(c.plain->start, c.plain->end - c.plain->start);
    } else {
      owned = copies::PlainListCopy(c.text, *c.plain);
      text = owned;
    }
    e.data_at = static_cast<uint32_t>(c.plain->aggregate_at - c.plain->start);
  } else {
    owned = ListCopy(*c.raw);
    text = owned;
    e.data_at = static_cast<uint32_t>(owned.rfind(",\"Data\":"));
  }
  // The Ref is valid whether the text went to the buffer or straight to the file.
  auto ref = kept.Append(text);
  if (!ref) return std::unexpected(ref.error());
  e.kept = *ref;
  return e;
}

CopyState KeelEventStore::Salvage::Open(const ScannedCopy& c, uint64_t* identity) {
  // The plain fields are tried first, with data_bytes reused as scratch between copies. If
  // decoding or decrypting fails, the copy is read in full below.
  if (c.plain != nullptr && copies::DecodePlainData(c.plain->data, &data_bytes)) {
    auto opened =
        cipher->Decrypt(crypto::AsBytes(data_bytes), copies::PlainAssociatedData(*c.plain));
    if (opened) {
      *identity = EventIdentity(c.plain->id, crypto::AsText(*opened));
      // Only the state is returned; the reason is dropped.
      std::optional<Error> why;
      return copies::JudgeOpenedBody(*cipher, c.plain->type, *opened, &why);
    }
  }
  // Read in full: its time may be written another way than the plain form
  // writes it.
  std::optional<RawJsonEventRecord> read;
  const RawJsonEventRecord* raw = c.raw;
  // c.raw is already set for elements of a list that did not read whole; otherwise the plain
  // copy's slice, or the whole text, is parsed.
  if (raw == nullptr) {
    auto parsed = RawJsonEventRecordFromJson(
        c.plain != nullptr ? c.text.substr(c.plain->start, c.plain->end - c.plain->start) : c.text);
    // On kSpoiled, *identity is left as the caller set it.
    if (!parsed) return CopyState::kSpoiled;
    read = std::move(*parsed);
    raw = &*read;
  }
  auto opened = cipher->Decrypt(crypto::AsBytes(raw->Data), EventRecordAssociatedData(raw->Record));
  if (!opened) return CopyState::kSpoiled;
  *identity = EventIdentity(raw->Record.Id, crypto::AsText(*opened));
  std::optional<Error> why;
  return copies::JudgeOpenedBody(*cipher, raw->Record.Type, *opened, &why);
}

void KeelEventStore::Salvage::Consider(const ScannedCopy& c) {
  // Once keeping a copy has failed, every later copy is ignored; the caller reads kept_status.
  if (!kept_status) return;
  ++copies;
  const uint64_t digest = c.plain != nullptr ? PlainDigest(*c.plain) : RawDigest(*c.raw);
  const CopyClass cls =
      c.list ? (c.in_tree ? kTreeList : kOldList) : (c.in_tree ? kTreeLog : kOldLog);
  // An empty or doubtful item name casts no vote.
  const uint32_t aggregate =
      c.aggregate.empty() || c.aggregate_doubtful ? kNone : Intern(c.aggregate);
  // The entry is made even for a copy that turns out spoiled.
  FoundNumber& number = At(c.number);
  auto saw = [&](FoundEvent& e) {
    ++e.copies;
    if (c.in_tree && c.list) e.tree_list = true;
    if (c.in_tree && !c.list) e.tree_log = true;
    Vote(c.number, e, cls, aggregate);
  };
  // A copy alike to one found before needs no opening.
  auto find = [&](auto match) -> FoundEvent* {
    // first counts only once it has copies; `others` is searched only when the number says there
    // are some.
    if (number.first.copies > 0 && match(number.first)) return &number.first;
    if (number.others == 0) return nullptr;
    for (FoundEvent& e : others[c.number]) {
      if (match(e)) return &e;
    }
    return nullptr;
  };
  if (FoundEvent* e = find([&](const FoundEvent& f) { return f.digest == digest; })) {
    saw(*e);
    // The same text as the kept copy's, of this copy's rank.
    e->kept_rank = std::min(e->kept_rank, KeptRank(cls));
    return;
  }
  if (number.spoiled) {
    SpoiledCopies& s = spoiled[c.number];
    // Only the first spoiled list and log copy's digests are compared, so any other spoiled text
    // is opened again.
    if ((s.list && s.list_digest == digest) || (s.log && s.log_digest == digest)) {
      VoteSpoiled(s, cls, aggregate);
      s.in_tree = s.in_tree || c.in_tree;
      s.keyed = s.keyed || c.keyed;
      return;
    }
  }
  // A copy is opened only after both digest checks miss.
  uint64_t identity = 0;
  const CopyState state = Open(c, &identity);
  if (state == CopyState::kSpoiled) {
    // The number is marked even when other copies under it open.
    number.spoiled = true;
    SpoiledCopies& s = spoiled[c.number];
    VoteSpoiled(s, cls, aggregate);
    s.in_tree = s.in_tree || c.in_tree;
    s.keyed = s.keyed || c.keyed;
    // Kept to be carried over should no copy of it open.
    std::optional<CopiesFile::Ref>& slot = c.list ? s.list : s.log;
    if (!slot) {
      const std::string_view text =
          c.plain != nullptr ? c.text.substr(c.plain->start, c.plain->end - c.plain->start)
                             : c.text;
      auto ref = kept.Append(text);
      if (!ref) {
        // A failed Append ends the consideration of this copy and of every later one.
        kept_status = std::unexpected(ref.error());
        return;
      }
      slot = *ref;
      (c.list ? s.list_digest : s.log_digest) = digest;
    }
    return;
  }
  const std::string_view type = c.plain != nullptr ? c.plain->type : c.raw->Record.Type;
  // The same event sealed anew: one event. A copy of a better rank than the
  // kept one (KeptRank) takes its place.
  if (FoundEvent* e = find([&](const FoundEvent& f) { return f.identity == identity; })) {
    saw(*e);
    // A lower rank is better. For example, a log copy kept at rank 2 gives way to an old list copy
    // (rank 1), which gives way to the current tree's list copy (rank 0). Replaced texts stay
    // unreferenced in the append-only copies file.
    if (KeptRank(cls) < e->kept_rank) {
      auto fresh = Keep(c);
      if (!fresh) {
        kept_status = std::unexpected(fresh.error());
        return;
      }
      e->kept = fresh->kept;
      e->data_at = fresh->data_at;
      e->digest = digest;
      e->kept_rank = KeptRank(cls);
    }
    return;
  }
  auto made = Keep(c);
  if (!made) {
    kept_status = std::unexpected(made.error());
    return;
  }
  // A second distinct event under the number goes into others[n], and the count in the number is
  // raised.
  FoundEvent& e = number.first.copies == 0 ? number.first : others[c.number].emplace_back();
  if (&e != &number.first) ++number.others;
  // The copy of *made brings kept and data_at with fresh votes; the fields set after it complete
  // the event, and saw counts this first copy.
  e = *made;
  e.identity = identity;
  e.digest = digest;
  e.type = InternType(type);
  e.other_version = state == CopyState::kOtherVersion;
  e.kept_rank = KeptRank(cls);
  saw(e);
}

std::vector<uint64_t> KeelEventStore::Salvage::Numbers() const {
  // Dense indices map back to numbers as i + 1. Numbers with copies or spoiled copies from both
  // stores are collected, then the dropped ones; sorting and unique remove a dropped number that
  // also had copies.
  std::vector<uint64_t> out;
  for (uint64_t i = 0; i < dense.size(); ++i) {
    if (dense[i].first.copies > 0 || dense[i].spoiled) out.push_back(i + 1);
  }
  for (const auto& [n, f] : sparse) {
    if (f.first.copies > 0 || f.spoiled) out.push_back(n);
  }
  for (const auto& [n, id] : dropped) out.push_back(n);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace tarnwick::store
