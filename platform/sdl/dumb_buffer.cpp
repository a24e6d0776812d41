/*
 * Shows frames on a screen through the kernel's mode-setting calls, with SDL supplying only a
 * surface over the mapped memory. open() tries the cards in turn, and a fresh object for each
 * gathers descriptor, buffer, frame buffer, mapping and former display state as the steps succeed.
 * A failed step abandons that object, and the destructor releases just what was reached, so the
 * members' initial values must keep meaning "not acquired". After drawing into surface(), the
 * caller uses show() to tell the driver.
 */
#include "sdl/dumb_buffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xf86drm.h>
#include <xf86drmMode.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace orvex::core {

namespace {

    // Frees the list on every way out of an attempt, the continue statements included.
    struct Resources {
        drmModeRes* res;
        ~Resources() { drmModeFreeResources(res); }
    };

    // A CRTC that can drive the connector: its encoder's, else any its encoders allow.
    uint32_t crtc_for(int fd, const drmModeRes* res, const drmModeConnector* connector)
    {
        if (drmModeEncoder* encoder = drmModeGetEncoder(fd, connector->encoder_id)) {
            uint32_t crtc = encoder->crtc_id;
            drmModeFreeEncoder(encoder);
            // An encoder that drives nothing at present reports 0 here, which leads on to the
            // search below.
            if (crtc)
                return crtc;
        }
        for (int e = 0; e < connector->count_encoders; ++e) {
            drmModeEncoder* encoder = drmModeGetEncoder(fd, connector->encoders[e]);
            if (!encoder)
                continue;
            uint32_t possible = encoder->possible_crtcs;
            drmModeFreeEncoder(encoder);
            // possible_crtcs is a bit mask over positions in res->crtcs, not over ids: a mask of 2
            // (binary 10) selects crtcs[1].
            for (int c = 0; c < res->count_crtcs; ++c)
                if (possible & (1u << c))
                    return res->crtcs[c];
        }
        return 0;
    }

} // namespace

