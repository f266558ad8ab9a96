#include "shell/startup.h"

#include <unistd.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <csignal>
#include <cstdio>

#include "app/core.h"
#include "app/user_words.h"
#include "base/log.h"
#include "domain/text_helpers.h"
#include "keeldb/keeldb.h"
#include "shell/resources.h"
#include "shell/settings_view.h"
#include "widgets/focus_ring.h"
#include "widgets/i18n.h"
#include "widgets/theme.h"

#ifndef TARNWICK_BUILD_VARIANT
#define TARNWICK_BUILD_VARIANT "beta"
#endif

namespace tarnwick::shell {
namespace {

// The interrupt task: SIGINT and SIGTERM write a byte to a pipe, whose read
// end the event loop watches; the window is then asked to close, like any
// other close. Further signals while it closes change nothing.
int signal_pipe[2] = {-1, -1};

void OnSignal(int /*signal*/) {
  char byte = 1;
  [[maybe_unused]] ssize_t n = write(signal_pipe[1], &byte, 1);
}

// Installs the handlers; signals that come before the window exists wait in
// the pipe and close the window as soon as it is watched.
void WatchSignals() {
  if (signal_pipe[0] >= 0) return;
  if (pipe(signal_pipe) != 0) {
    Log("failed to watch the interrupt signal");
    return;
  }
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void CloseWindowOnSignals(QWidget* window) {
  WatchSignals();
  if (signal_pipe[0] < 0) return;
  auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, window);
  QPointer<QWidget> target(window);
  QObject::connect(notifier, &QSocketNotifier::activated, window, [target] {
    char buffer[16];
    [[maybe_unused]] ssize_t n = read(signal_pipe[0], buffer, sizeof buffer);
    if (target) target->close();
  });
}

// "reviewAfterDuration": empty changes nothing; unreadable logs and takes
// 720 hours.
void ApplyReviewAfter(Preferences& preferences, AppConf& conf) {
  std::string text = preferences.Get(kReviewAfterDuration).toStdString();
  if (text.empty()) return;
  Result<Duration> d = ParseTextDuration(text);
  if (!d) {
    Logf("failed to parse reviewAfterDuration: {}", d.error().Message());
    conf.SetReviewAfterDuration(AppConf::kDefaultReviewAfter);
    return;
  }
  conf.SetReviewAfterDuration(*d);
}

}  // namespace

CommandLine ParseCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription("Tarnwick, a task manager for one person.");
  QCommandLineOption help({"h", "help"}, "Show this help and exit.");
  QCommandLineOption dir("dir", "The data directory (default: the application's storage folder).",
                         "path");
  QCommandLineOption profile("profile", "Accepted for compatibility; has no effect.");
  parser.addOption(help);
  parser.addOption(dir);
  parser.addOption(profile);
  CommandLine out;
  if (!parser.parse(arguments)) {
    out.exit_code = 1;
    out.error = parser.errorText().toStdString();
    return out;
  }
  if (parser.isSet(help)) {
    out.output = parser.helpText().replace("<executable_name>", "tarnwick").toStdString();
    return out;
  }
  if (!parser.positionalArguments().isEmpty()) {
    out.exit_code = 1;
    out.error = "unexpected argument: " + parser.positionalArguments().first().toStdString();
    return out;
  }
  out.options =
      StartupOptions{.dir = parser.value(dir).toStdString(), .profile = parser.isSet(profile)};
  return out;
}

