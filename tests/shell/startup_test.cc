// Start-up and shutdown: the data directory, the key-file probe, the log
// lines, the review interval, timed syncs held until the first unlock, the
// window size, closing while a sync runs, the interrupt signal, and the
// window that tells why a start failed.
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "app/core.h"
#include "gui_support/gui_fixture.h"
#include "screens/tabs.h"
#include "shell/login_widget.h"
#include "shell/resources.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "sync/sync_client.h"
#include "sync/sync_preferences.h"
#include "sync/test_server.h"
#include "widgets/i18n.h"
#include "widgets/theme.h"

namespace tarnwick::shell {
namespace {

namespace fs = std::filesystem;
using testing::GuiTest;
using testing::LogCapture;

class StartupTest : public GuiTest {};

TEST_F(StartupTest, LogsTheVariantFlagsAndDirectory) {
  LogCapture log;
  Start();
  EXPECT_EQ(log.Count("program variant: beta"), 1u) << log.All();
  EXPECT_EQ(log.Count("features: encryption=yes, rebuilding=no, synchronization=no"), 1u);
  EXPECT_EQ(log.Count("running on desktop? true"), 1u);
  EXPECT_TRUE(log.Has("working directory: ")) << log.All();
  for (const char* file : {"events.db", "models.db", "settings.db", "commands.db"}) {
    EXPECT_TRUE(fs::exists(fs::path(data_dir()) / file)) << file;
  }
  EXPECT_FALSE(fs::exists(fs::path(data_dir()) / "data.key"));
}

// The data files and the screenshots are named from the data directory;
// the process's working folder is not changed.
TEST_F(StartupTest, KeepsTheWorkingFolderAndShootsIntoTheDataDirectory) {
  const fs::path before = fs::current_path();
  Start();
  EXPECT_EQ(fs::current_path(), before);
  const fs::path folder = fs::path(data_dir()) / "screenshots";
  fs::create_directory(folder);
  LogCapture log;
  app().MakeScreenshot();
  EXPECT_TRUE(fs::exists(folder / "tarnwick-unlock-desktop-default.png")) << log.All();
  EXPECT_FALSE(fs::exists(before / "screenshots" / "tarnwick-unlock-desktop-default.png"));
}

TEST_F(StartupTest, AKeyFileThatCannotBeOpenedEndsTheStart) {
  fs::create_symlink("data.key", fs::path(data_dir()) / "data.key");  // a loop
  Error error = StartFails();
  EXPECT_EQ(error.Message().rfind("failed to open key file: ", 0), 0u) << error.Message();
}

// Without data.key the stores' records cannot be opened: the start ends
// with the cause instead of offering to make a new key over them.
TEST_F(StartupTest, AMissingKeyFileWhileTheStoresHoldDataEndsTheStart) {
  StartAndCreatePassword();
  Shortcut(testing::Ctrl(Qt::Key_1));
  TypeInto(FocusedWidget(), "Renew the passport");
  Shortcut(testing::Ctrl(Qt::Key_S));
  ASSERT_TRUE(WaitFor([&] {
    auto next = model().GetNextClarifyItemDetail();
    return next && next->has_value();
  }));
  Stop();
  fs::remove(fs::path(data_dir()) / "data.key");
  Error error = StartFails();
  EXPECT_EQ(error.Message(), "the key file data.key is missing: restore it from a backup");
  EXPECT_FALSE(fs::exists(fs::path(data_dir()) / "data.key"));
}

TEST_F(StartupTest, ReviewAfterDurationIsReadAtStartAndAfterEveryChange) {
  struct Case {
    const char* text;  // nullptr: unset
    Duration want;
    bool logged;
  };
  const Case cases[] = {
      {nullptr, 720 * kHour, false}, {"", 720 * kHour, false},    {"0s", 720 * kHour, false},
      {"48h", 48 * kHour, false},    {"soon", 720 * kHour, true},
  };
  Time t = Time::FromDate(2026, 5, 1, 9, 0, 0, 0, Zone::Utc());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "unset" : c.text);
    {
      Preferences prefs;
      if (c.text == nullptr) {
        prefs.Remove(kReviewAfterDuration);
      } else {
        prefs.Set(kReviewAfterDuration, c.text);
      }
    }
    LogCapture log;
    Start();
    EXPECT_EQ(app().app_conf().GetReviewAfter(t), t.Add(c.want));
    EXPECT_EQ(log.Has("failed to parse reviewAfterDuration: "), c.logged) << log.All();
    Stop();
  }

