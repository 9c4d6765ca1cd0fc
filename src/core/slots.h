// Fixed tables of records addressed by index (texture slots, shader
// programs): a free entry is null, `count` is one past the highest entry in
// use, and the lowest free entry is handed out first, so a freed index is
// reused.
#pragma once

// Index of a new T in the lowest free entry, or -1 when all N are taken.
template <class T, int N> int slot_take(T *(&table)[N], int &count)
{
    for (int i = 0; i < N; i++) {
        if (table[i])
            continue;
        table[i] = new T;
        if (i >= count)
            count = i + 1;
        return i;
    }
    return -1;
}

// The record at an index, or null for one out of range or free.
template <class T, int N> T *slot_get(T *const (&table)[N], int count, int index)
{
    return index >= 0 && index < count ? table[index] : nullptr;
}

// Deletes the record at a taken index and frees the entry.
template <class T, int N> void slot_free(T *(&table)[N], int &count, int index)
{
    delete table[index];
    table[index] = nullptr;
    while (count > 0 && !table[count - 1])
        count--;
}

// Entries in use.
template <class T, int N> int slot_used(T *const (&table)[N], int count)
{
    int used = 0;
    for (int i = 0; i < count; i++)
        used += table[i] != nullptr;
    return used;
}
