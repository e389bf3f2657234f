// The component base's ownership: what an owner holds is freed with it, last first.
#include "rtl/Component.h"

#include <algorithm>

namespace rtl {

TComponent::TComponent(TComponent* owner) : owner_(owner) {
    if (owner_) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
    state_ |= csDestroying;
    // Free owned components, last first; each unregisters itself.
    while (!components_.empty()) {
        TComponent* c = components_.back();
        c->state_ |= csDestroying;
        delete c;
    }
    if (owner_) owner_->Remove(this);
}

void TComponent::Remove(TComponent* c) {
    components_.erase(std::remove(components_.begin(), components_.end(), c), components_.end());
}

} // namespace rtl
