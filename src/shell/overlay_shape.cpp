#include "shell/overlay_shape.h"

#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace vistelo::shell {
namespace {

bool is_colour(const QJsonValue& v) {
  static const QRegularExpression colour(QStringLiteral("^#[0-9a-fA-F]{6}$"));
  return v.isString() && colour.match(v.toString()).hasMatch();
}

std::optional<double> finite(const QJsonValue& v) {
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}

// The first 512 points, clamped to 0..1; nothing when any of them is not a point.
std::optional<std::vector<QPointF>> points_of(const QJsonValue& v) {
  if (!v.isArray()) return std::nullopt;
  const QJsonArray array = v.toArray();
  if (array.isEmpty()) return std::nullopt;
  const auto n = std::min<qsizetype>(array.size(), OverlayDrawing::kMaxPointsPerEvent);
  std::vector<QPointF> out;
  out.reserve(static_cast<std::size_t>(n));
  for (qsizetype i = 0; i < n; ++i) {
    if (!array[i].isObject()) return std::nullopt;
    const QJsonObject p = array[i].toObject();
    const auto x = finite(p.value(QLatin1String("x")));
    const auto y = finite(p.value(QLatin1String("y")));
    if (!x || !y) return std::nullopt;
    out.emplace_back(std::clamp(*x, 0.0, 1.0), std::clamp(*y, 0.0, 1.0));
  }
  return out;
}

}  // namespace

bool OverlayDrawing::apply(const QByteArray& payload) {
  const QJsonDocument doc = QJsonDocument::fromJson(payload);
  if (!doc.isObject()) return false;
  const QJsonObject ev = doc.object();
  const QString kind = ev.value(QLatin1String("kind")).toString();
  if (kind == QLatin1String("clear")) {
    clear();
    return true;
  }
  if (kind == QLatin1String("undo")) {
    if (!strokes_.empty()) {
      strokes_.pop_back();
      repaint_ = true;
      pending_.clear();
    }
    return true;
  }
  if (kind == QLatin1String("laser_hide")) {
    laser_.reset();
    return true;
  }
  if (kind == QLatin1String("laser")) {
    const auto x = finite(ev.value(QLatin1String("x")));
    const auto y = finite(ev.value(QLatin1String("y")));
    if (!is_colour(ev.value(QLatin1String("color"))) || !x || !y) return false;
    if (*x < 0 || *x > 1 || *y < 0 || *y > 1) return false;
    laser_ = QPointF(*x, *y);
    return true;
  }
  if (kind != QLatin1String("stroke")) return false;
  const QJsonValue id_value = ev.value(QLatin1String("id"));
  const QString id = id_value.isString() ? id_value.toString().left(kMaxIdUnits) : QString();
  const auto width = finite(ev.value(QLatin1String("width")));
  if (id.isEmpty() || !is_colour(ev.value(QLatin1String("color"))) || !width) return false;
  auto points = points_of(ev.value(QLatin1String("points")));
  if (!points) return false;
  const auto existing = std::find_if(strokes_.begin(), strokes_.end(), [&](const Stroke& s) { return s.id == id; });
  if (existing != strokes_.end()) {
    const auto had = existing->points.size();
    const auto take = std::min(static_cast<std::size_t>(kMaxPointsPerStroke) - had, points->size());
    existing->points.insert(existing->points.end(), points->begin(), points->begin() + static_cast<std::ptrdiff_t>(take));
    if (take > 0) add_pending({static_cast<std::size_t>(existing - strokes_.begin()), had});
  } else {
    if (strokes_.size() >= static_cast<std::size_t>(kMaxStrokes)) {
      strokes_.pop_front();
      repaint_ = true;
      pending_.clear();
    }
    strokes_.push_back({id, std::clamp(*width, 1.0, 24.0), std::move(*points)});
    add_pending({strokes_.size() - 1, 0});
  }
  return true;
}

void OverlayDrawing::add_pending(Piece piece) {
  if (repaint_) return;  // all of it is painted anyway
  // Nobody asks for the shape while a compositor runs or the window is hidden: past a bound the next
  // shape paints everything.
  if (pending_.size() >= kMaxPending) {
    pending_.clear();
    repaint_ = true;
    return;
  }
  pending_.push_back(piece);
}

void OverlayDrawing::clear() {
  strokes_.clear();
  laser_.reset();
  repaint_ = true;
  pending_.clear();
}

void OverlayDrawing::touch(int y0, int y1) {
  touched_from_ = std::min(touched_from_, y0);
  touched_to_ = std::max(touched_to_, y1);
}

void OverlayDrawing::disc(QPointF c, double radius) { capsule(c, c, radius); }

