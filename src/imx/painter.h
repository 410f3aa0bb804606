#pragma once
// Painting onto one layer's draw list, clipped to a rectangle. Colours are
// premultiplied and converted for ImGui on the way in. When the context records
// (tests, the headless harness), every call is also kept as a `Shape` so what
// was asked for can be read back exactly (a long polyline as drawn, reduced).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imx/color.h"
#include "imx/geometry.h"
#include "imx/texture.h"

struct ImDrawList;
struct ImFont;

namespace quorvane::imx {

// Where an outline lies relative to the rectangle's edge.
enum class StrokeKind : std::uint8_t { Inside, Middle, Outside };

// Which corners of a filled rectangle take the rounding.
enum class Corners : std::uint8_t { All, Top };

struct Shape {
    enum class Kind : std::uint8_t {
        Line,          // points[0] to points[1]
        Polyline,      // open (closed == false) or closed path
        FilledPolygon, // convex or concave, no outline
        RectFilled,    // points[0] min, points[1] max
        RectStroke,    // as drawn (after the stroke kind is applied)
        CircleFilled,  // points[0] centre
        CircleStroke,
        Text,          // points[0] top-left
        Mesh,          // triangles: `indices` into `points`, one colour
        EllipseFilled, // points[0] centre, points[1] the two radii
        EllipseStroke,
        Image,         // points[0] min, points[1] max, points[2] uv0, points[3] uv1; `text` the texture name
    };
    Kind kind = Kind::Line;
    std::vector<Vec2> points;
    Color32 color;  // fill colour, or stroke colour for lines and outlines
    float width = 0.0f;     // stroke width
    float rounding = 0.0f;  // corner radius of rectangles
    float radius = 0.0f;    // circles
    bool closed = false;
    Corners corners = Corners::All;
    std::string text;
    std::vector<std::uint32_t> indices;
};

// The points of a polyline that change what `clip` shows, in order. Within a
// run of points all beyond the same side of the clip by more than `margin`
// (room for a stroke's joins) no segment shows: only the run's ends stay.
// Within a run of more than four points in one pixel column (the same whole
// part of x) only the first, the highest and the lowest (in the order the
// line reaches them) and the last stay. The first and the last point always
// stay, so a closed path still closes where it did. The result is at most
// about four points a pixel column of the clip, whatever the input's length.
std::vector<Vec2> reduce_polyline(std::span<const Vec2> points, Rect clip, float margin);

class Painter {
public:
    Painter(ImDrawList* list, Rect clip, std::vector<Shape>* record = nullptr)
        : list_(list), clip_(clip), record_(record) {}

    Rect clip_rect() const { return clip_; }
    // A painter on the same layer clipped to the intersection with `r`.
    Painter with_clip(Rect r) const { return Painter(list_, clip_.intersect(r), record_); }
    ImDrawList* draw_list() const { return list_; }

    void line(Vec2 a, Vec2 b, Stroke s);
    // Any number of points: a line of more than 1,024 is first reduced to
    // what the clip rectangle's pixels show (`reduce_polyline`) and recorded
    // as drawn, reduced; the toolkit gets it in runs, so the stack never
    // grows with the line.
    void polyline(std::span<const Vec2> points, Stroke s, bool closed = false);
    void rect_filled(Rect r, float rounding, Color32 c, Corners corners = Corners::All);
    void rect_stroke(Rect r, float rounding, Stroke s, StrokeKind kind = StrokeKind::Middle);
    void circle_filled(Vec2 centre, float radius, Color32 c);
    void circle_stroke(Vec2 centre, float radius, Stroke s);
    // Any simple polygon; concave ones are cut into triangles by ear clipping.
    void polygon_filled(std::span<const Vec2> points, Color32 c);
    // The text exactly as given (never a format string); `font` null: current.
    void text(Vec2 pos, std::string_view text, Color32 c, ImFont* font = nullptr, float size = 0.0f);
    // Triangles in one colour, as one shape. Any number of vertices: the mesh is
    // split into draw-list runs of at most 65,535 vertices (the draw list starts
    // a new vertex offset between runs, which needs a renderer that honours it).
    // Nothing is drawn when a vertex is not finite or an index is out of range.
    void mesh(std::span<const Vec2> vertices, std::span<const std::uint32_t> indices, Color32 c);
    // One-point-wide columns from x0 rightwards, column i spanning
    // spans[i] = (top, bottom), as one mesh of quads (two triangles each,
    // corners top-left, top-right, bottom-right, bottom-left). Recorded as a
    // Mesh shape; drawn straight into the draw list. Nothing is drawn when a
    // value is not finite.
    void column_mesh(float x0, std::span<const Vec2> spans, Color32 c);
    // The texture stretched over `r`, texture coordinates uv0 at the top left
    // and uv1 at the bottom right, multiplied by `tint`.
    void image(Rect r, const TextureHandle& tex, Vec2 uv0 = {0.0f, 0.0f}, Vec2 uv1 = {1.0f, 1.0f},
               Color32 tint = Color32::from_rgb(255, 255, 255));
    // A padlock glyph drawn as vector shapes, `size` points high, centred on
    // `centre`; the fonts carry no such glyph. Recorded as the text "\U0001F512".
    void padlock(Vec2 centre, float size, Color32 c);

    // An axis-aligned ellipse with radii (horizontal, vertical), as a path of
    // 32 segments: the draw list has no ellipse of its own.
    void ellipse_filled(Vec2 centre, Vec2 radii, Color32 c);
    void ellipse_stroke(Vec2 centre, Vec2 radii, Stroke s);
    // A treble clef drawn as vector strokes, `size` points high, centred on
    // `centre`: its code point lies past what the font atlas can hold.
    // Recorded as the text "\U0001D11E" at `centre` with `size` as its width.
    void treble_clef(Vec2 centre, float size, Color32 c);

    // Size of `text` in `font` at `size` points (null: current font and size).
    static Vec2 measure(std::string_view text, ImFont* font = nullptr, float size = 0.0f);
    // `text` as it fits in `max_width`: whole when it fits, else cut at a
    // character boundary (trailing spaces dropped) and ended with "…"; empty
    // when not even "…" fits. Never a glyph cut in two.
    static std::string fit(std::string_view text, float max_width, ImFont* font = nullptr, float size = 0.0f);

private:
    void push_clip() const;
    void pop_clip() const;
    void keep(Shape s) const;

    ImDrawList* list_ = nullptr;
    Rect clip_;
    std::vector<Shape>* record_ = nullptr;
};

}  // namespace quorvane::imx
