// The view contract: how a read-model view turns published events into
// records of the view database.
//
// A view is an EventHandler (bus.h) with a name, and, for the views that keep
// records, a bucket of the view database ("models.db"). It keeps no state of
// its own between events: everything it knows is in its bucket. Each view
// type names the events it follows in its constructor, one action per event
// type; every other event is refused with "unable to handle event: ..." and
// nothing is written.
//
// Writing a new view:
//
//   class ItemClarifyListView final : public BucketView {
//    public:
//     explicit ItemClarifyListView(std::shared_ptr<store::Database> db)
//         : BucketView("ItemClarifyListView", "ClarifyItemList", std::move(db)) {
//       On<ItemCaptured>([this](const ItemCaptured& e) {
//         return Put(e.Id, ClarifyItemListData{e.Id, e.CapturedAt});     // fresh put
//       });
//       DeleteOn(ClarifyEvents{});                                   // delete by e.Id
//     }
//   };
//
// The write patterns (errors returned unchanged so that the bus stops and
// the event store's save fails). In the application every write of the views
// of one event goes into one database transaction, committed after the last
// view ran (see app/wiring.h); a view failing rolls all of them back:
//
//   1. fresh put          Put(key, record): the record is built from the
//                         event alone and replaces whatever was stored;
//   2. delete             Delete(key): a missing key is no error;
//   3. read and put       ReadAndPut<R>(key, change): the stored record must
//                         exist (else ErrDataNotFound with the key), `change`
//                         edits it, the result is stored;
//   4. update or create   UpdateOrCreate<R>(key, change): `change(record,
//                         exists)` is applied to the stored record, or to a
//                         fresh one when there is none, indivisibly;
//   5. accept and ignore  AcceptOn<...>() or an action returning Ok();
//   6. search index       ItemSearchIndexView (search_views.h) writes to the
//                         search engine instead of a bucket.
//
// Records are keyed by the event's `Id` unless the view says otherwise (the
// project reflect list keys by `ProjectId`, the weekly review by the fixed
// key "weekly-review"). Detail records carry `Version` = event.Version(), the
// version the event store gave the event that last wrote them.
//
// Record types list their fields with TARNWICK_JSON_FIELDS(...) in the order
// the screens expect them in the JSON object. Lists that a record may never
// have received are Nullable<std::vector<...>> (written as null). Times are
// copied from the event unchanged and keep their zone.
//
// Refusals never carry the user's texts (they end up in log lines): a view
// refuses either with the event's name (RefusalStyle::kName) or with the
// event's Describe() (RefusalStyle::kDescribe: type, header, identifiers and
// times; texts only as their length).
#ifndef TARNWICK_VIEWS_VIEW_H_
#define TARNWICK_VIEWS_VIEW_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "domain/bus.h"
#include "domain/event.h"
#include "domain/events.h"
#include "store/database.h"

namespace tarnwick::views {

// How a view names an event it refuses.
enum class RefusalStyle {
  kName,      // "unable to handle event: ItemCaptured"
  kDescribe,  // "unable to handle event: ItemCaptured{eventId: ..., Outcome: <11 bytes>, ...}"
};

// "unable to handle event: <name or description>".
Error UnableToHandleEvent(const Event& event, RefusalStyle style);

// A list of event types, for registering one action for several of them.
template <typename... Es>
struct EventTypes {};

// The seven clarify decisions.
using ClarifyEvents =
    EventTypes<TrashItemClarified, MaybeItemClarified, ArchiveItemClarified, FinishItemClarified,
               DelegateItemClarified, CalendarItemClarified, EngageItemClarified>;
// The seven reclassify decisions.
using ReclassifyEvents =
    EventTypes<TrashItemReclassified, MaybeItemReclassified, ArchiveItemReclassified,
               FinishItemReclassified, DelegateItemReclassified, CalendarItemReclassified,
               EngageItemReclassified>;
// The five organize decisions on items.
using OrganizeEvents = EventTypes<MaybeItemOrganized, ArchiveItemOrganized, DelegateItemOrganized,
                                  CalendarItemOrganized, EngageItemOrganized>;
// The two decisions taken from the engage tab.
using EngageEvents = EventTypes<FinishItemEngaged, ArchiveItemEngaged>;

// The base of every view: its name and its table from event name to action.
class View : public EventHandler {
 public:
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // The view's type name, e.g. "ItemClarifyDetailView".
  std::string_view EventHandlerName() const final { return name_; }

