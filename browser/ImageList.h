// ImageList: the small icons of the remote browser's list rows, in the manner of the Windows
// image list. Rows refer to their icon by index; Add() returns that index. Each distinct image
// (the same QIcon, by cache key) is held once, so a listing of many rows with a few file types
// holds a few icons. The store starts with room for the initial count given to Create() and
// grows geometrically, never by less than the growth count. GUI thread only.
#pragma once

#include <vector>

#include <QHash>
#include <QIcon>
#include <QSize>

namespace pelio {

class ImageList
{
public:
    // Room for `initial` icons, then at least `grow` more at a time. `cx` x `cy` is the size the
    // caller asks for; the view draws the icons at its own size.
    void Create(int cx, int cy, int initial, int grow);
    // Adds `icon` (ImageList_ReplaceIcon with index -1) unless the same image is held already;
    // returns its index, -1 for a null icon.
    int Add(const QIcon& icon);
    void RemoveAll();
    int GetImageCount() const { return static_cast<int>(m_icons.size()); }
    // The icon at `index`, or a null icon.
    QIcon GetIcon(int index) const;
    std::size_t Capacity() const { return m_icons.capacity(); }

private:
    std::vector<QIcon> m_icons;
    QHash<qint64, int> m_index; // cache key -> index in m_icons
    int m_initial = 0;
    int m_grow = 1;
};

} // namespace pelio