std::unique_ptr<DumbBuffer> DumbBuffer::open(std::string& why)
{
    std::vector<std::filesystem::path> cards;
    std::error_code error;
    // With the error argument a missing /dev/dri gives an empty loop instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error))
        if (entry.path().filename().string().rfind("card", 0) == 0)
            cards.push_back(entry.path());
    // Directory order is unspecified, so sorting makes the choice repeatable. It goes by text:
    // card10 comes before card2.
    std::sort(cards.begin(), cards.end());
    if (cards.empty())
        why = "no /dev/dri/card*";
    for (const auto& card : cards) {
        // make_unique cannot reach the private constructor.
        std::unique_ptr<DumbBuffer> d(new DumbBuffer);
        d->fd_ = ::open(card.c_str(), O_RDWR | O_CLOEXEC);
        // Reasons add up over the cards, so why may hold text even when a later card succeeds;
        // only the returned pointer tells success.
        auto failed = [&](const std::string& what) {
            why += (why.empty() ? "" : "; ") + card.string() + ": " + what;
        };
        if (d->fd_ < 0) {
            failed(std::strerror(errno));
            continue;
        }
        uint64_t dumb = 0;
        if (drmGetCap(d->fd_, DRM_CAP_DUMB_BUFFER, &dumb) != 0 || !dumb) {
            failed("no dumb buffers");
            continue;
        }
        Resources res { drmModeGetResources(d->fd_) };
        if (!res.res) {
            failed("not a KMS device");
            continue;
        }
        drmModeConnector* screen = nullptr;
        // Stops at the first usable connector, which stays allocated until its modes and encoders
        // have been read; the rejected ones are freed at once.
        for (int i = 0; i < res.res->count_connectors && !screen; ++i) {
            drmModeConnector* c = drmModeGetConnector(d->fd_, res.res->connectors[i]);
            if (c && c->connection == DRM_MODE_CONNECTED && c->count_modes > 0)
                screen = c;
            else if (c)
                drmModeFreeConnector(c);
        }
        if (!screen) {
            failed("no screen connected");
            continue;
        }
        // The first mode serves when none is marked preferred. The mode is copied by value because
        // its connector is freed before the mode is set.
        drmModeModeInfo mode = screen->modes[0];
        for (int m = 0; m < screen->count_modes; ++m)
            if (screen->modes[m].type & DRM_MODE_TYPE_PREFERRED) {
                mode = screen->modes[m];
                break;
            }
        d->connector_ = screen->connector_id;
        d->crtc_ = crtc_for(d->fd_, res.res, screen);
        drmModeFreeConnector(screen);
        if (!d->crtc_) {
            failed("no display controller for the screen");
            continue;
        }
        drm_mode_create_dumb create {};
        create.width = mode.hdisplay;
        create.height = mode.vdisplay;
        create.bpp = 32;
        // The driver fills in handle, pitch and size. The pitch may exceed width * 4 (4096 bytes
        // for 1024 pixels), so later steps use it rather than computing their own.
        if (drmIoctl(d->fd_, DRM_IOCTL_MODE_CREATE_DUMB, &create) != 0) {
            failed(std::string("dumb buffer: ") + std::strerror(errno));
            continue;
        }
        d->handle_ = create.handle;
        d->size_ = create.size;
        // Depth 24 in 32 bits leaves the top byte unused, matching the RGB888 surface made below.
        if (drmModeAddFB(d->fd_, create.width, create.height, 24, 32, create.pitch, create.handle,
                &d->framebuffer_)
            != 0) {
            failed(std::string("frame buffer: ") + std::strerror(errno));
            continue;
        }
        drm_mode_map_dumb map {};
        map.handle = create.handle;
        // This maps nothing yet: it only yields the offset at which mmap finds the buffer on the
        // card's descriptor.
        if (drmIoctl(d->fd_, DRM_IOCTL_MODE_MAP_DUMB, &map) != 0) {
            failed(std::string("map: ") + std::strerror(errno));
            continue;
        }
        d->memory_ = mmap(
            nullptr, create.size, PROT_READ | PROT_WRITE, MAP_SHARED, d->fd_, off_t(map.offset));
        if (d->memory_ == MAP_FAILED) {
            // MAP_FAILED is not null, and the destructor would otherwise try to unmap it.
            d->memory_ = nullptr;
            failed(std::string("map: ") + std::strerror(errno));
            continue;
        }
        std::memset(d->memory_, 0, create.size);
        // Must come before the mode is set, or the state put back on closing would be our own.
        d->saved_crtc_ = drmModeGetCrtc(d->fd_, d->crtc_);
        // Another program holding the display (an X server on this console) refuses it;
        // a child that has just looked at the card lets it go within moments.
        int set = -1;
        // Twenty tries with 100 ms between them wait about 1.9 s at most; errors other than the
        // three below end the loop at once.
        for (int attempt = 0; attempt < 20 && set != 0; ++attempt) {
            if (attempt > 0) {
                usleep(100000);
                // Setting a mode takes the card's master role, which a descriptor opened while
                // another program held it has to ask for again.
                drmSetMaster(d->fd_);
            }
            set = drmModeSetCrtc(d->fd_, d->crtc_, d->framebuffer_, 0, 0, &d->connector_, 1, &mode);
            if (set != 0 && errno != EACCES && errno != EBUSY && errno != EPERM)
                break;
        }
        if (set != 0) {
            failed(std::string("setting the mode: ") + std::strerror(errno));
            continue;
        }
        // The surface only borrows the mapped memory: freeing it leaves the pixels alone, and the
        // mapping must outlive it.
        d->surface_ = SDL_CreateRGBSurfaceWithFormatFrom(d->memory_, int(create.width),
            int(create.height), 32, int(create.pitch), SDL_PIXELFORMAT_RGB888);
        if (!d->surface_) {
            failed(SDL_GetError());
            continue;
        }
        std::string driver = "?";
        if (drmVersion* version = drmGetVersion(d->fd_)) {
            driver = version->name;
            drmFreeVersion(version);
        }
        d->description_ = card.filename().string() + " (" + driver + "), "
            + std::to_string(create.width) + "x" + std::to_string(create.height);
        return d;
    }
    return nullptr;
}

// Passing no rectangles marks the whole frame as changed.
void DumbBuffer::show()
{
    // Drivers that copy the buffer out (virtio-gpu) do so when told; others ignore it.
    drmModeDirtyFB(fd_, framebuffer_, nullptr, 0);
}

// The order matters: the former mode is put back first, because removing a frame buffer still on
// display would switch the screen off. The descriptor closes last, as the calls before it need it.
DumbBuffer::~DumbBuffer()
{
    if (surface_)
        SDL_FreeSurface(surface_);
    if (auto* saved = static_cast<drmModeCrtc*>(saved_crtc_)) {
        // A CRTC that was off when saved has no mode to put back.
        if (saved->mode_valid)
            drmModeSetCrtc(fd_, saved->crtc_id, saved->buffer_id, saved->x, saved->y, &connector_,
                1, &saved->mode);
        drmModeFreeCrtc(saved);
    }
    if (memory_)
        munmap(memory_, size_);
    if (framebuffer_)
        drmModeRmFB(fd_, framebuffer_);
    if (handle_) {
        drm_mode_destroy_dumb destroy {};
        destroy.handle = handle_;
        drmIoctl(fd_, DRM_IOCTL_MODE_DESTROY_DUMB, &destroy);
    }
    // 0 is a valid descriptor, so -1 marks one that was not opened.
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace orvex::core
