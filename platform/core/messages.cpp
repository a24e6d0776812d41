// The message queue, the timers and the clock.
#include <algorithm>
#include <chrono>

#include "core/recording.h"
#include "core/windows.h"

namespace orvex::core {

namespace {

    // Two zeros mean no filter; otherwise both ends are included.
    bool in_range(UINT message, UINT min, UINT max)
    {
        return (min == 0 && max == 0) || (message >= min && message <= max);
    }

    // The focus window counts only while it is alive and shown. Otherwise the first visible window
    // without a parent takes the input, and with none the result is null.
    Window* input_target()
    {
        State& s = state();
        if (s.focus && s.focus->alive && shown(s.focus))
            return s.focus;
        for (Window* w : s.windows)
            if (!w->parent && w->visible)
                return w;
        return nullptr;
    }

    // Finds the next message; with `wait`, blocks until there is one. A modal loop's
    // search leaves input alone and waits once at most.
    bool next_message(
        MSG* out, HWND filter, UINT min, UINT max, bool remove, bool wait, bool modal = false)
    {
        State& s = state();
        Backend& b = backend();
        auto matches = [&](const MSG& m) {
            return (!filter || m.hwnd == filter) && in_range(m.message, min, max);
        };
        auto take = [&](std::deque<MSG>& queue) {
            auto it = std::find_if(queue.begin(), queue.end(), matches);
            if (it == queue.end())
                return false;
            *out = *it;
            if (remove)
                queue.erase(it);
            return true;
        };
        for (;;) {
            {
                // Held for the queues and the quit flag only, and released before pump(), because
                // the events pumped arrive through post_input, which takes the same lock.
                std::lock_guard guard(s.lock);
                if (take(s.posted))
                    return true;
                // Quitting is a flag rather than a queue entry, so matching posted messages come
                // out before it. The window filter does not hold it back; the message range does.
                if (s.quit && in_range(WM_QUIT, min, max)) {
                    *out = make_message(nullptr, WM_QUIT, s.quit_code, 0);
                    if (remove)
                        s.quit = false;
                    return true;
                }
            }
            b.pump();
            if (!modal) {
                std::lock_guard guard(s.lock);
                if (take(s.input))
                    return true;
            }
            for (Window* w : s.windows) {
                // A paint message is made from the window's state and is never queued. It comes
                // back at every search while the window stays invalid, ahead of the timers,
                // whatever `remove` says.
                if (w->invalid && shown(w) && (!filter || filter == w)
                    && in_range(WM_PAINT, min, max)) {
                    *out = make_message(w, WM_PAINT, 0, 0);
                    return true;
                }
            }
            auto now = std::chrono::steady_clock::now();
            Timer* soonest = nullptr;
            for (Timer& t : s.timers)
                if ((!filter || filter == t.window) && (!soonest || t.due < soonest->due))
                    soonest = &t;
            if (soonest && soonest->due <= now && in_range(WM_TIMER, min, max)) {
                *out = make_message(soonest->window, WM_TIMER, static_cast<WPARAM>(soonest->id), 0);
                // Counted from now rather than from the missed time, so a late timer does not
                // catch up: 350 ms late at a period of 100 ms gives one message, not several.
                if (remove)
                    soonest->due = now + std::chrono::milliseconds(soonest->period_ms);
                return true;
            }
            if (!wait)
                return false;
            // Negative waits without limit, for when no timer is running.
            int timeout = -1;
            if (soonest) {
                auto left
                    = std::chrono::ceil<std::chrono::milliseconds>(soonest->due - now).count();
                // Rounded up and at least 1, so that a remainder of 0.4 ms does not become a zero
                // wait that spins. After a capped wait the loop simply searches again.
                timeout = static_cast<int>(std::clamp<int64_t>(left, 1, 1000000));
            }
            if (modal) {
                {
                    std::lock_guard guard(s.lock);
                    // Input that pump() has just brought in must not be slept on; returning lets
                    // modal_round hand it out in its next round.
                    if (!s.input.empty())
                        return false;
                }
                // One wait, then back to the caller, whose own reason to end may have come up
                // meanwhile.
                b.wait(timeout);
                return false;
            }
            b.wait(timeout);
        }
    }

