// The Sync and Advanced settings pages through the real window: the login
// against an HTTP server on 127.0.0.1 started in the test, the interval
// select, the linked-devices dialogs, the rebuild and replay of the read
// models, and which pages the feature flags let a person reach.
#include <QDialog>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/core.h"
#include "domain/commands.h"
#include "domain/ids.h"
#include "gui_support/gui_fixture.h"
#include "shell/advanced_settings.h"
#include "shell/login_widget.h"
#include "shell/sync_settings.h"
#include "shell/toolbar.h"
#include "support/log_capture.h"
#include "sync/sync_client.h"
#include "sync/sync_preferences.h"
#include "sync/test_server.h"
#include "widgets/entries.h"
#include "widgets/importance.h"
#include "widgets/labels.h"
#include "widgets/select.h"
#include "widgets/theme.h"
#include "widgets/views.h"

namespace tarnwick::shell {
namespace {

using namespace std::string_literals;

using Clock = std::chrono::steady_clock;
using sync::testing::TestServer;
using tarnwick::testing::LogCapture;

// Fixture for the Sync and Advanced settings pages. Each test sets features and the sync server
// before starting the window, and the helpers look up pages, tabs and dialogs afresh in the live
// widget tree instead of keeping pointers, so they still work after a Stop and a Start.
class SettingsPagesTest : public testing::GuiTest {
 protected:
  // Several tests apply the dark theme or another scale; putting back light at scale 1.0 keeps the
  // next test from starting in the look this one left.
  void TearDown() override { widgets::ApplyTheme("light", 1.0); }

  // Opens the settings view on the tab with this title; false when there is
  // no such tab.
  bool OpenSettingsTab(const QString& title) {
    // The settings view is shown first, then every QTabWidget under it is searched, nested ones
    // included; the first tab whose title matches is selected.
    app().toolbar()->ShowSettings();
    ProcessEvents();
    for (auto* tabs : app().settings_view()->findChildren<QTabWidget*>()) {
      for (int i = 0; i < tabs->count(); ++i) {
        // Titles go through testing::PlainLabel, the same form SettingsTabs returns, so both
        // helpers compare titles alike.
        if (testing::PlainLabel(tabs->tabText(i)) == title) {
          tabs->setCurrentIndex(i);
          // Processing events after the switch lets the chosen page show before callers check what
          // is visible.
          ProcessEvents();
          return true;
        }
      }
    }
    // Returning false instead of failing lets a caller assert on it or test that a page has no tab
    // at all.
    return false;
  }

  // The settings tabs' titles, in order.
  std::vector<QString> SettingsTabs() {
    std::vector<QString> out;
    for (auto* tabs : app().settings_view()->findChildren<QTabWidget*>()) {
      // Titles of every tab widget are appended in findChildren order and duplicates are kept, so
      // counting a title (as the flags test does) also catches a page added twice.
      for (int i = 0; i < tabs->count(); ++i) out.push_back(testing::PlainLabel(tabs->tabText(i)));
    }
    return out;
  }

  // findChild gives null when no such page was built; the flags test expects null for the Sync
  // page when synchronization is off.
  SyncSettings* SyncPage() { return app().settings_view()->findChild<SyncSettings*>(); }
  AdvancedSettings* AdvancedPage() { return app().settings_view()->findChild<AdvancedSettings*>(); }

  // Starts with the Sync page on, logging into `server`, and shows it.
  void StartSync(const std::string& server) {
    // Flag and server are set before the window starts because the page is built with the window;
    // setting them afterwards would not reach the page.
    config().features.Set("synchronization", true);
    config().sync_server = server;
    StartAndCreatePassword();
    // An ASSERT in a helper returns from the helper only, not from the calling test.
    ASSERT_TRUE(OpenSettingsTab("Sync"));
    ASSERT_NE(SyncPage(), nullptr);
  }

  // Types the login and presses "Login"; returns how long the login took.
  Clock::duration LogIn(const QString& email = "ana@example.com",
                        const QString& password = "hunter2 & more") {
    // The default password holds a space and an ampersand, so the first test's decoding of the
    // form body checks that both survive form encoding.
    TypeInto(SyncPage()->email(), email);
    TypeInto(SyncPage()->password(), password);
    // Only the click is timed, so the duration is that of the login done within Click; callers
    // bound it at 3.5 s for failures and 0.5 s for a refused plain http server.
    const auto started = Clock::now();
    Click("Login");
    return Clock::now() - started;
  }

