// The Advanced settings page: maintenance actions on the read models and
// the window size for screenshots.
//
// With the feature flag "rebuilding": a "Rebuild models" row (a progress bar
// and "Rebuild", which rebuilds every read model from the stored events,
// app::Core::RebuildReadModels) and a "Replay aggregate" row (an identifier
// entry and "Replay", which publishes that aggregate's events again,
// app::Core::ReplayAggregate). On a desktop: "Screenshot size", which
// resizes the main window to 600 by 600. Both actions run to their end on
// the interface thread; their failures are logged by the core and not shown.
#ifndef TARNWICK_SHELL_ADVANCED_SETTINGS_H_
#define TARNWICK_SHELL_ADVANCED_SETTINGS_H_

#include <QProgressBar>
#include <QWidget>
#include <cstdint>
#include <vector>

namespace tarnwick::widgets {
class CustomButton;
class CustomEntry;
class CustomLabel;
class MinWidthSettable;
}  // namespace tarnwick::widgets

namespace tarnwick::shell {

class Tarnwick;

// A progress bar over values in a range of doubles (the rebuild reports the
// events published of n). The bar keeps them as given and draws them in
// thousandths of its range, clamped into it, repainting only when the drawn
// step changes (a rebuild reports tens of thousands of values while it holds
// the interface thread); a range without width (no events) draws as empty
// until the value reaches the maximum.
class RebuildProgressBar final : public QProgressBar {
  Q_OBJECT

 public:
  explicit RebuildProgressBar(QWidget* parent = nullptr);

  void SetRange(double minimum, double maximum);
  void SetValue(double value);
  double Minimum() const { return minimum_; }
  double Maximum() const { return maximum_; }
  double Value() const { return value_; }

 private:
  void Draw();

  double minimum_ = 0;
  double maximum_ = 1;
  double value_ = 0;
};

class AdvancedSettings final : public QWidget {
  Q_OBJECT

 public:
  explicit AdvancedSettings(Tarnwick& app, QWidget* parent = nullptr);

  // The row labels, for the settings view's common width (also when the
  // rows are not shown).
  std::vector<widgets::MinWidthSettable*> Labels() const;

  void Rebuild();
  void Replay();

  RebuildProgressBar* progress() const { return progress_; }
  widgets::CustomEntry* aggregate() const { return aggregate_; }
  widgets::CustomLabel* rebuild_models_label() const { return rebuild_models_label_; }
  widgets::CustomLabel* replay_label() const { return replay_label_; }

 private:
  Tarnwick& app_;
  RebuildProgressBar* progress_;
  widgets::CustomEntry* aggregate_;
  widgets::CustomLabel* rebuild_models_label_;
  widgets::CustomLabel* replay_label_;
};

}  // namespace tarnwick::shell

#endif  // TARNWICK_SHELL_ADVANCED_SETTINGS_H_
