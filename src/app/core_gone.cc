// What events.db lacks of the changes Tarnwick saved, when it is found put
// back from an older copy or replaced (under the open program, or at a
// start), counted against every witness (see "Files put back" in core.h).
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/core.h"
#include "base/log.h"
#include "domain/weekly_review.h"
#include "views/search_views.h"

namespace tarnwick::app {
namespace {

// How far back the witnesses are read at most: past it, what may be gone
// is said to be more than can be counted.
constexpr size_t kMostCommandsLooked = 100000;
constexpr uint64_t kMostNumbersLooked = 1000000;

// A command of the log whose change the file lacks.
struct GoneCommand {
  uint64_t number = 0;
  std::string id;
  std::string aggregate;
  std::string name;
};

// The item a logged command changed ("" where its JSON does not tell), and
// what the user knows it by.
std::pair<std::string, std::string> ItemOfCommand(const Json& command) {
  std::string aggregate;
  if (auto id = command.find("Id"); id != command.end() && id->is_string()) {
    aggregate = id->get<std::string>();
  } else if (command.contains("ReviewedAt")) {
    aggregate = std::string(kWeeklyReviewId);
  }
  std::string name;
  for (const char* field : {"Outcome", "Name"}) {
    if (auto text = command.find(field); text != command.end() && text->is_string()) {
      name = text->get<std::string>();
      if (!name.empty()) break;
    }
  }
  return {aggregate, name};
}

}  // namespace

DataHealth::Gone Core::CountGone(uint64_t own) {
  DataHealth::Gone gone;
  // The numbers this run's saves drew, and its commands: written back into
  // the file (or told lost) apart, so no witness counts them.
  std::set<uint64_t> run_numbers;
  events_->RunSavesKept().ForEach(
      [&](uint64_t n, const store::RunSave*) { run_numbers.insert(n); });
  std::set<uint64_t> run_command_numbers;
  std::set<std::string> run_commands;
  commands_->RunCommandsKept().ForEach([&](uint64_t n, const store::RunSave* save) {
    run_command_numbers.insert(n);
    if (save != nullptr) run_commands.insert(save->id);
  });

  // The newest number known taken: the views' newest event, the numbers
  // they know taken, and what this run knew (drawn, shown by the file,
  // raised).
  std::optional<ViewPosition> held;
  if (auto position = journal_->Position(); position && *position && (*position)->Number > 0) {
    held = **position;
  }
  uint64_t taken = events_->NumbersKnown();
  if (held) taken = std::max(taken, static_cast<uint64_t>(held->Number));
  if (auto known = journal_->Taken(); known && known->Events > 0) {
    taken = std::max(taken, static_cast<uint64_t>(known->Events));
  }

  // Whether the file's numbers are this folder's up to `own`: the views'
  // newest event, where the file reaches its number, is under it.
  // Past it, the file's own newest was made by a command of this folder's
  // log (where the log can tell: an event a sync brought was made by none).
  bool comparable = true;
  if (held && static_cast<uint64_t>(held->Number) <= own) {
    auto header = events_->GetLogHeader(static_cast<uint64_t>(held->Number));
    comparable = header && *header && (*header)->Id == held->EventId;
  } else if (own > 0) {
    auto header = events_->GetLogHeader(own);
    if (header && *header && !(*header)->CausationId.empty()) {
      auto holds = commands_->Holds((*header)->CausationId);
      auto shown = commands_->LogShown();
      if (holds && !*holds && shown && shown->newest_entry > 0) comparable = false;
    }
  }

  // The command log, from its newest command back: a command whose change
  // the file holds (its item's list names the command as a cause) is where
  // the file and the log meet; the ones after it are gone from the file.
  std::vector<GoneCommand> commands;
  bool met = false;       // a command the file holds was found
  bool blocked = false;   // a command that does not open stopped the look
  bool looked_any = false;
  Status walked = commands_->ForEachNewestCommand(
      [&](uint64_t number, std::string_view id, const Json* command) -> bool {
        if (run_command_numbers.contains(number) || run_commands.contains(std::string(id))) {
          return true;
        }
        if (command == nullptr) {
          blocked = true;
          return false;
        }
        looked_any = true;
        auto [aggregate, name] = ItemOfCommand(*command);
        auto holds = events_->ListNamesCausation(aggregate, id);
        if (!holds) {
          blocked = true;
          return false;
        }
        if (*holds) {
          met = true;
          return false;
        }
        commands.push_back(GoneCommand{number, std::string(id), aggregate, name});
        if (commands.size() >= kMostCommandsLooked) {
          blocked = true;
          return false;
        }
        return true;
      });
  if (!walked) {
    Logf("failed to read the command log as a witness: {}", walked.error().Message());
    blocked = true;
  }
  const bool commands_say = looked_any && !blocked;
  gone.other_history = !comparable;
  // Oldest first, as their changes were numbered.
  std::reverse(commands.begin(), commands.end());

  // The numbers past the file's own newest, up to the newest known taken,
  // that it holds nothing under and that no save of this run drew.
  std::vector<uint64_t> numbers;
  bool numbers_say = false;
  if (comparable && taken > own) {
    if (taken - own > kMostNumbersLooked) {
      gone.uncounted = true;
    } else if (auto without = events_->NumbersWithoutEntry(own, taken)) {
      numbers_say = true;
      // The views' newest event is there where its item's list holds it,
      // though the log's copy of it is spoiled.
      const bool held_listed =
          held && events_->ListNamesEvent(held->AggregateId, held->EventId).value_or(false);
      for (uint64_t n : *without) {
        if (run_numbers.contains(n)) continue;
        if (held_listed && n == static_cast<uint64_t>(held->Number)) continue;
        numbers.push_back(n);
      }
    } else {
      Logf("failed to read the numbers of {}: {}", events_->Path(), without.error().Message());
      gone.uncounted = true;
    }
  } else if (comparable) {
    numbers_say = true;
  }

  if (numbers_say) {
    gone.count = numbers.size();
    // A command saves one change, or none when its save failed: where the
    // log names more than the numbers show, up to that many may be gone.
    if (commands_say && commands.size() != numbers.size()) {
      gone.count = std::max<uint64_t>(numbers.size(), commands.size());
      gone.exact = false;
    }
  } else if (commands_say) {
    gone.count = commands.size();
    gone.exact = commands.empty();
  } else if (!comparable) {
    gone.uncounted = true;
  }
  if (blocked && !commands.empty()) gone.exact = false;

  // By item: the commands name them; the numbers go with the commands in
  // order where both are known, the rest are changes whose item cannot be
  // told.
  std::map<std::string, FileFinding::Item> by_item;
  size_t paired = 0;
  for (const GoneCommand& c : commands) {
    FileFinding::Item& item = by_item[c.aggregate];
    item.aggregate_id = c.aggregate;
    item.gone = true;
    if (!c.name.empty()) item.name = c.name;
    item.changes.push_back(c.id);
    if (numbers_say && paired < numbers.size()) item.serials.push_back(numbers[paired++]);
  }
  for (auto& [id, item] : by_item) gone.items.push_back(std::move(item));
  if (paired < numbers.size()) {
    // The views may hold the items: named before they are made again.
    name_gone_from_views_ = true;
    FileFinding::Item rest;
    rest.gone = true;
    rest.serials.assign(numbers.begin() + static_cast<std::ptrdiff_t>(paired), numbers.end());
    gone.items.push_back(std::move(rest));
  }
  if (gone.uncounted) {
    FileFinding::Item uncounted;
    uncounted.gone = true;
    uncounted.uncounted = true;
    uncounted.serials.push_back(own + 1);
    gone.items.push_back(std::move(uncounted));
  }
  Logf(
      "{}: counted what it lacks past its number {}: {} changes{} (numbers taken up to {}{}; {} "
      "commands of the log not in it{})",
      events_->Path(), own, gone.count,
      gone.uncounted ? " and more that cannot be counted" : (gone.exact ? "" : " at most"), taken,
      comparable ? "" : ", the file's numbers are not this folder's", commands.size(),
      commands_say ? "" : ", the log cannot tell");
  return gone;
}

void Core::EventsFollowed(const store::RunSavesReport& report) {
  // Followed while a save's views were in flight (the save met the file
  // replaced at its commit): the views then hold that save's event, which
  // they put back as it ends. Counted once they have.
  if (journal_->SaveInFlight()) {
    std::lock_guard lock(follow_mu_);
    followed_in_save_ = report;
    return;
  }
  DataHealth::Gone gone = CountGone(report.file_newest);
  std::string kept_as = report.replaced ? report.replaced->kept_as : std::string();
  // The file the program had holds nothing that is not in the file now:
  // its copy is of no use.
  if (!gone.Any() && report.lost == 0 && !kept_as.empty()) {
    if (::unlink(kept_as.c_str()) == 0) {
      Logf("{} holds nothing that {} lacks: removed", kept_as, events_->Path());
    }
    kept_as.clear();
  }
  // A twin's file, or another folder's, is told as replaced, not as an older
  // copy, whatever its commits say.
  store::RunSavesReport told = report;
  if (gone.other_history && told.replaced) told.replaced->older = false;
  health_->EventsFollowed(told, gone, kept_as);
  // The views hold what the file does not, or lack what it holds (events
  // numbered anew, another folder's twin): they are made again from it, and
  // a start that comes first makes them again too.
  if (gone.Any() || report.renumbered > 0 || report.lost > 0 || !ViewsKnowFile(report)) {
    OweViewsRebuild();
    owed_by_follow_ = true;
  }
}

void Core::CommandsFollowed(const store::RunSavesReport& report) {
  // Numbered in turn, the commands past the file's newest up to the newest
  // this run knew taken (the file's newest at open, what was drawn, the
  // views' record raised at the unlock) that it holds nothing under are
  // missing, but for this run's, which went back apart. (The views' record
  // itself counts the command of a save in flight, which is in no file yet.)
  const uint64_t taken = commands_->NumbersKnown();
  std::set<uint64_t> run_numbers;
  commands_->RunCommandsKept().ForEach(
      [&](uint64_t n, const store::RunSave*) { run_numbers.insert(n); });
  uint64_t lacking = 0;
  if (taken > report.file_newest) {
    if (taken - report.file_newest > kMostNumbersLooked) {
      lacking = taken - report.file_newest;
    } else if (auto without = commands_->NumbersWithoutEntry(report.file_newest, taken)) {
      for (uint64_t n : *without) lacking += run_numbers.contains(n) ? 0 : 1;
    }
  }
  if (lacking == 0 && report.replaced && !report.replaced->kept_as.empty()) {
    (void)::unlink(report.replaced->kept_as.c_str());
    store::RunSavesReport told = report;
    told.replaced->kept_as.clear();
    health_->CommandsFollowed(told, 0);
    return;
  }
  health_->CommandsFollowed(report, lacking);
}

void Core::NameGoneFromViews() {
  std::vector<FileFinding::Item> gone = health_->GoneItems();
  size_t unnamed = 0;
  for (const FileFinding::Item& item : gone) {
    if (item.aggregate_id.empty() && !item.uncounted) unnamed += item.serials.size();
  }
  if (unnamed == 0) return;
  std::set<std::string> known;
  for (const FileFinding::Item& item : gone) known.insert(item.aggregate_id);
  auto listed = models_->ListJson(views::kSearchItemListBucket);
  if (!listed) {
    Logf("failed to read the items the views hold: {}", listed.error().Message());
    return;
  }
  std::vector<std::pair<std::string, std::string>> items;  // id, outcome
  for (const Json& row : *listed) {
    const std::string id = row.value("Id", std::string());
    if (!id.empty() && !known.contains(id)) items.emplace_back(id, row.value("Outcome", ""));
  }
  std::vector<std::string> ids;
  ids.reserve(items.size());
  for (const auto& [id, outcome] : items) ids.push_back(id);
  auto lacking = events_->AggregatesLacking(ids);
  if (!lacking) {
    Logf("failed to read which items {} holds: {}", events_->Path(), lacking.error().Message());
    return;
  }
  const std::set<std::string> gone_ids(lacking->begin(), lacking->end());
  std::vector<FileFinding::Item> named;
  for (const auto& [id, outcome] : items) {
    if (!gone_ids.contains(id) || named.size() == unnamed) continue;
    FileFinding::Item item;
    item.aggregate_id = id;
    item.name = outcome;
    item.gone = true;
    named.push_back(std::move(item));
  }
  if (named.empty()) return;
  Logf("{}: the views name {} items of the changes it lacks", events_->Path(), named.size());
  health_->NameGone(named);
}

void Core::CountFollowedAfterSave() {
  std::optional<store::RunSavesReport> report;
  {
    std::lock_guard lock(follow_mu_);
    report = std::exchange(followed_in_save_, std::nullopt);
  }
  if (report) EventsFollowed(*report);
}

bool Core::ViewsKnowFile(const store::RunSavesReport& report) {
  // The file's own newest event (before this run's saves went back into
  // it) is one the views hold: its events up to there are theirs, and this
  // run's saves went back under their own numbers.
  if (report.file_newest == 0) return true;
  auto position = journal_->Position();
  if (!position || !*position) return false;
  const ViewPosition& held = **position;
  if (held.Number <= 0 || report.file_newest > static_cast<uint64_t>(held.Number)) return false;
  auto header = events_->GetLogHeader(static_cast<uint64_t>(held.Number));
  return header && *header && (*header)->Id == held.EventId;
}

void Core::TakeBackSavedAside() {
  const std::vector<std::string> saved = events_->SavedAsideFiles();
  if (saved.empty()) return;
  // Into a file this folder's key reads only: another still there keeps
  // them waiting.
  auto ours = events_->ReadsUnderItsKey();
  if (!ours || !*ours) {
    Logf("{} does not read under this folder's key: {} kept apart wait for it", events_->Path(),
         saved.size());
    return;
  }
  bool taken = false;
  for (const std::string& file : saved) {
    auto report = events_->TakeBackSavedAside(file);
    if (!report) {
      Logf("failed to take back the events kept in {}: {}", file, report.error().Message());
      continue;
    }
    taken = taken || report->written_back > 0;
  }
  if (taken) OweViewsRebuild();
}

bool Core::GoneBack(const std::vector<FileFinding::Item>& gone) {
  for (const FileFinding::Item& item : gone) {
    if (item.uncounted) return false;
    for (uint64_t n : item.serials) {
      auto header = events_->GetLogHeader(n);
      if (!header || !*header) return false;
    }
    for (const std::string& change : item.changes) {
      auto holds = events_->ListNamesCausation(item.aggregate_id, change);
      if (!holds || !*holds) return false;
    }
  }
  return true;
}

}  // namespace tarnwick::app
