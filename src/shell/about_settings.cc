// The About page: the product, its version and build, and the dialogs of the
// website, the licences and the key data.
#include "shell/about_settings.h"

#include <qrencode.h>

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTextCursor>
#include <QVBoxLayout>
#include <memory>
#include <optional>
#include <span>

#include "app/core.h"
#include "base/log.h"
#include "crypto/keydata.h"
#include "shell/key_file_writes.h"
#include "shell/login_widget.h"
#include "shell/product.h"
#include "shell/resources.h"
#include "shell/settings_view.h"
#include "shell/tarnwick.h"
#include "widgets/i18n.h"
#include "widgets/icons.h"
#include "widgets/importance.h"
#include "widgets/labels.h"
#include "widgets/markdown.h"

#ifndef TARNWICK_BUILD_VARIANT
// Shown before the build number on the page, as "beta#42" for build 42 when the build sets no
// variant.
#define TARNWICK_BUILD_VARIANT "beta"
#endif

namespace tarnwick::shell {
namespace {

using widgets::Tr;

// Joined to the core's data directory by KeyFilePath.
constexpr char kKeyFileName[] = "data.key";
// Light modules added on every side of the QR code: a code 25 modules wide becomes a 33-pixel
// square image.
constexpr int kQuietZone = 4;

// The website's address as a link. Tab reaches it as one stop (a label's
// own keyboard links would take a second one) and Return, Enter or Space
// opens it, as a click does.
class WebsiteLink final : public QLabel {
 public:
  // Host and address are HTML-escaped, so no character in them can end the anchor or its attribute
  // early.
  WebsiteLink()
      : QLabel(QStringLiteral("<a href=\"%1\">%2</a>")
                   .arg(WebsiteUrl().toString().toHtmlEscaped(), WebsiteHost().toHtmlEscaped())) {
    setTextFormat(Qt::RichText);
    setOpenExternalLinks(true);
    // With only mouse access to the link, the label adds no focus stop of its own. StrongFocus
    // makes the whole label the one stop, and keyPressEvent opens the address.
    setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    setFocusPolicy(Qt::StrongFocus);
  }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // The keypad flag is masked out so that the keypad's Enter counts as plain. Any other
    // modifier, such as Shift+Space, falls through to QLabel.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    const int key = event->key();
    if (plain && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
      event->accept();
      QDesktopServices::openUrl(WebsiteUrl());
      return;
    }
    QLabel::keyPressEvent(event);
  }
};

// A button alone in a padded row.
QPushButton* AddButtonRow(QVBoxLayout* rows, const QString& text) {
  // The caller connects clicked; the button is placed in the row that UnlabelledRow returns.
  auto* button = new QPushButton(text);
  rows->addWidget(UnlabelledRow(button));
  return button;
}

// The licence notices shipped in the resources ("Name\n====" headings become
// third-level headings).
QString Notices() {
  // Each name is read from ":/licenses/<name>.txt". A resource that cannot be opened is skipped
  // without a note, and the rest keep this order.
  static const char* const kFiles[] = {"tarnwick", "icons",     "argon2",        "curl",
                                       "fmt",      "libsodium", "nlohmann-json", "qrencode",
                                       "qt",       "re2",       "xapian"};
  // Matches a line followed by a line of '=' signs. MultilineOption lets ^ match at every line
  // start, so "Xapian\n=====\n" anywhere in a file becomes "### Xapian\n".
  static const QRegularExpression setext(R"(^(.+)\n=+\n)", QRegularExpression::MultilineOption);
  QString out;
  for (const char* name : kFiles) {
    QFile file(QStringLiteral(":/licenses/%1.txt").arg(QLatin1String(name)));
    if (!file.open(QIODevice::ReadOnly)) continue;
    QString text = QString::fromUtf8(file.readAll());
    text.replace(setext, QStringLiteral("### \\1\n"));
    out += text;
    out += QStringLiteral("\n\n");
  }
  return out;
}

// What the import dialog says to the outcome of an Overwrite.
QString ImportOutcomeText(const KeyFileWrites::Outcome& outcome) {
  // A true status means the import succeeded. Otherwise `failed` names the step that stopped it,
  // and default covers the write and any step not listed.
  if (outcome.status) {
    return Tr("settings.key.imported", "Key data imported: its password opens the data now");
  }
  switch (outcome.failed) {
    case app::KeyFileStep::kReadKeyFile:
      return Tr("settings.key.load.failed", "Failed to load current key");
    case app::KeyFileStep::kCurrentPassword:
      return Tr("settings.key.load.password", "Invalid password for current key");
    case app::KeyFileStep::kImportPassword:
      return QStringLiteral("Invalid password for import key");
    case app::KeyFileStep::kOtherKey:
      return Tr("settings.key.import.different",
                "The imported key data protects another key; data.key is unchanged");
    case app::KeyFileStep::kKeyNotInUse:
      return Tr("settings.key.load.other-key",
                "data.key protects another key than the data in use; data.key is unchanged");
    default:
      return Tr("settings.key.write.failed", "Failed to write key file");
  }
}

std::string KeyFilePath(Tarnwick& app) {
  return QDir(QString::fromStdString(app.core().directory()))
      .filePath(QString::fromLatin1(kKeyFileName))
      .toStdString();
}

// The QR code's minimum side is 48% of the window's smaller side. A 1000×600 window gives min(480,
// 288) = 288 pixels, inside a square dialog of min(800, 480) = 480.
void ShowWebsiteDialog(Tarnwick& app) {
  auto* content = new QWidget();
  auto* box = new QVBoxLayout(content);
  auto* code = new FittedImage(QrCodeImage(WebsiteUrl().toString().toUtf8()));
  code->setObjectName("websiteQrCode");
  QSize canvas = app.window()->size();
  int side = static_cast<int>(std::min(canvas.width() * 0.48, canvas.height() * 0.48));
  code->setMinimumSize(side, side);
  box->addWidget(code, 1);
  auto* link = new WebsiteLink();
  link->setAlignment(Qt::AlignCenter);
  box->addWidget(link);
  auto* dialog = new InfoDialog(app, Tr("settings.website", "Website"), content,
                                Tr("settings.close", "Close"));
  dialog->setObjectName("websiteDialog");
  dialog->ShowSized(QSizeF(0.8, 0.8), /*square=*/true);
}

void ShowLicenseDialog(Tarnwick& app) {
  auto* text = new widgets::MarkdownView();
  text->setObjectName("licenseText");
  text->setLineWrapMode(QTextEdit::WidgetWidth);
  text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The cursor is moved to the start after loading, so the dialog opens at the top of the text.
  text->SetMarkdown(LicenseMarkdown());
  text->moveCursor(QTextCursor::Start);
  auto* dialog = new InfoDialog(app, Tr("settings.license-information", "License Information"),
                                text, Tr("settings.close", "Close"));
  // The text view takes the dialog's title as its accessible name.
  text->setAccessibleName(dialog->windowTitle());
  dialog->setObjectName("licenseDialog");
  dialog->ShowSized(QSizeF(0.8, 0.8));
}

void ShowKeyDataDialog(Tarnwick& app) {
  std::string path = KeyFilePath(app);
  // The record first: it is read only from a regular file (never a link, a
  // pipe or a device, which would hold the window), and an absent file ends
  // here.
  Result<crypto::KeyData> key = crypto::GetKeyDataFromFile(path);
  // Any failure here, or while reading the bytes below, only logs and returns, so no dialog opens.
  if (!key) {
    Logf("failed to read key data file: {}", key.error().Message());
    return;
  }
  // The raw bytes for the export.
  QByteArray bytes;
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) {
    Logf("failed to open key file: {}", file.errorString().toStdString());
    return;
  }
  bytes = file.readAll();
  // readAll reports no failure itself, so the device's error is checked after it.
  if (file.error() != QFileDevice::NoError) {
    Logf("failed to read key data file: {}", file.errorString().toStdString());
    return;
  }
  file.close();

