#pragma once
// The window's busy indicator: a ring of segments whose lit head runs round one step every
// 100 ms while it is shown. It is drawn with QPainter and has no background or border, so the
// window shows through between the segments; a short text may stand in its middle.

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace velmora::app {

class BusyIndicator : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSegments = 12;
  static constexpr int kStepMs = 100;

  explicit BusyIndicator(QWidget* parent = nullptr);

  // The segment colours: the head, the one just behind it, the lit tail and the rest.
  QColor ProgressColor{0x80, 0x00, 0x40};
  QColor TransitionColor{0x00, 0x00, 0xA0};
  QColor ActiveColor{0x9F, 0x9F, 0xFF};
  QColor InactiveColor{0xC0, 0xC0, 0xC0};  // silver

  // The segment at the head of the ring; Step moves it on by one.
  int Position() const { return position_; }
  void Step();
  int Interval() const { return timer_.interval(); }

  // A short text drawn in the middle of the ring (the batch's position); empty draws none.
  void SetText(const QString& text);
  QString Text() const { return text_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QColor SegmentColor(int segment) const;

  QTimer timer_;
  int position_ = 0;
  QString text_;
};

}  // namespace velmora::app
