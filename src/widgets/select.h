// A drop-down select that shows labels and reports the values behind them.
//
//   auto* interval = new widgets::CustomSelect(
//       {Tr("off", "Off"), Tr("daily", "Daily")}, {"", "24h"},
//       [](const QString& value) { prefs.SetSyncInterval(value); });
//   interval->SetSelectedValue("24h");   // shows "Daily", reports "24h"
//
// Every change of the selection calls the change callback with the value of
// the first label equal to the shown label (so of two equal labels the first
// one's value counts), or with the empty text when nothing is selected.
// With nothing selected the select shows "(Select one)" (translated).
#ifndef TARNWICK_WIDGETS_SELECT_H_
#define TARNWICK_WIDGETS_SELECT_H_

#include <QComboBox>
#include <QStringList>
#include <functional>

namespace tarnwick::widgets {

class CustomSelect : public QComboBox {
  Q_OBJECT

 public:
  using Changed = std::function<void(const QString& value)>;

  // Labels and values pair up by position; a label without a value has the
  // empty value. Starts with nothing selected.
  CustomSelect(const QStringList& labels, const QStringList& values, Changed changed = {},
               QWidget* parent = nullptr);

  void SetOnChanged(Changed changed) { changed_ = std::move(changed); }

  const QStringList& Labels() const { return labels_; }
  const QStringList& Values() const { return values_; }

  // Selects the label of the first position holding `value`, which runs the
  // change callback, also when that label is already selected. A value that
  // is not in the list changes nothing and runs nothing.
  void SetSelectedValue(const QString& value);
  // The value of the first label equal to the shown label; empty when
  // nothing is selected.
  QString SelectedValue() const;

  // Selects the first label equal to `label` (nothing happens for an unknown
  // label); runs the change callback when the selection changes.
  void SetSelected(const QString& label);
  // The shown label; empty when nothing is selected.
  QString Selected() const;
  // Selects nothing; runs the change callback with the empty text when a
  // label was selected.
  void ClearSelected() { setCurrentIndex(-1); }

 private:
  void Notify();

  QStringList labels_;
  QStringList values_;
  Changed changed_;
};

}  // namespace tarnwick::widgets

#endif  // TARNWICK_WIDGETS_SELECT_H_
