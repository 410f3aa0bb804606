// A plain editor: the whole window in one colour (204, 51, 17), so a
// screenshot shows where it is; each idle call counts in a file named by
// QUORVANE_DPF_IDLE_FILE, so a test sees the host's timers driving it.
#include <cstdio>
#include <cstdlib>

#include "Color.hpp"
#include "DistrhoUI.hpp"

START_NAMESPACE_DISTRHO

class DpfGainUI : public UI {
public:
    DpfGainUI() : UI(DISTRHO_UI_DEFAULT_WIDTH, DISTRHO_UI_DEFAULT_HEIGHT) {}

protected:
    void parameterChanged(uint32_t, float) override {}
    void stateChanged(const char*, const char*) override {}

    void onDisplay() override {
        const GraphicsContext& context(getGraphicsContext());
        DGL_NAMESPACE::Color(204, 51, 17).setFor(context);
        DGL_NAMESPACE::Rectangle<uint>(0, 0, getWidth(), getHeight()).draw(context);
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
    long idles_ = 0;
};

UI* createUI() { return new DpfGainUI(); }

END_NAMESPACE_DISTRHO
