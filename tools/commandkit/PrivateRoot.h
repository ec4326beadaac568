// A fresh, empty platform root of the process's own, in the temporary folder ($TMPDIR): made the
// root of the process and of the children it starts, and removed with all it holds when the object
// ends. Roots of this kind nest: when one ends while another made before it still lives, the
// process goes back to that one. Thread-bound.
#pragma once

#include <string>

namespace qvkit {

class PrivateRoot {
public:
    PrivateRoot();
    ~PrivateRoot();
    PrivateRoot(const PrivateRoot&) = delete;
    PrivateRoot& operator=(const PrivateRoot&) = delete;

    // The root's folder; empty when none could be made (the process's root is then unchanged).
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

}  // namespace qvkit
