// A resource table's parallel array of names, indexed by resource id.
#pragma once

#include <vector>

class NameTable {
public:
    // The name of entry index, or null when there is none.
    const char* Get(int index) const {
        return index >= 0 && index < static_cast<int>(m_names.size()) ? m_names[index] : nullptr;
    }
    // Sets entry index (borrowed), growing the table with empty entries.
    void Set(int index, const char* name) {
        if (index < 0) return;
        if (index >= static_cast<int>(m_names.size())) m_names.resize(index + 1, nullptr);
        m_names[index] = name;
    }
    int Count() const { return static_cast<int>(m_names.size()); }
    void Clear() { m_names.clear(); }

private:
    std::vector<const char*> m_names;
};
