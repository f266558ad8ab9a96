// The Sync settings page: the login to the sync server, the interval of
// timed syncs, a sync at once, the sign-up link, and the linked-devices
// dialogs (a mock-up over fixed sample devices: the program has no device
// protocol). The settings view builds it only with the feature flag
// "synchronization".
//
// Rows, top to bottom: "Synchronization" holding the sign-up button over
// the subscription text (after a login: the interval select with the
// "Sync" button over the "Last sync..." line); "Account" holding the e-mail
// and password entries with the "Login" button; the status text under an
// empty label; the "Linked Devices" button.
//
// The login posts to the server address of Tarnwick::sync_server() (https,
// or plain http to a loopback server only; see sync/login.h) and blocks the
// interface thread for at most sync::kLoginTimeout. Only an answer with a
// token is a login: the token and the server are then stored together in
// the sync preferences, and the interval row replaces the sign-up controls.
// Any failure shows "Login failed" (or the storing failure) in danger
// colours and stores nothing. The password and the token are never logged.
//
// The interval select writes "syncInterval" (the English stored value of
// its row) and hands the duration to the sync client; building the page
// selects the stored value, which applies it once.
#ifndef TARNWICK_SHELL_SYNC_SETTINGS_H_
#define TARNWICK_SHELL_SYNC_SETTINGS_H_

#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <vector>

#include "base/error.h"

class QLabel;
class QVBoxLayout;

namespace tarnwick::sync {
class SyncClient;
class SyncPreferences;
}  // namespace tarnwick::sync

namespace tarnwick::widgets {
class CustomButton;
class CustomEntry;
class CustomLabel;
class CustomSelect;
class MinWidthSettable;
}  // namespace tarnwick::widgets

namespace tarnwick::shell {

class Tarnwick;

// One row of the interval select.
struct SyncIntervalOption {
  const char* stored;    // the "syncInterval" value
  const char* key;       // the label's catalogue key
  const char* fallback;  // its English text
  int count;             // the plural count; 0 for the plain lookup
};
// The six intervals in option order: off, 10 seconds, 5, 15 and 30 minutes,
// 1 hour.
const std::vector<SyncIntervalOption>& SyncIntervalOptions();

// The fixed sample devices of the linked-devices dialog.
inline constexpr const char* kSampleDevices[] = {"alder", "birch", "cedar"};

class SyncSettings final : public QWidget {
  Q_OBJECT

 public:
  SyncSettings(Tarnwick& app, sync::SyncClient& client, sync::SyncPreferences& prefs,
               QWidget* parent = nullptr);

  // The row labels, for the settings view's common width.
  std::vector<widgets::MinWidthSettable*> Labels() const;

  // The login: see the top of this file.
  void Login();
  // Opens the linked-devices dialog.
  void OpenLinkedDevices();
  // Whether a login succeeded in this run (the interval row shows).
  bool LoggedIn() const { return logged_in_; }

  // What opens the sign-up address; the system's browser unless a test
  // gives another. A failure is logged with its cause, never the address.
  void SetUrlOpener(std::function<Status(const QUrl&)> opener) { open_url_ = std::move(opener); }
  // "https://<website host>/sign-up".
  static QUrl SignUpUrl();

  widgets::CustomEntry* email() const { return email_; }
  widgets::CustomEntry* password() const { return password_; }
  QLabel* status() const { return status_; }
  widgets::CustomSelect* interval() const { return interval_; }
  QWidget* interval_row() const { return interval_row_; }
  widgets::CustomLabel* sync_wrapper_label() const { return sync_wrapper_label_; }
  widgets::CustomLabel* account_field_label() const { return account_field_label_; }
  widgets::CustomLabel* space_label() const { return space_label_; }

 private:
  void IntervalChanged();
  void SignUp();
  void ShowIntervalRow();
  void OpenDevice(int index);
  void OpenDeviceNameDialog(int index, const QString& title, const QString& action);

  Tarnwick& app_;
  sync::SyncClient& client_;
  sync::SyncPreferences& prefs_;
  std::function<Status(const QUrl&)> open_url_;
  bool logged_in_ = false;

  widgets::CustomLabel* sync_wrapper_label_;
  widgets::CustomLabel* account_field_label_;
  widgets::CustomLabel* space_label_;
  QVBoxLayout* sync_box_;
  widgets::CustomButton* signup_;
  QLabel* subscribe_;
  QWidget* interval_row_;
  widgets::CustomSelect* interval_;
  QLabel* last_sync_;
  widgets::CustomEntry* email_;
  widgets::CustomEntry* password_;
  QLabel* status_;
};

}  // namespace tarnwick::shell

#endif  // TARNWICK_SHELL_SYNC_SETTINGS_H_