// Every pixel whose centre lies within `radius` of the segment a..b: a line with round caps. The shape
// is convex, so each row meets it in one interval: the union of the rows of its two end discs and of
// the band between them.
void OverlayDrawing::capsule(QPointF a, QPointF b, double radius) {
  const int w = strokes_mask_.width();
  const int h = strokes_mask_.height();
  const int y0 = std::max(0, static_cast<int>(std::floor(std::min(a.y(), b.y()) - radius)));
  const int y1 = std::min(h - 1, static_cast<int>(std::ceil(std::max(a.y(), b.y()) + radius)));
  if (y0 > y1) return;
  const double dx = b.x() - a.x();
  const double dy = b.y() - a.y();
  const double length = std::hypot(dx, dy);
  const double r2 = radius * radius;
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (int y = y0; y <= y1; ++y) {
    const double cy = y + 0.5;
    double lo = kInf;
    double hi = -kInf;
    for (const QPointF& end : {a, b}) {
      const double d = cy - end.y();
      if (d * d > r2) continue;
      const double half = std::sqrt(r2 - d * d);
      lo = std::min(lo, end.x() - half);
      hi = std::max(hi, end.x() + half);
    }
    if (length > 0) {
      // The band: |cross(p - a, d)| <= radius * length and 0 <= dot(p - a, d) <= length^2, each a
      // condition on x along the row.
      const double v = cy - a.y();
      double blo = -kInf;
      double bhi = kInf;
      const auto within = [&](double coefficient, double offset, double low, double high) {
        // low <= coefficient * x + offset <= high
        if (coefficient == 0) {
          if (offset < low || offset > high) bhi = -kInf;
          return;
        }
        double p = (low - offset) / coefficient;
        double q = (high - offset) / coefficient;
        if (p > q) std::swap(p, q);
        blo = std::max(blo, p);
        bhi = std::min(bhi, q);
      };
      // cross = (x - ax) * dy - v * dx; dot = (x - ax) * dx + v * dy
      within(dy, -a.x() * dy - v * dx, -radius * length, radius * length);
      within(dx, -a.x() * dx + v * dy, 0, length * length);
      if (blo <= bhi) {
        lo = std::min(lo, blo);
        hi = std::max(hi, bhi);
      }
    }
    if (lo > hi) continue;
    const int x0 = std::max(0, static_cast<int>(std::ceil(lo - 0.5)));
    const int x1 = std::min(w - 1, static_cast<int>(std::floor(hi - 0.5)));
    if (x0 <= x1) std::fill_n(strokes_mask_.scanLine(y) + x0, x1 - x0 + 1, uchar{255});
  }
  touch(y0, y1);
}

void OverlayDrawing::paint(const Stroke& s, std::size_t from) {
  const double w = strokes_mask_.width();
  const double h = strokes_mask_.height();
  const double line = std::max(1.0, s.width * h / 1080);  // widths are given for a 1080-pixel-high canvas
  const auto at = [&](std::size_t i) { return QPointF(s.points[i].x() * w, s.points[i].y() * h); };
  if (s.points.size() == 1) {
    // A dot: the page fills a disc of half the line width (at least 1).
    disc(at(0), std::max(1.0, line / 2) + kMargin);
    return;
  }
  const double radius = line / 2 + kMargin;
  for (std::size_t i = from == 0 ? 1 : from; i < s.points.size(); ++i) capsule(at(i - 1), at(i), radius);
}

namespace {

void row_runs(const uchar* row, int width, std::vector<std::pair<int, int>>& runs) {
  runs.clear();
  for (int x = 0; x < width;) {
    if (row[x] == 0) {
      ++x;
      continue;
    }
    const int start = x;
    while (x < width && row[x] != 0) ++x;
    runs.emplace_back(start, x - start);
  }
}

// Rows of runs as rectangles, consecutive rows with the same runs merged into one band.
std::vector<QRect> bands(const std::vector<std::vector<std::pair<int, int>>>& rows) {
  std::vector<QRect> out;
  const std::vector<std::pair<int, int>>* previous = nullptr;
  std::size_t band_first = 0;
  for (std::size_t y = 0; y < rows.size(); ++y) {
    const auto& runs = rows[y];
    if (!runs.empty() && previous != nullptr && runs == *previous) {
      for (std::size_t i = band_first; i < out.size(); ++i) out[i].setHeight(out[i].height() + 1);
      continue;
    }
    band_first = out.size();
    for (const auto& [x, width] : runs) out.push_back({x, static_cast<int>(y), width, 1});
    previous = &runs;
  }
  return out;
}

}  // namespace