    // True for a release or an automatic repeat of the key, false for a fresh press, which has bit
    // 30 clear.
    bool repeat_or_release(const MSG& m, WPARAM key)
    {
        return m.wParam == key
            && (m.message == WM_KEYUP
                || (m.message == WM_KEYDOWN && (static_cast<uint32_t>(m.lParam) & (1u << 30))));
    }

} // namespace

MSG make_message(HWND hwnd, UINT message, WPARAM w, LPARAM l)
{
    return { hwnd, message, w, l, GetTickCount(), { 0, 0 } };
}

void post_input(UINT message, WPARAM wParam, LPARAM lParam)
{
    State& s = state();
    {
        std::lock_guard guard(s.lock);
        if (s.swallowed_key) {
            MSG m = make_message(nullptr, message, wParam, lParam);
            bool swallowed = repeat_or_release(m, s.swallowed_key);
            // A repeat is dropped and keeps the swallowing on; the release is dropped and ends it.
            // A fresh press ends it as well but is delivered.
            if (wParam == s.swallowed_key)
                s.swallowed_key = swallowed && message == WM_KEYDOWN ? s.swallowed_key : 0;
            if (swallowed)
                return;
        }
        // With no window to take it, input still reaches a modal loop (a box shown before
        // any window); a message loop dispatches it to nobody.
        s.input.push_back(make_message(input_target(), message, wParam, lParam));
    }
    // Woken after the lock is gone, so the waiting thread can take it at once.
    backend().wake();
}

// One round of a modal loop: hands all waiting input to `input`, then dispatches at most one other
// message. True means the loop should end, either because `input` said so or because the program
// is quitting.
bool modal_round(const std::function<bool(const MSG&)>& input)
{
    State& s = state();
    for (;;) {
        MSG m;
        {
            // The lock covers only taking the message out. `input` runs without it, since it may
            // dispatch to window procedures that post messages themselves.
            std::lock_guard guard(s.lock);
            if (s.input.empty())
                break;
            m = s.input.front();
            s.input.pop_front();
        }
        if (input(m))
            return true;
    }
    {
        std::lock_guard guard(s.lock);
        // The flag is left set, so the outer message loop still receives WM_QUIT after the modal
        // one has ended.
        if (s.quit)
            return true;
    }
    MSG m;
    if (next_message(&m, nullptr, 0, 0, true, true, true))
        DispatchMessageA(&m);
    return false;
}

// Keeps the rest of a key press that closed a box from reaching the windows behind it. With a
// repeat, a release and a new press queued, the first two go and the press stays.
void swallow_key(WPARAM virtual_key)
{
    State& s = state();
    std::lock_guard guard(s.lock);
    // What of that key is queued already goes too, up to its release or a new press.
    bool released = false;
    for (auto it = s.input.begin(); it != s.input.end() && !released;) {
        if (it->wParam != virtual_key) {
            ++it;
            continue;
        }
        if (!repeat_or_release(*it, virtual_key))
            break;
        released = it->message == WM_KEYUP;
        it = s.input.erase(it);
    }
    // Once the release has been found nothing more of that press can follow; otherwise post_input
    // goes on dropping it as it arrives.
    s.swallowed_key = released ? 0 : virtual_key;
}

// MessageBoxA reads this when a box opens, so a change applies to later boxes only.
std::chrono::milliseconds box_timeout { 30000 };

void invalidate_all()
{
    for (Window* w : windows())
        if (w->alive && w->visible)
            InvalidateRect(w, nullptr, FALSE);
}

// Asks the first visible window without a parent, through the posted queue, so the window
// procedure decides what closing means. Without such a window nothing happens.
void post_close()
{
    State& s = state();
    std::lock_guard guard(s.lock);
    for (Window* w : s.windows)
        if (!w->parent && w->visible) {
            s.posted.push_back(make_message(w, WM_CLOSE, 0, 0));
            return;
        }
}

void make_timers_due()
{
    // All timers get the same time. The search replaces its candidate only by an earlier one, so
    // they come out in list order, each moving on by its period when taken.
    auto now = std::chrono::steady_clock::now();
    for (Timer& t : state().timers)
        t.due = now;
}

} // namespace orvex::core

using namespace orvex;
using namespace orvex::core;

BOOL GetMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax)
{
    // -1 as Windows gives it: waiting for a window that is gone would never end.
    if (!lpMsg || (hWnd && !window_of(hWnd)))
        return -1;
    // The result needs no check: a waiting search that is not modal returns only with a message.
    next_message(lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true, true);
    return lpMsg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg)
{
    if (!lpMsg)
        return FALSE;
    // Without PM_REMOVE a queued message stays in place and a due timer stays due, so the next
    // call finds it again.
    return next_message(
               lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0, false)
        ? TRUE
        : FALSE;
}

