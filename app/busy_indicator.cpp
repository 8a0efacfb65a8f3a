/*
 * Showing the widget starts the timer and hiding it stops it, so a hidden ring costs no ticks.
 * Each tick moves position_ and schedules a repaint, in which paintEvent asks SegmentColor how
 * each segment stands to the head. position_ outlives hiding, so the ring goes on from where it
 * stopped.
 */
#include "app/busy_indicator.h"

#include <QPainter>
#include <QtMath>

namespace velmora::app {
namespace {

constexpr int kTailLength = 3;  // active segments behind the transition segment

}  // namespace

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent) {
  timer_.setInterval(kStepMs);
  connect(&timer_, &QTimer::timeout, this, &BusyIndicator::Step);
}

void BusyIndicator::Step() {
  position_ = (position_ + 1) % kSegments;
  update();
}

QColor BusyIndicator::SegmentColor(int segment) const {
  // Adding kSegments keeps the remainder from going negative past the top: with the head at 1,
  // segment 11 gives (1 - 11 + 12) % 12 = 2, the first of the tail.
  const int behind = (position_ - segment + kSegments) % kSegments;
  if (behind == 0) return ProgressColor;
  if (behind == 1) return TransitionColor;
  if (behind <= 1 + kTailLength) return ActiveColor;
  return InactiveColor;
}

void BusyIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal side = qMin(width(), height());
  const QPointF centre(width() / 2.0, height() / 2.0);
  // Scaled to the shorter side: at 120 pixels strokes run from 26.4 to 50.4, and their round caps
  // reach 55.8, inside the half side of 60.
  const qreal outer = side * 0.42;
  const qreal inner = side * 0.22;
  const qreal thickness = side * 0.09;
  for (int i = 0; i < kSegments; ++i) {
    // Segment 0 stands at twelve o'clock; the head runs clockwise.
    const qreal angle = qDegreesToRadians(-90.0 + 360.0 * i / kSegments);
    const QPointF dir(qCos(angle), qSin(angle));
    QPen pen(SegmentColor(i), thickness, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(pen);
    painter.drawLine(centre + dir * inner, centre + dir * outer);
  }
  if (!text_.isEmpty()) {
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), Qt::AlignCenter, text_);
  }
}

void BusyIndicator::SetText(const QString& text) {
  if (text == text_) return;
  text_ = text;
  update();
}

void BusyIndicator::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  timer_.start();
}

void BusyIndicator::hideEvent(QHideEvent* event) {
  timer_.stop();
  QWidget::hideEvent(event);
}

}  // namespace velmora::app