  // The open dialog with this title; null when there is none.
  QDialog* Dialog(const QString& title) {
    // Only visible top-level dialogs with exactly this title count, so a dialog closed by Escape
    // or by its action reads as null afterwards; with several matches the first in topLevelWidgets
    // order wins.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* d = qobject_cast<QDialog*>(w);
      if (d != nullptr && d->isVisible() && d->windowTitle() == title) return d;
    }
    return nullptr;
  }

  // Captures an item and clarifies it as a next action: three aggregates'
  // worth of records in several buckets.
  void AddItems() {
    // Each of the three items gets two commands, a capture and a clarify, making the six events
    // behind the rebuild test's bar of 0 to 6.
    for (const char* outcome : {"Call the plumber", "Sketch the shed", "Book the ferry"}) {
      const std::string id = NewId();
      CaptureItem capture{NewBaseCommand()};
      capture.Id = id;
      capture.Outcome = outcome;
      capture.CapturedAt = app().Now();
      capture.CommandTime = app().Now();
      // A refused command fails the assertion and ends AddItems there, leaving fewer events than
      // the tests expect.
      ASSERT_TRUE(app().Send(capture));
      ClarifyEngageItem clarify{NewBaseCommand()};
      clarify.Id = id;
      clarify.Outcome = outcome;
      clarify.Action = "first step";
      clarify.ClarifiedAt = app().Now();
      clarify.CommandTime = app().Now();
      clarify.OriginalVersion = 0;
      ASSERT_TRUE(app().Send(clarify));
    }
  }

