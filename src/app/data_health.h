// DataHealth: what was found in the data files of one folder, what it
// refuses, and what lifts it. The one place that decides: the stores and the
// scrub only report to it, the core acts on what it says, and the window and
// the terminal program only show its words (TakeNotices, Refusal).
//
// events.db can be, at once, any of:
//   heal waiting  a page does not read, or an event's copies do not open
//                 where they are (PageDamage, Unreadable): the file is to be
//                 written anew from the copies of its events
//                 (Core::HealEventStore). Saves are refused meanwhile ("is
//                 being repaired"). A heal ends it: every event kept, or
//                 some still unreadable (below), or it failed (HealFailed:
//                 still waiting, tried again at the next start).
//   unreadable    events with no copy that opens anywhere in the file, by
//                 item (changes whose item cannot be told by their numbers,
//                 and newest changes a heal could not count as one entry):
//                 saves are refused, naming them. Ways out:
//                 - the user restores events.db from a backup: at the next
//                   start (Recheck) the items named read again;
//                 - the user chooses to go on without them
//                   (Core::GoOnWithoutUnreadable: a fresh events.db without
//                   those items);
//                 - a scrub pass that began after it and met nothing
//                   unreadable (PassSound), unless changes whose item
//                   cannot be told are named: a pass cannot meet them.
//   other version events of a type of another version of Tarnwick: saves
//                 are refused until that version is used. Ways out: at a
//                 start, the item named reads (Recheck); a sound pass.
// and is sound when none of these holds. Saves ask WriteGate inside their
// write transaction.
//
// models.db, commands.db and settings.db are sound or damaged (a record or
// a page found spoiled): a damaged one waits to be set aside and made again
// (TakeSetAsideWaiting; Core::SetAsideDamagedFiles), which ends it; at the
// next start, one whose spoiled record reads sound again (the user put a
// good file back) is not set aside (Lift).
//
// Every change is remembered in "scrub.state" (scrub_record.h) before the
// call that made it returns, with the scrub's progress; what an earlier run
// remembered is taken up at the unlock (Load), when the record can be
// opened. A write that fails is tried again with the next change or
// RetryWrite; when it held a finding, the user is told once (a notice). A
// write of the scrub's progress alone that fails is only logged: the next
// pass reads a few pages again, and nothing the user could do is asked for.
// A pass's "sound" never lifts
// what was found after the pass began (each file counts its findings).
//
// Any thread; the observer (OnChange) is told on the thread of the change,
// after the state was written down.
#ifndef TARNWICK_APP_DATA_HEALTH_H_
#define TARNWICK_APP_DATA_HEALTH_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/scrub_record.h"
#include "base/error.h"
#include "base/user_text.h"
#include "crypto/cipher.h"
#include "store/event_store.h"

namespace tarnwick::app {

class DataHealth final : public store::EventStoreObserver {
 public:
  enum class File { kEvents = 0, kViews, kCommands, kSettings };
  static constexpr int kFileCount = 4;
  // "events.db", "models.db", "commands.db", "settings.db".
  static const char* FileName(File file);

  // What the user is told, once each: `words` with their key, for the
  // window's languages (health_texts.h), and `text`, the same in English.
  struct Notice {
    enum class Kind {
      // Something happened and nothing was lost (a file repaired or made
      // again).
      kInformation,
      // Something keeps Tarnwick from saving, or failed.
      kError,
      // Items cannot be read: the user chooses how to go on (Refusal says
      // how); the window offers "Go on without these items".
      kUnreadableItems,
    };
    Kind kind = Kind::kInformation;
    std::string text;
    UserText words;
  };

  DataHealth(std::shared_ptr<const DataFolder> folder, std::string events_path);
  DataHealth(const DataHealth&) = delete;
  DataHealth& operator=(const DataHealth&) = delete;

  // Takes up what "scrub.state" remembers, sealed with `cipher`, which is
  // kept for the writes from now on; what this run found before is kept
  // beside it and written down now.
  void Load(crypto::CipherPtr cipher);
  // A refusal Load took up that still stands (the start looked at what it
  // names again meanwhile) is told again as a notice.
  void TellRemembered();

