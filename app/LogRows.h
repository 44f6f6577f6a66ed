// The message log's rows on the list widget: each row keeps the line's original bytes (also
// bytes that are not UTF-8, such as a Shift-JIS server reply) and shows LogRowText() of them.
// GUI thread only.
#pragma once

#include <string>

class QListWidget;
class QListWidgetItem;

namespace pelio {

// Inserts a row for `line` at `row` of `list`.
void InsertLogRow(QListWidget& list, int row, const std::string& line);
// The original bytes of a row.
std::string LogRowLine(const QListWidgetItem& item);

} // namespace pelio