  // Maps each bucket's name to its records as JSON, so a rebuild can be checked against the
  // contents taken before it, record for record.
  std::map<std::string, std::vector<Json>> Buckets() {
    std::map<std::string, std::vector<Json>> out;
    // Indexes 1 through kBucketViewCount of wired_views are visited, both ends included.
    for (int n = 1; n <= app::kBucketViewCount; ++n) {
      const auto* owner =
          dynamic_cast<const store::Createable*>(app().core().wired_views()[n].get());
      // Views that are not store::Createable own no bucket and are skipped.
      if (owner == nullptr) continue;
      auto records = app().core().views_database().ListJson(owner->BucketName());
      // A failed listing is reported, but the bucket is still entered with no records, so a
      // comparison then fails on content instead of on a missing key.
      EXPECT_TRUE(records) << owner->BucketName();
      out[owner->BucketName()] = records.value_or(std::vector<Json>{});
    }
    return out;
  }
};

TEST_F(SettingsPagesTest, AGoodLoginStoresServerAndTokenAndShowsTheIntervalRow) {
  TestServer server;
  // The server gives this answer to the login; the token is what must end up stored and must never
  // reach the log.
  server.Reply(200, R"({"Token":"tok-7f3a","Welcome":"hi"})");
  StartSync(server.Address());
  EXPECT_TRUE(HasVisibleText("Sign up ..."));
  EXPECT_FALSE(SyncPage()->interval_row()->isVisible());
  // Capture starts after StartSync, so only lines written during the login are checked.
  LogCapture log;
  LogIn();
  EXPECT_TRUE(SyncPage()->LoggedIn());
  EXPECT_TRUE(SyncPage()->interval_row()->isVisible());
  EXPECT_TRUE(HasVisibleText("Last sync..."));
  EXPECT_TRUE(FindButton("Sync") != nullptr);
  EXPECT_FALSE(HasVisibleText("Sign up ..."));
  // The status keeps its text; the entries keep what was typed.
  EXPECT_EQ(SyncPage()->status()->text(), "Login to enable synchronization");
  EXPECT_EQ(SyncPage()->email()->text(), "ana@example.com");
  auto& prefs = app().core().sync_preferences();
  EXPECT_EQ(prefs.Server(), server.Address());
  EXPECT_EQ(prefs.Token(), "tok-7f3a");
  // Stored, not only cached: another reader of the settings database sees it.
  sync::SyncPreferencesRecord reader(app().core().settings());
  // Update reads the record back from the settings database, so the checks below see what was
  // stored rather than the page's cached values.
  ASSERT_TRUE(reader.Update());
  EXPECT_EQ(reader.Token(), "tok-7f3a");
  EXPECT_EQ(reader.Server(), server.Address());
  // The form reached the server; no line of the log holds a secret.
  ASSERT_EQ(server.RequestCount(), 1u);
  // The body is parsed as URL-encoded form data, turning the encoded space and ampersand back into
  // the typed password.
  httplib::Params params;
  httplib::detail::parse_query_text(server.Requests()[0].body, params);
  EXPECT_EQ(params.find("password")->second, "hunter2 & more");
  EXPECT_TRUE(log.Has("login...")) << log.All();
  EXPECT_FALSE(log.Has("hunter2")) << log.All();
  EXPECT_FALSE(log.Has("tok-7f3a")) << log.All();
}

TEST_F(SettingsPagesTest, EveryFailedLoginSaysLoginFailedWithinTheTimeOutAndStoresNothing) {
  struct Case {
    const char* name;
    int status;  // 0: nothing listens
    std::string body;
    const char* log_line;
  };
  const Case cases[] = {
      {"unauthorized", 401, R"({"Token":"no"})",
       "failed to get server token: invalid status code: 401: 401 Unauthorized"},
      {"not json", 200, "<html>Welcome back</html>", "failed to get server token: invalid login"},
      {"empty token", 200, R"({"Token":""})",
       "failed to get server token: login answer holds no token"},
      {"no token", 200, R"({"User":"ana"})",
       "failed to get server token: login answer holds no token"},
      {"unreachable", 0, "", "failed to get server token: "},
      {"token with control characters", 200, R"({"Token":"a\u0000b\r\nX-Evil: 1"})",
       "failed to get server token: invalid login answer: the token holds a character"},
      {"garbage after the answer", 200, "{\"Token\":\"t\"}\0garbage"s,
       "failed to get server token: invalid login answer: invalid json"},
  };
  // One server serves every reachable case; its reply is replaced before each login.
  TestServer server;
  std::string unreachable;
  {
    // A server started and destroyed in this block leaves an address where nothing listens, used
    // for the case with status 0.
    TestServer gone;
    unreachable = gone.Address();
  }
  StartSync(server.Address());
  auto& prefs = app().core().sync_preferences();
  // An earlier login is stored first, so each case can check that a failed login leaves that
  // server and token as they were.
  ASSERT_TRUE(prefs.SetLogin("old.example.com", "old-token"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The address is switched per case without restarting the window.
    app().set_sync_server(c.status == 0 ? unreachable : server.Address());
    server.Reply(c.status, c.body);
    // Entries are emptied so each case logs in from blank fields.
    SyncPage()->email()->clear();
    SyncPage()->password()->clear();
    LogCapture log;
    const auto took = LogIn();
    // The bound also holds for the unreachable address, where the client's own time-out has to end
    // the attempt.
    EXPECT_LT(took, std::chrono::milliseconds(3500));
    EXPECT_EQ(SyncPage()->status()->text(), "Login failed");
    EXPECT_EQ(widgets::GetImportance(SyncPage()->status()), widgets::Importance::kDanger);
    EXPECT_FALSE(SyncPage()->LoggedIn());
    EXPECT_FALSE(SyncPage()->interval_row()->isVisible());
    EXPECT_TRUE(HasVisibleText("Sign up ..."));
    EXPECT_EQ(prefs.Server(), "old.example.com");
    EXPECT_EQ(prefs.Token(), "old-token");
    EXPECT_TRUE(log.Has(c.log_line)) << log.All();
    EXPECT_FALSE(log.Has("hunter2")) << log.All();
    // The not-json body contains "Welcome"; no part of a server's answer may appear in the log.
    EXPECT_FALSE(log.Has("Welcome")) << log.All();
  }
}

// "Sign up ..." opens the sign-up address; a failure is logged with its
// cause and without the address.
TEST_F(SettingsPagesTest, SignUpOpensTheAddressAndLogsOnlyTheCauseOfAFailure) {
  TestServer server;
  StartSync(server.Address());
  std::vector<QUrl> opened;
  // The opener captures outcome by reference, so assigning it below changes what the next call
  // returns.
  Status outcome = Ok();
  // The opener stands in for opening a browser and records each URL it is given.
  SyncPage()->SetUrlOpener([&](const QUrl& url) {
    opened.push_back(url);
    return outcome;
  });
  LogCapture log;
  Click("Sign up ...");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], SyncSettings::SignUpUrl());
  EXPECT_FALSE(log.Has("failed to open url")) << log.All();

