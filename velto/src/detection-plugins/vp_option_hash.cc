// The lookup3 mix and final steps folded over option words (see the header).
#include "detection-plugins/vp_option_hash.h"

#include "detection-plugins/detection_options.h"

void OptionHashState::Add(uint32_t word) {
    pending_[pending_count_++] = word;
    if (pending_count_ < 3) {
        return;
    }
    if (!seeded_) {
        a_ = pending_[0];
        b_ = pending_[1];
        c_ = pending_[2];
        seeded_ = true;
    } else {
        DetectOptHashMix(a_, b_, c_);
        a_ += pending_[0];
        b_ += pending_[1];
        c_ += pending_[2];
    }
    pending_[0] = pending_[1] = pending_[2] = 0;
    pending_count_ = 0;
}

uint32_t OptionHashState::Hash() const {
    uint32_t a = a_, b = b_, c = c_;
    if (pending_count_ > 0) {
        // A partial last group: its missing words count as 0.
        if (!seeded_) {
            a = pending_[0];
            b = pending_[1];
            c = pending_[2];
        } else {
            DetectOptHashMix(a, b, c);
            a += pending_[0];
            b += pending_[1];
            c += pending_[2];
        }
    }
    DetectOptHashFinal(a, b, c);
    return c;
}

uint32_t OptionDataHash(const uint32_t* words, int count) {
    OptionHashState state;
    for (int i = 0; i < count; i++) {
        state.Add(words[i]);
    }
    return state.Hash();
}
