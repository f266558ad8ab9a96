/*
 * Builds the Sync settings page and carries out its actions. The constructor lays out four rows,
 * fills the interval select from SyncIntervalOptions and selects the stored "syncInterval"; the
 * select's change handler writes that preference and hands the duration to the sync client. Login
 * looks up the login endpoint for Tarnwick::sync_server(), asks it for a token, and stores the
 * server and token through SyncPreferences. A successful login swaps the sign-up controls for the
 * interval row, once per run. The sign-up button opens SignUpUrl through the replaceable
 * open_url_, and the linked-devices list, device dialog and name dialog are built over
 * kSampleDevices and shown with ShowSettingsDialog.
 */
#include "shell/sync_settings.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <string>

#include "base/log.h"
#include "domain/text_helpers.h"
#include "shell/product.h"
#include "shell/settings_dialog.h"
#include "shell/settings_view.h"
#include "shell/tarnwick.h"
#include "sync/login.h"
#include "sync/sync_client.h"
#include "sync/sync_preferences.h"
#include "widgets/entries.h"
#include "widgets/i18n.h"
#include "widgets/icons.h"
#include "widgets/importance.h"
#include "widgets/labels.h"
#include "widgets/select.h"
#include "widgets/views.h"

namespace tarnwick::shell {
namespace {

using widgets::Tr;
using widgets::TrN;

// The text shown for one interval row.
QString IntervalLabel(const SyncIntervalOption& option) {
  // A count of 0 (the "off" row) takes the plain lookup. Any other count takes the plural form
  // with Number filled in: the row {"5 minutes", "settings.intervals.minutes", "{{.Number}}
  // minutes", 5} gives "5 minutes".
  if (option.count == 0) return Tr(option.key, option.fallback);
  return TrN(option.key, option.fallback, option.count, {{"Number", std::to_string(option.count)}});
}

// Plain text, so a translation is never read as rich text, and word wrap, so a long translation
// breaks onto more lines instead of widening the page.
QLabel* WrappedLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

// Overwrites a text that held a secret before it is released.
void Wipe(std::string& s) {
  // The zeros are written through a volatile pointer, so the compiler keeps the stores even though
  // the string is cleared right after.
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

}  // namespace

const std::vector<SyncIntervalOption>& SyncIntervalOptions() {
  static const std::vector<SyncIntervalOption> options = {
      {"off", "settings.intervals.off", "off", 0},
      {"10 seconds", "settings.intervals.seconds", "{{.Number}} seconds", 10},
      {"5 minutes", "settings.intervals.minutes", "{{.Number}} minutes", 5},
      {"15 minutes", "settings.intervals.minutes", "{{.Number}} minutes", 15},
      {"30 minutes", "settings.intervals.minutes", "{{.Number}} minutes", 30},
      {"1 hour", "settings.intervals.hours", "{{.Number}} hours", 1},
  };
  return options;
}

QUrl SyncSettings::SignUpUrl() {
  QUrl url;
  url.setScheme(QStringLiteral("https"));
  url.setHost(QString::fromLatin1(kWebsiteHost));
  url.setPath(QStringLiteral("/sign-up"));
  return url;
}

SyncSettings::SyncSettings(Tarnwick& app, sync::SyncClient& client, sync::SyncPreferences& prefs,
                           QWidget* parent)
    : QWidget(parent),
      app_(app),
      client_(client),
      prefs_(prefs),
      open_url_([](const QUrl& url) -> Status {
        // A false from openUrl becomes a failure Status, which SignUp logs.
        if (QDesktopServices::openUrl(url)) return Ok();
        return Fail("the system opened no web browser");
      }) {
  // Row 1: the sign-up controls, and after a login the interval row.
  signup_ = new widgets::CustomButton(Tr("settings.signup", "Sign up ..."), [this] { SignUp(); });
  subscribe_ = WrappedLabel(
      Tr("settings.subscribe", "Subscribe for synchronization, backup, calendar integration"));
  auto* sync_wrapper = new QWidget();
  sync_box_ = new QVBoxLayout(sync_wrapper);
  sync_box_->setContentsMargins(0, 0, 0, 0);
  sync_box_->addWidget(signup_);
  sync_box_->addWidget(subscribe_);

  QStringList labels, values;
  // The labels and the stored values are filled in option order. IntervalChanged depends on this,
  // because it turns a label's position back into an option index.
  for (const SyncIntervalOption& option : SyncIntervalOptions()) {
    labels << IntervalLabel(option);
    values << QString::fromLatin1(option.stored);
  }
  interval_ = new widgets::CustomSelect(labels, values);
  // Until a value is selected, the select shows the first label (the "off" text).
  interval_->setPlaceholderText(labels.front());
  interval_->setAccessibleName(Tr("settings.sync.interval", "Sync interval"));
  auto* sync_now =
      new widgets::CustomButton(Tr("settings.sync", "Sync"), [this] { client_.Trigger(); });
  // The interval row and the "Last sync..." line are built now but stay hidden. ShowIntervalRow
  // puts them into sync_box_ after a login.
  interval_row_ = WithTrailing(interval_, sync_now);
  interval_row_->hide();
  last_sync_ = WrappedLabel(QStringLiteral("Last sync..."));
  last_sync_->hide();

  // Row 2: the account.
  email_ = new widgets::CustomEntry();
  email_->setPlaceholderText(Tr("settings.sync.email", "Email..."));
  email_->setAccessibleName(Tr("settings.sync.email-address", "Email address"));
  password_ = new widgets::CustomEntry();
  password_->setEchoMode(QLineEdit::Password);
  password_->setPlaceholderText(Tr("settings.sync.password", "Password..."));
  password_->setAccessibleName(Tr("login.password", "Password"));
  auto* entries = new QWidget();
  auto* grid = new QGridLayout(entries);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->addWidget(email_, 0, 0);
  grid->addWidget(password_, 0, 1);
  auto* login = new widgets::CustomButton(Tr("settings.sync.login", "Login"), [this] { Login(); });
  // The window's Control shortcuts for the tabs, search, quit and screenshot also act while the
  // focus is in one of these entries.
  app_.AddGlobalShortcuts({email_, password_});

  // Row 3: the status; row 4: the devices.
  status_ = WrappedLabel(Tr("settings.sync.description", "Login to enable synchronization"));
  auto* devices = new widgets::CustomButton(Tr("settings.linked-devices", "Linked Devices"),
                                            [this] { OpenLinkedDevices(); });

  sync_wrapper_label_ = NewRowLabel(Tr("settings.synchronization", "Synchronization"));
  account_field_label_ = NewRowLabel(Tr("settings.account", "Account"));
  // This label has no text but takes part in the common width, so the status text lines up with
  // the entries above it.
  space_label_ = NewRowLabel(QString());

  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  page->addWidget(LabelledRow(sync_wrapper_label_, sync_wrapper));
  page->addWidget(LabelledRow(account_field_label_, WithTrailing(entries, login)));
  page->addWidget(LabelledRow(space_label_, status_));
  page->addWidget(UnlabelledRow(devices));
  page->addStretch(1);
  widgets::AlignMinWidthOf({sync_wrapper_label_, account_field_label_, space_label_});

  // The stored interval, applied once; an unknown value leaves the
  // placeholder and applies nothing here (start-up hands it to the client).
  interval_->SetOnChanged([this](const QString&) { IntervalChanged(); });
  // The handler is connected before the stored value is selected, so that a known value reaches
  // IntervalChanged.
  interval_->SetSelectedValue(app_.preferences().Get(kSyncInterval));
}

std::vector<widgets::MinWidthSettable*> SyncSettings::Labels() const {
  return {sync_wrapper_label_, account_field_label_, space_label_};
}

void SyncSettings::IntervalChanged() {
  const auto& options = SyncIntervalOptions();
  // The selected text is looked up among the labels. If it is not found, indexOf gives -1 and the
  // max turns it into 0, the "off" option. Example: "15 minutes" is at index 3 and gives the
  // stored "15 minutes".
  const int index = std::max<qsizetype>(0, interval_->Labels().indexOf(interval_->Selected()));
  const SyncIntervalOption& option = options[static_cast<size_t>(index)];
  Duration duration = Duration::zero();
  if (option.count != 0) {
    // Only a non-zero option is parsed from its stored English text, for example "1 hour" into one
    // hour. If the parse fails, nothing is stored and the client is not told.
    auto parsed = ParseTextDuration(option.stored);
    if (!parsed) return;
    duration = *parsed;
  }
  app_.preferences().Set(kSyncInterval, QString::fromLatin1(option.stored));
  client_.SetInterval(duration);
}

void SyncSettings::SignUp() {
  const QUrl url = SignUpUrl();
  if (Status opened = open_url_(url); !opened) {
    Logf("failed to open url: {}", opened.error().Message());
  }
}

void SyncSettings::Login() {
  Log("login...");
  // The server is read once. The same address picks the login endpoint and is stored with the
  // token.
  const std::string server = app_.sync_server();
  std::string user = email_->text().toStdString();
  std::string password = password_->text().toStdString();
  // The lambda folds an unusable server address and a failed token request into one Result, so
  // both reach the same "Login failed" branch.
  Result<std::string> token = [&]() -> Result<std::string> {
    auto endpoint = sync::LoginEndpointFor(server);
    if (!endpoint) return std::unexpected(endpoint.error());
    return sync::GetServerToken(*endpoint, user, password);
  }();
  // The password copy is overwritten as soon as the request is over, whether or not it gave a
  // token.
  Wipe(password);
  if (!token) {
    Logf("failed to get server token: {}", token.error().Message());
    status_->setText(Tr("settings.sync.login.failed", "Login failed"));
    widgets::SetImportance(status_, widgets::Importance::kDanger);
    return;
  }
  // SetLogin reports which step failed. Any failure other than kServer is shown as a token
  // failure.
  auto failed = sync::SyncPreferences::LoginStep::kNone;
  Status stored = prefs_.SetLogin(server, *token, &failed);
  // The token copy is overwritten whether or not it was stored.
  Wipe(*token);
  if (!stored) {
    if (failed == sync::SyncPreferences::LoginStep::kServer) {
      Logf("failed to set sync server: {}", stored.error().Message());
      status_->setText(Tr("settings.sync.server.failed", "Storing server failed"));
    } else {
      Logf("failed to set sync token: {}", stored.error().Message());
      status_->setText(Tr("settings.sync.token.failed", "Storing token failed"));
    }
    widgets::SetImportance(status_, widgets::Importance::kDanger);
    return;
  }
  // The interval row appears only after the token and the server were both stored.
  ShowIntervalRow();
}

void SyncSettings::ShowIntervalRow() {
  // A second login leaves the layout alone. At that point signup_ and subscribe_ are no longer in
  // sync_box_ for replaceWidget to find.
  if (logged_in_) return;
  logged_in_ = true;
  sync_box_->replaceWidget(signup_, interval_row_);
  sync_box_->replaceWidget(subscribe_, last_sync_);
  signup_->hide();
  subscribe_->hide();
  interval_row_->show();
  last_sync_->show();
  // Makes sync_box_ lay out the swapped widgets again.
  sync_box_->invalidate();
}

void SyncSettings::OpenLinkedDevices() {
  Log("get list of dives...");
  auto* list = new widgets::CustomList({
      .length = [] { return static_cast<int>(std::size(kSampleDevices)); },
      .row =
          [](int i) {
            const widgets::TemplateData name = {{"Name", kSampleDevices[i]}};
            QString title = QString::fromLatin1(kSampleDevices[i]);
            // Rows 1 and 2 carry the "this device" and "new device" marks. OpenDevice gives those
            // same two rows their Rename and Approve buttons.
            if (i == 1) title = Tr("settings.device.this", "{{.Name}} (this device)", name);
            if (i == 2) title = Tr("settings.device.new", "{{.Name}} (new device)", name);
            return widgets::RowData{.title = title};
          },
  });
  list->setAccessibleName(Tr("settings.linked-devices", "Linked Devices"));
  // The list's selection is cleared before the dialog for the picked row opens.
  connect(list, &widgets::CustomList::RowSelected, this, [this, list](int row) {
    list->clearSelection();
    OpenDevice(row);
  });
  list->Reload();
  // The size factors go 0.8 here, 0.64 (0.8²) in the device dialog and 0.512 (0.8³) in the name
  // dialog.
  ShowSettingsDialog(app_, Tr("settings.linked-devices", "Linked Devices"), list,
                     {Tr("settings.close", "Close")}, 0.8, 0.8);
}

void SyncSettings::OpenDevice(int index) {
  // An index outside the three sample devices opens nothing. This also guards the
  // kSampleDevices[index] reads below.
  if (index < 0 || index >= static_cast<int>(std::size(kSampleDevices))) return;
  auto* content = new QWidget();
  auto* box = new QVBoxLayout(content);
  auto* device = new QLabel(
      Tr("settings.device.name", "Device: {{.Name}}", {{"Name", kSampleDevices[index]}}));
  device->setTextFormat(Qt::PlainText);
  box->addWidget(device);
  // The same line for every device: there is no key to show yet.
  auto* key = new QLabel(
      Tr("settings.device.public-key", "Public key: (shown once devices can be paired)"));
  key->setTextFormat(Qt::PlainText);
  key->setWordWrap(true);  // longer in German and Dutch than the dialog's width at its smallest
  box->addWidget(key);
  box->addStretch(1);
  if (index == 1) {
    auto* rename =
        new widgets::CustomButton(Tr("settings.device.rename", "Rename device"), [this, index] {
          OpenDeviceNameDialog(index, Tr("settings.rename-device", "Rename Device"),
                               Tr("settings.rename", "Rename"));
        });
    rename->setIcon(widgets::Icon("edit"));
    box->addWidget(rename);
  }
  if (index == 2) {
    auto* approve =
        new widgets::CustomButton(Tr("settings.device.approve", "Approve device"), [this, index] {
          OpenDeviceNameDialog(index, Tr("settings.approve-device", "Approve Device"),
                               Tr("settings.approve", "Approve"));
        });
    approve->setIcon(widgets::Icon("confirm"));
    box->addWidget(approve);
  }
  // Every device gets this button, whatever its index.
  auto* remove = new widgets::CustomButton(Tr("settings.device.remove", "Remove device"));
  remove->setIcon(widgets::Icon("delete"));
  box->addWidget(remove);
  ShowSettingsDialog(app_, Tr("settings.linked-device", "Linked Device"), content,
                     {Tr("settings.close", "Close")}, 0.64, 0.64);
}

void SyncSettings::OpenDeviceNameDialog(int index, const QString& title, const QString& action) {
  auto* entry = new widgets::CustomEntry();
  // The entry starts with the sample device's current name.
  entry->setText(QString::fromLatin1(kSampleDevices[index]));
  entry->setAccessibleName(Tr("settings.device-name", "Device name"));
  auto* content = new QWidget();
  auto* box = new QVBoxLayout(content);
  box->addWidget(entry);
  box->addStretch(1);
  ShowSettingsDialog(app_, title, content, {Tr("settings.cancel", "Cancel"), action}, 0.512, 0.512);
}

SettingsPage NewSyncSettings(Tarnwick& app, sync::SyncClient& client,
                             sync::SyncPreferences& preferences) {
  auto* page = new SyncSettings(app, client, preferences);
  // The settings view gets the page widget, no rows object, and the page's three row labels for
  // its common label width.
  return SettingsPage{.widget = page, .rows = nullptr, .labels = page->Labels()};
}

}  // namespace tarnwick::shell
