// The capture tab (the first tab): records a new item from a desired
// outcome and optional details. Save (or Control+S) sends one CaptureItem;
// after success the form is empty again and the item waits in the clarify
// tab. Save is enabled once the outcome has 4 bytes.
#ifndef TARNWICK_SCREENS_CAPTURE_TAB_H_
#define TARNWICK_SCREENS_CAPTURE_TAB_H_

#include <QByteArray>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "shell/navigation.h"
#include "shell/tabs.h"

namespace tarnwick::shell {
class ScreenHost;
}
namespace tarnwick::widgets {
class CustomButton;
class CustomEntry;
class CustomList;
class CustomTextArea;
}  // namespace tarnwick::widgets

namespace tarnwick::screens {

// A file read into memory to go with a captured item.
struct Attachment {
  QString uri{};
  QString path{};
  QString name{};
  qint64 size = 0;
  QByteArray data{};
};

// The delete button of an attachment's row, as the list names it.
inline constexpr char kRemoveAttachmentControl[] = "remove";

// The list of attached files, one row per file with a delete button. Takes
// no height while it is empty. Interface thread only.
class AttachmentList final : public QWidget {
  Q_OBJECT
 public:
  explicit AttachmentList(QWidget* parent = nullptr);

  void Add(Attachment attachment);
  void Clear();
  int Count() const;
  // The list of the files' rows (for tests).
  widgets::CustomList* list() const { return list_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 private:
  void Remove(int index);
  void Refresh();

  std::vector<Attachment> atts_;
  widgets::CustomList* list_;
};

class CaptureTab final : public shell::Screen {
  Q_OBJECT
 public:
  explicit CaptureTab(shell::ScreenHost& app);

  void Load() override;
  // No item is ever opened here.
  void OpenItem(const std::string& id) override;

  widgets::CustomEntry* outcome() const { return outcome_; }
  widgets::CustomTextArea* description() const { return description_; }
  widgets::CustomButton* save_button() const { return save_; }
  widgets::CustomButton* attach_button() const { return attach_; }
  AttachmentList* attachments() const { return attachments_; }

 private:
  void OnOutcomeChanged(const QString& text);
  void Save();
  void PickAttachment();

  shell::ScreenHost& app_;
  widgets::CustomEntry* outcome_;
  widgets::CustomTextArea* description_;
  widgets::CustomButton* save_;
  // Built but placed in no layout: no attachment can be added.
  widgets::CustomButton* attach_;
  AttachmentList* attachments_;
  std::shared_ptr<shell::ShortcutActions> shortcuts_;
  shell::Backstack backstack_;  // stays empty: Escape does nothing here
};

}  // namespace tarnwick::screens

#endif  // TARNWICK_SCREENS_CAPTURE_TAB_H_
