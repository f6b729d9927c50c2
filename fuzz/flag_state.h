/*
 * Copies each flag's value bytes, as many as valueWidth gives for its type, along with its
 * isDefault mark and the feature-control update count. restore writes all of these back.
 */
#pragma once

// Saves every flag as the library defines it and puts it back between runs,
// so each input starts from the built-in defaults.

#include <kxdiag/ctrl.h>

#include "ctrl/flag_value.h"

#include <cstring>
#include <vector>

namespace kxfuzz {

class FlagState {
public:
    FlagState()
    {
        for (int i = 0; i < kxctrl::Flag::kFlagCount; ++i) {
            const kxctrl::Flag& flag = kxctrl::Flag::flags_[i];
            // A flag without a variable keeps an empty byte vector, and restore then skips the
            // copy for it.
            const size_t width = flag.addr ? kxctrl::impl::valueWidth(flag.type) : 0;
            Saved saved{ flag.isDefault, std::vector<unsigned char>(width) };
            if (width != 0) {
                std::memcpy(saved.bytes.data(), flag.addr, width);
            }
            saved_.push_back(std::move(saved));
        }
        updateCnt_ = kxctrl::kxFeatureCtrl::updateCnt;
    }

    void restore() const
    {
        for (int i = 0; i < kxctrl::Flag::kFlagCount; ++i) {
            kxctrl::Flag& flag = kxctrl::Flag::flags_[i];
            // Saved entries match flags by position, which relies on flags_ and kFlagCount being
            // unchanged since construction.
            const Saved& saved = saved_[static_cast<size_t>(i)];
            if (!saved.bytes.empty()) {
                std::memcpy(flag.addr, saved.bytes.data(), saved.bytes.size());
            }
            flag.isDefault = saved.isDefault;
            // Called for every flag, including those without a variable, after its value and
            // default mark are back.
            kxctrl::impl::releaseCopy(flag.savedDefault);
        }
        kxctrl::kxFeatureCtrl::updateCnt = updateCnt_;
    }

private:
    struct Saved {
        bool isDefault;
        std::vector<unsigned char> bytes;
    };
    std::vector<Saved> saved_;
    int32_t updateCnt_ = 0;
};

} // namespace kxfuzz