  outcome = Fail("no web browser");
  Click("Sign up ...");
  EXPECT_EQ(opened.size(), 2u);
  EXPECT_EQ(log.Count("failed to open url: no web browser"), 1u) << log.All();
  EXPECT_FALSE(log.Has("sign-up")) << log.All();
}

TEST_F(SettingsPagesTest, APlainHttpServerOffThisMachineIsRefusedBeforeAnythingIsSent) {
  // Both are plain http away from loopback: a host name, and an address with a port.
  for (const char* server : {"http://sync.example.com", "http://192.0.2.10:8080"}) {
    SCOPED_TRACE(server);
    // The window starts once, with the first server; the second case only switches the address.
    if (!started()) StartSync(server);
    app().set_sync_server(server);
    LogCapture log;
    const auto took = LogIn();
    // The 500 ms bound shows the refusal comes before any connection is tried.
    EXPECT_LT(took, std::chrono::milliseconds(500));
    EXPECT_EQ(SyncPage()->status()->text(), "Login failed");
    EXPECT_TRUE(log.Has("plain http is allowed only to a loopback server")) << log.All();
    // Token and server stay empty because this test never stored a login.
    EXPECT_EQ(app().core().sync_preferences().Token(), "");
    EXPECT_EQ(app().core().sync_preferences().Server(), "");
    SyncPage()->email()->clear();
    SyncPage()->password()->clear();
  }
}

TEST_F(SettingsPagesTest, TheIntervalSelectWritesTheStoredValueAndTellsTheSyncClient) {
  struct Case {
    QString stored;   // "syncInterval" before the start; empty: unset
    QString shown;    // the select's text after the start
    QString written;  // "syncInterval" right after the start
    std::string language;
  };
  const Case cases[] = {
      {"", "off", "off", ""},
      {"1 hour", "1 hour", "1 hour", ""},
      {"15 minutes", "15 Minuten", "15 minutes", "de"},
      // A duration that is not one of the rows shows the placeholder (the
      // label of "off") and stays as stored.
      {"2h", "off", "2h", ""},
  };
  // Each case starts the window twice: once to write the stored value into the preferences, then
  // again so the page is built reading it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored.toStdString());
    if (started()) Stop();
    set_language(c.language);
    config().features.Set("synchronization", true);
    Start();
    // Removing the key leaves it unset, which differs from storing an empty value.
    if (c.stored.isEmpty()) {
      app().preferences().Remove(shell::kSyncInterval);
    } else {
      app().preferences().Set(shell::kSyncInterval, c.stored);
    }
    Stop();
    // The page is built with the window, before any unlock.
    Start();
    ASSERT_NE(SyncPage(), nullptr);
    widgets::CustomSelect* select = SyncPage()->interval();
    // A negative currentIndex means no row matched the stored value; the select then shows its
    // placeholder text.
    EXPECT_EQ(select->currentIndex() < 0 ? select->placeholderText() : select->currentText(),
              c.shown);
    // After the start the key exists in every case: unset becomes "off", "2h" keeps its text, and
    // the German "15 Minuten" still stores "15 minutes".
    EXPECT_TRUE(app().preferences().Contains(shell::kSyncInterval));
    EXPECT_EQ(app().preferences().Get(shell::kSyncInterval), c.written);
  }
  // The language is reset and the window restarted so the rows read "30 minutes" and "off" in
  // English.
  set_language("");
  Stop();
  config().features.Set("synchronization", true);
  Start();
  CreatePassword("secret");
  widgets::CustomSelect* select = SyncPage()->interval();
  select->SetSelected("30 minutes");
  EXPECT_EQ(app().preferences().Get(shell::kSyncInterval), "30 minutes");
  // The sync client is told asynchronously, so WaitFor polls until it is enabled with 30 *
  // kMinute.
  EXPECT_TRUE(WaitFor([this] {
    return app().sync_client().Enabled() && app().sync_client().Interval() == 30 * kMinute;
  }));
  select->SetSelected("off");
  EXPECT_EQ(app().preferences().Get(shell::kSyncInterval), "off");
  EXPECT_TRUE(WaitFor([this] { return !app().sync_client().Enabled(); }));
}

