// Every message that damage to a data file, or a full disk, brings to a user
// of the window: a table of the cases (which file, how it was damaged, what
// the user did) with the words each message box shows, a test that the words
// say nothing of pages, buckets or ciphers, start with a capital, end with a
// full stop and name a file and what to do where something keeps Tarnwick
// from saving, and runs of the window that show exactly these words.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <QApplication>
#include <QMessageBox>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "app/core.h"
#include "app/disk_faults.h"
#include "app/user_words_check.h"
#include "screens_support.h"
#include "shell/login_widget.h"
#include "shell/startup.h"
#include "widgets/i18n.h"

namespace tarnwick::testing {
namespace {

namespace fs = std::filesystem;

// How a file is damaged before the window starts.
enum class Damage {
  kGarbage,           // bytes that are no page-store file
  kFolder,            // a folder in the file's place
  kBothCopies,        // both copies of one event spoiled
  kFullDisk,          // the disk full from the save on
  kCutOnAFullDisk,    // cut to half, and the disk full from the unlock on
  kCutShortOfMemory,  // cut to half, and the heal short of memory
};

// A message box the user gets: its text, where "{dir}" stands for the data
// folder, "{aside}" for a set-aside file and "{n}" for a number.
struct Shown {
  QMessageBox::Icon icon;
  const char* text;
  bool refuses = false;  // something keeps Tarnwick from saving
};

struct Case {
  const char* name;
  const char* file;
  Damage damage;
  std::vector<Shown> shown;  // every box of the case, in the order shown
};

constexpr char kNotRepairedNotice[] =
    "The file {dir}/events.db is damaged and could not be repaired: nothing is saved until it is. "
    "Tarnwick tries again at its next start; or close Tarnwick, put events.db back from a backup "
    "and start Tarnwick again.";
constexpr char kNotRepaired[] =
    "The file {dir}/events.db is damaged and could not be repaired: nothing is saved until it is. "
    "Close Tarnwick, put events.db back from a backup and start Tarnwick again.";
constexpr char kEventsFolder[] =
    "The file {dir}/events.db is a folder, not a regular file: nothing is saved until the file is "
    "back. Close Tarnwick, move what is there out of the folder, put events.db back from a backup "
    "and start Tarnwick again.";
constexpr char kUnreadable[] =
    "One item in {dir}/events.db cannot be read: \"Book the ferry\". Nothing is saved until you "
    "either restore events.db from a backup (close Tarnwick, put the file back, start Tarnwick "
    "again) or go on without this item.";
constexpr char kFullAtHealNotice[] =
    "The disk that holds {dir} is full: the file {dir}/events.db could not be repaired, and "
    "nothing is saved until it is. Free at least {n} MB on that disk; Tarnwick tries again at its "
    "next start.";
constexpr char kFullAtHeal[] =
    "The disk that holds {dir} is full: the file {dir}/events.db could not be repaired, and "
    "nothing is saved until it is. Free at least {n} MB on that disk and start Tarnwick again.";
constexpr char kNoMemoryAtHealNotice[] =
    "There was not enough memory to repair the file {dir}/events.db: nothing of it was lost, but "
    "nothing is saved until it is repaired. Close some other programs; Tarnwick tries again at its "
    "next start.";
constexpr char kNoMemoryAtHeal[] =
    "There was not enough memory to repair the file {dir}/events.db: nothing of it was lost, but "
    "nothing is saved until it is repaired. Close some other programs and start Tarnwick again.";
constexpr char kFullAtSave[] =
    "The disk that holds the data folder {dir} is full: nothing was saved. Free some room on that "
    "disk and try again.";

// The table: what the window shows at the unlock and at a save (a capture)
// after each kind of damage.
// clang-format off
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"events.db: garbage", "events.db", Damage::kGarbage,
       {{QMessageBox::Critical, kNotRepairedNotice, true},
        {QMessageBox::Critical, kNotRepaired, true}}},
      {"events.db: a folder", "events.db", Damage::kFolder,
       {{QMessageBox::Critical, kEventsFolder, true}, {QMessageBox::Critical, kEventsFolder, true}}},
      {"events.db: both copies of an event spoiled", "events.db", Damage::kBothCopies,
       {{QMessageBox::Warning, kUnreadable, true}, {QMessageBox::Warning, kUnreadable, true}}},
      {"models.db: garbage", "models.db", Damage::kGarbage,
       {{QMessageBox::Information,
         "The file models.db (the lists Tarnwick shows) was damaged: the lists are rebuilt from "
         "your items. Nothing of your items was lost. The damaged file is kept as {aside}."}}},
      {"commands.db: garbage", "commands.db", Damage::kGarbage,
       {{QMessageBox::Information,
         "The file commands.db (the log of past commands) was damaged: a new log of commands is "
         "started. Nothing of your items was lost. The damaged file is kept as {aside}."}}},
      {"settings.db: garbage", "settings.db", Damage::kGarbage,
       {{QMessageBox::Information,
         "The file settings.db (the sync settings) was damaged: the sync settings start again "
         "from their defaults. Nothing of your items was lost. The damaged file is kept as "
         "{aside}."}}},
      {"every file: a full disk at a save", "", Damage::kFullDisk,
       {{QMessageBox::Critical, kFullAtSave, true}}},
      {"events.db: cut to half, healed on a full disk", "events.db", Damage::kCutOnAFullDisk,
       {{QMessageBox::Critical, kFullAtHealNotice, true},
        {QMessageBox::Critical, kFullAtHeal, true}}},
      {"events.db: cut to half, healed short of memory", "events.db", Damage::kCutShortOfMemory,
       {{QMessageBox::Critical, kNoMemoryAtHealNotice, true},
        {QMessageBox::Critical, kNoMemoryAtHeal, true}}},
  };
  return cases;
}
// clang-format on

