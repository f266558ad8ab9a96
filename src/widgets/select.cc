/*
 * A combo box that shows labels and reports the value at the same position in a parallel list.
 * Every index change, whether from the user or from a setter, goes through Notify, which maps the
 * shown label back to its value. Label and value lookups use indexOf, so the first match wins.
 */
#include "widgets/select.h"

#include "widgets/accessible.h"
#include "widgets/i18n.h"

namespace tarnwick::widgets {

CustomSelect::CustomSelect(const QStringList& labels, const QStringList& values, Changed changed,
                           QWidget* parent)
    : QComboBox(parent), labels_(labels), values_(values), changed_(std::move(changed)) {
  EnsureAccessibleInterfaces();
  while (values_.size() < labels_.size()) values_.push_back(QString());
  setPlaceholderText(Tr("select.placeholder", "(Select one)"));
  addItems(labels_);
  setCurrentIndex(-1);
  connect(this, &QComboBox::currentIndexChanged, this, [this] { Notify(); });
}

void CustomSelect::Notify() {
  // A copy lets the callback replace itself through SetOnChanged while it runs.
  Changed run = changed_;
  if (run) run(SelectedValue());
}

QString CustomSelect::Selected() const { return currentIndex() < 0 ? QString() : currentText(); }

QString CustomSelect::SelectedValue() const {
  if (currentIndex() < 0) return QString();
  const qsizetype at = labels_.indexOf(currentText());
  return at < 0 ? QString() : values_.at(at);
}

void CustomSelect::SetSelectedValue(const QString& value) {
  const qsizetype at = values_.indexOf(value);
  // Values beyond the number of labels have no item and are ignored.
  if (at < 0 || at >= count()) return;
  if (currentIndex() == at) {
    // Setting the current index again emits no signal, so the callback is run directly.
    Notify();
  } else {
    setCurrentIndex(static_cast<int>(at));
  }
}

void CustomSelect::SetSelected(const QString& label) {
  const qsizetype at = labels_.indexOf(label);
  if (at >= 0) setCurrentIndex(static_cast<int>(at));
}

}  // namespace tarnwick::widgets