  auto* content = new QWidget();
  auto* box = new QVBoxLayout(content);
  auto* form = new QFormLayout();
  auto add = [&](const QString& label, QWidget* value) { form->addRow(NewRowLabel(label), value); };
  // Plain text keeps values from being read as markup, and mouse selection lets them be copied.
  auto value = [](const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
  };
  // These two rows are fixed strings; the rows after them come from the parsed record.
  add(Tr("settings.keyinfo.hashing", "Hashing"), value("Argon2id"));
  add(Tr("settings.keyinfo.encryption", "Encryption"), value("XChaCha20-Poly1305"));
  add(Tr("settings.keyinfo.version", "Version"), value(QString::number(key->Version)));
  add(Tr("settings.keyinfo.timestamp", "Timestamp"),
      value(QString::fromStdString(key->Timestamp.Local().Rfc3339())));
  add(Tr("settings.keyinfo.iterations", "Iterations"), value(QString::number(key->Iterations)));
  add(Tr("settings.keyinfo.memory", "Memory"), value(QString::number(key->Memory)));
  add(Tr("settings.keyinfo.threads", "Threads"), value(QString::number(key->Threads)));
  auto* export_button = new QPushButton(Tr("settings.keyinfo.export", "Export (encrypted)"));
  add(Tr("settings.keyinfo.data", "Data"), export_button);
  box->addLayout(form);
  auto* copied =
      new QLabel(Tr("settings.keyinfo.copied", "Key data (encrypted) copied to clipboard"));
  copied->setObjectName("keyDataCopied");
  copied->setAlignment(Qt::AlignCenter);
  widgets::SetImportance(copied, widgets::Importance::kSuccess);
  // Hidden until the first export click; it then stays shown while the dialog is open.
  copied->hide();
  box->addWidget(copied);
  box->addStretch(1);
  // The file as it was when the dialog opened; never shown, only copied.
  QObject::connect(export_button, &QPushButton::clicked, copied, [bytes, copied] {
    // The bytes are copied as base64 text. With `copied` as context, the connection ends when the
    // label is destroyed.
    QApplication::clipboard()->setText(QString::fromLatin1(bytes.toBase64()));
    copied->show();
  });

