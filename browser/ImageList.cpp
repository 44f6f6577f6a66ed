/*
 * Icons are only appended to a vector, with a hash finding repeats, so an index handed out holds
 * until RemoveAll() or Create() empties both.
 */
#include "browser/ImageList.h"

#include <algorithm>

namespace pelio {

void ImageList::Create(int /*cx*/, int /*cy*/, int initial, int grow)
{
    m_initial = std::max(initial, 0);
    m_grow = std::max(grow, 1);
    RemoveAll();
}

int ImageList::Add(const QIcon& icon)
{
    if (icon.isNull())
        return -1;
    const auto found = m_index.constFind(icon.cacheKey());
    if (found != m_index.constEnd())
        return *found;
    // With a growth count of 16, a capacity of 4 becomes 20, then 40.
    if (m_icons.size() == m_icons.capacity())
        m_icons.reserve(m_icons.capacity() + std::max(m_icons.capacity(), static_cast<std::size_t>(m_grow)));
    const int index = static_cast<int>(m_icons.size());
    m_icons.push_back(icon);
    m_index.insert(icon.cacheKey(), index);
    return index;
}

void ImageList::RemoveAll()
{
    m_icons.clear();
    m_icons.shrink_to_fit();
    m_icons.reserve(static_cast<std::size_t>(m_initial));
    // Keys left here would make Add() return indexes of icons already gone.
    m_index.clear();
}

QIcon ImageList::GetIcon(int index) const
{
    if (index < 0 || index >= GetImageCount())
        return QIcon();
    return m_icons[static_cast<std::size_t>(index)];
}

} // namespace pelio
