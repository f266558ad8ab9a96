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
  for (const Case& c : cases) EXPECT_EQ(ScreenshotName(c.title), c.want) << c.title;
}

// Runs each test in a fresh working directory, as the program runs in its
// data directory.
class ScreenshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(dir_.path());
    window_.setWindowTitle("Tarnwick: Capture");
    window_.resize(120, 80);
  }
  void TearDown() override { fs::current_path(previous_); }

  // The names in the screenshots folder.
  static std::vector<std::string> Shots() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("screenshots")) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::TempDir dir_;
  fs::path previous_;
  QWidget window_;
};

TEST_F(ScreenshotTest, NamesTheFileAfterTitleFormAndTheme) {
  fs::create_directory("screenshots");
  testing::LogCapture log;
  MakeScreenshot(&window_, /*desktop=*/true, "default");
  window_.setWindowTitle("Tarnwick: Organize Calendar: Dentist (3pm)");
  MakeScreenshot(&window_, /*desktop=*/false, "dark");

  EXPECT_EQ(Shots(),
            (std::vector<std::string>{"tarnwick-capture-desktop-default.png",
                                      "tarnwick-organize-calendar-dentist-3pm-mobile-dark.png"}));
  EXPECT_EQ(log.Count("screenshot: screenshots/tarnwick-capture-desktop-default.png"), 1u)
      << log.All();
  QImage shot("screenshots/tarnwick-capture-desktop-default.png", "PNG");
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), window_.size());
}

TEST_F(ScreenshotTest, ASecondShotOfTheSameScreenReplacesTheFirst) {
  fs::create_directory("screenshots");
  MakeScreenshot(&window_, true, "light");
  window_.resize(90, 60);
  MakeScreenshot(&window_, true, "light");

  // No temporary file is left behind.
  EXPECT_EQ(Shots(), std::vector<std::string>{"tarnwick-capture-desktop-light.png"});
  EXPECT_EQ(QImage("screenshots/tarnwick-capture-desktop-light.png").size(), QSize(90, 60));
}

TEST_F(ScreenshotTest, AMissingFolderIsLoggedAndNotCreated) {
  testing::LogCapture log;
  MakeScreenshot(&window_, true, "default");
  EXPECT_TRUE(log.Has("failed to create temporary file: ")) << log.All();
  EXPECT_FALSE(fs::exists("screenshots"));
  EXPECT_TRUE(fs::is_empty("."));
}

// The theme name is a preference the user can edit; it never leads the file
// out of the folder.
TEST_F(ScreenshotTest, ThemeNameCannotNameAnotherFolder) {
  fs::create_directory("screenshots");
  MakeScreenshot(&window_, true, "../../evil/x");
  EXPECT_EQ(Shots(), std::vector<std::string>{"tarnwick-capture-desktop-evil-x.png"});
}

TEST_F(ScreenshotTest, AFailedRenameLeavesTheTemporaryFile) {
  fs::create_directories("screenshots/tarnwick-capture-desktop-default.png/occupied");
  testing::LogCapture log;
  MakeScreenshot(&window_, true, "default");
  EXPECT_TRUE(log.Has("failed to rename file: ")) << log.All();
  EXPECT_FALSE(log.Has("screenshot: "));
  std::vector<std::string> shots = Shots();
  ASSERT_EQ(shots.size(), 2u);
  EXPECT_TRUE(shots[0].starts_with("screenshot-") && shots[0].ends_with(".png")) << shots[0];
  EXPECT_FALSE(QImage(QString::fromStdString("screenshots/" + shots[0])).isNull());
}

}  // namespace
}  // namespace tarnwick::shell