  // The scroll area takes the content and resizes it to its own width; horizontal scrolling is
  // off, so long values wrap or are cut rather than widen the dialog.
  auto* scroll = new QScrollArea();
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A frame around the content, not a stop for Tab.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidget(content);
  auto* dialog =
      new InfoDialog(app, Tr("settings.key-data", "Key Data"), scroll, Tr("close", "Close"));
  dialog->setObjectName("keyDataDialog");
  dialog->ShowSized(QSizeF(0.8, 0.8));
}

}  // namespace

QString WebsiteHost() { return QString::fromLatin1(kWebsiteHost); }

// An https address of the host with no path.
QUrl WebsiteUrl() {
  QUrl url;
  url.setScheme(QStringLiteral("https"));
  url.setHost(WebsiteHost());
  return url;
}

QImage QrCodeImage(const QByteArray& text) {
  // Version 0 lets libqrencode pick the smallest version that fits, with 8-bit mode and case kept.
  // The unique_ptr frees the code with QRcode_free on every return.
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(
      QRcode_encodeString(text.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), QRcode_free);
  // Encoding failure gives a null QImage.
  if (code == nullptr) return QImage();
  int width = code->width;
  // With a quiet zone of 4, an N-module code becomes an image of N + 8 pixels per side, filled
  // white first.
  int side = width + 2 * kQuietZone;
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(Qt::white);
  for (int y = 0; y < width; ++y) {
    for (int x = 0; x < width; ++x) {
      // The lowest bit of each module tells dark (1) or light (0).
      if (code->data[y * width + x] & 1) image.setPixel(x + kQuietZone, y + kQuietZone, 0xff000000);
    }
  }
  return image;
}

