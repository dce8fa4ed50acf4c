// A resource table: records by index (null for an empty slot) with a parallel
// array of owned names, as the path and time-line tables keep them. Both
// arrays are managed blocks that grow by doubling.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Files/Code/VM_Arith.h"
#include "Files/Runner/Runner_Reader.h"
#include "Platform/MemoryManager.h"

template <typename T>
class ResourceTable {
public:
    int Count() const { return m_count; }
    bool Exists(int index) const { return index >= 0 && index < m_count && m_items[index] != nullptr; }
    T* Get(int index) const { return Exists(index) ? m_items[index] : nullptr; }
    // The name of a present record, or "<undefined>".
    const char* Name(int index) const { return Exists(index) && m_names[index] ? m_names[index] : "<undefined>"; }
    // The lowest index of a present record named exactly name, or -1.
    int Find(const char* name) const {
        if (!name) return -1;
        for (int i = 0; i < m_count; ++i)
            if (m_items[i] && m_names[i] && std::strcmp(m_names[i], name) == 0) return i;
        return -1;
    }

    // Slots from the count up to count become empty and part of the table.
    void Extend(int count) {
        Reserve(count);
        for (int i = m_count; i < count; ++i) {
            m_items[i] = nullptr;
            m_names[i] = nullptr;
        }
        if (count > m_count) m_count = count;
    }
    // Stores the record in slot index (which must exist) and a copy of name
    // (null for none); what the slot held before is the caller's.
    void Put(int index, T* item, const char* name) {
        m_items[index] = item;
        MemMgr_Free(m_names[index]);
        m_names[index] = name ? VM_DuplicateString(name) : nullptr;
    }
    // Replaces the name of a slot (which must exist).
    void Rename(int index, const char* name) { Put(index, m_items[index], name); }
    // A new record at the end, named prefix followed by its index.
    int Append(T* item, const char* prefix) {
        int index = m_count;
        char name[64];
        std::snprintf(name, sizeof name, "%s%d", prefix, index);
        Extend(index + 1);
        Put(index, item, name);
        return index;
    }
    // Empties a slot; the record is returned to the caller, the name freed.
    T* Take(int index) {
        T* item = m_items[index];
        m_items[index] = nullptr;
        MemMgr_Free(m_names[index]);
        m_names[index] = nullptr;
        return item;
    }
    // Every record goes through release; the table ends empty.
    template <typename Release>
    void Free(Release release) {
        for (int i = 0; i < m_count; ++i)
            if (T* item = Take(i)) release(item);
        MemMgr_Free(m_items);
        MemMgr_Free(m_names);
        m_items = nullptr;
        m_names = nullptr;
        m_count = 0;
        m_capacity = 0;
    }

    // Fills the table from a chunk of records: a table of offsets (0 for an
    // empty slot), each record starting with the offset of its name. load
    // reads one record into a new T. False for damaged data; the table is then
    // emptied through release (nothing of damaged data is kept).
    template <typename Load, typename Release>
    bool LoadChunk(const IFFReader& reader, Load load, Release release) {
        uint32_t n;
        if (!reader.Table(&n)) return false;
        Extend(static_cast<int>(n));
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t record = reader.TableEntry(i);
            if (record == 0) continue;
            uint32_t nameOffset;
            const char* name;
            T* item = new T();
            if (!reader.Word(record, &nameOffset, reader.TableEntryOffset(i)) || !reader.TextAt(record, &name) ||
                !load(item, record)) {
                release(item);
                Free(release);
                return false;
            }
            Put(static_cast<int>(i), item, name);
        }
        return true;
    }

private:
    void Reserve(int count) {
        if (count <= m_capacity) return;
        int capacity = m_capacity ? m_capacity : 8;
        while (capacity < count) capacity *= 2;
        size_t n = static_cast<size_t>(capacity);
        MemoryManager::ResizeStored(&m_items, sizeof(T*) * n, __FILE__, __LINE__);
        MemoryManager::ResizeStored(&m_names, sizeof(char*) * n, __FILE__, __LINE__);
        m_capacity = capacity;
    }

    T** m_items = nullptr;
    char** m_names = nullptr;
    int m_count = 0;
    int m_capacity = 0;
};