  // A change of any preference applies it again; emptying it keeps the last
  // value.
  Start();
  app().preferences().Set(kReviewAfterDuration, "24h");
  EXPECT_EQ(app().app_conf().GetReviewAfter(t), t.Add(24 * kHour));
  app().preferences().Set(kReviewAfterDuration, "");
  app().preferences().Set(kThemeName, "dark");
  EXPECT_EQ(app().app_conf().GetReviewAfter(t), t.Add(24 * kHour));
}

TEST_F(StartupTest, TheWindowSizeIsKept) {
  Start();
  EXPECT_EQ(app().window()->size(), QSize(640, 480));
  app().window()->resize(900, 700);
  ProcessEvents();
  Stop();
  Start();
  EXPECT_EQ(app().window()->size(), QSize(900, 700));
}

// A failed start as the program runs it: the window that says why, and the
// end of the run once it is closed.
class StartupFailureTest : public GuiTest {
 protected:
  struct Shown {
    QString text;
    QString details;
    int result = -1;
  };

  // Runs the program on `dir` until the failure's box shows, reads it and
  // presses its button; with `screenshot`, saves a picture of it first. A
  // start that shows no box within five seconds fails the test (the window
  // that opened instead is closed).
  Shown RunAndClose(const std::string& dir, const std::string& screenshot = "") {
    Shown shown;
    QTimer poll;
    QElapsedTimer waited;
    waited.start();
    QObject::connect(&poll, &QTimer::timeout, [&] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box == nullptr || !box->isVisible()) continue;
        shown.text = box->text();
        shown.details = box->informativeText();
        poll.stop();
        if (!screenshot.empty()) SaveScreenshot(screenshot);
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        return;
      }
      if (waited.elapsed() > 5000) {
        poll.stop();
        ADD_FAILURE() << "no message box";
        for (QWidget* widget : QApplication::topLevelWidgets()) widget->close();
      }
    });
    poll.start(20);
    shown.result = RunApplication(*qApp, {.dir = dir}, config(), screens::MakeTabs);
    return shown;
  }
};

TEST_F(StartupFailureTest, EveryFailedStartSaysWhyAndWhereInAWindow) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    QString text;
    QString cause;  // in the details, beside the folder
  };
  std::unique_ptr<app::Core> other;
  const Case cases[] = {
      {"a second run on the same folder",
       [&](const fs::path& dir) {
         auto core = app::Core::Open({.directory = dir.string()});
         ASSERT_TRUE(core) << core.error().Message();
         other = std::move(*core);
       },
       "Tarnwick is already open on this data folder.", "file is in use by another process"},
      // (Damaged views, command log or settings are set aside and made
      // again; a damaged event store opens on the views unless the key file
      // that opens them is missing too.)
      {"a damaged event store without its key file",
       [](const fs::path& dir) { std::ofstream(dir / "events.db") << std::string(16384, '\x5a'); },
       "Tarnwick could not start.", "events.db is damaged: restore it from a backup"},
      {"a key file that cannot be opened",
       [](const fs::path& dir) { fs::create_symlink("data.key", dir / "data.key"); },
       "Tarnwick could not start.",
       "The key file data.key (the key to your data) in {dir} is a symbolic link, not a regular "
       "file. Move it out of the folder, put the key file itself in its place and start Tarnwick "
       "again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    c.prepare(dir.path());
    const Shown shown = RunAndClose(dir.path());
    other.reset();
    EXPECT_EQ(shown.result, 1);
    EXPECT_EQ(shown.text, c.text);
    QString cause = c.cause;
    cause.replace("{dir}", QString::fromStdString(dir.path()));
    EXPECT_TRUE(shown.details.contains(cause)) << shown.details.toStdString();
    EXPECT_TRUE(shown.details.endsWith("Data folder: " + QString::fromStdString(dir.path())))
        << shown.details.toStdString();
  }
}

