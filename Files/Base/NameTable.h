// A resource table's parallel array of names, indexed by resource id.
#pragma once

#include <cstring>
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
    // The lowest index whose name equals name exactly (case-sensitive), or -1;
    // empty entries never match.
    int Find(const char* name) const {
        if (!name) return -1;
        for (size_t i = 0; i < m_names.size(); ++i)
            if (m_names[i] && std::strcmp(m_names[i], name) == 0) return static_cast<int>(i);
        return -1;
    }
    int Count() const { return static_cast<int>(m_names.size()); }
    void Clear() { m_names.clear(); }

private:
    std::vector<const char*> m_names;
};