QString LicenseMarkdown() {
  // The names of the product, the libraries, the licences and the projects
  // are the same in every language; the sentences around them are the
  // catalogue's.
  auto link = [](const QString& text, const QString& url) {
    // Builds a Markdown link; md turns it into the std::string that Tr takes for the named
    // placeholder.
    return QStringLiteral("[%1](%2)").arg(text, url);
  };
  auto md = [](const QString& text) { return text.toStdString(); };
  QString out;
  // Sections use level-two headings and licence groups level three, the level Notices gives each
  // file's own heading.
  out += QStringLiteral("## %1\n\n").arg(QLatin1String(kAppName));
  out += Tr("license.made-by", "Made by the Tarnwick developers, {{.Website}}.",
            {{"Website", md(link(WebsiteHost(), WebsiteUrl().toString()))}});
  out += QStringLiteral(" ");
  out += Tr("license.free-software", "Free software under the {{.License}}.",
            {{"License", md(link(QStringLiteral("GNU General Public License, version 3 or later"),
                                 QStringLiteral("https://www.gnu.org/licenses/gpl-3.0.html")))}});
  out += QStringLiteral("\n\n## %1\n\n").arg(Tr("license.libraries", "Libraries"));
  out += Tr("license.built-with", "Tarnwick is built with the following open-source software:");
  out += QStringLiteral(
      "\n\n"
      "### Apache-2.0 or CC0-1.0\n\n"
      "- [Argon2](https://github.com/P-H-C/phc-winner-argon2)\n\n"
      "### BSD-3-Clause\n\n"
      "- [RE2](https://github.com/google/re2)\n\n"
      "### curl (MIT style)\n\n"
      "- [libcurl](https://curl.se/)\n\n"
      "### GPL-2.0-or-later\n\n"
      "- [Xapian](https://xapian.org/)\n\n"
      "### ISC\n\n"
      "- [libsodium](https://github.com/jedisct1/libsodium)\n\n"
      "### LGPL-2.1-or-later\n\n"
      "- [libqrencode](https://fukuchi.org/works/qrencode/)\n\n"
      "### LGPL-3.0\n\n"
      "- [Qt 6](https://www.qt.io/)\n\n"
      "### MIT\n\n"
      "- [{fmt}](https://github.com/fmtlib/fmt)\n"
      "- [JSON for Modern C++](https://github.com/nlohmann/json)\n\n");
  out += QStringLiteral("## %1\n\n").arg(Tr("license.icons.title", "Icons"));
  out +=
      Tr("license.icons",
         "Most icons are drawings of {{.Google}} and {{.Pictogrammers}}, both under the "
         "Apache-2.0 licence. The logo and the lightbulbs of the energy levels are Tarnwick's "
         "own drawings.",
         {{"Google", md(link(QStringLiteral("Material Design Icons by Google"),
                             QStringLiteral("https://github.com/marella/material-design-icons")))},
          {"Pictogrammers",
           md(link(QStringLiteral("Material Design Icons by Pictogrammers"),
                   QStringLiteral("https://github.com/Templarian/MaterialDesign-SVG")))}});
  out += QStringLiteral("\n\n## %1\n\n").arg(Tr("license.notices.title", "Notices"));
  // The full notices come last, after the summary sections.
  out += Notices();
  return out;
}

FittedImage::FittedImage(const QIcon& icon, QWidget* parent) : QWidget(parent), icon_(icon) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

FittedImage::FittedImage(const QImage& image, QWidget* parent) : QWidget(parent), image_(image) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Drawn in a square of the widget's smaller side, centred. A widget with no width or height draws
// nothing.
void FittedImage::paintEvent(QPaintEvent* /*event*/) {
  int side = std::min(width(), height());
  if (side <= 0) return;
  QRect target((width() - side) / 2, (height() - side) / 2, side, side);
  QPainter painter(this);
  if (!image_.isNull()) {
    // Whole pixels per module keep every module the same size.
    int scale = std::max(1, side / image_.width());
    int drawn = scale * image_.width();
    QRect square((width() - drawn) / 2, (height() - drawn) / 2, drawn, drawn);
    painter.drawImage(square, image_);
    return;
  }
  // With no image, the icon is painted into the centred square.
  icon_.paint(&painter, target);
}

InfoDialog::InfoDialog(Tarnwick& app, const QString& title, QWidget* content,
                       const QString& close_text)
    : QDialog(app.window()), app_(app) {
  setWindowTitle(title);
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  auto* box = new QVBoxLayout(this);
  box->addWidget(content, 1);
  auto* close = new QPushButton(close_text, this);
  box->addWidget(close, 0, Qt::AlignRight);
  // The close button goes through Close, so the dialog leaves the dialog stack before it closes.
  connect(close, &QPushButton::clicked, this, [this] { Close(); });
}