  // The event store's findings (store::EventStoreObserver).
  void PageDamage(const Error& cause) override;
  void Unreadable(std::string_view aggregate_id, uint64_t serial, const Error& cause) override;
  void OtherVersion(std::string_view type, std::string_view aggregate_id) override;
  void LostCommitRecovered(uint64_t events) override;
  // events.db lacked saves of this run (put back or replaced under the
  // program, or a heal found no copy of them), and what was written back:
  // the user is told how many, and that nothing was lost, or how many are
  // lost and of which items.
  void RunSavesWrittenBack(const store::RunSavesReport& report) override;
  // The same for the commands of this run that commands.db lacked.
  void RunCommandsWrittenBack(const store::RunSavesReport& report);
  // What events.db lacks of the changes Tarnwick saved, beyond this run's
  // saves written back: counted by the core against every witness (the
  // views' newest event and the numbers they know taken, the command log,
  // this run's numbers).
  struct Gone {
    uint64_t count = 0;  // changes gone: exactly, or at most (!exact)
    bool exact = true;
    bool uncounted = false;  // more may be gone than can be counted
    // Gone items: by item where known, else the numbers whose item is not.
    std::vector<FileFinding::Item> items;
    // The file's events are not this folder's up to its newest (a twin of
    // the folder that saved on its own, another folder's): it is no older
    // copy of this file, whatever its commits say.
    bool other_history = false;
    bool Any() const { return count > 0 || uncounted; }
  };
  // events.db was put back from an older copy or replaced under the
  // program: `report` says which of this run's saves it lacked and what was
  // written back, `gone` what else it lacks (the user is told; changes
  // gone refuse saves until a copy that holds them is put back, which a
  // start finds (Core::Recheck), or the user goes on without them), and
  // `kept_as` where the file Tarnwick had is kept ("": nowhere).
  void EventsFollowed(const store::RunSavesReport& report, const Gone& gone,
                      const std::string& kept_as);
  // The same, found at a start (events.db put back while Tarnwick was
  // closed): `gone` is what it lacks.
  void EventsLack(const Gone& gone);
  // The changes gone, as the findings name them (none: nothing gone).
  std::vector<FileFinding::Item> GoneItems() const;
  // Items found to have gone whole (the views held them, the file holds
  // none of their events): each takes a number of the changes gone whose
  // item was not known; the user is told the refusal anew.
  void NameGone(std::vector<FileFinding::Item> items);
  // The user went on without the changes gone (Core::GoOnWithoutUnreadable),
  // or they read again (`back`: a copy that holds them was put back).
  void GoneLifted(bool back);
  // events.db was replaced under the program by a file whose changes do
  // not open under this folder's key: nothing is written into it, and
  // saves are refused until a readable file is at its name. Where the file
  // Tarnwick had is kept (`what.kept_as`), or where this run's `saved` saves are
  // (`saved_as`); "" when nowhere.
  void ForeignFile(const store::FileReplaced& what, const std::string& saved_as,
                   uint64_t saved) override;
  // A readable events.db is at its name again.
  void ForeignFileGone() override;
  // Told, on the thread that found it, when events.db was put back or
  // replaced under the program and this run's saves were written back
  // (RunSavesWrittenBack with `replaced`), instead of telling the user at
  // once: the owner counts what else it lacks and calls EventsFollowed.
  void OnEventsFollowed(std::function<void(const store::RunSavesReport&)> hook) {
    on_events_followed_ = std::move(hook);
  }
  // commands.db holds fewer commands than Tarnwick logged: up to `count`
  // are not in it (the log goes on; nothing refused). `kept_as`: where the
  // file Tarnwick had is kept ("": nowhere).
  void CommandsLack(uint64_t count, const std::string& kept_as = "");
  // commands.db was put back or replaced under the program: `report` says
  // which of this run's commands it lacked and what was written back,
  // `lacking` how many logged before are not in it.
  void CommandsFollowed(const store::RunSavesReport& report, uint64_t lacking);
  // The same hook as OnEventsFollowed, for commands.db.
  void OnCommandsFollowed(std::function<void(const store::RunSavesReport&)> hook) {
    on_commands_followed_ = std::move(hook);
  }
  // A meta page of the open data file at `path` no longer holds what the
  // program committed there (keeldb::MetaPageDamage): the program goes on
  // from its own commit and writes the page back, so nothing is lost or
  // refused; the user is told, once for each time it is found.
  void MetaPageDamaged(std::string_view path, const Error& cause);
  // A replaceable file found damaged: in a record (`bucket`/`key`) or a page
  // (empty bucket).
  void Damaged(File file, const Error& cause, std::string_view bucket = {},
               std::string_view key = {});

