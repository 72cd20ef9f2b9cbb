// The shell's copy of the overlay's drawing (the page's rules and limits), the shape it gives the
// window (everything the page paints, little more), and the shape as rectangles.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QString>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "shell/overlay_shape.h"

namespace vistelo::shell {
namespace {

// "s12": a prefix and a number, appended rather than added (GCC 12 at -O3 warns, wrongly, on a literal
// plus a temporary string).
std::string stroke_id(const char* prefix, int n) {
  std::string id(prefix);
  id += std::to_string(n);
  return id;
}

QByteArray stroke(const std::string& id, const std::string& points, double width = 4, const char* colour = "#ff3366") {
  return QByteArray::fromStdString(R"({"kind":"stroke","id":")" + id + R"(","color":")" + colour +
                                   R"(","width":)" + std::to_string(width) + R"(,"points":)" + points + "}");
}

std::string line_points(int n, double y = 0.5) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    if (i) out += ",";
    out += R"({"x":)" + std::to_string(0.1 + 0.8 * i / std::max(1, n - 1)) + R"(,"y":)" + std::to_string(y) + "}";
  }
  return out + "]";
}

TEST(OverlayDrawing, FollowsThePagesRules) {
  struct Case {
    const char* name;
    std::vector<QByteArray> events;
    std::vector<bool> changed;
    std::vector<std::size_t> points;  // per stroke, oldest first
    bool laser;
  };
  const std::string id100(100, 'a');
  const std::string id64b = std::string(64, 'a') + "b";
  const std::vector<Case> cases = {
      {"a stroke", {stroke("s", line_points(3))}, {true}, {3}, false},
      {"600 points: the first 512", {stroke("s", line_points(600))}, {true}, {512}, false},
      {"a bad third point: nothing",
       {stroke("s", R"([{"x":0.1,"y":0.1},{"x":0.2,"y":0.2},{"x":"0.3","y":0.3}])")}, {false}, {}, false},
      {"a colour name", {stroke("s", line_points(2), 4, "red")}, {false}, {}, false},
      {"eight hex digits", {stroke("s", line_points(2), 4, "#ff336699")}, {false}, {}, false},
      {"no points", {stroke("s", "[]")}, {false}, {}, false},
      {"an empty id", {stroke("", line_points(2))}, {false}, {}, false},
      {"an id cut to 64 units: the same stroke", {stroke(id100, line_points(2)), stroke(id64b, line_points(3))},
       {true, true}, {5}, false},
      {"appends up to 4000", {stroke("s", line_points(512)), stroke("s", line_points(512)), stroke("s", line_points(512)),
        stroke("s", line_points(512)), stroke("s", line_points(512)), stroke("s", line_points(512)),
        stroke("s", line_points(512)), stroke("s", line_points(512)), stroke("s", line_points(3))},
       {true, true, true, true, true, true, true, true, true}, {4000}, false},
      {"undo removes the newest", {stroke("a", line_points(2)), stroke("b", line_points(3)), R"({"kind":"undo"})"},
       {true, true, true}, {2}, false},
      {"a laser inside", {R"({"kind":"laser","x":0.5,"y":1,"color":"#00FF00"})"}, {true}, {}, true},
      {"a laser outside is ignored", {R"({"kind":"laser","x":1.7,"y":0.5,"color":"#00ff00"})"}, {false}, {}, false},
      {"laser_hide", {R"({"kind":"laser","x":0.5,"y":0.5,"color":"#00ff00"})", R"({"kind":"laser_hide"})"},
       {true, true}, {}, false},
      {"clear takes all", {stroke("a", line_points(2)), R"({"kind":"laser","x":0.5,"y":0.5,"color":"#00ff00"})",
        R"({"kind":"clear"})"}, {true, true, true}, {}, false},
      {"not an object, another kind, no kind", {"[1,2]", "null", R"({"kind":"erase"})", R"({"x":1})", "not json"},
       {false, false, false, false, false}, {}, false},
  };
  for (const Case& c : cases) {
    OverlayDrawing d;
    std::vector<bool> changed;
    for (const auto& e : c.events) changed.push_back(d.apply(e));
    std::vector<std::size_t> points;
    for (std::size_t i = 0; i < d.stroke_count(); ++i) points.push_back(d.point_count(i));
    EXPECT_EQ(changed, c.changed) << c.name;
    EXPECT_EQ(points, c.points) << c.name;
    EXPECT_EQ(d.has_laser(), c.laser) << c.name;
  }
}

TEST(OverlayDrawing, The201stStrokeDropsTheFirst) {
  OverlayDrawing d;
  for (int i = 0; i < 200; ++i) d.apply(stroke(stroke_id("s", i), line_points(1 + (i == 0))));
  EXPECT_EQ(d.stroke_count(), 200u);
  EXPECT_EQ(d.point_count(0), 2u);
  d.apply(stroke("new", line_points(3)));
  EXPECT_EQ(d.stroke_count(), 200u);
  EXPECT_EQ(d.point_count(0), 1u);
  EXPECT_EQ(d.point_count(199), 3u);
}

bool set(const QImage& m, int x, int y) { return m.pixelColor(x, y).value() != 0; }

TEST(OverlayDrawing, TheMaskCoversLinesDotsAndTheLaserGlow) {
  struct Case {
    const char* name;
    int height;
    QByteArray event;
    int cx, cy;         // the centre of what is drawn
    int covered, bare;  // distances from it, straight down: still covered, and no more
  };
  const std::vector<Case> cases = {
      // Width 4 on 1080 lines: 2 either side, and the margin of 1.
      {"a line", 1080, stroke("s", R"([{"x":0.25,"y":0.5},{"x":0.75,"y":0.5}])", 4), 960, 540, 2, 4},
      // On 2160 lines a width of 4 draws 8 pixels wide.
      {"a line on 2160 lines", 2160, stroke("s", R"([{"x":0.25,"y":0.5},{"x":0.75,"y":0.5}])", 4), 1920, 1080, 4, 6},
      {"a dot", 1080, stroke("s", R"([{"x":0.5,"y":0.5}])", 10), 960, 540, 5, 7},
      // The glow's radius: 2.2 x 14 on 1080 lines, 2.2 x 28 on 2160.
      {"the laser", 1080, R"({"kind":"laser","x":0.5,"y":0.5,"color":"#00ff00"})", 960, 540, 30, 34},
      {"the laser on 2160 lines", 2160, R"({"kind":"laser","x":0.5,"y":0.5,"color":"#00ff00"})", 1920, 1080, 61, 65},
  };
  for (const Case& c : cases) {
    OverlayDrawing d;
    ASSERT_TRUE(d.apply(c.event)) << c.name;
    const QImage m = d.mask(QSize(c.height * 16 / 9, c.height));
    EXPECT_TRUE(set(m, c.cx, c.cy)) << c.name;
    EXPECT_TRUE(set(m, c.cx, c.cy + c.covered)) << c.name;
    EXPECT_FALSE(set(m, c.cx, c.cy + c.bare)) << c.name;
    EXPECT_FALSE(set(m, 5, 5)) << c.name;
  }
  EXPECT_FALSE(set(OverlayDrawing().mask(QSize(64, 36)), 32, 18));
}

// What the page paints (anti-aliased, round caps and joins, as a canvas strokes) must lie inside the
// shape; else its edges would be cut off. The shape is not much larger than that.
TEST(OverlayDrawing, EveryPaintedPixelIsInsideTheMask) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int round = 0; round < 20; ++round) {
    OverlayDrawing d;
    QImage painted(QSize(960, 540), QImage::Format_ARGB32_Premultiplied);
    painted.fill(Qt::transparent);
    QPainter p(&painted);
    p.setRenderHint(QPainter::Antialiasing, true);
    for (int s = 0; s < 3; ++s) {
      const double width = 1 + 23 * unit(random);
      const int n = 1 + static_cast<int>(6 * unit(random));
      std::string pts = "[";
      QPolygonF line;
      for (int i = 0; i < n; ++i) {
        const double x = unit(random);
        const double y = unit(random);
        pts += std::string(i ? "," : "") + R"({"x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) + "}";
        line << QPointF(std::stod(std::to_string(x)) * 960, std::stod(std::to_string(y)) * 540);
      }
      ASSERT_TRUE(d.apply(stroke(stroke_id("s", s), pts + "]", width)));
      const double w = std::max(1.0, width * 540 / 1080);
      if (n == 1) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::red);
        p.drawEllipse(line[0], std::max(1.0, w / 2), std::max(1.0, w / 2));
      } else {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qt::red, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(line);
      }
    }
    p.end();
    const QImage m = d.mask(painted.size());
    long painted_count = 0;
    long masked = 0;
    for (int y = 0; y < m.height(); ++y) {
      for (int x = 0; x < m.width(); ++x) {
        const bool paint = qAlpha(painted.pixel(x, y)) != 0;
        painted_count += paint;
        masked += set(m, x, y);
        if (paint) {
          ASSERT_TRUE(set(m, x, y)) << "round " << round << " at " << x << "," << y;
        }
      }
    }
    EXPECT_LT(masked, 2 * painted_count + 2000) << "round " << round;
  }
}

// A drawing of more than kMaxRects rectangles is shaped one rectangle a row, from its first run to its last.
TEST(OverlayDrawing, AnIntricateDrawingIsShapedRowByRow) {
  OverlayDrawing d;
  // 200 upright lines of width 1 in a row: 200 runs in every row they cross, each row its own band
  // where the lines lean.
  for (int i = 0; i < 200; ++i) {
    const double x = 0.05 + 0.9 * i / 200.0;
    const std::string pts = R"([{"x":)" + std::to_string(x) + R"(,"y":0.0},{"x":)" + std::to_string(x + 0.02) + R"(,"y":1.0}])";
    ASSERT_TRUE(d.apply(stroke(stroke_id("v", i), pts, 1)));
  }
  const auto rects = d.shape(QSize(1920, 1080));
  EXPECT_LE(rects.size(), 1080u);
  const QImage m = d.mask(QSize(1920, 1080));
  EXPECT_TRUE(set(m, static_cast<int>(0.05 * 1920), 0));
  // Between two lines, covered now.
  EXPECT_TRUE(set(m, static_cast<int>((0.05 + 0.9 * 10.5 / 200) * 1920 + 0.01 * 1920), 540));
}

QImage mask_from(const std::vector<std::string>& rows) {
  QImage m(QSize(static_cast<int>(rows[0].size()), static_cast<int>(rows.size())), QImage::Format_Grayscale8);
  m.fill(0);
  for (int y = 0; y < m.height(); ++y)
    for (int x = 0; x < m.width(); ++x)
      if (rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] == '#') m.setPixelColor(x, y, Qt::white);
  return m;
}

TEST(MaskRects, RunsOfRowsAndBandsOfEqualRows) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    std::vector<QRect> rects;
  };
  const std::vector<Case> cases = {
      {"nothing", {"....", "...."}, {}},
      {"one pixel", {"....", "..#."}, {{2, 1, 1, 1}}},
      {"two runs in a row", {"##.##."}, {{0, 0, 2, 1}, {3, 0, 2, 1}}},
      {"equal rows merge", {".##.", ".##.", ".##."}, {{1, 0, 2, 3}}},
      {"a change starts a band", {".##.", "####", "####", ".##."},
       {{1, 0, 2, 1}, {0, 1, 4, 2}, {1, 3, 2, 1}}},
      {"a gap ends a band", {"#...", "....", "#..."}, {{0, 0, 1, 1}, {0, 2, 1, 1}}},
      {"a run to the edge", {"..##"}, {{2, 0, 2, 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_rects(mask_from(c.rows)), c.rects) << c.name;
}

// Points painted as they come onto the kept mask give the same shape as all of them painted at once.
TEST(OverlayDrawing, TheShapeKeptAlongIsTheShapeMadeAnew) {
  const std::vector<QByteArray> events = {
      stroke("a", R"([{"x":0.1,"y":0.1},{"x":0.3,"y":0.2}])", 12),
      stroke("a", R"([{"x":0.5,"y":0.6},{"x":0.9,"y":0.8}])", 12),
      stroke("b", R"([{"x":0.7,"y":0.3}])", 6),
      R"({"kind":"laser","x":0.7,"y":0.2,"color":"#00ff00"})",
      stroke("b", R"([{"x":0.2,"y":0.9}])", 6),
      stroke("c", line_points(40, 0.4), 24),
      R"({"kind":"undo"})",
      stroke("d", line_points(5, 0.7), 2),
      R"({"kind":"laser_hide"})",
      stroke("d", line_points(3, 0.2), 2),
  };
  // 1500 one-point appends to five strokes.
  const auto more = [](OverlayDrawing& d) {
    for (int i = 0; i < 1500; ++i) {
      const std::string point = R"([{"x":)" + std::to_string(0.1 + 0.8 * (i % 100) / 100.0) + R"(,"y":)" +
                                std::to_string(0.1 + i / 2000.0) + "}]";
      d.apply(stroke(stroke_id("e", i / 300), point, 3));
    }
  };
  OverlayDrawing along;
  for (std::size_t n = 1; n <= events.size(); ++n) {
    along.apply(events[n - 1]);
    OverlayDrawing anew;
    for (std::size_t i = 0; i < n; ++i) anew.apply(events[i]);
    EXPECT_EQ(along.mask(QSize(640, 360)), anew.mask(QSize(640, 360))) << "after event " << n;
  }
  // Many events with nobody asking for the shape (a compositor runs): the same shape when asked.
  more(along);
  {
    OverlayDrawing fresh;
    for (const auto& e : events) fresh.apply(e);
    more(fresh);
    EXPECT_EQ(along.mask(QSize(640, 360)), fresh.mask(QSize(640, 360)));
  }
  // Another size paints it all again.
  OverlayDrawing anew;
  for (const auto& e : events) anew.apply(e);
  more(anew);
  EXPECT_EQ(along.mask(QSize(320, 180)), anew.mask(QSize(320, 180)));
}

}  // namespace
}  // namespace vistelo::shell