BOOL TranslateMessage(const MSG* lpMsg)
{
    // Character messages are not made: the jukebox reads virtual keys only.
    return lpMsg && (lpMsg->message == WM_KEYDOWN || lpMsg->message == WM_KEYUP) ? TRUE : FALSE;
}

LRESULT DispatchMessageA(const MSG* lpMsg)
{
    if (!lpMsg)
        return 0;
    Window* w = window_of(lpMsg->hwnd);
    if (lpMsg->message == WM_TIMER) {
        // The callback is looked up by window and id, as the message does not carry it. If the
        // timer was stopped after the message was made, the message goes to the window procedure,
        // if there is a window.
        for (const Timer& t : state().timers)
            if (t.window == w && static_cast<WPARAM>(t.id) == lpMsg->wParam && t.proc) {
                TIMERPROC proc = t.proc;
                proc(w, WM_TIMER, t.id, lpMsg->time);
                // Returning at once matters: the callback may set or kill timers, which can
                // invalidate the list being walked.
                return 0;
            }
    }
    // Messages without a live window end here, thread timers without a callback among them.
    if (!w)
        return 0;
    return w->cls->wc.lpfnWndProc(w, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

BOOL PostMessageA(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    State& s = state();
    {
        std::lock_guard guard(s.lock);
        // A null window is accepted and queues a message for the thread. The check and the push
        // share one lock.
        if (hWnd && std::find(s.windows.begin(), s.windows.end(), hWnd) == s.windows.end())
            return FALSE;
        s.posted.push_back(make_message(hWnd, Msg, wParam, lParam));
    }
    backend().wake();
    return TRUE;
}

void PostQuitMessage(int nExitCode)
{
    State& s = state();
    {
        std::lock_guard guard(s.lock);
        // A second call before delivery only replaces the exit code; one WM_QUIT comes out.
        s.quit = true;
        s.quit_code = nExitCode;
    }
    backend().wake();
}

LRESULT DefWindowProcA(HWND hWnd, UINT Msg, WPARAM, LPARAM)
{
    switch (Msg) {
    case WM_CLOSE:
        DestroyWindow(hWnd);
        return 0;
    case WM_PAINT: {
        // Nothing is drawn, but the window has to go through a paint, or the search would keep
        // returning WM_PAINT for it.
        PAINTSTRUCT ps;
        if (BeginPaint(hWnd, &ps))
            EndPaint(hWnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    default:
        return 0;
    }
}

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc)
{
    State& s = state();
    Window* w = window_of(hWnd);
    if (hWnd && !w)
        return 0;
    // Without a window the caller's id is ignored and a new one given; KillTimer needs the
    // returned value.
    if (!w)
        nIDEvent = s.next_thread_timer++;
    // Periods under 10 ms are raised to 10, so a timer set to 0 cannot be due all the time.
    uElapse = std::clamp<UINT>(uElapse, 10, 0x7FFFFFFF);
    auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(uElapse);
    for (Timer& t : s.timers)
        if (t.window == w && t.id == nIDEvent) {
            // The same window and id restart the existing timer with the new period and callback
            // instead of adding a second.
            t = { w, nIDEvent, uElapse, lpTimerFunc, due };
            return nIDEvent ? nIDEvent : 1;
        }
    std::lock_guard guard(s.lock);
    s.timers.push_back({ w, nIDEvent, uElapse, lpTimerFunc, due });
    // Zero would mean failure, so a window timer with id 0 returns 1. It is still stored, and has
    // to be killed, as 0.
    return nIDEvent ? nIDEvent : 1;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent)
{
    State& s = state();
    Window* w = window_of(hWnd);
    std::lock_guard guard(s.lock);
    auto removed = std::erase_if(
        s.timers, [&](const Timer& t) { return t.window == w && t.id == uIDEvent; });
    return removed ? TRUE : FALSE;
}

void Sleep(DWORD dwMilliseconds)
{
    record_if(&Records::sleeps, DWORD(dwMilliseconds));
    backend().sleep(dwMilliseconds);
}

DWORD GetTickCount()
{
    using namespace std::chrono;
    // The cast wraps about every 49.7 days. The starting point is unspecified, so only differences
    // mean something, and unsigned subtraction keeps those right across one wrap.
    return static_cast<DWORD>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