// A data folder that cannot be written: one without write permission, and a
// path below a regular file, where no folder can be made. Root writes to any
// folder, so the first runs only for other users; the second runs for every
// user, root included (as CI runs).
TEST_F(StartupFailureTest, AFolderThatCannotBeWrittenIsNamed) {
  struct Case {
    const char* name;
    bool root_writes;  // root could write there
    std::function<fs::path(const fs::path& temp)> folder;
    QString cause;
  };
  const Case cases[] = {
      {"no write permission", true,
       [](const fs::path& temp) {
         fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_exec);
         return temp;
       },
       "events.db"},
      {"below a regular file", false,
       [](const fs::path& temp) {
         std::ofstream(temp / "notes.txt") << "not a folder";
         return temp / "notes.txt" / "tarnwick";
       },
       "Failed to make data directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.root_writes && ::geteuid() == 0) continue;
    testing::TempDir temp;
    const fs::path folder = c.folder(temp.path());
    const Shown shown = RunAndClose(folder.string());
    fs::permissions(temp.path(), fs::perms::owner_all);
    EXPECT_EQ(shown.result, 1);
    EXPECT_EQ(shown.text, "Tarnwick cannot write to this data folder.");
    EXPECT_TRUE(shown.details.contains(c.cause)) << shown.details.toStdString();
    EXPECT_TRUE(shown.details.endsWith("Data folder: " + QString::fromStdString(folder.string())))
        << shown.details.toStdString();
  }
}

// Pictures of the box for people to look at, in the theme chosen.
TEST_F(StartupFailureTest, Screenshots) {
  for (const char* theme : {"light", "dark"}) {
    Preferences().Set(kThemeName, QString::fromLatin1(theme));
    testing::TempDir dir;
    auto holder = app::Core::Open({.directory = dir.path()});
    ASSERT_TRUE(holder) << holder.error().Message();
    EXPECT_EQ(RunAndClose(dir.path(), std::string("startup-failure-") + theme).result, 1);
  }
  widgets::ApplyTheme("light", 1.0);
}

TEST_F(StartupFailureTest, TheTextsAreTranslated) {
  ASSERT_TRUE(LoadTranslations());
  set_language("de");
  widgets::Translations().SetLanguage("de");
  testing::TempDir dir;
  QMessageBox* box = ShowStartupFailure(Error("failed to open models.db: invalid"),
                                        QString::fromStdString(dir.path()));
  EXPECT_EQ(box->text(), "Tarnwick konnte nicht starten.");
  EXPECT_TRUE(box->informativeText().endsWith("Datenordner: " + QString::fromStdString(dir.path())))
      << box->informativeText().toStdString();
  box->close();
}

class SyncStartupTest : public GuiTest {
 protected:
  // Stores the test server and a token in the settings database, as the
  // Sync page's login does.
  void ConfigureServer() {
    StartAndCreatePassword();
    sync::SyncPreferences& prefs = app().core().sync_preferences();
    ASSERT_TRUE(prefs.SetServer(server_.Address()));
    ASSERT_TRUE(prefs.SetToken("token"));
    Stop();
  }
  sync::testing::TestServer server_;
};

TEST_F(SyncStartupTest, IntervalOffSyncsNothing) {
  ConfigureServer();
  Start();
  Unlock("secret");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(server_.RequestCount(), 0u);
  EXPECT_FALSE(app().sync_client().Enabled());
}