QString DataDirectory(const StartupOptions& options) {
  if (!options.dir.empty()) return QString::fromStdString(options.dir);
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

Result<std::unique_ptr<Tarnwick>> StartUp(QApplication& application, const StartupOptions& options,
                                          const ShellConfig& config, const TabFactory& make_tabs) {
  SetApplicationMetadata();
  InitIcons();
  bool desktop = config.form == FormFactor::kDesktop;
  Logf("program variant: {}", TARNWICK_BUILD_VARIANT);
  Logf("features: {}", config.features.String());
  Logf("running on desktop? {}", desktop);

  (void)LoadTranslations();

  // The data directory, made when missing (a new folder named with --dir as
  // much as the default one). Every data file is named from this folder;
  // the process's working folder stays where it was.
  QString dir = DataDirectory(options);
  if (!QDir().mkpath(dir)) return Failf("failed to make data directory {}", dir.toStdString());
  dir = QDir(dir).absolutePath();
  Logf("working directory: {}", dir.toStdString());

  // The core: stores, search, command log, sync preferences, read model,
  // wiring; then the sync client, held until the first unlock.
  auto core = app::Core::Open({.directory = dir.toStdString(),
                               .encryption = config.features.IsEnabled("encryption"),
                               .argon2 = config.argon2,
                               .clock = config.clock,
                               .rebuild_search_on_unlock = false,
                               .opener = config.opener,
                               .search_build_gate = config.search_build_gate,
                               .views_rebuild_gate = config.views_rebuild_gate,
                               .scrub_gate = config.scrub_gate,
                               .scrub_clock = config.scrub_clock});
  if (!core) return std::unexpected(core.error());
  sync::SyncOptions sync_options = config.sync;
  sync_options.held = true;
  auto sync = std::make_unique<sync::SyncClient>((*core)->events(), &(*core)->commands(),
                                                 (*core)->sync_preferences(), sync_options);
  Result<bool> has_key_file = (*core)->ProbeKeyFile();
  if (!has_key_file) return std::unexpected(has_key_file.error());

  auto app = std::make_unique<Tarnwick>(&application, config.features, config.form,
                                        std::move(*core), std::move(sync), config.clock);
  ApplyReviewAfter(app->preferences(), app->app_conf());
  Tarnwick* raw = app.get();
  QObject::connect(&app->preferences(), &Preferences::Changed, raw,
                   [raw] { ApplyReviewAfter(raw->preferences(), raw->app_conf()); });

  app->set_sync_server(config.sync_server);
  app->BuildWindow(
      make_tabs, [](Tarnwick& built) { return new SettingsView(built); }, *has_key_file);
  widgets::ApplyTheme(app->preferences().Get(kThemeName).toStdString(),
                      app->preferences().Get(kThemeScale));
  // The focused control is marked by the ring in either theme.
  widgets::InstallFocusRing();

  // Timed syncs and the first sync, which wait for the first unlock.
  QString interval = app->preferences().Get(kSyncInterval);
  if (interval == "off") interval = "0s";
  app->sync_client().SetInterval(DurationWithFallback(interval.toStdString(), Duration::zero()));
  app->sync_client().Start();
  if (desktop && config.handle_signals) CloseWindowOnSignals(app->window());
  if (interval != "0s") app->sync_client().Trigger();
  return app;
}

QMessageBox* ShowStartupFailure(const Error& error, const QString& directory) {
  QString headline;
  if (error.Is(keeldb::ErrTimeout)) {
    headline =
        widgets::Tr("startup.failed.in-use", "Tarnwick is already open on this data folder.");
  } else if (QFileInfo info(directory); !info.exists() || (info.isDir() && !info.isWritable())) {
    // A folder that start-up could not make (its path leads through a
    // file, or a parent takes no new folder) cannot be written either.
    headline =
        widgets::Tr("startup.failed.read-only", "Tarnwick cannot write to this data folder.");
  } else {
    headline = widgets::Tr("startup.failed", "Tarnwick could not start.");
  }
  // The page store's or the disk's own words are for the log.
  QString cause = QString::fromStdString(
      app::Sentence(app::UserError(error, directory.toStdString()).Message()));
  const QString folder =
      widgets::Tr("startup.failed.folder", "Data folder: {{.Folder}}",
                  {{"Folder", QDir::toNativeSeparators(directory).toStdString()}});
  auto* box =
      new QMessageBox(QMessageBox::Critical, QStringLiteral("Tarnwick"), headline, QMessageBox::Ok);
  box->setTextFormat(Qt::PlainText);
  box->setInformativeText(cause + QStringLiteral("\n\n") + folder);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
  box->activateWindow();
  return box;
}

int RunApplication(QApplication& application, const StartupOptions& options,
                   const ShellConfig& config, const TabFactory& make_tabs) {
  auto app = StartUp(application, options, config, make_tabs);
  if (!app) {
    Log(app.error().Message());
    // In the theme the window would have had.
    Preferences preferences;
    widgets::ApplyTheme(preferences.Get(kThemeName).toStdString(), preferences.Get(kThemeScale));
    QMessageBox* box = ShowStartupFailure(app.error(), DataDirectory(options));
    QObject::connect(box, &QMessageBox::finished, &application,
                     [&application] { application.exit(1); });
    if (config.form == FormFactor::kDesktop && config.handle_signals) CloseWindowOnSignals(box);
    application.exec();
    return 1;
  }
  (*app)->window()->show();
  application.exec();
  (void)(*app)->CloseStores();
  return 0;
}

int RunProgram(int argc, char** argv, const TabFactory& make_tabs) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  CommandLine line = ParseCommandLine(arguments);
  if (!line.options) {
    if (!line.output.empty()) std::fputs(line.output.c_str(), stdout);
    if (!line.error.empty()) Log(line.error);
    return line.exit_code;
  }
  WatchSignals();
  QApplication application(argc, argv);
  return RunApplication(application, *line.options, ShellConfig{}, make_tabs);
}

}  // namespace tarnwick::shell
