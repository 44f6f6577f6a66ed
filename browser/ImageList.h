// CImageList: the small icons of the remote browser's list rows, in the manner of the Windows
// image list. Rows refer to their icon by index; Add() appends and returns the new index. The
// store grows in steps of the growth count given to Create(). GUI thread only.
#pragma once

#include <vector>

#include <QIcon>
#include <QSize>

namespace pelio {

class CImageList
{
public:
    // `cx` x `cy` icons; room for `initial` icons, then `grow` more at a time.
    void Create(int cx, int cy, int initial, int grow);
    // Appends `icon` (ImageList_ReplaceIcon with index -1); returns its index, -1 for a null icon.
    int Add(const QIcon& icon);
    void RemoveAll();
    int GetImageCount() const { return static_cast<int>(m_icons.size()); }
    // The icon at `index`, or a null icon.
    QIcon GetIcon(int index) const;
    QSize IconSize() const { return m_size; }
    std::size_t Capacity() const { return m_icons.capacity(); }

private:
    std::vector<QIcon> m_icons;
    QSize m_size{16, 16};
    int m_initial = 0;
    int m_grow = 1;
};

} // namespace pelio
