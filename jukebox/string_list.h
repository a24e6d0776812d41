// An ordered list of 8-bit texts: append, delete at a position, clear, count and access
// by position counted from 0. Never sorted; duplicates are kept. A position outside
// 0 to Count()-1 throws std::out_of_range.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

class StringList {
public:
    int32_t Count() const { return static_cast<int32_t>(items_.size()); }
    const std::string& operator[](int32_t index) const { return items_[checked(index)]; }
    void Add(std::string text) { items_.push_back(std::move(text)); }
    void Delete(int32_t index)
    {
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(checked(index)));
    }
    void Clear() { items_.clear(); }

    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    size_t checked(int32_t index) const
    {
        if (index < 0 || index >= Count())
            throw std::out_of_range("StringList position " + std::to_string(index));
        return static_cast<size_t>(index);
    }

    std::vector<std::string> items_;
};
