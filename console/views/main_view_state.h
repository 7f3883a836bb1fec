#pragma once
// What a main view shows of the connection until its own drawing comes:
// its title and the connection's state, kept from the document's hints.

#include <string>

#include "console/app/main_frame.h"

namespace console {

class MainViewState {
public:
    explicit MainViewState(MainViewKind kind) : kind_(kind) {}
    // Returns true when the text changed.
    bool OnUpdate(unsigned hintCode);
    MainViewKind kind() const { return kind_; }
    std::string Title() const;
    // Empty while connected and writable.
    std::string StateText() const;
    // The state with what the document knows of the connection: the host
    // it connects to, or the one that did not answer.
    std::string StateText(bool busy, const std::string& connecting, const std::string& failed,
                          const std::string& reason = std::string()) const;
    void SetConnected(bool connected) { connected_ = connected; }

private:
    MainViewKind kind_;
    bool connected_ = false;
    bool readOnly_ = false;
};

}  // namespace console
