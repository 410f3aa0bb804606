// A plain editor: a 180 × 100 field in one colour (204, 51, 17), so a
// screenshot shows where it is, above a 10-pixel bar whose green part
// (17, 204, 51) is gain / 2 of the width, so a screenshot shows the value the
// editor holds. A press sets the gain from the pointer's x (0 at the left
// edge, 2 at the right, in steps of 1/8) and a drag follows it, as one edit
// gesture of the framework. Each idle call counts in a file named by
// QUORVANE_DPF_IDLE_FILE, so a test sees the host's timers driving it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Color.hpp"
#include "DistrhoUI.hpp"

START_NAMESPACE_DISTRHO

class DpfGainUI : public UI {
public:
    DpfGainUI() : UI(DISTRHO_UI_DEFAULT_WIDTH, DISTRHO_UI_DEFAULT_HEIGHT) {}

protected:
    enum { kField = 100 };

    void parameterChanged(uint32_t, float value) override {
        gain_ = value;
        repaint();
    }
    void stateChanged(const char*, const char*) override {}

    void onDisplay() override {
        const GraphicsContext& context(getGraphicsContext());
        const uint width = getWidth();
        DGL_NAMESPACE::Color(204, 51, 17).setFor(context);
        DGL_NAMESPACE::Rectangle<uint>(0, 0, width, kField).draw(context);
        const uint green = static_cast<uint>(std::lround(std::max(0.0f, std::min(gain_, 2.0f)) / 2.0f * width));
        DGL_NAMESPACE::Color(0, 0, 0).setFor(context);
        DGL_NAMESPACE::Rectangle<uint>(0, kField, width, getHeight() - kField).draw(context);
        if (green > 0) {
            DGL_NAMESPACE::Color(17, 204, 51).setFor(context);
            DGL_NAMESPACE::Rectangle<uint>(0, kField, green, getHeight() - kField).draw(context);
        }
    }

    bool onMouse(const MouseEvent& ev) override {
        if (ev.button != 1) return false;
        if (ev.press) {
            dragging_ = true;
            editParameter(0, true);
            set_from(ev.pos.getX());
        } else if (dragging_) {
            dragging_ = false;
            editParameter(0, false);
        }
        return true;
    }

    bool onMotion(const MotionEvent& ev) override {
        if (!dragging_) return false;
        set_from(ev.pos.getX());
        return true;
    }

    void uiIdle() override {
        ++idles_;
        if (const char* path = std::getenv("QUORVANE_DPF_IDLE_FILE")) {
            if (std::FILE* f = std::fopen(path, "w")) {
                std::fprintf(f, "%ld\n", idles_);
                std::fclose(f);
            }
        }
    }

private:
    void set_from(double x) {
        const double w = std::max<double>(getWidth(), 1.0);
        const float value = static_cast<float>(std::max(0.0, std::min(std::round(x * 2.0 / w * 8.0) / 8.0, 2.0)));
        if (value == gain_) return;
        gain_ = value;
        setParameterValue(0, value);
        repaint();
    }

    float gain_ = 1.0f;
    bool dragging_ = false;
    long idles_ = 0;
};

UI* createUI() { return new DpfGainUI(); }

END_NAMESPACE_DISTRHO