std::vector<QRect> OverlayDrawing::shape(QSize size) {
  if (size != size_ || strokes_mask_.isNull()) {
    size_ = size;
    strokes_mask_ = QImage(size.expandedTo(QSize(1, 1)), QImage::Format_Grayscale8);
    runs_.assign(static_cast<std::size_t>(strokes_mask_.height()), {});
    repaint_ = true;
  }
  if (repaint_) {
    strokes_mask_.fill(0);
    touch(0, strokes_mask_.height() - 1);
    for (const Stroke& s : strokes_) paint(s, 0);
  } else {
    for (const Piece& p : pending_) paint(strokes_[p.stroke], p.from);
  }
  repaint_ = false;
  pending_.clear();
  for (int y = std::max(0, touched_from_); y <= std::min(touched_to_, strokes_mask_.height() - 1); ++y)
    row_runs(strokes_mask_.constScanLine(y), strokes_mask_.width(), runs_[static_cast<std::size_t>(y)]);
  touched_from_ = strokes_mask_.height();
  touched_to_ = -1;
  std::vector<QRect> out = size.isEmpty() ? std::vector<QRect>() : bands(runs_);
  if (out.size() > kMaxRects) {
    // A drawing this intricate is shaped row by row, from its first run to its last: some desktop
    // between strokes is covered, and the shape stays a request the server takes at every change.
    out.clear();
    for (std::size_t y = 0; y < runs_.size(); ++y) {
      const auto& runs = runs_[y];
      if (runs.empty()) continue;
      const int x0 = runs.front().first;
      out.push_back({x0, static_cast<int>(y), runs.back().first + runs.back().second - x0, 1});
    }
  }
  if (laser_ && !size.isEmpty()) {
    // The glow's full disc, 2.2 times the laser's radius, row by row over the strokes' rectangles.
    const double h = size.height();
    const double r = 2.2 * std::max(6.0, 14 * h / 1080) + kMargin;
    const double cx = laser_->x() * size.width();
    const double cy = laser_->y() * h;
    for (int y = std::max(0, static_cast<int>(std::floor(cy - r))); y <= std::min(size.height() - 1, static_cast<int>(std::ceil(cy + r))); ++y) {
      const double d = y + 0.5 - cy;
      if (d * d > r * r) continue;
      const double half = std::sqrt(r * r - d * d);
      const int x0 = std::max(0, static_cast<int>(std::ceil(cx - half - 0.5)));
      const int x1 = std::min(size.width() - 1, static_cast<int>(std::floor(cx + half - 0.5)));
      if (x0 <= x1) out.push_back({x0, y, x1 - x0 + 1, 1});
    }
  }
  return out;
}

QImage OverlayDrawing::mask(QSize size) {
  QImage image(size, QImage::Format_Grayscale8);
  image.fill(0);
  for (const QRect& r : shape(size)) {
    for (int y = r.top(); y <= r.bottom(); ++y) std::fill_n(image.scanLine(y) + r.left(), r.width(), uchar{255});
  }
  return image;
}

std::vector<QRect> mask_rects(const QImage& mask) {
  std::vector<std::vector<std::pair<int, int>>> rows(static_cast<std::size_t>(mask.height()));
  for (int y = 0; y < mask.height(); ++y) row_runs(mask.constScanLine(y), mask.width(), rows[static_cast<std::size_t>(y)]);
  return bands(rows);
}

OverlayShaper::OverlayShaper(QWidget* overlay) : QObject(overlay), window_(overlay) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, [this] { apply(); });
  overlay->installEventFilter(this);
}

void OverlayShaper::pen(const QByteArray& payload) {
  if (drawing_.apply(payload)) schedule();
}

void OverlayShaper::reset() {
  drawing_.clear();
  schedule();
}

bool OverlayShaper::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_) {
    // Shaped before it is mapped: the first frame on screen must not veil the monitor.
    if (event->type() == QEvent::Show) apply();
    if (event->type() == QEvent::Resize || event->type() == QEvent::WinIdChange) schedule();
  }
  return QObject::eventFilter(watched, event);
}

void OverlayShaper::schedule() {
  if (timer_.isActive()) return;
  // At most one shape a frame, and never more than a third of the time: a flood of points costs
  // the shell a bounded share of its thread.
  const auto wait = std::max(std::chrono::milliseconds(16), 2 * last_cost_);
  timer_.start(wait);
}

void OverlayShaper::apply() {
  // A hidden window is shaped when it shows (its show event comes before it is mapped).
  if (!window_ || !window_->isVisible()) return;
  const auto id = static_cast<std::uintptr_t>(window_->winId());
  if (desktop_composites()) {
    if (shaped_) {
      shape_window(id, std::nullopt);
      std::fputs("overlay: a compositing manager runs; the overlay window is whole again\n", stderr);
    }
    shaped_ = false;
    return;
  }
  if (!shaped_) std::fputs("overlay: no compositing manager; the overlay window is shaped to its drawing\n", stderr);
  const auto started = std::chrono::steady_clock::now();
  const qreal ratio = window_->devicePixelRatioF();
  const QSize size(static_cast<int>(std::lround(window_->width() * ratio)),
                   static_cast<int>(std::lround(window_->height() * ratio)));
  shape_window(id, drawing_.shape(size));
  shaped_ = true;
  last_cost_ = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
}

}  // namespace vistelo::shell
