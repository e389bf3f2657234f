#pragma once
// Component base: an owner frees what it owns, and a component knows when it
// is being destroyed so that it raises no events from its destructor.
#include <string>
#include <vector>

namespace rtl {

enum TComponentStateFlag : unsigned { csDestroying = 1 };

class TComponent {
public:
    explicit TComponent(TComponent* owner);
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    const std::string& Name() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }
    unsigned ComponentState() const { return state_; }
    bool Destroying() const { return (state_ & csDestroying) != 0; }
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    TComponent* Components(int i) const { return components_.at(static_cast<size_t>(i)); }

    // Marks this component as being destroyed. A derived destructor calls it
    // first, before it does any work of its own.
    void Destroying_() { state_ |= csDestroying; }

private:
    void Remove(TComponent* c);
    TComponent* owner_;
    std::string name_;
    unsigned state_ = 0;
    std::vector<TComponent*> components_;
};

} // namespace rtl
