// The feature flags, the review interval, the preferences and the command
// line.
#include "shell/config.h"

#include <gtest/gtest.h>

#include <QSettings>

#include "shell/startup.h"
#include "support/files.h"

namespace tarnwick::shell {
namespace {

// The flags print in one fixed order, and an unknown name reads as disabled rather than failing.
TEST(FeaturesTest, TheBuildsFlagsAsOneLine) {
  Features f = Features::Defaults();
  EXPECT_EQ(f.String(), "encryption=yes, rebuilding=no, synchronization=no");
  EXPECT_TRUE(f.IsEnabled("encryption"));
  EXPECT_FALSE(f.IsEnabled("synchronization"));
  EXPECT_FALSE(f.IsEnabled("no such flag"));
  // Setting a known flag changes only its own entry; the order in String() stays the same.
  f.Set("synchronization", true);
  EXPECT_EQ(f.String(), "encryption=yes, rebuilding=no, synchronization=yes");
}

// The default review interval is 720 hours (30 × 24), and a zero duration falls back to it rather
// than meaning "review now".
TEST(AppConfTest, ZeroMeansThirtyDays) {
  AppConf conf;
  Time t = Time::FromDate(2026, 3, 1, 12, 0, 0, 0, Zone::Utc());
  EXPECT_EQ(conf.GetReviewAfter(t), t.Add(720 * kHour));
  conf.SetReviewAfterDuration(48 * kHour);
  EXPECT_EQ(conf.GetReviewAfter(t), t.Add(48 * kHour));
  conf.SetReviewAfterDuration(Duration::zero());
  EXPECT_EQ(conf.GetReviewAfter(t), t.Add(720 * kHour));
}

TEST(PreferencesTest, TypedValuesDefaultsAndTheChangedKey) {
  testing::TempDir dir;
  // Points the user-scope settings path at the temporary folder, so every Preferences in this test
  // reads and writes a file there.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromStdString(dir.path()));
  Preferences prefs;
  EXPECT_EQ(prefs.Get(kWindowWidth), 640);
  EXPECT_TRUE(prefs.Get(kTabLabels));
  EXPECT_EQ(prefs.Get(kThemeName), "default");
  // The review duration is stored as text, and its default is the empty string.
  EXPECT_EQ(prefs.Get(kReviewAfterDuration), "");
  QStringList changed;
  // Changed carries the key as it is named in the file, so the expected names below are the stored
  // spellings.
  QObject::connect(&prefs, &Preferences::Changed, [&](const QString& key) { changed << key; });
  prefs.Set(kWindowWidth, 900);
  prefs.Set(kTabLabels, false);
  prefs.Set(kThemeScale, 1.2);
  prefs.Set(kThemeName, "dark");
  // Remove emits Changed even though this key was never set.
  prefs.Remove(kWeeklyReviewWeekday);
  EXPECT_EQ(changed, (QStringList{"window-width", "tablabels", "themeScale", "themeName",
                                  "weeklyReviewWeekday"}));

  // A second store on the same file reads what the first wrote.
  Preferences again;
  EXPECT_EQ(again.Get(kWindowWidth), 900);
  EXPECT_FALSE(again.Get(kTabLabels));
  EXPECT_DOUBLE_EQ(again.Get(kThemeScale), 1.2);
  EXPECT_EQ(again.Get(kThemeName), "dark");
  EXPECT_FALSE(again.Contains(kWeeklyReviewWeekday));
}

// What another program (or an older build) left in the file: a value that
// does not read as the key's type reads as its default.
TEST(PreferencesTest, AValueOfTheWrongTypeReadsAsTheDefault) {
  testing::TempDir dir;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                     QString::fromStdString(dir.path()));
  Preferences prefs;
  // Opens the same file directly, so raw strings can be written that the typed Set could not
  // store.
  QSettings file(prefs.FileName(), QSettings::IniFormat);
  file.setValue("weeklyReviewWeekday", "friday");
  file.setValue("themeScale", "large");
  file.setValue("tablabels", "maybe");
  // Flushes the raw values to disk before the second store reads them.
  file.sync();
  Preferences again;
  // The key is present, yet its unreadable value makes Get return the default, 5.
  EXPECT_TRUE(again.Contains(kWeeklyReviewWeekday));
  EXPECT_EQ(again.Get(kWeeklyReviewWeekday), 5);
  EXPECT_DOUBLE_EQ(again.Get(kThemeScale), 1.0);
  EXPECT_TRUE(again.Get(kTabLabels));
}

TEST(CommandLineTest, Options) {
  struct Case {
    QStringList args;
    bool starts;
    std::string dir;
    bool profile;
    int exit_code;
  };
  // An empty --dir value still starts the program with no directory, while --dir with no value at
  // all fails with exit code 1.
  const Case cases[] = {
      {{"tarnwick"}, true, "", false, 0},
      {{"tarnwick", "--dir", "/data"}, true, "/data", false, 0},
      {{"tarnwick", "--dir=/data", "--profile"}, true, "/data", true, 0},
      {{"tarnwick", "--dir", ""}, true, "", false, 0},
      {{"tarnwick", "--help"}, false, "", false, 0},
      {{"tarnwick", "--bogus"}, false, "", false, 1},
      {{"tarnwick", "--dir"}, false, "", false, 1},
      {{"tarnwick", "stray"}, false, "", false, 1},
  };
  for (const Case& c : cases) {
    // Labels each failure with the command line that caused it.
    SCOPED_TRACE(c.args.join(' ').toStdString());
    CommandLine line = ParseCommandLine(c.args);
    // ASSERT ends the test here, so options is never dereferenced when it is absent.
    ASSERT_EQ(line.options.has_value(), c.starts);
    EXPECT_EQ(line.exit_code, c.exit_code);
    if (c.starts) {
      EXPECT_EQ(line.options->dir, c.dir);
      EXPECT_EQ(line.options->profile, c.profile);
    } else if (c.exit_code == 0) {
      // --help does not start the program and exits with 0; its text must mention the --dir
      // option.
      EXPECT_NE(line.output.find("--dir"), std::string::npos) << line.output;
    } else {
      EXPECT_FALSE(line.error.empty());
    }
  }
}

}  // namespace
}  // namespace tarnwick::shell