// A full disk at the start: the start-up failure's box (its details).
constexpr char kFullAtStart[] =
    "The disk that holds the data folder {dir} is full: nothing was saved. Free some room on that "
    "disk and try again.\n\nData folder: {dir}";

std::regex Pattern(const std::string& text, const std::string& dir) {
  std::string out;
  auto escaped = [&](char c) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == ' ') {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += std::string("\\") + c;
    }
  };
  for (size_t i = 0; i < text.size();) {
    if (text.compare(i, 5, "{dir}") == 0) {
      for (char c : dir) escaped(c);
      i += 5;
    } else if (text.compare(i, 7, "{aside}") == 0) {
      out += "\\S+\\.damaged-[0-9]{8}-[0-9]{6}(-[0-9]+)?";
      i += 7;
    } else if (text.compare(i, 3, "{n}") == 0) {
      out += "[0-9]+";
      i += 3;
    } else {
      escaped(text[i++]);
    }
  }
  return std::regex(out);
}

void ExpectWordsForAUser(const std::string& text, bool refuses) {
  app::testing::ExpectWordsForAUser(text, refuses, app::testing::Program::kWindow);
}

TEST(UserWordsWindowTableTest, EveryMessageIsForAUser) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    for (const Shown& shown : c.shown) ExpectWordsForAUser(shown.text, shown.refuses);
  }
  // The box's first part, before the folder it names.
  ExpectWordsForAUser(std::string(kFullAtStart).substr(0, std::string(kFullAtStart).find('\n')),
                      true);
}

class UserWordsWindowTest : public ScreensTest {
 protected:
  std::string Path(const char* name) const { return (fs::path(data_dir()) / name).string(); }

  void Spoil(const Case& c) {
    if (*c.file == '\0') return;
    const std::string path = Path(c.file);
    switch (c.damage) {
      case Damage::kGarbage:
        std::ofstream(path, std::ios::trunc) << std::string(16384, 'Z');
        break;
      case Damage::kFolder:
        fs::remove(path);
        fs::create_directory(path);
        break;
      case Damage::kBothCopies:
        // The clarification of "Book the ferry" (event 4): no copy of it
        // opens; its capture names it.
        app::testing::SpoilBothCopies(path, 4);
        break;
      case Damage::kCutOnAFullDisk:
      case Damage::kCutShortOfMemory:
        fs::resize_file(path, fs::file_size(path) / 2);
        break;
      case Damage::kFullDisk:
        break;
    }
  }

  // The message boxes on screen, oldest first, and closes them.
  std::vector<std::pair<QMessageBox::Icon, std::string>> TakeBoxes() {
    std::vector<std::pair<QMessageBox::Icon, std::string>> out;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (box == nullptr || !box->isVisible()) continue;
      out.emplace_back(box->icon(), box->text().toStdString());
      box->close();
    }
    ProcessEvents();
    return out;
  }

  app::testing::FaultyDisk disk_;
};

// Every case of the table, run in the window: three items (the third one
// clarified), the damage, an unlock and a capture; the boxes shown are the
// table's, in its order.
class UserWordsWindowCaseTest : public UserWordsWindowTest,
                                public ::testing::WithParamInterface<size_t> {};

