#include "shell/overlay_shape.h"

#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QPainter>
#include <QPen>
#include <QRegularExpression>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>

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
    if (!strokes_.empty()) strokes_.pop_back();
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
    const auto room = static_cast<std::size_t>(kMaxPointsPerStroke) - existing->points.size();
    const auto take = std::min(room, points->size());
    existing->points.insert(existing->points.end(), points->begin(), points->begin() + static_cast<std::ptrdiff_t>(take));
  } else {
    if (strokes_.size() >= static_cast<std::size_t>(kMaxStrokes)) strokes_.pop_front();
    strokes_.push_back({id, std::clamp(*width, 1.0, 24.0), std::move(*points)});
  }
  return true;
}

void OverlayDrawing::clear() {
  strokes_.clear();
  laser_.reset();
}

QImage OverlayDrawing::mask(QSize size) const {
  QImage image(size, QImage::Format_Grayscale8);
  image.fill(0);
  if (empty() || size.isEmpty()) return image;
  const double w = size.width();
  const double h = size.height();
  const double scale = h / 1080;  // widths are given for a 1080-pixel-high canvas, as the page draws them
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing, false);
  const QColor on(255, 255, 255);
  for (const Stroke& s : strokes_) {
    const double line = std::max(1.0, s.width * scale);
    if (s.points.size() == 1) {
      // A dot: the page fills a disc of half the line width (at least 1).
      const double r = std::max(1.0, line / 2) + kMargin;
      painter.setPen(Qt::NoPen);
      painter.setBrush(on);
      painter.drawEllipse(QPointF(s.points[0].x() * w, s.points[0].y() * h), r, r);
      continue;
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(on, line + 2 * kMargin, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    std::vector<QPointF> at;
    at.reserve(s.points.size());
    for (const QPointF& p : s.points) at.emplace_back(p.x() * w, p.y() * h);
    painter.drawPolyline(at.data(), static_cast<int>(at.size()));
  }
  if (laser_) {
    // The glow's full disc, 2.2 times the laser's radius.
    const double r = 2.2 * std::max(6.0, 14 * scale) + kMargin;
    painter.setPen(Qt::NoPen);
    painter.setBrush(on);
    painter.drawEllipse(QPointF(laser_->x() * w, laser_->y() * h), r, r);
  }
  return image;
}

std::vector<ShapeRect> mask_rects(const QImage& mask) {
  std::vector<ShapeRect> out;
  std::vector<std::pair<int, int>> previous;  // runs (x, width) of the band that is still open
  std::size_t band_first = 0;                 // its rectangles start here in `out`
  std::vector<std::pair<int, int>> runs;
  for (int y = 0; y < mask.height(); ++y) {
    runs.clear();
    const uchar* row = mask.constScanLine(y);
    for (int x = 0; x < mask.width();) {
      if (row[x] == 0) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < mask.width() && row[x] != 0) ++x;
      runs.emplace_back(start, x - start);
    }
    if (!runs.empty() && runs == previous) {
      for (std::size_t i = band_first; i < out.size(); ++i) ++out[i].height;
      continue;
    }
    band_first = out.size();
    for (const auto& [x, width] : runs) out.push_back({x, y, width, 1});
    previous = runs;
  }
  return out;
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
  shape_window(id, mask_rects(drawing_.mask(size)));
  shaped_ = true;
  last_cost_ = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
}

}  // namespace vistelo::shell