  // Ok, or why a save into events.db is refused now (Refusal).
  Status WriteGate() const;
  // Why saves are refused, in words for a user; Is(store::ErrEventStoreDamaged)
  // or Is(store::ErrOtherVersionEvents). RefusalText: the same words with
  // their key.
  std::optional<Error> Refusal() const;
  std::optional<UserText> RefusalText() const;
  // The error a command met, as the user is told it: a full disk as a full
  // disk; damage of events.db (the page store's own words, which name pages,
  // not what to do) as Refusal says it; any other fault of the data files in
  // words for a user (UserError, user_words.h); anything else as it is.
  // ForUserText: the same words, with their key where they have one.
  Error ForUser(const Error& error) const;
  UserText ForUserText(const Error& error) const;
  bool HealWaiting() const;
  // Whether a heal failed in this run (the next start tries again).
  bool HealFailedInThisRun() const;
  bool PagesDamaged() const;
  // The items with unreadable events, and the other version's type ("").
  std::vector<FileFinding::Item> UnreadableItems() const;
  std::string OtherVersionType() const;
  std::string OtherVersionAggregate() const;

  // The replaceable files found damaged since the last call, with why (and
  // the record named, when one was).
  struct Waiting {
    File file;
    Error cause;
  };
  std::vector<Waiting> TakeSetAsideWaiting();
  bool SetAsideWaiting() const;
  // The record a replaceable file was found damaged in ("" bucket: a page
  // or none).
  std::pair<std::string, std::string> DamagedRecord(File file) const;

  // What a heal of events.db did (Core::HealEventStore,
  // Core::GoOnWithoutUnreadable); `items` names its unreadable items. The
  // user is told that nothing was lost only when nothing is named; numbers
  // an earlier heal found nothing of stay named (a later heal cannot find
  // them again) until the user goes on without them.
  void Healed(const store::EventHealReport& report, std::vector<FileFinding::Item> items);
  // A heal's fresh file, whole on the disk, is about to take events.db's
  // place: what Healed would note is noted now (and flushed), with the fresh
  // file's identity (FileIdentityText), so that a start that finds that
  // very file at events.db takes the heal as done rather than running it
  // again; any other file there is still waiting for its heal. Healed or
  // HealFailed follow.
  Status HealPlacing(const store::EventHealReport& report, std::vector<FileFinding::Item> items,
                     std::string healed_as);
  // "<device>:<inode>" of the file `path` stands for (links followed); ""
  // when it cannot be told.
  static std::string FileIdentityText(const std::string& path);
  // A heal that failed: a full disk (store::ErrDiskFull) is told with the
  // room the heal needs.
  void HealFailed(const Error& cause);
  // A replaceable file set aside as `aside` and started anew; `then` says
  // what follows, for the notice (health_texts.h).
  void SetAside(File file, std::string_view aside, const TextKey& then);
  // What `file` was found to hold no longer holds (looked at again).
  void Lift(File file, std::string_view why);

  // How many findings `file` has had: a scrub pass takes it at its start,
  // and PassSound lifts what was found only when it is unchanged.
  uint64_t Findings(File file) const;
  // Lifts what was found in `file` when its count of findings is still
  // `findings_at_start` (checked and lifted under one hold of the lock, so
  // that a finding made meanwhile on another thread is never lifted);
  // whether anything was lifted.
  bool PassSound(File file, uint64_t findings_at_start);