void InfoDialog::ShowSized(QSizeF fraction, bool square) {
  QSize canvas = app_.window()->size();
  // Fractions of the window's current size, truncated: 0.8 of 1000×600 gives 800×480, and with
  // `square` 480×480.
  int w = static_cast<int>(canvas.width() * fraction.width());
  int h = static_cast<int>(canvas.height() * fraction.height());
  if (square) w = h = std::min(w, h);
  resize(w, h);
  show();
  activateWindow();
  // Pushed only after the dialog is shown and activated.
  app_.dialog_stack().Push(this);
}

void InfoDialog::Close() {
  // Removed from the stack before close(), because WA_DeleteOnClose then deletes the dialog and
  // the stack must not keep its pointer.
  app_.dialog_stack().Remove(this);
  close();
}

void ShowKeyImportDialog(Tarnwick& app) {
  // The record parsed from the pasted text; empty until a text parses.
  auto imported = std::make_shared<std::optional<crypto::KeyData>>();

  auto* content = new QWidget();
  auto* box = new QVBoxLayout(content);
  auto* first = new QFormLayout();
  auto* data = new QPlainTextEdit();
  data->setObjectName("importKeyData");
  data->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  data->setWordWrapMode(QTextOption::WrapAnywhere);
  data->setPlaceholderText(Tr("settings.key.encrypted-key-data", "Encrypted key data..."));
  auto* data_label = NewRowLabel(Tr("settings.key.data", "Data"));
  first->addRow(data_label, data);
  widgets::LabelField(data_label, data);
  auto value_label = [&first](const QString& label, const char* name) {
    auto* value = new QLabel();
    value->setObjectName(name);
    value->setTextFormat(Qt::PlainText);
    first->addRow(NewRowLabel(label), value);
    return value;
  };
  QLabel* version = value_label(Tr("settings.key.version", "Version"), "importVersion");
  QLabel* timestamp = value_label(Tr("settings.key.timestmap", "Timestamp"), "importTimestamp");
  QLabel* iterations = value_label(Tr("settings.key.iterations", "Iterations"), "importIterations");
  QLabel* memory = value_label(Tr("settings.key.memory", "Memory"), "importMemory");
  QLabel* threads = value_label(Tr("settings.key.threads", "Threads"), "importThreads");
  box->addLayout(first);

  auto* second = new QFormLayout();
  auto* current = new PasswordEntry();
  current->setObjectName("importCurrentPassword");
  auto* current_label =
      NewRowLabel(Tr("settings.key.current-key-password", "Current Key Password"));
  second->addRow(current_label, current);
  widgets::LabelField(current_label, current);
  auto* import_password = new PasswordEntry();
  import_password->setObjectName("importKeyPassword");
  auto* import_label = NewRowLabel(Tr("settings.key.import-key-password", "Import Key Password"));
  second->addRow(import_label, import_password);
  widgets::LabelField(import_label, import_password);
  auto* overwrite = new QPushButton(Tr("settings.key.overwrite", "Overwrite"));
  second->addRow(overwrite);
  box->addLayout(second);

  auto* status = new QLabel();
  status->setObjectName("importStatus");
  status->setAlignment(Qt::AlignCenter);
  status->setWordWrap(true);
  widgets::SetImportance(status, widgets::Importance::kSuccess);
  box->addWidget(status);
  box->addStretch(1);

  QObject::connect(data, &QPlainTextEdit::textChanged, data, [=] {
    // Whitespace around the paste is trimmed. Strict decoding rejects any stray character, and a
    // text that is not valid base64 changes neither the record nor the labels.
    QByteArray text = data->toPlainText().trimmed().toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return;
    QByteArray bytes = *decoded;
    Result<crypto::KeyData> key = crypto::ParseKeyData(PasswordView(bytes));
    // A decoded text that does not parse clears the record, so Overwrite then sends an empty one.
    imported->reset();
    if (!key) {
      Logf("failed to read key data file: {}", key.error().Message());
      return;
    }
    // The pasted text and the record are key material: only their shape is
    // logged.
    Logf("on changed: key data of version {}", key->Version);
    version->setText(QString::number(key->Version));
    timestamp->setText(QString::fromStdString(key->Timestamp.Local().Rfc3339()));
    iterations->setText(QString::number(key->Iterations));
    memory->setText(QString::number(key->Memory));
    threads->setText(QString::number(key->Threads));
    *imported = std::move(*key);
  });

  // The key derivations (two Argon2id runs) and the write run on a thread of
  // their own, through the core's key file; the button waits meanwhile.
  QObject::connect(overwrite, &QPushButton::clicked, overwrite, [=, &app] {
    // Disabled with a busy cursor until the done handler runs, so one click starts one import.
    overwrite->setEnabled(false);
    overwrite->setCursor(Qt::BusyCursor);
    // Nothing parsed: an empty record, which no password opens.
    crypto::KeyData candidate = imported->value_or(crypto::KeyData{});
    // The record and both passwords are copied at the click, so edits made during the run do not
    // reach it. The password copies are wiped right after ImportKeyData, and ImportOutcomeText
    // turns the outcome into the text the done handler shows.
    app.key_file_writes().Run(
        overwrite,
        {.working = Tr("settings.key.importing", "Importing the key data..."),
         .work =
             [candidate = std::move(candidate), current_text = current->text().toUtf8(),
              import_text = import_password->text().toUtf8()](app::Core& core) mutable {
               KeyFileWrites::Outcome out;
               out.status = core.ImportKeyData(candidate, PasswordView(current_text),
                                               PasswordView(import_text), &out.failed);
               WipeBytes(current_text);
               WipeBytes(import_text);
               return out;
             },
         .text = ImportOutcomeText},
        [overwrite, status](const KeyFileWrites::Outcome& out, const QString& text) {
          // Re-enables the button and shows the outcome text in the status line. A failed import
          // password is also logged.
          overwrite->setEnabled(true);
          overwrite->unsetCursor();
          if (out.failed == app::KeyFileStep::kImportPassword) {
            Log(Tr("settings.key.import.password", "invalid password for import key")
                    .toStdString());
          }
          status->setText(text);
        });
  });

  auto* scroll = new QScrollArea();
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidget(content);
  auto* dialog = new InfoDialog(app, Tr("settings.import-key", "Import Key"), scroll,
                                Tr("settings.close", "Close"));
  dialog->setObjectName("keyImportDialog");
  dialog->ShowSized(QSizeF(0.8, 0.8));
}