TEST_F(SettingsPagesTest, LinkedDevicesShowTheSampleDevicesAndTheirDialogs) {
  // No server listens here and no login happens; the list shows sample devices, so no request has
  // to succeed.
  StartSync("localhost:9");
  app().window()->resize(1000, 600);
  ProcessEvents();
  LogCapture log;
  Click("Linked Devices");
  EXPECT_TRUE(log.Has("get list of dives...")) << log.All();
  QDialog* devices = Dialog("Linked Devices");
  ASSERT_NE(devices, nullptr);
  // Each dialog is 0.8 of what lies under it: 1000x600 gives 800x480, that gives the device dialog
  // 640x384, and that gives the name dialog 512x307 (307.2 cut down).
  EXPECT_EQ(devices->size(), QSize(800, 480));
  auto* list = devices->findChild<widgets::CustomList*>();
  ASSERT_NE(list, nullptr);
  std::vector<QString> rows;
  for (int i = 0; i < list->model()->rowCount(); ++i) {
    rows.push_back(list->model()->index(i, 0).data().toString());
  }
  // Rows are column 0's display text, with this device and the new device marked after the name.
  EXPECT_EQ(rows, (std::vector<QString>{"alder", "birch (this device)", "cedar (new device)"}));

  struct Case {
    int row;
    const char* extra_button;  // null: only "Remove device"
    const char* dialog_title;
    const char* action;
  };
  // Row 0 offers only removal, row 1 (this device) renaming and row 2 (the new device) approval.
  const Case cases[] = {
      {0, nullptr, nullptr, nullptr},
      {1, "Rename device", "Rename Device", "Rename"},
      {2, "Approve device", "Approve Device", "Approve"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    // The click lands at the centre of the row's rectangle in the viewport, selecting it as a
    // mouse would.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(c.row, 0)).center());
    ProcessEvents();
    // The list's selection is cleared once the dialog opens, so the same row can be clicked again.
    EXPECT_TRUE(list->selectionModel()->selectedIndexes().isEmpty());
    QDialog* device = Dialog("Linked Device");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->size(), QSize(640, 384));
    // The dialog names the device by its plain sample name, without the row's mark.
    EXPECT_TRUE(HasVisibleText(QStringLiteral("Device: ") + kSampleDevices[c.row]));
    EXPECT_NE(FindButton("Remove device"), nullptr);
    EXPECT_EQ(FindButton("Rename device") != nullptr, c.row == 1);
    EXPECT_EQ(FindButton("Approve device") != nullptr, c.row == 2);
    if (c.extra_button != nullptr) {
      Click(c.extra_button);
      QDialog* name = Dialog(c.dialog_title);
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(name->size(), QSize(512, 307));
      auto* entry = name->findChild<widgets::CustomEntry*>();
      ASSERT_NE(entry, nullptr);
      // The entry starts with the device's current name.
      EXPECT_EQ(entry->text(), kSampleDevices[c.row]);
      EXPECT_NE(FindButton("Cancel"), nullptr);
      Click(c.action);
      // The action closes only the name dialog; the device dialog under it stays the same object.
      EXPECT_EQ(Dialog(c.dialog_title), nullptr);
      EXPECT_EQ(Dialog("Linked Device"), device);
    }
    // Escape closes the device dialog and leaves the list open.
    Key(Qt::Key_Escape);
    EXPECT_EQ(Dialog("Linked Device"), nullptr);
    EXPECT_EQ(Dialog("Linked Devices"), devices);
  }
  Click("Close");
  EXPECT_EQ(Dialog("Linked Devices"), nullptr);
  EXPECT_TRUE(app().settings_view()->isVisible());
}