  // The scrub's progress, kept with the findings. SetProgress writes it
  // down in place in the record (ScrubRecord::WriteProgress), never
  // flushed: losing it costs only some of a scrub again. Only when the
  // record has no slot for it yet, or a finding is still unwritten, is the
  // record written whole (flushed when it holds a finding).
  ScrubProgress Progress() const;
  void SetProgress(const ScrubProgress& progress);
  // Writes down again what a failed write left unwritten.
  void RetryWrite();

  // What the user is to be told since the last call, oldest first.
  std::vector<Notice> TakeNotices();
  // Told after every change, on the thread that made it.
  void OnChange(std::function<void()> observer);

 private:
  struct EventsFindings {
    bool heal_waiting = false;
    bool pages_damaged = false;
    std::string heal_failure;  // why the last heal of this run failed, for the user
    std::string cause;
    std::vector<FileFinding::Item> unreadable;
    std::string other_type;
    std::string other_aggregate;
    // While a heal's file takes the old one's place (HealPlacing): its
    // identity, and the items that heal leaves unreadable.
    std::string healed_as;
    std::vector<FileFinding::Item> placing_unreadable;
    // What `unreadable` names as gone is a count of the most that may be
    // gone; where the file Tarnwick had is kept.
    bool gone_up_to = false;
    std::string kept_as;
    // Replaced by a file that does not read under this folder's key.
    bool foreign = false;
    std::string foreign_kept_as;
    std::string foreign_saved_as;
    uint64_t foreign_saved = 0;
  };
  // The unreadable items after a heal that found `items`: those it names,
  // and the earlier ones no heal can find again (Healed).
  std::vector<FileFinding::Item> ItemsAfterHealLocked(const store::EventHealReport& report,
                                                      std::vector<FileFinding::Item> items) const;
  struct Replaceable {
    bool damaged = false;
    bool told = false;  // handed out by TakeSetAsideWaiting
    std::string cause;
    std::string bucket;
    std::string key;
  };

  std::optional<Error> RefusalLocked() const;
  // The refusal's words, and whether it is one of another version.
  std::optional<UserText> RefusalTextLocked(bool* other_version = nullptr) const;
  // Lift's change of the state; whether there was anything to lift. mu_ held.
  bool LiftLocked(File file, std::string_view why);
  ScrubState StateLocked() const;
  // Whether `state` holds anything found in the data files.
  static bool HoldsFinding(const ScrubState& state);
  // Writes the state down and tells the observer; call without mu_. The
  // scrub's progress alone (`finding` false) is no news for the observer,
  // unless writing it down gave a notice.
  void Changed(bool flush, bool finding = true);
  void Notify(Notice::Kind kind, UserText words);  // mu_ held
  // The notices of what a write-back of `file` did (RunSavesWrittenBack).
  void WrittenBack(File file, const store::RunSavesReport& report);
  // Names the changes gone (EventsFollowed, EventsLack).
  void NoteGone(const Gone& gone, const std::string& kept_as);
  bool KnownUnreadable(std::string_view aggregate_id, uint64_t serial) const;  // mu_ held

  const std::string events_path_;
  ScrubRecord record_;
  std::mutex write_mu_;  // one write of the record at a time; taken before mu_
  mutable std::mutex mu_;
  crypto::CipherPtr cipher_;                           // guarded by mu_; null until Load
  EventsFindings events_;                              // guarded by mu_
  std::array<Replaceable, kFileCount> replaceable_{};  // guarded by mu_ (index 0 unused)
  std::array<uint64_t, kFileCount> findings_{};        // guarded by mu_
  ScrubProgress progress_;                             // guarded by mu_
  bool unwritten_ = false;                             // guarded by mu_
  bool findings_unwritten_ = false;                    // guarded by mu_
  bool unwritten_logged_ = false;                      // guarded by mu_
  bool unwritten_told_ = false;                        // guarded by mu_
  std::vector<Notice> notices_;                        // guarded by mu_
  bool remembered_ = false;                            // guarded by mu_: TellRemembered
  std::function<void()> observer_;                     // guarded by mu_
  std::function<void(const store::RunSavesReport&)> on_events_followed_;
  std::function<void(const store::RunSavesReport&)> on_commands_followed_;
};

}  // namespace tarnwick::app

#endif  // TARNWICK_APP_DATA_HEALTH_H_