  // Runs the action registered for the event's type, or refuses the event.
  Status Handle(const Event& event) final;

  // Whether the view has an action for the event name.
  bool Accepts(std::string_view event_name) const;
  // The names of the events the view has an action for, in byte order.
  std::vector<std::string_view> AcceptedEvents() const;

 protected:
  View(std::string name, RefusalStyle style);

  // Registers the one action for events of type E: `action(const E&)`
  // returns Status. Registering a second action for one type is a
  // programming error (logged, then the program aborts).
  template <typename E, typename F>
  void On(F action) {
    static_assert(std::is_base_of_v<Event, E>, "On<E>: E must be an event type");
    AddAction(E::kName, [this, action = std::move(action)](const Event& event) -> Status {
      const auto* typed = dynamic_cast<const E*>(&event);
      if (typed == nullptr) return std::unexpected(UnableToHandleEvent(event, style_));
      return action(*typed);
    });
  }

  // Registers the same action for each listed type; `action` is a generic
  // lambda taking `const auto&`, instantiated once per type.
  template <typename... Es, typename F>
  void OnEach(EventTypes<Es...>, const F& action) {
    (On<Es>(action), ...);
  }
  template <typename... Es, typename F>
  void OnEach(const F& action) {
    (On<Es>(action), ...);
  }

  // Accept and ignore: the events are accepted and nothing is written.
  template <typename... Es>
  void AcceptOn(EventTypes<Es...> = {}) {
    (On<Es>([](const Es&) { return Ok(); }), ...);
  }

 private:
  void AddAction(std::string_view event_name, std::function<Status(const Event&)> action);

  std::string name_;
  RefusalStyle style_;
  std::map<std::string_view, std::function<Status(const Event&)>, std::less<>> actions_;
};

// A view that keeps records in a bucket of its own.
class BucketView : public View, public store::Createable {
 public:
  std::string BucketName() const final { return bucket_; }

 protected:
  BucketView(std::string name, std::string bucket, std::shared_ptr<store::Database> db,
             RefusalStyle style = RefusalStyle::kName);

  store::Database& db() const { return *db_; }

  // 1. Fresh put of the whole record under `key`.
  template <typename R>
  Status Put(std::string_view key, const R& record) const {
    return db_->Put(bucket_, key, record);
  }

  // 2. Removes the key; a missing key is no error.
  Status Delete(std::string_view key) const;

  // 3. Reads the stored record (ErrDataNotFound with the key when missing),
  // applies `change(R&)` and stores the result.
  template <typename R, typename F>
  Status ReadAndPut(std::string_view key, F change) const {
    R record{};
    if (auto s = db_->Get(bucket_, key, record); !s) return s;
    change(record);
    return db_->Put(bucket_, key, record);
  }

  // 4. Applies `change(R&, bool exists)` to the stored record, or to a fresh
  // one when there is none, and stores the result, indivisibly.
  template <typename R, typename F>
  Status UpdateOrCreate(std::string_view key, F change) const {
    R record{};
    return db_->Update<R>(bucket_, key, record, [&change](R& r, bool exists) -> Status {
      change(r, exists);
      return Ok();
    });
  }

  // Shorthand for pattern 2 keyed by the event's `Id`.
  template <typename... Es>
  void DeleteOn(EventTypes<Es...> = {}) {
    (On<Es>([this](const Es& e) { return Delete(e.Id); }), ...);
  }

 private:
  std::string bucket_;
  std::shared_ptr<store::Database> db_;
};

}  // namespace tarnwick::views

#endif  // TARNWICK_VIEWS_VIEW_H_