// Builds the page in order: a header with the logo (at least 160×160), the name in bold, the
// version and the build, then three button rows that open the dialogs, then FinishPage.
SettingsPage NewAboutSettings(Tarnwick& app) {
  SettingsPage page = NewSettingsPage();

  auto* header = new QWidget();
  auto* header_box = new QVBoxLayout(header);
  auto* logo = new FittedImage(widgets::Icon("tarnwick-logo"));
  logo->setObjectName("aboutLogo");
  logo->setMinimumSize(160, 160);
  header_box->addWidget(logo, 1);
  auto* name_row = new QHBoxLayout();
  name_row->addStretch(1);
  auto* name = new widgets::CustomText(QLatin1String(kAppName));
  QFont bold = name->font();
  bold.setBold(true);
  name->setFont(bold);
  name_row->addWidget(name);
  auto* version = new widgets::CustomText(QStringLiteral(" %1").arg(QLatin1String(kAppVersion)));
  version->setObjectName("aboutVersion");
  name_row->addWidget(version);
  name_row->addStretch(1);
  header_box->addLayout(name_row);
  auto* build = new widgets::CustomText(
      QStringLiteral("%1#%2").arg(QLatin1String(TARNWICK_BUILD_VARIANT)).arg(kAppBuild));
  build->setObjectName("aboutBuild");
  build->SetTextSize(20);
  header_box->addWidget(build);
  page.rows->addWidget(header, 1);

  // The header is the context of each connection, so they end with it. The handlers use `app` by
  // reference, so it must outlive the page.
  QObject::connect(AddButtonRow(page.rows, Tr("settings.website", "Website")),
                   &QPushButton::clicked, header, [&app] { ShowWebsiteDialog(app); });
  QObject::connect(
      AddButtonRow(page.rows, Tr("settings.license-information", "License Information")),
      &QPushButton::clicked, header, [&app] { ShowLicenseDialog(app); });
  QObject::connect(AddButtonRow(page.rows, Tr("settings.key-data", "Key Data")),
                   &QPushButton::clicked, header, [&app] { ShowKeyDataDialog(app); });
  FinishPage(page);
  return page;
}

}  // namespace tarnwick::shell
