// Labels, buttons and tap widgets.
//
// - CustomLabel and CustomButton can be given a forced width
//   (MinWidthSettable) so that a column of them lines up across forms and
//   pages: AlignMinWidthOf({&a, &b, &c}) gives them all the widest one's
//   width. A forced width replaces the width the widget would ask for, also
//   when the text needs more; 0 lifts it. It is kept in unscaled units, so a
//   column stays aligned when the theme's scale changes.
// - CustomText is a large centred title (30 pixels) in the palette's text
//   colour.
// - TapLabel and TapIcon look like a label and an icon and are flat
//   buttons: a primary click (press and release of the left button over the
//   widget), or Space, Return or Enter with the focus, runs their action.
// - ElidingLabel cuts its text with an ellipsis where it does not fit.
//
// Labels show their text as plain text (user texts may hold "<" and the
// like); a caller that wants rich text sets Qt::RichText itself.
//
//   auto* label = new widgets::CustomLabel(widgets::Tr("theme", "Theme"));
//   auto* lock = new widgets::CustomButton(widgets::Tr("lock", "Lock"), [&] { Lock(); });
//   widgets::AlignMinWidthOf({label, other_label});
//   count->SetInt(-3);                                   // shows "-3"
#ifndef TARNWICK_WIDGETS_LABELS_H_
#define TARNWICK_WIDGETS_LABELS_H_

#include <QAbstractButton>
#include <QIcon>
#include <QKeyCombination>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSize>
#include <initializer_list>
#include <vector>

#include "widgets/input.h"

namespace tarnwick::widgets {

// Text style flags of a label.
struct TextStyle {
  bool bold = false;
  bool italic = false;
  bool monospace = false;
  bool underline = false;
};

inline constexpr TextStyle kBold{.bold = true};

// Sets the style's flags on the widget's font; the rest of the font (its
// size in particular) keeps following the application font.
void ApplyTextStyle(QWidget* widget, const TextStyle& style);

class MinWidthSettable {
 public:
  virtual ~MinWidthSettable() = default;
  // The size the widget asks for at least: Qt's minimum size hint with the
  // width replaced by the forced width when one is set.
  virtual QSize MinSize() const = 0;
  virtual void SetMinWidth(float width) = 0;
};

// Makes `label` the label of `field`: its buddy (the label's mnemonic
// focuses the field) and the field's accessible name (a select that takes
// typed text also names its text field with it), so that a screen
// reader reads the label's text for the field. Qt reads a buddy's text only
// for some fields (not for selects, lists or trees), so the name is set too.
// A field that takes no focus itself is a group: the label names it and the
// entries in it (its buttons keep their own texts) and is the buddy of the
// first of them. A field that holds nothing to focus (a text to read) is
// left alone.
void LabelField(QLabel* label, QWidget* field);

// Names a button that shows an icon alone: its accessible name and its
// tooltip say what it does.
void NameIconButton(QAbstractButton* button, const QString& name);

// The keys of a shortcut as the user's keyboard names them: "Ctrl+T",
// "Strg+T" in German.
QString ShortcutText(QKeyCombination keys);

// Makes the shortcut `keys` of `button` known beyond the marked letter of
// its label: screen readers hear it as the button's description (they do
// not read the mark), and a label that does not mark it (a word without the
// letter, such as German "Verwerfen" for Control+T) shows it in the
// tooltip. Once per button; a second call with the same keys changes
// nothing.
void ShowShortcut(QAbstractButton* button, QKeyCombination keys);

// A button's text as a screen reader should read it: without the shortcut
// marks (combining low lines) and with mnemonic ampersands resolved ("&&"
// is one "&").
QString SpokenText(const QString& text);

// Gives every item the largest width among their MinSize()s.
void AlignMinWidthOf(const std::vector<MinWidthSettable*>& items);
void AlignMinWidthOf(std::initializer_list<MinWidthSettable*> items);

// Keeps a forced width in unscaled units (see above).
class ForcedWidth {
 public:
  void Set(float width);
  // The forced width at the current scale; 0 when none.
  int Get() const;
  // `hint` with its width replaced by the forced width when one is set.
  QSize Apply(QSize hint) const;

 private:
  double unscaled_ = 0;
};

// Forced widths on top of the Qt widget `Base`.
template <typename Base>
class WidthForced : public Base, public MinWidthSettable {
 public:
  using Base::Base;

