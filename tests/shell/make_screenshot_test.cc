// Screenshots of the window: file names and the files written.
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/resources.h"
#include "support/files.h"
#include "support/log_capture.h"

namespace tarnwick::shell {
namespace {

namespace fs = std::filesystem;

TEST(ScreenshotNameTest, KeepsLettersDigitsUnderscoreAndHyphen) {
  struct Case {
    std::string title, want;
  };
  // Per these cases, letters are lowercased, letters, digits, '_' and '-' stay, and each run of
  // other characters becomes one hyphen: ": " and " (" each give one, and 'ß' counts as an other
  // character, so "Aufschließen" gives "aufschlie-en".
  const std::vector<Case> cases = {
      {"Tarnwick: Capture", "tarnwick-capture"},
      {"Tarnwick: Organize Calendar: Dentist (3pm)", "tarnwick-organize-calendar-dentist-3pm"},
      {"Tarnwick: Aufschließen", "tarnwick-aufschlie-en"},
      {"Tarnwick: Ontgrendelen", "tarnwick-ontgrendelen"},
      {"snake_case and-hyphen", "snake_case-and-hyphen"},
      // Only one hyphen is removed at either end.
      {"--x--", "-x-"},
      {"  (x)  ", "x"},
      {"", ""},
      {"!!!", ""},
  };
  // The title is streamed so a failure names its case.
  for (const Case& c : cases) EXPECT_EQ(ScreenshotName(c.title), c.want) << c.title;
}

// Each test has a data directory of its own; the working directory is left
// alone.
class ScreenshotTest : public ::testing::Test {
 protected:
  // The title yields the "tarnwick-capture" prefix the fixture tests expect, and the 120x80 size
  // is compared with the saved image.
  void SetUp() override {
    window_.setWindowTitle("Tarnwick: Capture");
    window_.resize(120, 80);
  }

  fs::path Dir() const { return dir_.path(); }
  fs::path Folder() const { return Dir() / "screenshots"; }
  QString Shot(const std::string& name) const {
    return QString::fromStdString((Folder() / name).string());
  }
  // The data directory is passed, not the folder: the file lands in its "screenshots" subfolder.
  void Take(bool desktop, const QString& theme) { MakeScreenshot(&window_, Dir(), desktop, theme); }

  // The names in the screenshots folder.
  std::vector<std::string> Shots() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Folder())) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration order is unspecified; sorting makes the vector comparisons stable.
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir dir_;
  QWidget window_;
};

// The file name is the title's name, then "desktop" or "mobile" by the flag, then the theme, with
// ".png"; the log gives the path relative to the data directory.
TEST_F(ScreenshotTest, NamesTheFileAfterTitleFormAndTheme) {
  fs::create_directory(Folder());
  testing::LogCapture log;
  Take(/*desktop=*/true, "default");
  window_.setWindowTitle("Tarnwick: Organize Calendar: Dentist (3pm)");
  Take(/*desktop=*/false, "dark");

  EXPECT_EQ(Shots(),
            (std::vector<std::string>{"tarnwick-capture-desktop-default.png",
                                      "tarnwick-organize-calendar-dentist-3pm-mobile-dark.png"}));
  EXPECT_EQ(log.Count("screenshot: screenshots/tarnwick-capture-desktop-default.png"), 1u)
      << log.All();
  QImage shot(Shot("tarnwick-capture-desktop-default.png"), "PNG");
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), window_.size());
}

TEST_F(ScreenshotTest, ASecondShotOfTheSameScreenReplacesTheFirst) {
  fs::create_directory(Folder());
  Take(true, "light");
  // The new size shows that the second file replaced the first rather than being skipped.
  window_.resize(90, 60);
  Take(true, "light");

  // No temporary file is left behind.
  EXPECT_EQ(Shots(), std::vector<std::string>{"tarnwick-capture-desktop-light.png"});
  EXPECT_EQ(QImage(Shot("tarnwick-capture-desktop-light.png")).size(), QSize(90, 60));
}

// The folder is never created here, so writing the temporary file fails and the data directory
// stays empty.
TEST_F(ScreenshotTest, AMissingFolderIsLoggedAndNotCreated) {
  testing::LogCapture log;
  Take(true, "default");
  EXPECT_TRUE(log.Has("failed to create temporary file: ")) << log.All();
  EXPECT_FALSE(fs::exists(Folder()));
  EXPECT_TRUE(fs::is_empty(Dir()));
}

// The theme name is a preference the user can edit; it never leads the file
// out of the folder.
TEST_F(ScreenshotTest, ThemeNameCannotNameAnotherFolder) {
  fs::create_directory(Folder());
  // The theme passes through the same name rule, so "../../evil/x" becomes "evil-x".
  Take(true, "../../evil/x");
  EXPECT_EQ(Shots(), std::vector<std::string>{"tarnwick-capture-desktop-evil-x.png"});
}

TEST_F(ScreenshotTest, AFailedRenameLeavesTheTemporaryFile) {
  // A non-empty directory at the target path makes the rename fail; the temporary "screenshot-…"
  // file sorts before it, so it is shots[0].
  fs::create_directories(Folder() / "tarnwick-capture-desktop-default.png/occupied");
  testing::LogCapture log;
  Take(true, "default");
  EXPECT_TRUE(log.Has("failed to rename file: ")) << log.All();
  EXPECT_FALSE(log.Has("screenshot: "));
  std::vector<std::string> shots = Shots();
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_TRUE(shots[0].starts_with("screenshot-") && shots[0].ends_with(".png")) << shots[0];
  EXPECT_FALSE(QImage(Shot(shots[0])).isNull());
}

}  // namespace
}  // namespace tarnwick::shell
