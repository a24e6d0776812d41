// The records of drawing and dialogues that tests read, kept only while the backend
// records.
#pragma once

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "core/backend.h"
#include "core/records.h"

namespace orvex::core {

constexpr size_t max_records = 1 << 16;
struct Records {
    std::mutex lock;
    std::vector<record::Text> texts;
    std::vector<record::Fill> fills;
    std::vector<record::Blit> blits;
    std::vector<record::MessageBox> message_boxes;
    std::vector<record::Invalidate> invalidates;
    std::vector<record::Mouse> mouse;
    std::vector<DWORD> sleeps;
};
Records& records();
template <typename T, typename Member> void record_if(Member member, T&& item)
{
    if (!backend().records())
        return;
    Records& r = records();
    std::lock_guard guard(r.lock);
    auto& list = r.*member;
    // A long run keeps the newer half rather than growing without end.
    if (list.size() >= max_records)
        list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(max_records / 2));
    list.push_back(std::forward<T>(item));
}

} // namespace orvex::core