TEST_P(UserWordsWindowCaseTest, ShowsWhatTheTableSays) {
  const Case& c = Cases()[GetParam()];
  SCOPED_TRACE(c.name);
  config().opener = disk_.Opener();
  StartAndCreatePassword();
  Captured("Call the plumber");
  Captured("Sketch the shed");
  NextAction("Book the ferry");
  Stop();
  Spoil(c);
  Start();
  if (c.damage == Damage::kCutOnAFullDisk) disk_.Fill();
  // The heal's first file of its own fails as memory that runs out does.
  if (c.damage == Damage::kCutShortOfMemory) disk_.Starve("events.db.heal-copies");
  // Without waiting for the search index: with events.db unread it is
  // never ready.
  TypeInto(app().login()->password(), "secret");
  Key(Qt::Key_Return);
  // Until the unlock's repairs and the search index's read of every item
  // (which meets an event that does not read) are done, or a message tells
  // why the index cannot be read.
  ASSERT_TRUE(WaitFor(
      [&] {
        return !app().Repairing() && !app().LoginShown() &&
               (app().core().SearchReady() ||
                (app().error_dialog() != nullptr && app().error_dialog()->isVisible()));
      },
      10000));
  ProcessEvents();
  // What those reads meet once the focus is in the tab waits in the repair
  // bar: the person takes the offer, and the repair says what it did.
  if (app().RepairOffered()) {
    Click(widgets::Tr("repair.offer.now", "Repair now"));
    ASSERT_TRUE(WaitFor(
        [&] {
          return !app().Repairing() && app().error_dialog() != nullptr &&
                 app().error_dialog()->isVisible();
        },
        10000));
    ProcessEvents();
  }
  std::vector<std::pair<QMessageBox::Icon, std::string>> boxes = TakeBoxes();
  ActivateWindow();
  if (c.damage == Damage::kFullDisk) disk_.Fill();
  Shortcut(Ctrl(Qt::Key_1));
  Type("After the damage");
  Shortcut(Ctrl(Qt::Key_S));
  ProcessEvents();
  for (auto& box : TakeBoxes()) boxes.push_back(std::move(box));
  ActivateWindow();

  ASSERT_EQ(boxes.size(), c.shown.size()) << (boxes.empty() ? "" : boxes.back().second);
  for (size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_EQ(boxes[i].first, c.shown[i].icon) << boxes[i].second;
    EXPECT_TRUE(std::regex_match(boxes[i].second, Pattern(c.shown[i].text, data_dir())))
        << "shown: " << boxes[i].second << "\nin the table: " << c.shown[i].text;
  }
  disk_.Free();
}

INSTANTIATE_TEST_SUITE_P(Table, UserWordsWindowCaseTest,
                         ::testing::Range<size_t>(0, Cases().size()));

// A save refused for a full disk is told in the window's language, as the
// damage notices are.
TEST_F(UserWordsWindowTest, AFullDiskAtASaveIsToldInTheLanguage) {
  for (const auto& [language, said] : std::vector<std::pair<std::string, std::string>>{
           {"de",
            "Der Datenträger mit dem Datenordner {dir} ist voll: Es wurde nichts gespeichert. "
            "Schaffen Sie dort etwas Platz und versuchen Sie es noch einmal."},
           {"nl",
            "De schijf met de gegevensmap {dir} is vol: er is niets opgeslagen. Maak wat ruimte "
            "vrij op die schijf en probeer het opnieuw."}}) {
    SCOPED_TRACE(language);
    if (started()) Stop();
    set_language(language);
    config().opener = disk_.Opener();
    if (std::filesystem::exists(Path("data.key"))) {
      Start();
      Unlock("secret");
    } else {
      StartAndCreatePassword();
    }
    disk_.Fill();
    Shortcut(Ctrl(Qt::Key_1));
    Type("After the disk filled");
    Shortcut(Ctrl(Qt::Key_S));
    ProcessEvents();
    const std::vector<std::pair<QMessageBox::Icon, std::string>> boxes = TakeBoxes();
    disk_.Free();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, QMessageBox::Critical);
    std::string expected = said;
    expected.replace(expected.find("{dir}"), 5, data_dir());
    EXPECT_EQ(boxes[0].second, expected);
    ActivateWindow();
  }
}

// A start on a full disk: the start-up failure's box tells it as a full
// disk, naming the folder, not in the disk's own words.
TEST_F(UserWordsWindowTest, AFullDiskAtTheStartIsToldAsAFullDisk) {
  config().opener = disk_.Opener();
  disk_.Fill();
  const Error error = StartFails();
  QMessageBox* box = shell::ShowStartupFailure(error, QString::fromStdString(data_dir()));
  const std::string details = box->informativeText().toStdString();
  box->close();
  EXPECT_TRUE(std::regex_match(details, Pattern(kFullAtStart, data_dir()))) << details << "\n"
                                                                            << error.Message();
}

}  // namespace
}  // namespace tarnwick::testing
