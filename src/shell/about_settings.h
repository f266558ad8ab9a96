// The About page's parts that tests and other pages reach: the website
// address, its QR code, the dialogs of the page and the image widget that
// scales a drawing to its size.
//
//   QImage code = QrCodeImage(WebsiteUrl().toString().toUtf8());
//   auto* dialog = new InfoDialog(app, Tr("settings.website", "Website"), content,
//                                 Tr("settings.close", "Close"));
//   dialog->ShowSized(QSizeF(0.8, 0.8));   // of the window's size, then pushed
//                                          // on the dialog stack
#ifndef TARNWICK_SHELL_ABOUT_SETTINGS_H_
#define TARNWICK_SHELL_ABOUT_SETTINGS_H_

#include <QByteArray>
#include <QDialog>
#include <QIcon>
#include <QImage>
#include <QString>
#include <QUrl>
#include <QWidget>

class QLabel;
class QPushButton;

namespace tarnwick::shell {

class Tarnwick;

// The product's website: the host is a build setting (TARNWICK_WEBSITE_HOST),
// the address its HTTPS address with an empty path.
QString WebsiteHost();
QUrl WebsiteUrl();

// The QR code of `text` (error correction M), one pixel per module, dark
// modules black on white with the standard quiet zone of four modules; a
// null image when the text cannot be encoded.
QImage QrCodeImage(const QByteArray& text);

// The licence information: the product's own licence, the libraries and
// icon sets it ships with their licences, and the full notices, as Markdown.
QString LicenseMarkdown();

// The dialog that imports key data pasted as base64 (an export of another
// installation's data.key). No control of the page opens it. Its Overwrite
// replaces data.key through the core's key file (one write at a time, see
// key_file_writes.h) only after both passwords open their files and only
// when the imported file wraps the same content key: a file of another
// content key would leave every sealed record unreadable, so it is refused
// with a status and data.key stays as it is. A successful import says that
// the imported file's password opens the data now. Neither the pasted text
// nor the passwords are ever logged.
void ShowKeyImportDialog(Tarnwick& app);

// An icon or an image drawn as large as the widget allows, keeping its
// aspect ratio, centred. Images are scaled without smoothing (sharp module
// edges for QR codes).
class FittedImage final : public QWidget {
  Q_OBJECT
 public:
  explicit FittedImage(const QIcon& icon, QWidget* parent = nullptr);
  explicit FittedImage(const QImage& image, QWidget* parent = nullptr);

  QSize sizeHint() const override { return minimumSize(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QIcon icon_;
  QImage image_;
};

// A dialog of the About page: a title, the content and one close button.
// ShowSized sizes it from the window's current size, shows it and pushes it
// on the dialog stack; the close button removes it from there.
class InfoDialog final : public QDialog {
  Q_OBJECT
 public:
  InfoDialog(Tarnwick& app, const QString& title, QWidget* content, const QString& close_text);

  // `fraction` of the window's width and height; with `square` a square of
  // the smaller of the two sides.
  void ShowSized(QSizeF fraction, bool square = false);
  void Close();

 private:
  Tarnwick& app_;
};

}  // namespace tarnwick::shell

#endif  // TARNWICK_SHELL_ABOUT_SETTINGS_H_
