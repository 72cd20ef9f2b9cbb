#pragma once
// The overlay over a desktop that does not composite: a translucent window is only translucent where a
// compositing manager blends it, so without one its transparent pixels would veil the monitor in black.
// There the overlay's window is shaped to what its page draws. The shell sees every "pen" event on its
// way to the overlay page and keeps the same drawing the page keeps (the page's rules and limits); the
// shape covers each stroke's line widened by a margin for the page's anti-aliasing, a dot's disc, and
// the laser's whole glow.
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>
#include <chrono>
#include <deque>
#include <optional>
#include <vector>

#include "shell/native_window.h"

class QWidget;

namespace vistelo::shell {

// What the overlay page draws, fed the same events. Positions are fractions of the window.
class OverlayDrawing {
 public:
  static constexpr int kMaxPointsPerStroke = 4000;
  static constexpr int kMaxStrokes = 200;
  static constexpr int kMaxPointsPerEvent = 512;
  static constexpr int kMaxIdUnits = 64;
  // Device pixels added to each radius: a pixel the page's anti-aliasing touches has its centre within
  // half a diagonal of the painted shape.
  static constexpr double kMargin = 1.0;
  // Beyond this many rectangles a row's strokes are covered by one (the laser's rows come on top).
  static constexpr std::size_t kMaxRects = 65536;

  // Applies one "pen" payload (JSON text); true when the drawing changed.
  bool apply(const QByteArray& payload);
  void clear();
  bool empty() const { return strokes_.empty() && !laser_; }
  std::size_t stroke_count() const { return strokes_.size(); }
  // The points of the stroke at `index`, oldest stroke first; 0 past the last.
  std::size_t point_count(std::size_t index) const {
    return index < strokes_.size() ? strokes_[index].points.size() : 0;
  }
  bool has_laser() const { return laser_.has_value(); }

  // Where the page paints on a window of `size` device pixels, as rectangles in no particular order.
  // Points added since the last call are painted onto the strokes' kept mask; only a stroke removed,
  // or another size, paints them all again.
  std::vector<QRect> shape(QSize size);
  // The same as an image, non-zero where the page paints.
  QImage mask(QSize size);

 private:
  struct Stroke {
    QString id;
    double width = 1;
    std::vector<QPointF> points;
  };
  // Points `from` onwards of a stroke (joined to the point before), into the kept mask.
  void paint(const Stroke& stroke, std::size_t from);
  void disc(QPointF centre, double radius);
  void capsule(QPointF a, QPointF b, double radius);
  void touch(int y0, int y1);
  static constexpr std::size_t kMaxPending = 1024;

  std::deque<Stroke> strokes_;
  std::optional<QPointF> laser_;

  struct Piece {
    std::size_t stroke;
    std::size_t from;
  };
  void add_pending(Piece piece);
  QSize size_;
  QImage strokes_mask_;  // Grayscale8, the strokes alone
  std::vector<std::vector<std::pair<int, int>>> runs_;  // per row of it: (x, width)
  bool repaint_ = true;
  std::vector<Piece> pending_;
  int touched_from_ = 0;
  int touched_to_ = -1;
};

// The set pixels of a mask as rectangles: runs of each row, rows with the same runs merged.
std::vector<QRect> mask_rects(const QImage& mask);

// Keeps the overlay window's shape to its drawing while the desktop does not composite; with a
// compositor the window is left whole, as it is made.
class OverlayShaper : public QObject {
 public:
  explicit OverlayShaper(QWidget* overlay);

  // GUI thread: a "pen" payload on its way to the overlay page.
  void pen(const QByteArray& payload);
  // The page lost its drawing (its renderer ended).
  void reset();
  // A compositing manager started or stopped.
  void compositing_changed() { schedule(); }

  // Whether the window is shaped now, and to how many rectangles (for the log and the tests).
  bool shaped() const { return shaped_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void schedule();
  void apply();

  QPointer<QWidget> window_;
  OverlayDrawing drawing_;
  QTimer timer_;
  bool shaped_ = false;
  std::chrono::milliseconds last_cost_{0};
};

}  // namespace vistelo::shell