// The device dialogs' own lines come from the catalogue like the rest of the
// page: under German and Dutch no English is left in them.
TEST_F(SettingsPagesTest, TheLinkedDevicesDialogsSpeakTheUsersLanguage) {
  struct Case {
    std::string language;
    const char* tab;
    const char* devices;  // the list's title and its button
    const char* device;   // the device dialog's title
    std::vector<QString> rows;
    const char* name;  // the label of the second device
    const char* key;
    const char* rename;
    const char* approve;
    const char* remove;
  };
  const Case cases[] = {
      {"de",
       "Synchronisieren",
       "Verknüpfte Geräte",
       "Verknüpftes Gerät",
       {"alder", "birch (dieses Gerät)", "cedar (neues Gerät)"},
       "Gerät: birch",
       "Öffentlicher Schlüssel: (wird gezeigt, sobald sich Geräte koppeln lassen)",
       "Gerät umbenennen",
       "Gerät freigeben",
       "Gerät entfernen"},
      {"nl",
       "Synchroniseren",
       "Gekoppelde apparaten",
       "Gekoppeld apparaat",
       {"alder", "birch (dit apparaat)", "cedar (nieuw apparaat)"},
       "Apparaat: birch",
       "Openbare sleutel: (getoond zodra apparaten gekoppeld kunnen worden)",
       "Apparaatnaam wijzigen",
       "Apparaat goedkeuren",
       "Apparaat verwijderen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    if (started()) Stop();
    set_language(c.language);
    config().features.Set("synchronization", true);
    config().sync_server = "localhost:9";
    Start();
    // After the first case a password exists, so later starts unlock with it instead of creating
    // one.
    if (app().login()->IsOpenMode()) {
      Unlock("secret");
    } else {
      CreatePassword("secret");
    }
    ASSERT_TRUE(OpenSettingsTab(c.tab));
    Click(c.devices);
    QDialog* devices = Dialog(c.devices);
    ASSERT_NE(devices, nullptr);
    auto* list = devices->findChild<widgets::CustomList*>();
    ASSERT_NE(list, nullptr);
    std::vector<QString> rows;
    for (int i = 0; i < list->model()->rowCount(); ++i) {
      rows.push_back(list->model()->index(i, 0).data().toString());
    }
    EXPECT_EQ(rows, c.rows);
    for (int row : {1, 2}) {
      QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                        list->visualRect(list->model()->index(row, 0)).center());
      ProcessEvents();
      QDialog* device = Dialog(c.device);
      ASSERT_NE(device, nullptr);
      if (row == 1) EXPECT_TRUE(HasVisibleText(c.name));
      // The dialog's own picture is saved only when TARNWICK_SCREENSHOTS names a folder, once per
      // language.
      const char* folder = std::getenv("TARNWICK_SCREENSHOTS");
      if (folder != nullptr && row == 1) {
        device->grab().save(QString("%1/settings-sync-device-%2.png")
                                .arg(folder, QString::fromStdString(c.language)));
      }
      EXPECT_TRUE(HasVisibleText(c.key));
      EXPECT_NE(FindButton(c.remove), nullptr);
      EXPECT_NE(FindButton(row == 1 ? c.rename : c.approve), nullptr);
      Key(Qt::Key_Escape);
      EXPECT_EQ(Dialog(c.device), nullptr);
    }
  }
  set_language("");
}

