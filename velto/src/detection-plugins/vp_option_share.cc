// Sharing of option records through the option table (see vp_option_share.h).
#include "detection-plugins/vp_option_share.h"

#include <cstdlib>

void* ShareOptionData(uint32_t kind, void* data) {
    void* existing = nullptr;
    if (DetectOptTableAdd(kind, data, &existing) == 0 && existing != nullptr) {
        const DetectOptKindOps* ops = DetectOptKindOpsFor(kind);
        if (ops != nullptr && ops->free_data != nullptr) {
            ops->free_data(data);
        } else {
            free(data);
        }
        return existing;
    }
    return data;
}
