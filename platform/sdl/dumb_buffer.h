// The console's display through KMS alone: the frame drawn by the processor into a dumb
// buffer of the connected screen's own mode, for display devices without an accelerated
// OpenGL driver (a plain frame buffer, QEMU's standard VGA), where SDL's KMS/DRM renderer
// shows nothing.
#pragma once

#include <SDL.h>

#include <memory>
#include <string>

namespace orvex::core {

class DumbBuffer {
public:
    // The first /dev/dri/card* with a connected screen, set to its preferred mode; null,
    // with the reason in `why`, when none can be driven.
    static std::unique_ptr<DumbBuffer> open(std::string& why);
    ~DumbBuffer();
    DumbBuffer(const DumbBuffer&) = delete;
    DumbBuffer& operator=(const DumbBuffer&) = delete;

    // The screen's memory as a surface to draw into; show() after drawing.
    SDL_Surface* surface() const { return surface_; }
    void show();
    // "card0 (bochs-drm), 1024x768"
    const std::string& description() const { return description_; }

private:
    DumbBuffer() = default;
    int fd_ = -1;
    uint32_t handle_ = 0, framebuffer_ = 0, crtc_ = 0, connector_ = 0;
    void* memory_ = nullptr;
    size_t size_ = 0;
    SDL_Surface* surface_ = nullptr;
    void* saved_crtc_ = nullptr; // drmModeCrtc* as it was, put back when closing
    std::string description_;
};

} // namespace orvex::core
