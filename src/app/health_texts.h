// What DataHealth and the core say about damaged data files, as texts with
// keys (base/user_text.h): the notices and the reasons why saves are
// refused. Each starts with a capital and ends with a full stop, and
// counts in words that match the count. The terminal program prints their
// English words; the window looks each up by its key in its catalogues
// (resources/translations), with the plural forms of the counts. A new text
// needs its entry here, its English words and its catalogue entries (every
// language, every form); the catalogue tests check each of them against
// this list.
#ifndef TARNWICK_APP_HEALTH_TEXTS_H_
#define TARNWICK_APP_HEALTH_TEXTS_H_

#include <span>

#include "base/user_text.h"

namespace tarnwick::app::health_text {

// Why saves are refused.
inline constexpr TextKey kHealFailed{
    "health.refused.heal-failed",
    "The file {{.Path}} is damaged and could not be repaired: nothing is saved until it is. Close "
    "Tarnwick, put events.db back from a backup and start Tarnwick again."};
// {{.Folder}} and {{.Room}} are filled in beside the path, Room being the space a heal needs
// (DataHealth::HealFailed tells a full disk with it). This is the refusal form, so it asks for a
// restart rather than saying that a retry follows.
inline constexpr TextKey kHealFailedDiskFull{
    "health.refused.heal-failed.disk-full",
    "The disk that holds {{.Folder}} is full: the file {{.Path}} could not be repaired, and "
    "nothing is saved until it is. Free at least {{.Room}} on that disk and start Tarnwick "
    "again."};
// Sets the memory case apart from damage: it says nothing of the file was lost, yet saves stay
// refused until the repair.
inline constexpr TextKey kHealFailedNoMemory{
    "health.refused.heal-failed.no-memory",
    "There was not enough memory to repair the file {{.Path}}: nothing of it was lost, but "
    "nothing is saved until it is repaired. Close some other programs and start Tarnwick again."};
// {{.What}} names what stands at the path instead of a regular file, so the steps begin by moving
// that out of the folder before a backup is put back.
inline constexpr TextKey kHealFailedNotAFile{
    "health.refused.heal-failed.not-a-file",
    "The file {{.Path}} is {{.What}}, not a regular file: nothing is saved until the file is "
    "back. Close Tarnwick, move what is there out of the folder, put events.db back from a "
    "backup and start Tarnwick again."};
// Fits the heal-waiting state in DataHealth: saves are refused only until the heal writes the file
// anew, so the user is asked to wait, not to act.
inline constexpr TextKey kRepairing{
    "health.refused.repairing",
    "The file {{.Path}} is being repaired from the copies of its events: nothing was saved; try "
    "again in a moment."};
// The second form is for a count of one, where "One item" takes the place of {{.Count}}.
// {{.Items}} takes a list built from the item texts below, such as a kNamesAndMore result.
inline constexpr TextKey kUnreadable{
    "health.refused.unreadable",
    "{{.Count}} items in {{.Path}} cannot be read: {{.Items}}. Nothing is saved until you either "
    "restore events.db from a backup (close Tarnwick, put the file back, start Tarnwick again) or "
    "go on without these items.",
    "One item in {{.Path}} cannot be read: {{.Items}}. Nothing is saved until you either restore "
    "events.db from a backup (close Tarnwick, put the file back, start Tarnwick again) or go on "
    "without this item."};
// Worded for changes rather than items and carries no count, so it needs only one form.
inline constexpr TextKey kUnreadableChanges{
    "health.refused.unreadable-changes",
    "Some changes in {{.Path}} cannot be read: {{.Items}}. Nothing is saved until you either "
    "restore events.db from a backup (close Tarnwick, put the file back, start Tarnwick again) or "
    "go on without them."};
// {{.Kept}} follows a full stop with no space because the kept-as sentences bring their own
// leading space. Left empty, the text still reads "place. Nothing". The second form, for a count
// of one, says "One change" and "it".
inline constexpr TextKey kGone{
    "health.refused.gone",
    "{{.Count}} changes Tarnwick saved are not in {{.Path}}: {{.Items}}. They went with an older "
    "copy of the file that was put back, or with a file that took its place.{{.Kept}} Nothing is "
    "saved until you either put back a copy of events.db that holds them (close Tarnwick, put the "
    "file back, start Tarnwick again) or go on without them.",
    "One change Tarnwick saved is not in {{.Path}}: {{.Items}}. It went with an older copy of the "
    "file that was put back, or with a file that took its place.{{.Kept}} Nothing is saved until "
    "you either put back a copy of events.db that holds it (close Tarnwick, put the file back, "
    "start Tarnwick again) or go on without it."};
// Worded for a count that is only an upper bound (Gone with exact false), e.g. "Up to 3 changes".
// Its form for one says a change "may not be" there, since a bound of one can also mean none.
inline constexpr TextKey kGoneUpTo{
    "health.refused.gone.up-to",
    "Up to {{.Count}} changes Tarnwick saved are not in {{.Path}}: {{.Items}}. They went with an "
    "older copy of the file that was put back, or with a file that took its place.{{.Kept}} "
    "Nothing is saved until you either put back a copy of events.db that holds them (close "
    "Tarnwick, put the file back, start Tarnwick again) or go on without them.",
    "A change Tarnwick saved may not be in {{.Path}}: {{.Items}}. It went with an older copy of "
    "the file that was put back, or with a file that took its place.{{.Kept}} Nothing is saved "
    "until you either put back a copy of events.db that holds it (close Tarnwick, put the file "
    "back, start Tarnwick again) or go on without it."};
// Carries no count, which fits Gone::uncounted, where how many went cannot be told; {{.Items}}
// still names those that are known.
inline constexpr TextKey kGoneSome{
    "health.refused.gone.some",
    "Changes Tarnwick saved are not in {{.Path}}: {{.Items}}. They went with an older copy of the "
    "file that was put back, or with a file that took its place.{{.Kept}} Nothing is saved until "
    "you either put back a copy of events.db that holds them (close Tarnwick, put the file back, "
    "start Tarnwick again) or go on without them."};
// Names no kept file. Each of its two siblings below adds an {{.Aside}} path, so this is the
// wording for when there is none to give.
inline constexpr TextKey kForeign{
    "health.refused.foreign",
    "The file {{.Path}} was replaced by a file whose changes Tarnwick cannot read (from another "
    "data folder, or made with another password): nothing is saved into it. Close Tarnwick, put "
    "events.db back from a backup and start Tarnwick again."};
// {{.Aside}} is where the file Tarnwick had is kept (FileReplaced::kept_as), so the way out is to
// put that file back rather than a backup.
inline constexpr TextKey kForeignKept{
    "health.refused.foreign.kept",
    "The file {{.Path}} was replaced by a file whose changes Tarnwick cannot read (from another "
    "data folder, or made with another password): nothing is saved into it. The file Tarnwick had "
    "is kept as {{.Aside}}: close Tarnwick, put that file back as events.db and start Tarnwick "
    "again."};
// Here {{.Aside}} holds this run's saves, not the old file, and {{.Count}} gives their number
// (ForeignFile's saved_as and saved). The text says they go back in at a later start, so it asks
// only for a backup.
inline constexpr TextKey kForeignSaved{
    "health.refused.foreign.saved",
    "The file {{.Path}} was written over by a file whose changes Tarnwick cannot read (from another "
    "data folder, or made with another password): nothing is saved into it. The {{.Count}} changes "
    "Tarnwick saved while it ran are kept in {{.Aside}}, and go back into events.db at the next "
    "start that finds it readable. Close Tarnwick, put events.db back from a backup and start "
    "Tarnwick again.",
    "The file {{.Path}} was written over by a file whose changes Tarnwick cannot read (from another "
    "data folder, or made with another password): nothing is saved into it. The change Tarnwick "
    "saved while it ran is kept in {{.Aside}}, and goes back into events.db at the next start that "
    "finds it readable. Close Tarnwick, put events.db back from a backup and start Tarnwick "
    "again."};
// Names only the path, not the event type or the item that DataHealth keeps for this case.
inline constexpr TextKey kOtherVersion{
    "health.refused.other-version",
    "Changes written by another version of Tarnwick are in {{.Path}}: nothing is saved until "
    "that version is used."};

// The items named: quoted names (or identifiers), a count of more, and
// changes whose item is not known.
inline constexpr TextKey kNamesAndMore{"health.items.more", "{{.Names}} and {{.Count}} more",
                                       "{{.Names}} and {{.Count}} more"};
// {{.Items}} is the named part, such as a kNamesAndMore result, followed by a count of the changes
// whose item is not known. With a count of one, the second form reads "1 change whose item cannot
// be told".
inline constexpr TextKey kItemsAndChanges{
    "health.items.and-changes", "{{.Items}}; {{.Count}} changes whose item cannot be told",
    "{{.Items}}; {{.Count}} change whose item cannot be told"};
// The list when no item can be named at all, only a number of changes. Unlike kNamesAndMore, whose
// two forms are the same English words, its forms differ in "changes" and "change".
inline constexpr TextKey kChanges{"health.items.changes",
                                  "{{.Count}} changes whose item cannot be told",
                                  "{{.Count}} change whose item cannot be told"};

// The newest changes, where a lost page held them and nothing tells how
// many there were.
inline constexpr TextKey kNewestUncounted{"health.items.newest-uncounted",
                                          "the newest changes (how many cannot be counted)"};
// kNewestUncounted with named items before it. Neither text has a count, so each has one form.
inline constexpr TextKey kAndNewestUncounted{
    "health.items.and-newest-uncounted",
    "{{.Items}}; and the newest changes (how many cannot be counted)"};

// Notices.
// Follows a sentence, with the space before it.
inline constexpr TextKey kKeptAs{"health.kept-as", " The damaged file is kept as {{.Aside}}."};
// Like kKeptAs, a sentence with its own leading space for a {{.Kept}} slot, but about the file
// that was open when it was replaced rather than a damaged one.
inline constexpr TextKey kKeptReplaced{"health.kept-replaced",
                                       " The file Tarnwick had open is kept as {{.Aside}}."};
// Counts changes rather than items, unlike kWentOnWithout, and names events.db outright rather
// than through {{.Path}}.
inline constexpr TextKey kWentOnWithoutGone{
    "health.went-on-without-gone",
    "Tarnwick goes on without the {{.Count}} changes that are not in events.db, and saves again.",
    "Tarnwick goes on without the change that is not in events.db, and saves again."};
// Says what was written back but, unlike kPutBack, never says that nothing was lost.
inline constexpr TextKey kPutBackWrittenBack{
    "health.put-back.written-back",
    "The file {{.File}} ({{.Holds}}) was put back from an older copy while Tarnwick ran: it "
    "lacked the last {{.Count}} changes Tarnwick saved while it ran, and they were written back "
    "into it.",
    "The file {{.File}} ({{.Holds}}) was put back from an older copy while Tarnwick ran: it "
    "lacked the last change Tarnwick saved while it ran, and it was written back into it."};
// The replaced-file counterpart of kPutBackWrittenBack. It says "written into it", not "back",
// since the other file never held those changes.
inline constexpr TextKey kReplacedWrittenBack{
    "health.replaced.written-back",
    "The file {{.File}} ({{.Holds}}) was replaced by another file while Tarnwick ran: it lacked "
    "{{.Count}} changes Tarnwick saved while it ran, and they were written into it.",
    "The file {{.File}} ({{.Holds}}) was replaced by another file while Tarnwick ran: it lacked "
    "one change Tarnwick saved while it ran, and it was written into it."};
// One form and no count: the non-data file was moved to {{.Aside}} and the old file put back in
// its place, so nothing needed writing back.
inline constexpr TextKey kReplacedNotADataFile{
    "health.replaced.not-a-data-file",
    "While Tarnwick ran, a file that is no data file was moved over {{.File}} ({{.Holds}}): it is "
    "kept as {{.Aside}}, and the file Tarnwick had is back in its place. Nothing was lost."};
// Gives no count and does not tell "put back" from "replaced", so it fits where neither is known.
inline constexpr TextKey kPutBackOlder{
    "health.put-back.older",
    "The file {{.File}} ({{.Holds}}) was put back from an older copy or replaced while Tarnwick "
    "ran."};
// Fits DataHealth::CommandsLack: an upper bound of commands missing, then an optional {{.Kept}}
// sentence at the very end with no space before the slot. The form for one says one "may not be"
// in it.
inline constexpr TextKey kCommandsGone{
    "health.commands-gone",
    "The file {{.File}} ({{.Holds}}) holds fewer commands than Tarnwick logged: up to {{.Count}} "
    "of them are not in it, as when it is put back from an older copy. The log goes on from what "
    "it holds; your items are not touched.{{.Kept}}",
    "The file {{.File}} ({{.Holds}}) holds fewer commands than Tarnwick logged: one may not be in "
    "it, as when it is put back from an older copy. The log goes on from what it holds; your "
    "items are not touched.{{.Kept}}"};
// {{.Count}} counts items and {{.Kept}} closes the text; a count of one takes the second form,
// "the item that could not be read".
inline constexpr TextKey kWentOnWithout{
    "health.went-on-without",
    "Tarnwick goes on without the {{.Count}} items that could not be read, and saves again."
    "{{.Kept}}",
    "Tarnwick goes on without the item that could not be read, and saves again.{{.Kept}}"};
// No count, for changes whose items are not known, so it has one form.
inline constexpr TextKey kWentOnWithoutChanges{
    "health.went-on-without-changes",
    "Tarnwick goes on without the changes that could not be read, and saves again.{{.Kept}}"};
// One form only: there is nothing to count, since the text says nothing was lost.
inline constexpr TextKey kRepaired{
    "health.repaired",
    "The file {{.Path}} was damaged and has been repaired from the copies of its events: nothing "
    "was lost.{{.Kept}}"};
// The count is of changes found again, e.g. 1 gives the second form, "hid the last change saved".
inline constexpr TextKey kLostCommitRecovered{
    "health.lost-commit-recovered",
    "A damaged part of {{.Path}} hid the last {{.Count}} changes saved; they were found in the "
    "file and put back: nothing was lost.",
    "A damaged part of {{.Path}} hid the last change saved; it was found in the file and put "
    "back: nothing was lost."};
// {{.Path}} can be any open data file, not only events.db, since DataHealth::MetaPageDamaged takes
// the path it is told.
inline constexpr TextKey kMetaPageMended{
    "health.meta-page-mended",
    "The file {{.Path}} was damaged while Tarnwick ran: the part that says where its newest "
    "changes are no longer matched them. Tarnwick keeps to what it saved and writes that part "
    "again: nothing was lost."};
// {{.File}} is a file name and {{.Holds}} one of the kHolds texts below, set in parentheses after
// it.
inline constexpr TextKey kPutBack{
    "health.put-back",
    "The file {{.File}} ({{.Holds}}) was put back from an older copy while Tarnwick ran: it "
    "lacked the last {{.Count}} changes Tarnwick saved. They were written back into it: nothing "
    "was lost.",
    "The file {{.File}} ({{.Holds}}) was put back from an older copy while Tarnwick ran: it "
    "lacked the last change Tarnwick saved. It was written back into it: nothing was lost."};
// Like kPutBack for a file replaced outright; "written into" because the other file never held
// those changes.
inline constexpr TextKey kReplaced{
    "health.replaced",
    "The file {{.File}} ({{.Holds}}) was replaced by another file while Tarnwick ran: it lacked "
    "{{.Count}} changes Tarnwick saved. They were written into it: nothing was lost.",
    "The file {{.File}} ({{.Holds}}) was replaced by another file while Tarnwick ran: it lacked "
    "one change Tarnwick saved. It was written into it: nothing was lost."};
// No count: the file lacked none of the changes Tarnwick saved.
inline constexpr TextKey kPutBackWhole{
    "health.put-back.whole",
    "The file {{.File}} ({{.Holds}}) was put back or replaced while Tarnwick ran; it holds every "
    "change Tarnwick saved: nothing was lost."};
// Tells the lack without saying whether the file was put back or replaced.
inline constexpr TextKey kLacked{
    "health.lacked",
    "The file {{.File}} ({{.Holds}}) no longer held the last {{.Count}} changes Tarnwick saved "
    "while it ran. They were written back into it: nothing was lost.",
    "The file {{.File}} ({{.Holds}}) no longer held the last change Tarnwick saved while it ran. "
    "It was written back into it: nothing was lost."};
// {{.Items}} names the items of the lost changes. The way out is a newer backup, since writing
// them back has already failed.
inline constexpr TextKey kRunSavesLost{
    "health.run-saves-lost",
    "{{.Count}} changes Tarnwick saved while it ran are not in the file {{.File}} ({{.Holds}}) "
    "and could not be written back: they are lost ({{.Items}}). Put the file back from a newer "
    "backup to have them again.",
    "One change Tarnwick saved while it ran is not in the file {{.File}} ({{.Holds}}) and could "
    "not be written back: it is lost ({{.Items}}). Put the file back from a newer backup to have "
    "it again."};
// Commands belong to no item, so it names none and adds that the items are untouched.
inline constexpr TextKey kRunCommandsLost{
    "health.run-commands-lost",
    "{{.Count}} commands Tarnwick logged while it ran are not in the file {{.File}} ({{.Holds}}) "
    "and could not be written back; your items are not touched.",
    "One command Tarnwick logged while it ran is not in the file {{.File}} ({{.Holds}}) and could "
    "not be written back; your items are not touched."};
// No count and one form: it only says saving resumes.
inline constexpr TextKey kReadsAgain{"health.reads-again",
                                     "Every item in {{.Path}} reads again: Tarnwick saves again."};
// The notice form of kHealFailed: it adds that a retry comes at the next start, which the refusal
// leaves out.
inline constexpr TextKey kRepairFailed{
    "health.repair-failed",
    "The file {{.Path}} is damaged and could not be repaired: nothing is saved until it is. "
    "Tarnwick tries again at its next start; or close Tarnwick, put events.db back from a backup "
    "and start Tarnwick again."};
// The notice form of kHealFailedDiskFull, with the same placeholders.
inline constexpr TextKey kRepairFailedDiskFull{
    "health.repair-failed.disk-full",
    "The disk that holds {{.Folder}} is full: the file {{.Path}} could not be repaired, and "
    "nothing is saved until it is. Free at least {{.Room}} on that disk; Tarnwick tries again at "
    "its next start."};
// The notice form of kHealFailedNoMemory, adding the retry at the next start.
inline constexpr TextKey kRepairFailedNoMemory{
    "health.repair-failed.no-memory",
    "There was not enough memory to repair the file {{.Path}}: nothing of it was lost, but "
    "nothing is saved until it is repaired. Close some other programs; Tarnwick tries again at "
    "its next start."};
// {{.Then}} takes one of the lowercase fragments below, mid-sentence before a full stop, and
// {{.Aside}} the name the file was set aside under (DataHealth::SetAside).
inline constexpr TextKey kSetAside{
    "health.set-aside",
    "The file {{.File}} ({{.Holds}}) was damaged: {{.Then}}. Nothing of your items was lost. "
    "The damaged file is kept as {{.Aside}}."};
// {{.Cause}} carries the failed write's reason in words.
inline constexpr TextKey kNotWritten{
    "health.not-written",
    "Tarnwick could not note what it found in the data files ({{.Cause}}); it tries again."};
// The full-disk form of kNotWritten: it names the folder but asks for no exact amount of room.
inline constexpr TextKey kNotWrittenDiskFull{
    "health.not-written.disk-full",
    "The disk that holds {{.Folder}} is full: Tarnwick could not note what it found in the data "
    "files. Free some room on that disk; Tarnwick tries again."};
// Names the folder, since the text places scrub.state there, and gives no cause.
inline constexpr TextKey kNotWrittenDamaged{
    "health.not-written.damaged",
    "Tarnwick could not note what it found in the data files in scrub.state in {{.Folder}}; it "
    "tries again. Deleting scrub.state is always safe."};

// What a replaceable file holds, and what follows when it is set aside.
inline constexpr TextKey kHoldsEvents{"health.holds.events", "your items"};
// These fill {{.Holds}} inside parentheses, so they start in lowercase and have no full stop,
// unlike the sentences above.
inline constexpr TextKey kHoldsViews{"health.holds.views", "the lists Tarnwick shows"};
inline constexpr TextKey kHoldsCommands{"health.holds.commands", "the log of past commands"};
inline constexpr TextKey kHoldsSettings{"health.holds.settings", "the sync settings"};
// Fragments for kSetAside's {{.Then}}: lowercase with no full stop, since the slot sits just
// before ". Nothing".
inline constexpr TextKey kViewsRebuilt{"health.then.views-rebuilt",
                                       "the lists are rebuilt from your items"};
inline constexpr TextKey kCommandsStarted{"health.then.commands-started",
                                          "a new log of commands is started"};
inline constexpr TextKey kSettingsStarted{"health.then.settings-started",
                                          "the sync settings start again from their defaults"};

// Every text above.
std::span<const TextKey> All();

}  // namespace tarnwick::app::health_text

#endif  // TARNWICK_APP_HEALTH_TEXTS_H_
