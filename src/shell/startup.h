// The start-up routine, the program's composition root on the window side:
// it parses the command line, changes into the data directory, opens and
// wires the core, makes the application object and its window, and runs the
// event loop until the window closes.
//
//   int main(int argc, char** argv) {
//     return tarnwick::shell::RunProgram(argc, argv, tarnwick::screens::MakeTabs);
//   }
//
// The GUI tests start the program the same way with StartUp, which takes
// every step but the event loop.
//
// A start that fails shows why in a window before the program ends, since a
// person who started it from the desktop sees no terminal: a message box
// with the cause and the data folder ("Tarnwick is already open on this
// data folder" when another run holds its files). Closing the box ends the
// program with status 1.
#ifndef TARNWICK_SHELL_STARTUP_H_
#define TARNWICK_SHELL_STARTUP_H_

#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "base/time.h"
#include "crypto/keydata.h"
#include "keeldb/keeldb.h"
#include "shell/config.h"
#include "shell/product.h"
#include "shell/tabs.h"
#include "shell/tarnwick.h"
#include "sync/sync_client.h"

class QApplication;
class QMessageBox;

namespace tarnwick::shell {

// The command line: "--dir PATH" (the data directory; empty means the
// per-application storage folder) and "--profile" (accepted, no effect).
struct StartupOptions {
  std::string dir;
  bool profile = false;
};

// What the command line asks for: options to start with, or an exit with a
// text for standard output (help) or standard error (a refused line).
struct CommandLine {
  std::optional<StartupOptions> options;
  int exit_code = 0;
  std::string output;
  std::string error;
};
CommandLine ParseCommandLine(const QStringList& arguments);

// How this run is made; the program uses the defaults, tests change them.
struct ShellConfig {
  FormFactor form = FormFactor::kDesktop;
  Features features = Features::Defaults();
  // Argon2id costs of key files written by this run.
  crypto::Argon2Params argon2 = crypto::kDefaultArgon2Params;
  // The clock of the screens and the read model; empty is the system clock.
  std::function<Time()> clock;
  sync::SyncOptions sync;
  // The sync server address the Sync settings page logs into (a host with
  // an optional port; see sync/sync_url.h).
  std::string sync_server = kDefaultSyncServer;
  // Close the window on SIGINT and SIGTERM (desktop only).
  bool handle_signals = true;
  // Runs on the thread of every rebuild of the search index before it reads
  // anything (app::CoreOptions); tests hold a rebuild there.
  std::function<void(std::stop_token)> search_build_gate;
  // Runs on the thread of every rebuild of the views before each event is
  // replayed (app::CoreOptions); tests hold a rebuild there.
  std::function<void(std::stop_token, uint64_t replayed)> views_rebuild_gate;
  // Runs on the thread of every scrub of the data files before it reads
  // anything; tests hold it there.
  std::function<void(std::stop_token)> scrub_gate;
  // The clock that paces the scrub (a pass a day); empty uses the system
  // clock. Tests move it a day on.
  std::function<Time()> scrub_clock;
  // How the data files reach the disk; empty uses the platform. Tests pass
  // one that fails writes, as a full disk does.
  keeldb::FileOpener opener{};
};

// The data directory of a run: the one given, or the per-application
// storage folder when none is.
QString DataDirectory(const StartupOptions& options);

// Takes the start-up steps up to showing the window. The data directory is
// made, with its missing parents, when it does not exist yet; the process's
// working folder is left alone. On failure returns the error whose text is
// the program's last log line: the data directory ("failed to make data
// directory <path>"), a store, the sync preferences, the wiring or "failed
// to open key file: ...".
Result<std::unique_ptr<Tarnwick>> StartUp(QApplication& application, const StartupOptions& options,
                                          const ShellConfig& config, const TabFactory& make_tabs);

// Shows why the start in `directory` failed: a non-modal message box, shown
// with open() and deleted when closed, whose text says what happened (the
// folder is in use by another run, cannot be written, or the start failed)
// and whose details give the cause and the folder. Returns the box.
QMessageBox* ShowStartupFailure(const Error& error, const QString& directory);

// Starts up and runs the event loop: 0 once the window closed; after a
// failed start, the failure's box (ShowStartupFailure) runs until it is
// closed, and the result is 1.
int RunApplication(QApplication& application, const StartupOptions& options,
                   const ShellConfig& config, const TabFactory& make_tabs);

// The whole program: returns the process's exit status (0 after the window
// closed, 1 after a start-up failure or a refused command line).
int RunProgram(int argc, char** argv, const TabFactory& make_tabs);

}  // namespace tarnwick::shell

#endif  // TARNWICK_SHELL_STARTUP_H_