TEST_F(SettingsPagesTest, TheFeatureFlagsDecideWhichPagesExist) {
  struct Case {
    bool synchronization;
    bool rebuilding;
  };
  // All four combinations of the two flags, each with a fresh start.
  for (const Case c :
       {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    SCOPED_TRACE(std::to_string(c.synchronization) + std::to_string(c.rebuilding));
    if (started()) Stop();
    config().features.Set("synchronization", c.synchronization);
    config().features.Set("rebuilding", c.rebuilding);
    Start();
    if (app().login()->IsOpenMode()) {
      Unlock("secret");
    } else {
      CreatePassword("secret");
    }
    const auto tabs = SettingsTabs();
    EXPECT_EQ(std::count(tabs.begin(), tabs.end(), "Sync"), c.synchronization ? 1 : 0);
    EXPECT_EQ(SyncPage() != nullptr, c.synchronization);
    EXPECT_EQ(std::count(tabs.begin(), tabs.end(), "Advanced"), c.rebuilding ? 1 : 0);
    // The Advanced page is always built: its labels share the common width.
    ASSERT_NE(AdvancedPage(), nullptr);
    // Equal minimum widths hold even when the Advanced page has no tab, because the page is built
    // anyway.
    EXPECT_EQ(AdvancedPage()->rebuild_models_label()->MinSize().width(),
              AdvancedPage()->replay_label()->MinSize().width());
    if (c.rebuilding) {
      ASSERT_TRUE(OpenSettingsTab("Advanced"));
      EXPECT_NE(FindButton("Rebuild"), nullptr);
      EXPECT_NE(FindButton("Replay"), nullptr);
      EXPECT_NE(FindButton("Screenshot size"), nullptr);
    }
  }
}

TEST_F(SettingsPagesTest, RebuildFromTheAdvancedPageGivesBackEveryRecord) {
  config().features.Set("rebuilding", true);
  StartAndCreatePassword();
  AddItems();
  const auto before = Buckets();
  std::vector<std::string> names;
  for (const auto& [name, records] : before) names.push_back(name);
  // Emptying every bucket makes the rebuild write all records back; equality with the earlier
  // contents shows none was lost or changed.
  ASSERT_TRUE(app().core().views_database().EmptyBuckets(names));
  ASSERT_TRUE(OpenSettingsTab("Advanced"));
  LogCapture log;
  Click("Rebuild");
  EXPECT_EQ(Buckets(), before);
  EXPECT_TRUE(log.Has("rebuilding read models...")) << log.All();
  EXPECT_TRUE(log.Has("rebuilt models in ")) << log.All();
  // Six stored events: the bar runs from 0 to 6 and ends full.
  EXPECT_EQ(AdvancedPage()->progress()->Minimum(), 0);
  EXPECT_EQ(AdvancedPage()->progress()->Maximum(), 6);
  EXPECT_EQ(AdvancedPage()->progress()->Value(), 6);
  EXPECT_EQ(AdvancedPage()->progress()->value(), AdvancedPage()->progress()->maximum());
  // The rebuild must not leave the views database with NoSync on.
  EXPECT_FALSE(app().core().views_database().NoSync());
}

TEST_F(SettingsPagesTest, ReplayTakesTheIdentifierAsTypedAndScreenshotSizeResizes) {
  config().features.Set("rebuilding", true);
  StartAndCreatePassword();
  AddItems();
  ASSERT_TRUE(OpenSettingsTab("Advanced"));
  // An unknown identifier, an empty one and one with spaces around it; the log lines must carry
  // each exactly as typed, so the spaces must not be trimmed away.
  for (const QString& typed : {QString("no-such-item"), QString(), QString(" padded ")}) {
    SCOPED_TRACE(typed.toStdString());
    AdvancedPage()->aggregate()->clear();
    // An empty value is not typed, so the field stays cleared.
    if (!typed.isEmpty()) TypeInto(AdvancedPage()->aggregate(), typed);
    LogCapture log;
    Click("Replay");
    EXPECT_TRUE(log.Has("replay read models for aggregate: " + typed.toStdString())) << log.All();
    EXPECT_TRUE(log.Has("failed to get events for aggregate: " + typed.toStdString() +
                        ": failed to find aggregate"))
        << log.All();
  }
  // The progress bar is left alone by a replay.
  EXPECT_EQ(AdvancedPage()->progress()->Maximum(), 1);
  app().window()->resize(900, 700);
  Click("Screenshot size");
  // The button sets 600x600 whatever size the window had.
  EXPECT_EQ(app().window()->size(), QSize(600, 600));
}

TEST_F(SettingsPagesTest, Screenshots) {
  TestServer server;
  server.Reply(200, R"({"Token":"tok"})");
  config().features.Set("synchronization", true);
  config().features.Set("rebuilding", true);
  config().sync_server = server.Address();
  StartAndCreatePassword();
  AddItems();
  app().window()->resize(800, 600);
  for (const char* theme : {"light", "dark"}) {
    widgets::ApplyTheme(theme, 1.0);
    const std::string suffix = std::string("-") + theme;
    ASSERT_TRUE(OpenSettingsTab("Sync"));
    SaveScreenshot("settings-sync" + suffix);
    ASSERT_TRUE(OpenSettingsTab("Advanced"));
    Click("Rebuild");
    SaveScreenshot("settings-advanced" + suffix);
  }
  ASSERT_TRUE(OpenSettingsTab("Sync"));
  // The server's answer holds a token, so this login succeeds and the page shows its logged-in
  // rows.
  LogIn();
  SaveScreenshot("settings-sync-logged-in");
  Click("Linked Devices");
  SaveScreenshot("settings-sync-linked-devices");
  auto* list = Dialog("Linked Devices")->findChild<widgets::CustomList*>();
  // The signal is emitted directly instead of clicking, opening the device dialog for the second
  // sample device.
  emit list->RowSelected(1);
  ProcessEvents();
  // The device dialog lies under the list's in the window's picture: keep
  // one of its own.
  QDialog* device = Dialog("Linked Device");
  ASSERT_NE(device, nullptr);
  const char* folder = std::getenv("TARNWICK_SCREENSHOTS");
  if (folder != nullptr) device->grab().save(QString(folder) + "/settings-sync-device.png");
}

}  // namespace
}  // namespace tarnwick::shell