TEST_F(SyncStartupTest, AnIntervalSyncsOnceAtStartButOnlyAfterTheUnlock) {
  ConfigureServer();
  Preferences().Set(kSyncInterval, "5 minutes");
  Start();
  EXPECT_TRUE(WaitFor([&] { return app().sync_client().Enabled(); }));
  EXPECT_EQ(app().sync_client().Interval(), 5 * kMinute);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(server_.RequestCount(), 0u);
  Unlock("secret");
  ASSERT_TRUE(server_.WaitForRequests(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(server_.RequestCount(), 1u);
}

TEST_F(SyncStartupTest, AnUnreadableIntervalTurnsTimedSyncsOffButStillSyncsOnce) {
  ConfigureServer();
  Preferences().Set(kSyncInterval, "every now and then");
  Start();
  Unlock("secret");
  ASSERT_TRUE(server_.WaitForRequests(1));
  EXPECT_FALSE(app().sync_client().Enabled());
}

TEST_F(SyncStartupTest, ClosingWaitsForARunningSync) {
  ConfigureServer();
  server_.SetHandler([this](const httplib::Request&, httplib::Response& res) {
    server_.Stall();
    res.status = 200;
    res.set_content(R"({"LastSerial":"","Events":[]})", "application/json");
  });
  Start();
  Unlock("secret");
  app().sync_client().Trigger();
  ASSERT_TRUE(server_.WaitForRequests(1));
  ASSERT_TRUE(app().sync_client().Syncing());
  LogCapture log;
  Stop();  // returns only after the sync thread ended
  EXPECT_TRUE(log.Has("closing...")) << log.All();
  server_.Release();
}

// The program itself, as a person starts it.
class ProgramTest : public ::testing::Test {
 protected:
  QProcess* Launch(const QStringList& args) {
    process_.setProgram(TARNWICK_DESKTOP);
    process_.setArguments(args);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_DATA_HOME", QString::fromStdString(home_.path() + "/data"));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString(home_.path() + "/config"));
    process_.setProcessEnvironment(env);
    process_.start();
    EXPECT_TRUE(process_.waitForStarted());
    return &process_;
  }
  // Waits until the program has logged `line`.
  bool WaitForLog(const QString& line) {
    for (int i = 0; i < 200 && !log_.contains(line); ++i) {
      process_.waitForReadyRead(50);
      log_ += QString::fromLocal8Bit(process_.readAllStandardError());
    }
    return log_.contains(line);
  }
  ~ProgramTest() override {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished();
    }
  }
  testing::TempDir home_;
  QProcess process_;
  QString log_;
};

TEST_F(ProgramTest, TheInterruptSignalClosesTheWindowAndTheProgramEndsWell) {
  // An empty --dir is the per-application folder.
  Launch({"--dir", ""});
  ASSERT_TRUE(WaitForLog("working directory: ")) << log_.toStdString();
  EXPECT_TRUE(log_.contains(QString::fromStdString(home_.path() + "/data/co.tarnwick.app")))
      << log_.toStdString();
  ::kill(static_cast<pid_t>(process_.processId()), SIGINT);
  ASSERT_TRUE(process_.waitForFinished(10000));
  log_ += QString::fromLocal8Bit(process_.readAllStandardError());
  EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process_.exitCode(), 0);
  EXPECT_TRUE(log_.contains("closing...")) << log_.toStdString();
  EXPECT_TRUE(fs::exists(home_.path() + "/data/co.tarnwick.app/events.db"));
}

TEST_F(ProgramTest, AMissingDataDirectoryIsMade) {
  const std::string dir = home_.path() + "/missing/data";
  Launch({"--dir", QString::fromStdString(dir)});
  ASSERT_TRUE(WaitForLog("working directory: " + QString::fromStdString(dir)))
      << log_.toStdString();
  // The folder's path is logged before the stores open in it: give them time.
  for (int i = 0; i < 200 && !fs::exists(dir + "/events.db"); ++i) process_.waitForFinished(50);
  EXPECT_TRUE(fs::exists(dir + "/events.db"));
  ::kill(static_cast<pid_t>(process_.processId()), SIGINT);
  ASSERT_TRUE(process_.waitForFinished(10000));
  EXPECT_EQ(process_.exitCode(), 0);
}

TEST_F(ProgramTest, AFailedStartWaitsInItsWindowAndEndsWithStatusOne) {
  const std::string dir = home_.path() + "/busy";
  fs::create_directories(dir);
  auto holder = app::Core::Open({.directory = dir});
  ASSERT_TRUE(holder) << holder.error().Message();
  Launch({"--dir", QString::fromStdString(dir)});
  ASSERT_TRUE(WaitForLog("file is in use by another process")) << log_.toStdString();
  // The message box keeps the program running until it is closed; the
  // interrupt signal closes it like any window.
  EXPECT_FALSE(process_.waitForFinished(1000));
  ::kill(static_cast<pid_t>(process_.processId()), SIGINT);
  ASSERT_TRUE(process_.waitForFinished(10000));
  EXPECT_EQ(process_.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(process_.exitCode(), 1);
}

TEST_F(ProgramTest, HelpListsTheOptions) {
  Launch({"--help"});
  ASSERT_TRUE(process_.waitForFinished(10000));
  QString out = QString::fromLocal8Bit(process_.readAllStandardOutput());
  EXPECT_EQ(process_.exitCode(), 0);
  EXPECT_TRUE(out.contains("--dir")) << out.toStdString();
  EXPECT_TRUE(out.contains("--profile")) << out.toStdString();
}

}  // namespace
}  // namespace tarnwick::shell