  // The forced width at the current scale; 0 when none.
  int MinWidth() const { return forced_.Get(); }
  void SetMinWidth(float width) override {
    forced_.Set(width);
    this->updateGeometry();
  }
  QSize MinSize() const override { return this->minimumSizeHint(); }
  QSize sizeHint() const override { return forced_.Apply(Base::sizeHint()); }
  QSize minimumSizeHint() const override { return forced_.Apply(Base::minimumSizeHint()); }

 private:
  ForcedWidth forced_;
};

class CustomLabel : public WidthForced<QLabel> {
  Q_OBJECT

 public:
  explicit CustomLabel(const QString& text = {}, QWidget* parent = nullptr);
  CustomLabel(const QString& text, Qt::Alignment alignment, const TextStyle& style,
              QWidget* parent = nullptr);

  // The text becomes the decimal form of n.
  void SetInt(int n);
};

// A text that marks its shortcut letter (see shell's ShortcutLabel) is
// spoken without the mark: the constructor sets the accessible name.
class CustomButton : public WidthForced<QPushButton> {
  Q_OBJECT

 public:
  explicit CustomButton(const QString& text, Action action = {}, QWidget* parent = nullptr);

  // Replaces what a click runs.
  void SetAction(Action action) { action_ = std::move(action); }

 private:
  Action action_;
};

// A large title text, centred, 30 pixels high whatever the theme's font
// size, in the palette's text colour.
class CustomText : public QLabel {
  Q_OBJECT

 public:
  explicit CustomText(const QString& text, QWidget* parent = nullptr);

  static constexpr int kTextSize = 30;

  // Changes the text size in pixels.
  void SetTextSize(int pixels);
  // Redraws the text (the palette's colour is read when painting).
  void Refresh() { update(); }
};

// A flat button drawn as a label or an icon: the base of TapLabel and
// TapIcon. A primary click (press and release of the left button over the
// widget) runs the action; other buttons do nothing. With an action and
// something to show it is a real button for the keyboard and for screen
// readers: Tab reaches it (a click leaves the focus where it is, as with a
// tool button), and Space, Return or Enter run the action.
class Tappable : public QAbstractButton {
  Q_OBJECT

 public:
  explicit Tappable(Action action, QWidget* parent = nullptr);

  void SetOnTapped(Action action);
  // Runs the action, as a click does.
  void Tap();

 protected:
  // Whether there is something to show besides the action.
  virtual bool Shows() const = 0;
  // Takes the focus only while it has an action and something to show.
  void UpdateReach();

  void keyPressEvent(QKeyEvent* event) override;

 private:
  Action action_;
};

// The text is plain text, drawn in the palette's window-text colour like a
// label's, and is the button's accessible name; an "&" is shown as it is
// and makes no keyboard mnemonic.
class TapLabel : public Tappable {
  Q_OBJECT

 public:
  explicit TapLabel(const QString& text, Action action = {}, QWidget* parent = nullptr);
  TapLabel(const QString& text, Action action, Qt::Alignment alignment, const TextStyle& style,
           QWidget* parent = nullptr);

  // Replaces QAbstractButton::setText, which would read "&" as a mnemonic.
  void setText(const QString& text);
  void setAlignment(Qt::Alignment alignment);
  Qt::Alignment alignment() const { return alignment_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  bool Shows() const override { return !text().isEmpty(); }
  void paintEvent(QPaintEvent* event) override;

 private:
  Qt::Alignment alignment_ = Qt::AlignLeading | Qt::AlignVCenter;
};

// The icon is drawn at the style's button icon size and follows changes of
// palette and scale. An icon says nothing to a screen reader: SetName gives
// the button its accessible name and its tooltip, the name of what it does.
class TapIcon : public Tappable {
  Q_OBJECT

 public:
  explicit TapIcon(const QIcon& icon, Action action = {}, QWidget* parent = nullptr);

  void SetIcon(const QIcon& icon);
  const QIcon& Icon() const { return icon_; }
  void SetName(const QString& name);
  // The icon as drawn.
  const QPixmap& pixmap() const { return pixmap_; }

  QSize sizeHint() const override;

 protected:
  bool Shows() const override { return !icon_.isNull(); }
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void Redraw();

  QIcon icon_;
  QPixmap pixmap_;
};

// A one-line label that ends with an ellipsis when its text does not fit;
// it asks for little width, so the layout decides how much it shows.
class ElidingLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidingLabel(const QString& text = {}, QWidget* parent = nullptr);

  QSize minimumSizeHint() const override;
  // The text as drawn at the current width.
  QString ShownText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tarnwick::widgets

#endif  // TARNWICK_WIDGETS_LABELS_H_
